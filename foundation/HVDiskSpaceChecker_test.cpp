/*
 * Checks the disk space checker against a scripted volume, so that free sizes, query failures and
 * timing are under the test's control. The fixture listens for the too-low notification and sends
 * the log to a temporary folder, which lets a test compare three traces of a check: questions put
 * to the volume, notifications posted and lines logged. Periodic tests shorten the period to 10 or
 * 30 ms and then sleep for several periods to show that checks have ended. One test uses the real
 * file system query instead of the fake, and another counts the threads of the process.
 */
#include "foundation/HVDiskSpaceChecker.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace hv {
namespace {

using Attributes = HVDiskSpaceChecker::FileSystemAttributes;

// A file system whose answers the test sets; counts the questions.
class FakeVolume {
public:
    // The returned function keeps a pointer to this object, so the fake has to outlive the checker
    // using it. The tests get this by making the checker a local variable and the volume a fixture
    // member. The lock is needed because periodic checks ask from the checker's thread while the
    // test changes the answer or reads the counters.
    HVDiskSpaceChecker::FileSystemQuery query() {
        return [this](const std::string& path) {
            std::lock_guard lock(mLock);
            ++mQueries;
            mLastPath = path;
            return mAnswer;
        };
    }
    void answer(Attributes attributes) {
        std::lock_guard lock(mLock);
        mAnswer = std::move(attributes);
    }
    int queries() {
        std::lock_guard lock(mLock);
        return mQueries;
    }
    std::string lastPath() {
        std::lock_guard lock(mLock);
        return mLastPath;
    }

private:
    std::mutex mLock;
    // Starts with no error and 2^40 bytes (1 TiB) free, far above the limit of 262144000, so a
    // test that sets no answer sees no notification.
    Attributes mAnswer{{}, std::int64_t(1) << 40};
    int mQueries = 0;
    std::string mLastPath;
};

class HVDiskSpaceCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the logger is constructed, since a path worked out in the constructor would
        // not see a later change.
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        logger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(logger);
        observation = NotificationObservation(NotificationCenter::defaultCenter(),
                                              NotificationCenter::defaultCenter().addObserver(
                                                  HVDiskSpaceCheckerDiskTooLow, nullptr, [this](const Notification& n) {
                                                      ++posted;
                                                      postedOnThread = std::this_thread::get_id();
                                                      objectWasNull = n.object == nullptr;
                                                  }));
    }
    void TearDown() override {
        // The observer's callback holds a pointer to this fixture, so it is removed before the
        // members it writes to are destroyed.
        observation.reset();
        HalvoLogger::setDefaultLogger(nullptr);
        unsetenv("XDG_STATE_HOME");
    }

    // Returns the file as it is, time stamps included. That is why expectations look for
    // substrings beginning with the space in front of the message.
    std::string logText() {
        std::ifstream in(logger->logFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits (up to a generous bound) until `done` holds.
    template <typename Condition>
    static bool eventually(Condition done) {
        return test::waitUntil(done);
    }

    test::TempDir state;
    std::shared_ptr<HalvoLogger> logger;
    NotificationObservation observation;
    // Atomic because the callback runs on the posting thread, which for periodic checks is not the
    // thread that polls this counter.
    std::atomic<int> posted{0};
    std::atomic<bool> objectWasNull{false};
    std::thread::id postedOnThread;
    FakeVolume volume;
};

// Puts the limit between two neighbouring values: 262143999 bytes is too little, 262144000 is
// enough. A free size of -1 must not count as low either; converted to the unsigned type of the
// limit it becomes 2^64 - 1.
TEST_F(HVDiskSpaceCheckerTest, PostsOnlyBelow250MiB) {
    struct Case {
        std::int64_t freeSize;
        bool tooLow;
    };
    const Case cases[] = {
        {262144000, false}, {262143999, true}, {0, true}, {std::int64_t(1) << 40, false}, {-1, false},
    };
    HVDiskSpaceChecker checker(volume.query());
    checker.setPath("/recordings");
    for (const auto& c : cases) {
        volume.answer({{}, c.freeSize});
        // Counting the difference for each case shows that a direct call still posts after an
        // earlier low result: the 0 case follows 262143999 on the same checker and is expected to
        // post again.
        int before = posted;
        checker.checkDiskSpace();
        EXPECT_EQ(posted - before, c.tooLow ? 1 : 0) << c.freeSize;
    }
    EXPECT_EQ(volume.lastPath(), "/recordings");
    EXPECT_TRUE(objectWasNull);
    std::string text = logText();
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: checkDiskSpace\n"));
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: HVDiskSpaceChecker: freeSpace 262144000\n"));
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: HVDiskSpaceChecker: freeSpace 262143999\n"
                                "2"));  // next line's time stamp
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: freeSpace < 250MB\n"));
}

// Covers the two ways a query can fail: with an error text, and without one but also without a
// size. Neither may reach the size comparison, which the missing freeSpace line in the log
// confirms.
TEST_F(HVDiskSpaceCheckerTest, QueryFailuresAreLoggedWithoutNotification) {
    HVDiskSpaceChecker checker(volume.query());
    checker.setPath("/gone");
    volume.answer({"/gone: No such file or directory", std::nullopt});
    checker.checkDiskSpace();
    volume.answer({{}, std::nullopt});
    checker.checkDiskSpace();
    EXPECT_EQ(posted, 0);
    std::string text = logText();
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: Error from attributesOfFileSystemForPath: "
                                "/gone: No such file or directory\n"));
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: Error no NSFileSystemFreeSize from "
                                "attributesOfFileSystemForPath\n"));
    EXPECT_THAT(text, Not(HasSubstr("freeSpace")));
}

