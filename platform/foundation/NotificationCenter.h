#pragma once
// Named notifications. Observers run on the posting thread, in the order they
// were added; an observer may add or remove observers while being called.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

struct Notification {
    std::string name;
    // The object the notification is about (an input, an error …), or null.
    std::shared_ptr<void> object;
    Value userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // `object` null: every notification of that name; otherwise only those whose
    // object is the same pointer. `name` empty: every name.
    ObserverToken addObserver(const std::string& name, const void* object, Observer observer);
    void removeObserver(ObserverToken token);

    void post(const std::string& name, std::shared_ptr<void> object = nullptr, Value userInfo = nullptr);
    void post(const Notification& notification);

private:
    // One observer. `callers` lists the threads calling it right now, so that
    // removeObserver can wait for calls on other threads to finish.
    struct Registration {
        Observer observer;
        bool removed = false;
        std::vector<std::thread::id> callers;
    };
    struct Entry {
        ObserverToken token;
        std::string name;
        const void* object;
        std::shared_ptr<Registration> registration;
    };
    std::mutex mLock;
    std::condition_variable mCallFinished;
    std::vector<Entry> mEntries;
    ObserverToken mNextToken = 1;
};

// Removes its observer when destroyed.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationCenter& center, NotificationCenter::ObserverToken token)
        : mCenter(&center), mToken(token) {}
    NotificationObservation(NotificationObservation&& other) noexcept { *this = std::move(other); }
    NotificationObservation& operator=(NotificationObservation&& other) noexcept {
        reset();
        mCenter = other.mCenter;
        mToken = other.mToken;
        other.mCenter = nullptr;
        return *this;
    }
    ~NotificationObservation() { reset(); }
    void reset() {
        if (mCenter) mCenter->removeObserver(mToken);
        mCenter = nullptr;
    }

private:
    NotificationCenter* mCenter = nullptr;
    NotificationCenter::ObserverToken mToken = 0;
};

}  // namespace hv
