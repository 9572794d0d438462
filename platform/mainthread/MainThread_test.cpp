#include "platform/mainthread/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace hv::mainthread {
namespace {

// One application per test, made on the test's (the main) thread.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "mainthread_tests";
        static char* argv[] = {name, nullptr};
        mApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { mApp.reset(); }

    // Runs the event loop until `done` holds (or a deadline that only stops a broken build).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(test::kGenerousSeconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    std::unique_ptr<QCoreApplication> mApp;
};

TEST_F(MainThreadTest, BlocksRunOnTheMainThreadInTheOrderPosted) {
    std::vector<int> ran;  // touched on the main thread only
    for (int i = 0; i < 100; ++i) post([&ran, i] { ran.push_back(i); });
    std::thread([&ran] {
        for (int i = 100; i < 200; ++i) post([&ran, i] { ran.push_back(i); });
    }).join();
    EXPECT_TRUE(ran.empty()) << "a posted block ran before the event loop took it";
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 200; })) << ran.size() << " of 200 blocks ran";
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
}

TEST_F(MainThreadTest, BlocksFromManyThreadsAllRunOnTheMainThreadEachThreadInOrder) {
    constexpr int kThreads = 8;
    constexpr int kBlocks = 250;
    const QThread* mainThread = QThread::currentThread();
    // Written by the blocks without a lock of their own: the hand-over orders them.
    std::vector<std::vector<int>> seen(kThreads);
    int offMain = 0;
    std::atomic<int> started{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            ++started;
            while (started < kThreads) std::this_thread::yield();
            for (int i = 0; i < kBlocks; ++i) {
                // Made on the poster's thread, read and freed on the main thread.
                auto payload = std::make_shared<std::vector<int>>(4, i);
                post([&, t, payload] {
                    if (QThread::currentThread() != mainThread) ++offMain;
                    seen[t].push_back(payload->back());
                });
            }
        });
    }
    auto allRan = [&] {
        std::size_t total = 0;
        for (const auto& s : seen) total += s.size();
        return total == std::size_t(kThreads * kBlocks);
    };
    ASSERT_TRUE(pumpUntil(allRan));
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kBlocks));
        for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t << " out of order";
    }
    EXPECT_EQ(pendingCount(), 0u);
}

TEST_F(MainThreadTest, ABlockPostedByABlockRunsAfterItAndNothingIsLeftWaiting) {
    std::vector<std::string> ran;
    post([&] {
        ran.push_back("first");
        post([&] { ran.push_back("third"); });
    });
    post([&] { ran.push_back("second"); });
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(MainThreadTest, RunOrPostRunsAtOnceOnlyOnTheMainThread) {
    EXPECT_TRUE(isMainThread());
    bool ranHere = false;
    runOrPost([&] { ranHere = true; });
    EXPECT_TRUE(ranHere);

    bool ranFromWorker = false;
    bool workerIsMain = true;
    std::thread([&] {
        workerIsMain = isMainThread();
        runOrPost([&] { ranFromWorker = true; });
    }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_FALSE(ranFromWorker) << "a block from another thread ran there, not on the main thread";
    EXPECT_TRUE(pumpUntil([&] { return ranFromWorker; }));
}

TEST_F(MainThreadTest, AThrowingBlockDoesNotStopTheOthers) {
    std::vector<int> ran;
    post([&] { ran.push_back(1); });
    post([] { throw std::runtime_error("a failing block"); });
    post([&] { ran.push_back(2); });
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(MainThreadTest, ABlockForADestroyedContextDoesNotRun) {
    auto context = std::make_unique<QObject>();
    bool ranForGone = false;
    bool ranForLive = false;
    QObject live;
    post(context.get(), [&] { ranForGone = true; });
    post(&live, [&] { ranForLive = true; });
    context.reset();
    ASSERT_TRUE(pumpUntil([&] { return ranForLive; }));
    EXPECT_FALSE(ranForGone);
}

// Nothing runs once the application that would run it is gone: what waited is
// released, and what comes later is released at once.
TEST_F(MainThreadTest, NothingRunsAfterTheApplicationEnds) {
    std::atomic<bool> ran{false};
    auto capture = std::make_shared<int>(0);
    post([&ran, capture] { ran = true; });
    std::thread([&ran, capture] { post([&ran, capture] { ran = true; }); }).join();
    EXPECT_EQ(capture.use_count(), 3);
    mApp.reset();
    EXPECT_EQ(capture.use_count(), 1) << "blocks waiting when the application ended were kept";
    post([&ran, capture] { ran = true; });
    std::thread([&ran, capture] { post([&ran, capture] { ran = true; }); }).join();
    EXPECT_EQ(capture.use_count(), 1) << "a block posted with no application was kept";
    EXPECT_EQ(pendingCount(), 0u);

    // The next application starts with an empty hand-over and runs what is posted to it.
    SetUp();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    bool ranInNext = false;
    post([&] { ranInNext = true; });
    EXPECT_TRUE(pumpUntil([&] { return ranInNext; }));
    EXPECT_FALSE(ran);
}

// Dropped blocks are released without running; what is posted after runs as usual.
TEST_F(MainThreadTest, DroppedBlocksNeverRunAndLaterOnesDo) {
    bool ranDropped = false, ranLater = false;
    auto capture = std::make_shared<int>(0);
    post([&ranDropped, capture] { ranDropped = true; });
    std::thread([&ranDropped, capture] { post([&ranDropped, capture] { ranDropped = true; }); }).join();
    dropPending();
    EXPECT_EQ(capture.use_count(), 1) << "a dropped block was kept";
    EXPECT_EQ(pendingCount(), 0u);
    post([&] { ranLater = true; });
    ASSERT_TRUE(pumpUntil([&] { return ranLater; }));
    EXPECT_FALSE(ranDropped);
}

// Threads still posting while the application ends: each block ran on the
// main thread before the end or is released without running, never in the
// next application.
TEST_F(MainThreadTest, PostersRacingTheApplicationsEndNeverRunABlockLate) {
    std::atomic<bool> ended{false};
    std::atomic<int> ranLate{0};
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    auto capture = std::make_shared<int>(0);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, capture] {
            while (!stop) {
                post([&, capture] {
                    if (ended) ++ranLate;
                    ++ran;
                });
                std::this_thread::yield();
            }
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return ran > 100; }));
    mApp.reset();
    ended = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // posters keep posting into no application
    stop = true;
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(pendingCount(), 0u);

    SetUp();
    bool marker = false;
    post([&] { marker = true; });
    ASSERT_TRUE(pumpUntil([&] { return marker; }));
    EXPECT_EQ(ranLate, 0);
}

}  // namespace
}  // namespace hv::mainthread