TEST_F(HVDiskSpaceCheckerTest, RealFileSystemAnswersForExistingFoldersOnly) {
    Attributes here = HVDiskSpaceChecker::attributesOfFileSystemForPath(state.path().string());
    EXPECT_TRUE(here.error.empty()) << here.error;
    ASSERT_TRUE(here.freeSize.has_value());
    // Other programs write meanwhile: the two readings agree only roughly.
    double available = static_cast<double>(fs::space(state.path()).available);
    EXPECT_NEAR(static_cast<double>(*here.freeSize), available, 512.0 * 1024 * 1024);

    Attributes missing = HVDiskSpaceChecker::attributesOfFileSystemForPath((state.path() / "no such").string());
    EXPECT_THAT(missing.error, HasSubstr("no such: No such file or directory"));
    EXPECT_FALSE(missing.freeSize.has_value());
}

// The first question is asked inside startChecking, so the count is 1 without waiting. Reaching 4
// therefore takes three further checks by the thread.
TEST_F(HVDiskSpaceCheckerTest, StartChecksAtOnceThenPeriodicallyUntilStopped) {
    HVDiskSpaceChecker checker(volume.query(), 10ms);
    checker.setPath("/recordings");
    checker.startChecking();
    EXPECT_EQ(volume.queries(), 1) << "startChecking checks before it returns";
    ASSERT_TRUE(eventually([&] { return volume.queries() >= 4; }));

    checker.stopChecking();
    int afterStop = volume.queries();
    // A sleep of ten periods: a loop that was still running would go well past the one extra
    // question allowed below.
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(volume.queries(), afterStop + 1) << "at most a check already under way";
    std::string text = logText();
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: startChecking\n"));
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: stopChecking\n"));
}

// The sleep covers five periods of 30 ms, so a thread that ignored the stop would have raised the
// count above 1.
TEST_F(HVDiskSpaceCheckerTest, StopRightAfterStartLeavesOnlyTheImmediateCheck) {
    HVDiskSpaceChecker checker(volume.query(), 30ms);
    checker.setPath("/recordings");
    checker.startChecking();
    checker.stopChecking();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(volume.queries(), 1);
}

// Without a path the volume is not asked at all, so its counter cannot tell whether periodic
// checks ran. The log can, since each check writes a checkDiskSpace line.
TEST_F(HVDiskSpaceCheckerTest, NoPeriodicCheckWithoutAPath) {
    HVDiskSpaceChecker checker(volume.query(), 10ms);
    checker.startChecking();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(volume.queries(), 0);
    std::string text = logText();
    EXPECT_THAT(text, HasSubstr(" HVDiskSpaceChecker: Error from attributesOfFileSystemForPath: "));
    std::size_t checks = 0;
    // Each search resumes one character after the start of the previous match, so no line is
    // counted twice.
    for (std::size_t at = 0; (at = text.find(" HVDiskSpaceChecker: checkDiskSpace\n", at)) != std::string::npos; ++at)
        ++checks;
    EXPECT_EQ(checks, 1u) << "only the check of startChecking";
}

TEST_F(HVDiskSpaceCheckerTest, LowSpaceFoundByThePeriodicCheckPostsOnceAndDisables) {
    HVDiskSpaceChecker checker(volume.query(), 10ms);
    checker.setPath("/recordings");
    checker.startChecking();
    EXPECT_EQ(posted, 0);
    // Changed only after startChecking has returned, so the immediate check saw 1 TiB and the low
    // value is left for the periodic check to find.
    volume.answer({{}, 1000});
    ASSERT_TRUE(eventually([&] { return posted == 1; }));
    EXPECT_NE(postedOnThread, std::this_thread::get_id()) << "periodic checks run on the checker's thread";
    int queries = volume.queries();
    // Ten periods without another question show that the checker has disabled itself, not merely
    // that it stopped posting.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(volume.queries(), queries);
    EXPECT_EQ(posted, 1);
}

// The answer is low before the start, so the immediate check posts before startChecking returns.
// The default period of 30 s keeps a periodic check from interfering.
TEST_F(HVDiskSpaceCheckerTest, LowSpaceAtStartPostsOnTheCallersThread) {
    volume.answer({{}, 5});
    HVDiskSpaceChecker checker(volume.query());
    checker.setPath("/recordings");
    checker.startChecking();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(postedOnThread, std::this_thread::get_id());
}

TEST_F(HVDiskSpaceCheckerTest, ASecondStartReusesTheThread) {
    // Linux lists one entry per thread of the process in this folder, so counting entries counts
    // threads.
    auto threadCount = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    // A sanitizer's runtime may start a thread of its own with the process's
    // first new thread: let it do so before counting.
    std::thread([] {}).join();
    const int before = threadCount();
    {
        HVDiskSpaceChecker checker(volume.query());
        checker.setPath("/recordings");
        checker.startChecking();
        checker.stopChecking();
        checker.startChecking();
        // One thread more than before, although checking was started twice; a thread per start
        // would give two more.
        EXPECT_EQ(threadCount(), before + 1);
    }  // the 30 s sleep is cut short by the destruction
    EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace hv
