/*
 * Builds a lock whose hold is a flag, mLocked, and not the mutex, which guards the flag and
 * mCondition just for the moment of a check or change. A holder therefore works without the mutex,
 * and another thread may release the lock for it. Lockers sleep on mChanged until the flag is
 * clear and any condition they asked for is set.
 */
#include "platform/foundation/ConditionLock.h"

namespace hv {

void ConditionLock::lock() {
    std::unique_lock guard(mMutex);
    mChanged.wait(guard, [&] { return !mLocked; });
    mLocked = true;
}

void ConditionLock::unlock() {
    {
        std::lock_guard guard(mMutex);
        mLocked = false;
    }
    mChanged.notify_all();
}

bool ConditionLock::tryLock() {
    std::lock_guard guard(mMutex);
    if (mLocked) return false;
    mLocked = true;
    return true;
}

void ConditionLock::lockWhenCondition(int condition) {
    std::unique_lock guard(mMutex);
    mChanged.wait(guard, [&] { return !mLocked && mCondition == condition; });
    mLocked = true;
}

bool ConditionLock::lockWhenCondition(int condition, std::chrono::nanoseconds timeout) {
    std::unique_lock guard(mMutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!mChanged.wait_until(guard, deadline, [&] { return !mLocked && mCondition == condition; })) return false;
    mLocked = true;
    return true;
}

bool ConditionLock::tryLockWhenCondition(int condition) {
    std::lock_guard guard(mMutex);
    if (mLocked || mCondition != condition) return false;
    mLocked = true;
    return true;
}

void ConditionLock::unlockWithCondition(int condition) {
    {
        std::lock_guard guard(mMutex);
        mCondition = condition;
        mLocked = false;
    }
    // Wakes all, since waiters for different conditions share mChanged: a single wake-up could go
    // to one whose condition does not match.
    mChanged.notify_all();
}

int ConditionLock::condition() const {
    std::lock_guard guard(mMutex);
    return mCondition;
}

}  // namespace hv
