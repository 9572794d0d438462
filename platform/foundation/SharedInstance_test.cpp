#include "platform/foundation/SharedInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hv {
namespace {

using namespace std::chrono_literals;

struct Thing {
    int value = 0;
};

// Signals one thread to another.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [this] { return mOpen; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// The owner resigning (its destructor) waits for a reference another thread
// holds; lookups after that find nothing.
TEST(SharedInstance, ResignWaitsUntilNoReferenceIsHeld) {
    SharedInstance<Thing> slot;
    Thing thing;
    slot.set(&thing);

    Latch holding, resignStarted;
    std::atomic<bool> dropped{false};
    std::thread user([&] {
        auto held = slot.get();
        ASSERT_EQ(held.get(), &thing);
        holding.open();
        ASSERT_TRUE(resignStarted.waitFor(10s));
        std::this_thread::sleep_for(50ms);  // the owner is in resign() by now
        held->value = 42;
        dropped = true;
    });
    ASSERT_TRUE(holding.waitFor(10s));
    std::atomic<bool> droppedWhenResigned{false};
    std::thread owner([&] {
        resignStarted.open();
        slot.resign(&thing);
        droppedWhenResigned = dropped.load();
    });
    owner.join();
    user.join();
    EXPECT_TRUE(droppedWhenResigned) << "resign returned while a reference was still held";
    EXPECT_EQ(thing.value, 42);
    EXPECT_EQ(slot.get(), nullptr);
}

// A replaced instance stays pinned by its old references, and its own resign
// waits for them; setting none resigns the current one; resigning an instance
// that is not registered returns at once.
TEST(SharedInstance, ReplacingAndClearing) {
    SharedInstance<Thing> slot;
    Thing first, second;
    slot.set(&first);
    auto old = slot.get();
    slot.set(&second);
    EXPECT_EQ(slot.get().get(), &second);

    std::atomic<bool> firstResigned{false};
    std::thread resigner([&] {
        slot.resign(&first);
        firstResigned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(firstResigned) << "an old reference still pins the replaced instance";
    old.reset();
    resigner.join();
    EXPECT_EQ(slot.get().get(), &second) << "resigning the replaced instance leaves the current one";

    slot.set(nullptr);
    EXPECT_EQ(slot.get(), nullptr);
    Thing stranger;
    slot.resign(&stranger);
    slot.resign(nullptr);
}

}  // namespace
}  // namespace hv
