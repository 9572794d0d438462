/*
 * Checks queues and timers by what their blocks record: thread, order and time. Blocks write to
 * the test's locals by reference, so a test has to bring them to an end before it reads or leaves
 * those locals, by a sync, a wait on a count, a cancel or the queue's destructor. The main and
 * global queues last for the whole process, so whatever is left on them reaches later tests. Lower
 * time bounds are exact, while upper ones are loose because a busy machine runs late.
 */
#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hv::DispatchQueue;
using hv::DispatchTimer;
using hv::QualityOfService;

// Linux keeps at most 16 bytes of a thread name, terminator included, so 32 hold it whole.
std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(DispatchQueue, RunsBlocksInOrderOnOneNamedThread) {
    DispatchQueue queue("com.halvo.renderqueue");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string threadName;
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 0) threadName = currentThreadName();
        });
    }
    // An empty sync serves as a barrier: on a serial queue it returns only after the 500 blocks
    // before it, so the plain vector and set can then be read here without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(threadName, "com.halvo.rende");  // the kernel keeps 15 characters
    EXPECT_EQ(queue.label(), "com.halvo.renderqueue");
}

TEST(DispatchQueue, BlocksFromManyThreadsNeverOverlap) {
    DispatchQueue queue("overlap");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int counter = 0;  // touched only on the queue
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                queue.async([&] {
                    // fetch_add returns the old value, so anything but 0 means another block is
                    // between its add and its sub.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++counter;
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Joined before the sync, so that all 4 x 250 blocks are queued ahead of the one that reads
    // the counter.
    for (auto& t : posters) t.join();
    int seen = 0;
    queue.sync([&] { seen = counter; });
    EXPECT_EQ(seen, 1000);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, SyncWaitsForTheBlockAndRunsInlineOnItself) {
    DispatchQueue queue("sync");
    bool ran = false;
    queue.sync([&] {
        std::this_thread::sleep_for(20ms);
        ran = true;
    });
    EXPECT_TRUE(ran);

    // A block that syncs onto its own queue runs the inner block at once.
    std::vector<std::string> steps;
    auto done = std::async(std::launch::async, [&] {
        queue.sync([&] {
            steps.push_back("outer");
            // The queue's only thread is busy with the outer block, so queueing the inner one and
            // waiting would never end; sync sees that it is on its own queue and calls the block
            // directly.
            queue.sync([&] { steps.push_back("inner"); });
            steps.push_back("after");
        });
    });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "sync on its own queue dead-locked";
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(DispatchQueue, IsCurrentOnlyInsideItsOwnBlocks) {
    DispatchQueue a("a");
    DispatchQueue b("b");
    EXPECT_FALSE(a.isCurrent());
    // Each flag starts as the opposite of what is expected, so a block that never ran fails the
    // test.
    bool aInA = false, bInA = true, aInBFromA = true;
    a.sync([&] {
        aInA = a.isCurrent();
        bInA = b.isCurrent();
        // This block runs on b's thread while a's thread waits in sync. a is therefore not current
        // here, and a sync back to a from this point would wait forever.
        b.sync([&] { aInBFromA = a.isCurrent(); });
    });
    EXPECT_TRUE(aInA);
    EXPECT_FALSE(bInA);
    EXPECT_FALSE(aInBFromA);
}

TEST(DispatchQueue, AsyncAfterRunsDelayedBlocksByDeadline) {
    DispatchQueue queue("after");
    std::mutex lock;
    std::vector<std::pair<std::string, Clock::duration>> runs;
    const auto start = Clock::now();
    auto record = [&](std::string name) {
        std::lock_guard guard(lock);
        runs.emplace_back(std::move(name), Clock::now() - start);
    };
    // Posted in the reverse of the expected order, so the result shows that deadlines (20 ms
    // before 60 ms) decide and not the order of posting.
    queue.asyncAfter(60ms, [&] { record("late"); });
    queue.asyncAfter(0.02, [&] { record("early"); });
    queue.async([&] { record("now"); });
    ASSERT_TRUE(hv::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return runs.size() == 3;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(runs[0].first, "now");
    EXPECT_EQ(runs[1].first, "early");
    EXPECT_EQ(runs[2].first, "late");
    // start was taken before the blocks were posted, so each deadline lies at least its full delay
    // after it; load can only make these figures larger.
    EXPECT_GE(runs[1].second, 20ms);
    EXPECT_GE(runs[2].second, 60ms);
}

TEST(DispatchQueue, DestructorRunsQueuedBlocksAndDropsOnesNotYetDue) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue queue("teardown");
        queue.asyncAfter(10s, [&] { delayedRan = true; });
        for (int i = 0; i < 50; ++i) {
            queue.async([&] {
                // Fifty blocks of at least 100 us make 5 ms of work, so many are likely still
                // waiting when the destructor begins. The 10 s block is dropped from the delayed
                // list instead of being waited for.
                std::this_thread::sleep_for(100us);
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(delayedRan);
}

TEST(DispatchQueue, ABlockMayDestroyItsOwnQueue) {
    auto queue = std::make_unique<DispatchQueue>("self-destruct");
    std::promise<void> done;
    queue->async([&] {
        // The destructor runs on the queue's own worker, which cannot join itself and is detached
        // instead. The worker holds its own reference to the queue's state, so the block can go on
        // to set the promise.
        queue.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueue, AThrowingBlockDoesNotStopTheQueue) {
    DispatchQueue queue("throws");
    // The exception is caught and logged around the block; escaping the worker's thread function,
    // it would end the process.
    queue.async([] { throw std::runtime_error("boom"); });
    bool after = false;
    queue.sync([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(DispatchQueue, UserInteractiveQueueRunsWithOrWithoutRealTimePriority) {
    DispatchQueue queue("hv.audio", QualityOfService::UserInteractive);
    // -1 matches neither accepted policy, so a policy that was never read fails the check. Both
    // real ones pass because the system may refuse real-time priority.
    int policy = -1;
    queue.sync([&] {
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
    });
    EXPECT_TRUE(policy == SCHED_RR || policy == SCHED_OTHER) << policy;
}

TEST(DispatchQueue, GlobalQueueRunsBlocksConcurrently) {
    // Two blocks that each wait for the other can only both finish when they run
    // at the same time.
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        DispatchQueue::global().async([&] {
            std::unique_lock guard(lock);
            ++arrived;
            changed.notify_all();
            // Waiting releases the lock, which lets the other block in. Run one after the other,
            // the first would give up with arrived at 1 and the second would then find 2, so
            // finished would stop at 1.
            if (changed.wait_for(guard, 5s, [&] { return arrived == 2; })) ++finished;
        });
    }
    ASSERT_TRUE(hv::test::waitUntil([&] { return finished == 2; }));
    bool current = false;
    DispatchQueue::global().sync([&] { current = DispatchQueue::global().isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(DispatchQueue::global().isCurrent());
}

TEST(MainQueue, BlocksRunOnlyWhenPumpedOnThePumpingThread) {
    // Clears what earlier tests left on the shared main queue, so that the count of 1 below is
    // this test's block alone.
    DispatchQueue::drainMainQueue();
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    bool wasCurrent = false;
    std::thread([&] {
        DispatchQueue::main().async([&] {
            ranOn = std::this_thread::get_id();
            wasCurrent = DispatchQueue::main().isCurrent();
            ++ran;
        });
    }).join();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 1);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wasCurrent);
}

TEST(MainQueue, RunForDeliversDelayedBlocksAndStopsWhenAsked) {
    std::atomic<bool> delayed{false};
    // The main queue has no thread to wait with, so a global worker holds this block for 30 ms and
    // then posts it to the main queue, where the pump runs it.
    DispatchQueue::main().asyncAfter(30ms, [&] { delayed = true; });
    const auto start = Clock::now();
    DispatchQueue::runMainQueueFor(5.0, [&] { return delayed.load(); });
    EXPECT_TRUE(delayed);
    EXPECT_LT(Clock::now() - start, 4s) << "runMainQueueFor did not stop when `until` turned true";

    // A block another thread posts later is run while pumping.
    bool fromWorker = false;
    DispatchQueue::global().asyncAfter(20ms, [&] { DispatchQueue::main().async([&] { fromWorker = true; }); });
    // The flag can be a plain bool: the worker only posts the inner block, and both that block and
    // the check run on this pumping thread.
    DispatchQueue::runMainQueueFor(5.0, [&] { return fromWorker; });
    EXPECT_TRUE(fromWorker);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForThePump) {
    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        DispatchQueue::main().sync([&] { value = 42; });
        returned = true;
    });
    // Pumping has to come before the join: the worker's sync waits for a block that only this
    // thread runs, so joining first would never return.
    DispatchQueue::runMainQueueFor(5.0, [&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(value, 42);
    // On the main thread itself, sync does not wait for a pump.
    bool inline_ = false;
    // Runs inline because this is the process's main thread and no queue's block is running on it,
    // which counts as being on the main queue.
    DispatchQueue::main().sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST(MainQueue, InstalledPosterReceivesBlocksIncludingWaitingOnes) {
    DispatchQueue::drainMainQueue();
    int ran = 0;
    DispatchQueue::main().async([&] { ++ran; });  // waits for a pump or a poster

    std::mutex lock;
    std::vector<DispatchQueue::Block> handedOver;
    // Installing the poster hands over the waiting block at once, and the next async goes straight
    // to it. Neither stays in the ready list, so the drain below finds 0.
    DispatchQueue::setMainQueuePoster([&](DispatchQueue::Block block) {
        std::lock_guard guard(lock);
        handedOver.push_back(std::move(block));
    });
    DispatchQueue::main().async([&] { ++ran; });
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 0);
    // Removed before the test ends, since the main queue outlives the locals the poster refers to.
    DispatchQueue::setMainQueuePoster(nullptr);

    std::vector<DispatchQueue::Block> blocks;
    {
        std::lock_guard guard(lock);
        blocks.swap(handedOver);
    }
    ASSERT_EQ(blocks.size(), 2u);
    for (auto& block : blocks) block();
    EXPECT_EQ(ran, 2);
}

// ---------------------------------------------------------------------------

TEST(DispatchTimer, FiresRepeatedlyFirstOneIntervalAfterStart) {
    // Declared before the timer and so destroyed after it: the timer keeps only a reference to its
    // queue.
    DispatchQueue queue("timer");
    std::mutex lock;
    std::vector<Clock::time_point> fires;
    DispatchTimer timer(queue, 30ms, 1ms, [&] {
        std::lock_guard guard(lock);
        fires.push_back(Clock::now());
    });
    EXPECT_FALSE(timer.isRunning());
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(fires.empty()) << "fired before start()";
    }
    const auto start = Clock::now();
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(hv::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return fires.size() >= 3;
    }));
    // Cancelled before the lock is taken: cancel waits for a running handler, and that handler may
    // itself be waiting for this lock.
    timer.cancel();
    std::lock_guard guard(lock);
    EXPECT_GE(fires[0] - start, 30ms);
    // Fire i is due i + 1 intervals after the start, so fires[1] comes no earlier than 60 ms and
    // fires[2] no earlier than 90 ms. Skipped ticks only move later ones further out.
    for (size_t i = 1; i < fires.size(); ++i) EXPECT_GE(fires[i] - start, 30ms * (i + 1));
}

TEST(DispatchTimer, KeepsItsCadenceWhenTheHandlerTakesTime) {
    // A handler busy for 60% of the interval must not push later fires back:
    // deadlines follow from the start, not from the end of the last fire. A
    // timer that waited a whole interval after each handler would never start
    // one sooner than an interval after the last one ended; on time, the next
    // starts 40% of an interval after. (A busy machine delays single fires; a
    // test comparing the total time with a bound would fail there.)
    DispatchQueue queue("cadence");
    constexpr auto interval = 50ms;
    constexpr int fireCount = 20;
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;  // start and end of each handler
    DispatchTimer timer(queue, interval, 0ms, [&] {
        const auto start = Clock::now();
        std::this_thread::sleep_for(interval * 6 / 10);
        std::lock_guard guard(lock);
        runs.emplace_back(start, Clock::now());
    });
    timer.start();
    ASSERT_TRUE(hv::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return runs.size() >= fireCount;
    }));
    timer.cancel();
    std::lock_guard guard(lock);
    auto shortestIdle = Clock::duration::max();
    // With 30 ms of work in a 50 ms interval, an on-time fire follows the last handler by about 20
    // ms. One such gap is enough, so single late fires do no harm.
    for (size_t i = 1; i < runs.size(); ++i) shortestIdle = std::min(shortestIdle, runs[i].first - runs[i - 1].second);
    EXPECT_LT(shortestIdle, interval) << "every fire waited a whole interval after the handler before it";
}

TEST(DispatchTimer, NoHandlerRunsAfterCancelReturns) {
    for (auto queueIsGlobal : {false, true}) {
        DispatchQueue own("cancel");
        DispatchQueue& queue = queueIsGlobal ? DispatchQueue::global() : own;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ranAfterCancel{false};
        std::atomic<int> fires{0};
        DispatchTimer timer(queue, 1ms, 0ms, [&] {
            // The check before the sleep catches a handler that starts after cancel returned, the
            // one after it a handler that was still running then.
            if (cancelled) ranAfterCancel = true;
            std::this_thread::sleep_for(200us);
            if (cancelled) ranAfterCancel = true;
            ++fires;
        });
        timer.start();
        ASSERT_TRUE(hv::test::waitUntil([&] { return fires >= 5; }));
        timer.cancel();
        cancelled = true;
        EXPECT_FALSE(timer.isRunning());
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(ranAfterCancel) << (queueIsGlobal ? "global" : "serial");
    }
}

TEST(DispatchTimer, DestructorWaitsForARunningHandler) {
    DispatchQueue queue("dtor");
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<DispatchTimer>(queue, 1ms, 0ms, [&] {
        entered = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    timer->start();
    // Waits until the handler is inside its 50 ms sleep, so that the reset meets it running; the
    // destructor's cancel then blocks until it has finished.
    ASSERT_TRUE(hv::test::waitUntil([&] { return entered.load(); }));
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(DispatchTimer, HandlerMayCancelOrDestroyItsOwnTimer) {
    DispatchQueue queue("self");
    std::atomic<int> fires{0};
    std::unique_ptr<DispatchTimer> timer;
    timer = std::make_unique<DispatchTimer>(queue, 2ms, 0ms, [&] {
        // The handler destroys the timer it belongs to. Cancel does not wait when the only running
        // handler is on the calling thread, and the fire holds its own reference to the handler,
        // so this lambda outlives the timer.
        if (++fires == 3) timer.reset();
    });
    // Started on the queue, so that the timer pointer is used on the same thread whose handler
    // later resets it.
    queue.sync([&] { timer->start(); });
    ASSERT_TRUE(hv::test::waitUntil([&] { return fires >= 3; }));
    std::this_thread::sleep_for(20ms);
    int seen = 0;
    queue.sync([&] { seen = fires; });
    EXPECT_EQ(seen, 3);
}

TEST(DispatchTimer, SetIntervalAndRestartAfterCancel) {
    DispatchQueue queue("retime");
    std::atomic<int> fires{0};
    DispatchTimer timer(queue, 10s, 0ms, [&] { ++fires; });
    timer.start();
    // Moves the deadline to 5 ms from now and makes the fire already scheduled for 10 s stale, so
    // that one does nothing if it comes due.
    timer.setInterval(5ms, 1ms);  // takes effect at once, not after 10 s
    ASSERT_TRUE(hv::test::waitUntil([&] { return fires >= 2; }));
    timer.cancel();
    // Stable from here, as no handler runs after cancel; the restart keeps the 5 ms interval and
    // has to add two fires of its own.
    const int atCancel = fires;
    timer.start();
    ASSERT_TRUE(hv::test::waitUntil([&] { return fires >= atCancel + 2; }));
}

TEST(DispatchTimer, RunsOnTheMainQueueWhenPumped) {
    std::atomic<int> fires{0};
    bool onMain = true;
    DispatchTimer timer(DispatchQueue::main(), 5ms, 1ms, [&] {
        // Once false it stays false, so a single fire off the main queue fails the test.
        onMain = onMain && DispatchQueue::main().isCurrent();
        ++fires;
    });
    timer.start();
    DispatchQueue::runMainQueueFor(5.0, [&] { return fires >= 3; });
    // A tick already posted to the main queue may still come up in a later pump; it finds the
    // timer stopped and returns without calling the handler.
    timer.cancel();
    EXPECT_GE(fires.load(), 3);
    EXPECT_TRUE(onMain);
}

}  // namespace
