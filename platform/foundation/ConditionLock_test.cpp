/*
 * Shows that the condition passes turns between threads and that the try and timed variants refuse
 * both a held lock and a wrong condition. The lock belongs to no thread: one test takes it on the
 * main thread and releases it on another. Data shared with a thread is read after joining it.
 */
#include "platform/foundation/ConditionLock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using hv::ConditionLock;

enum { kEmpty = 0, kFull = 1 };

TEST(ConditionLock, ProducerAndConsumerTakeTurns) {
    ConditionLock lock(kEmpty);
    int slot = 0;
    std::vector<int> consumed;
    std::thread consumer([&] {
        for (int i = 0; i < 1000; ++i) {
            lock.lockWhenCondition(kFull);
            consumed.push_back(slot);
            lock.unlockWithCondition(kEmpty);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        // The condition starts as kEmpty, so the producer goes first; slot needs no other guard
        // because it is touched only while the lock is held.
        lock.lockWhenCondition(kEmpty);
        slot = i;
        lock.unlockWithCondition(kFull);
    }
    consumer.join();
    ASSERT_EQ(consumed.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(consumed[i], i);
    EXPECT_EQ(lock.condition(), kEmpty);
}

TEST(ConditionLock, TryAndTimedLockingRespectHolderAndCondition) {
    ConditionLock lock(3);
    EXPECT_FALSE(lock.tryLockWhenCondition(4));
    EXPECT_FALSE(lock.lockWhenCondition(4, 20ms));
    EXPECT_TRUE(lock.tryLockWhenCondition(3));
    EXPECT_FALSE(lock.tryLock());                   // held
    EXPECT_FALSE(lock.lockWhenCondition(3, 20ms));  // right condition, but held
    lock.unlockWithCondition(4);
    EXPECT_EQ(lock.condition(), 4);
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    EXPECT_EQ(lock.condition(), 4);  // plain unlock keeps the condition
}

TEST(ConditionLock, TimedWaitSucceedsWhenTheConditionComesInTime) {
    ConditionLock lock(0);
    lock.lock();
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        lock.unlockWithCondition(7);
    });
    ConditionLock& shared = lock;
    bool got = false;
    std::thread waiter([&] { got = shared.lockWhenCondition(7, 5s); });
    setter.join();
    waiter.join();
    EXPECT_TRUE(got);
    // The waiter took the lock and ended without releasing it, so it is still held.
    EXPECT_FALSE(lock.tryLock());
}

}  // namespace
