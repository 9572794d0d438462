#pragma once
// A lock with an integer condition: lock when the condition has a value, unlock
// setting a new one. Threads that must keep pace park on one of these.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hv {

class ConditionLock {
public:
    explicit ConditionLock(int condition = 0) : mCondition(condition) {}

    void lock();
    void unlock();
    bool tryLock();
    void lockWhenCondition(int condition);
    // False when the condition did not come within `timeout`.
    bool lockWhenCondition(int condition, std::chrono::nanoseconds timeout);
    bool tryLockWhenCondition(int condition);
    void unlockWithCondition(int condition);
    int condition() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mCondition;
    bool mLocked = false;
};

}  // namespace hv
