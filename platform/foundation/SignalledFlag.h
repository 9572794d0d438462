#pragma once
// A boolean that one thread sets and another can wait for: it reads and
// writes like std::atomic<bool>, and a change wakes whoever waits for a value.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hv {

class SignalledFlag {
public:
    explicit SignalledFlag(bool value = false) : mValue(value) {}
    SignalledFlag(const SignalledFlag&) = delete;
    SignalledFlag& operator=(const SignalledFlag&) = delete;

    SignalledFlag& operator=(bool value) {
        store(value);
        return *this;
    }
    operator bool() const { return load(); }
    bool load() const { return mValue.load(); }

    void store(bool value) {
        if (mValue.exchange(value) == value) return;
        // Taken between the change and the wake-up, so a waiter that has just
        // found the old value is already waiting when the signal comes.
        { std::lock_guard<std::mutex> lock(mLock); }
        mChanged.notify_all();
    }

    // Waits until the flag holds `value` or the deadline passes; whether it holds it.
    template <class Clock, class Duration>
    bool waitUntil(bool value, std::chrono::time_point<Clock, Duration> deadline) const {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_until(lock, deadline, [&] { return mValue.load() == value; });
    }

private:
    std::atomic<bool> mValue;
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
};

}  // namespace hv
