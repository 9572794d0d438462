// The gate between an object and the work other threads do with it.
#include "platform/foundation/WorkGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hv {
namespace {

TEST(WorkGate, ClosingWaitsForWorkInsideAndRefusesNewWork) {
    auto gate = std::make_shared<WorkGate>();
    std::atomic<bool> entered{false}, release{false}, finished{false};
    std::thread worker([&] {
        WorkGate::Pass pass = WorkGate::enter(gate);
        ASSERT_TRUE(pass);
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    while (!entered) std::this_thread::yield();
    std::thread closer([&] { gate->close(); });
    // The closer cannot return before the worker lets go of its pass.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(finished);
    release = true;
    closer.join();
    EXPECT_TRUE(finished) << "close returned while work was inside";
    worker.join();
    EXPECT_FALSE(WorkGate::enter(gate));
}

}  // namespace
}  // namespace hv
