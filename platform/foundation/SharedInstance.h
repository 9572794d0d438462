#pragma once
// An app-wide instance that its owner registers and other threads look up, safe
// against the owner going away while another thread is using it.
//
// `get()` hands out a strong reference that pins the registration. `resign()`
// (the first step of the owner's destructor) takes the instance out of the
// registry and waits until every reference handed out for it has been dropped,
// so a holder never sees the object destroyed under it; later lookups find
// nothing. The registry never owns the instance.
//
// Hold the references briefly, for one call: a thread that keeps one while it
// waits for the owner's thread would make the owner's destructor wait for it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace hv {

template <class T>
class SharedInstance {
public:
    SharedInstance() = default;
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    // The registered instance, pinned while the reference lives; null when none.
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mCurrent;
    }

    // Registers `instance` in place of the current one. A replaced instance
    // stays pinned by the references already handed out for it until they are
    // dropped; its own resign() waits for them. Null resigns the current one.
    void set(T* instance) {
        if (!instance) {
            T* current = nullptr;
            {
                std::lock_guard<std::mutex> lock(mLock);
                current = mCurrent.get();
            }
            resign(current);
            return;
        }
        std::shared_ptr<T> previous;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mCurrent.get() == instance) return;
            previous = std::move(mCurrent);
            auto pins = std::make_shared<Pins>();
            mCurrent = std::shared_ptr<T>(instance, [pins](T*) { pins->release(); });
            mRegistrations.push_back({instance, std::move(pins)});
        }
        // Dropped outside the lock: its release may be the last one.
    }

    // Takes `instance` out (when it is the current one) and waits until no
    // reference to it is held any more.
    void resign(T* instance) {
        if (!instance) return;
        std::shared_ptr<T> mine;
        std::vector<std::shared_ptr<Pins>> waits;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mCurrent.get() == instance) mine = std::move(mCurrent);
            for (auto it = mRegistrations.begin(); it != mRegistrations.end();) {
                if (it->instance == instance || it->pins->released()) {
                    if (it->instance == instance) waits.push_back(it->pins);
                    it = mRegistrations.erase(it);
                } else {
                    ++it;
                }
            }
        }
        mine.reset();
        for (auto& pins : waits) pins->waitUntilReleased();
    }

private:
    // Released when the last reference of one registration goes.
    class Pins {
    public:
        void release() {
            std::lock_guard<std::mutex> lock(mLock);
            mReleased = true;
            mChanged.notify_all();
        }
        bool released() {
            std::lock_guard<std::mutex> lock(mLock);
            return mReleased;
        }
        void waitUntilReleased() {
            std::unique_lock<std::mutex> lock(mLock);
            mChanged.wait(lock, [this] { return mReleased; });
        }

    private:
        std::mutex mLock;
        std::condition_variable mChanged;
        bool mReleased = false;
    };
    struct Registration {
        T* instance;
        std::shared_ptr<Pins> pins;
    };

    mutable std::mutex mLock;
    std::shared_ptr<T> mCurrent;
    std::vector<Registration> mRegistrations;  // not yet resigned
};

// The process's one registry of T. Never destroyed: threads may still look it
// up while the process exits.
template <class T>
SharedInstance<T>& appWideInstance() {
    static auto* registry = new SharedInstance<T>();
    return *registry;
}

}  // namespace hv
