/*
 * Checks the log file's name, text and folder, the console output and the default-logger functions
 * by running real loggers in a temporary state folder. The fixture sets the environment and clears
 * the default logger around each test, because both are shared by the whole process. Most tests
 * take a logger whose clock reads the fixture's `now`, move that time by hand, write through the
 * logger or the global functions, and compare the whole file text. Tests that build a logger
 * without that clock run on real time, so they match patterns or parts of lines instead.
 */
#include "foundation/HalvoLogger.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/PlatformLog.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace hv {
namespace {

// Binary mode keeps the bytes as they are, so newline checks are exact. A file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted because directory iteration has no fixed order. A missing folder gives an empty list,
// since the error_code form does not throw.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// 2026-12-13 21:53:14 UTC plus `millis`.
std::chrono::system_clock::time_point at(int millis) {
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. timegm reads the fields as
    // UTC whatever TZ says.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 21;
    t.tm_min = 53;
    t.tm_sec = 14;
    return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(millis);
}

class HalvoLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before a logger is built, so that its folder lies inside the temporary one.
        // tzset makes the C library pick up the new TZ; the expected texts are all in UTC.
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        HalvoLogger::setDefaultLogger(nullptr);
    }
    void TearDown() override {
        // A logger from makeLogger holds a clock that points into this fixture, so it must not
        // stay the default once the fixture is gone.
        HalvoLogger::setDefaultLogger(nullptr);
        unsetenv("XDG_STATE_HOME");
    }

    // A logger whose clock reads `now`.
    std::shared_ptr<HalvoLogger> makeLogger(bool toFile, bool toStdOut) {
        // The clock captures the fixture, not a time: assigning `now` moves the time of a logger
        // already made. Nothing guards `now`, so this clock suits single-threaded tests only.
        return std::make_shared<HalvoLogger>(toFile, toStdOut, HalvoLogger::getAppName(), [this] { return now; });
    }

    fs::path logsFolder() const { return state.path() / "HalvoVida" / "Logs"; }
    // Fits files started at at(0) only. Tests that start a file at another time spell out its
    // header themselves.
    static std::string header() { return "===== 12/13/26 21:53:14 =====\n"; }

    test::TempDir state;
    std::chrono::system_clock::time_point now = at(0);
};

TEST_F(HalvoLoggerTest, CreatesTheRunsFileNamedByStartTimeWithItsHeader) {
    auto logger = makeLogger(true, false);
    fs::path expected = logsFolder() / "HalvoVida 2026-12-13 at 21.53.14.log";
    EXPECT_EQ(logger->logFilePath(), expected.string());
    EXPECT_EQ(logger->logFileLocation(), logsFolder().string());
    EXPECT_EQ(readFile(expected), header());
}

TEST_F(HalvoLoggerTest, LinesCarryMillisecondTimeStampAndExactlyOneNewline) {
    struct Case {
        std::string message;
        int millis;
        std::string line;
    };
    // The cases cover zero padding (7 gives .007), a message that brings its own newline, an empty
    // message, an inner newline that gets no second time stamp, and a percent sign, which must
    // stay as it is because log() takes plain text, not a format.
    const Case cases[] = {
        {"hello", 7, "2026-12-13 21:53:14.007 hello\n"},
        {"already ends\n", 70, "2026-12-13 21:53:14.070 already ends\n"},
        {"", 999, "2026-12-13 21:53:14.999 \n"},
        {"two\nlines", 0, "2026-12-13 21:53:14.000 two\nlines\n"},
        {"100% ü", 500, "2026-12-13 21:53:14.500 100% ü\n"},
    };
    auto logger = makeLogger(true, false);
    std::string expected = header();
    for (const auto& c : cases) {
        now = at(c.millis);
        logger->log(c.message);
        expected += c.line;
    }
    // The logger is still alive here, so the lines must reach the file without waiting for it to
    // be closed.
    EXPECT_EQ(readFile(logger->logFilePath()), expected);
}

TEST_F(HalvoLoggerTest, DeferredLinesKeepTheirTimeAndPrecedeTheNextOrdinaryLine) {
    auto logger = makeLogger(true, false);
    HalvoLogger::setDefaultLogger(logger);
    now = at(100);
    HalvoLogDeferred("deferred %d", 1);
    now = at(200);
    HalvoLogDeferred("deferred %d", 2);
    now = at(300);
    HalvoLogDeferred("deferred %d", 3);
    EXPECT_EQ(readFile(logger->logFilePath()), header()) << "deferred lines must not touch the file";

    now = at(400);
    HalvoLog("ordinary %s", "line");
    EXPECT_EQ(readFile(logger->logFilePath()), header() +
                                                   "2026-12-13 21:53:14.100 deferred 1\n"
                                                   "2026-12-13 21:53:14.200 deferred 2\n"
                                                   "2026-12-13 21:53:14.300 deferred 3\n"
                                                   "2026-12-13 21:53:14.400 ordinary line\n");
    now = at(500);
    HalvoLog("next");
    // The next line follows the ordinary one directly: deferred lines are dropped from memory once
    // written and do not appear twice.
    EXPECT_THAT(readFile(logger->logFilePath()),
                ::testing::EndsWith("14.400 ordinary line\n2026-12-13 21:53:14.500 next\n"));
}

TEST_F(HalvoLoggerTest, DeferredLinesWithoutAFollowingLineOrWithoutAFileAreNeverWritten) {
    auto logger = makeLogger(true, false);
    logger->log("waiting", true);
    // flush() must leave a waiting deferred line in memory. The file is read while the logger
    // lives, so this says nothing about what is written at closing.
    logger->flush();
    EXPECT_EQ(readFile(logger->logFilePath()), header());

    // With the file off, deferred lines are not kept for later.
    auto other = makeLogger(false, false);
    other->log("dropped", true);
    // Two seconds on, 14 becomes 16 in the header and the file name, so this logger does not share
    // the file of the first one.
    now = at(2000);
    other->setLogToFile(true);
    other->log("kept");
    EXPECT_EQ(readFile(other->logFilePath()), "===== 12/13/26 21:53:16 =====\n2026-12-13 21:53:16.000 kept\n");
}

TEST_F(HalvoLoggerTest, LogFunctionsWithoutDefaultLoggerWriteNoFileButErrorLogStillPrints) {
    HalvoLog("nobody listens");
    HalvoLogDeferred("nobody listens either");
    ::testing::internal::CaptureStderr();
    HalvoErrorLog("disk %s failed (%d)", "sda", 5);
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(console, HasSubstr("HalvoVida: disk sda failed (5)\n"));
    EXPECT_FALSE(fs::exists(logsFolder()));

    auto logger = makeLogger(true, false);
    HalvoLogger::setDefaultLogger(logger);
    ::testing::internal::CaptureStderr();
    // Standard output is off for this logger, yet the error line must appear on the console as
    // well as in the file.
    HalvoErrorLog("again");
    console = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(console, HasSubstr("HalvoVida: again\n"));
    EXPECT_EQ(readFile(logger->logFilePath()), header() + "2026-12-13 21:53:14.000 again\n");
}

TEST_F(HalvoLoggerTest, StandardOutputLinesNameTheAppAndAreNeverDeferred) {
    auto logger = makeLogger(false, true);
    now = at(42);
    ::testing::internal::CaptureStderr();
    // The defer flag has no effect on the console: were the line held back, it would be missing or
    // come after "also". These lines are captured from stderr, despite the name of the flag.
    logger->log("visible", true);
    logger->log("also\n");
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "2026-12-13 21:53:14.042 HalvoVida: visible\n2026-12-13 21:53:14.042 HalvoVida: also\n");
    EXPECT_TRUE(logger->logFilePath().empty());
    EXPECT_FALSE(fs::exists(logsFolder()));
}

TEST_F(HalvoLoggerTest, TurningTheFileOffAndOnStartsASecondFile) {
    auto logger = makeLogger(true, false);
    std::string first = logger->logFilePath();
    logger->log("in the first file");
    logger->setLogToFile(false);
    logger->log("while off");
    // 61000 ms is 61 seconds, so 21:53:14 becomes 21:54:15 and the second file gets a name of its
    // own. Names sort by time, which is why the first file is expected first in the listing.
    now = at(61000);
    logger->setLogToFile(true);
    logger->log("in the second file");

    std::string second = logger->logFilePath();
    EXPECT_THAT(filesIn(logsFolder()), ElementsAre(fs::path(first), fs::path(second)));
    EXPECT_EQ(fs::path(second).filename(), "HalvoVida 2026-12-13 at 21.54.15.log");
    EXPECT_EQ(readFile(first), header() + "2026-12-13 21:53:14.000 in the first file\n");
    EXPECT_EQ(readFile(second), "===== 12/13/26 21:54:15 =====\n2026-12-13 21:54:15.000 in the second file\n");
}

TEST_F(HalvoLoggerTest, ASecondFileInTheSameSecondKeepsTheFirstFilesLines) {
    auto logger = makeLogger(true, false);
    logger->log("before");
    logger->setLogToFile(false);
    // The clock has not moved, so the name is the same. The file must be appended to, not
    // truncated, and it gets a second header.
    logger->setLogToFile(true);
    logger->log("after");
    EXPECT_EQ(filesIn(logsFolder()).size(), 1u);
    EXPECT_EQ(readFile(logger->logFilePath()),
              header() + "2026-12-13 21:53:14.000 before\n" + header() + "2026-12-13 21:53:14.000 after\n");
}

TEST_F(HalvoLoggerTest, ChangingTheFolderStartsAFileThereAndTheSameFolderIsIgnored) {
    auto logger = makeLogger(true, false);
    std::string first = logger->logFilePath();
    logger->setLogFileLocation(logsFolder().string());
    EXPECT_EQ(logger->logFilePath(), first);
    EXPECT_EQ(readFile(first), header()) << "the same folder must not start a file";

    test::TempDir home;
    const char* oldHome = std::getenv("HOME");
    // Copied because the pointer from getenv may no longer be valid after setenv changes the
    // variable.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    logger->setLogFileLocation("~/Other Logs");
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    // HOME is already restored here, so the line lands in the temporary home only if "~" was
    // resolved when the folder was set.
    logger->log("elsewhere");
    fs::path moved = home.path() / "Other Logs" / "HalvoVida 2026-12-13 at 21.53.14.log";
    EXPECT_EQ(logger->logFilePath(), moved.string());
    EXPECT_EQ(readFile(moved), header() + "2026-12-13 21:53:14.000 elsewhere\n");
    EXPECT_EQ(readFile(first), header());
}

TEST_F(HalvoLoggerTest, AFolderThatCannotBeMadeIsReportedAndLoggingGoesOn) {
    // A regular file in the path makes it impossible to create a folder below it. The temporary
    // stream closes at the end of the statement, so the file is there for the calls below.
    std::ofstream(state.path() / "blocker") << "a file where a folder should be";
    auto logger = makeLogger(false, false);
    logger->setLogToFile(true);  // first file in the normal folder
    ::testing::internal::CaptureStderr();
    std::string folder = (state.path() / "blocker" / "Logs").string();
    logger->setLogFileLocation(folder);
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "HalvoVida: Couldn't create log file folder at " + folder + "\n");
    EXPECT_TRUE(logger->logFilePath().empty());
    // No check follows: these calls only have to return without a crash while no file is open.
    logger->log("goes nowhere");
    logger->log("nor this", true);
}

TEST_F(HalvoLoggerTest, DefaultLoggerReceivesThePlatformLayersLines) {
    auto logger = HalvoLogger::createDefaultLoggerToFile(true, false);
    ASSERT_EQ(HalvoLogger::defaultLogger(), logger);
    EXPECT_FALSE(logger->logToConsole());
    platformLog("pulse: %s", "connected");
    HalvoLog("subsystem line");
    std::string text = readFile(logger->logFilePath());
    // This logger runs on real time, so only the shape of the stamp is matched. The leading
    // newline in the pattern proves that the stamp begins a line.
    EXPECT_THAT(text, ::testing::ContainsRegex("\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                                               "pulse: connected\n"));
    EXPECT_THAT(text, ::testing::EndsWith(" subsystem line\n"));

    // A replacement takes over; the first logger gets nothing more.
    auto replacement = makeLogger(false, false);
    HalvoLogger::setDefaultLogger(replacement);
    platformLog("after the replacement");
    EXPECT_THAT(readFile(logger->logFilePath()), ::testing::Not(HasSubstr("after the replacement")));
}

TEST_F(HalvoLoggerTest, RevealAndOpenShowTheFileOnlyWhileItExists) {
    auto logger = makeLogger(true, false);
    std::vector<std::vector<std::string>> launched;
    logger->setOpener([&](const std::vector<std::string>& argv) { launched.push_back(argv); });
    logger->revealLogFile();
    logger->openLogFile();
    ASSERT_EQ(launched.size(), 2u);
    // Revealing opens the folder that holds the file, while opening passes the file itself.
    EXPECT_THAT(launched[0], ElementsAre("xdg-open", logsFolder().string()));
    EXPECT_THAT(launched[1], ElementsAre("xdg-open", logger->logFilePath()));

    fs::remove(logger->logFilePath());
    logger->revealLogFile();
    logger->openLogFile();
    EXPECT_EQ(launched.size(), 2u);
}

TEST_F(HalvoLoggerTest, AFailedLaunchIsLoggedWithoutDeadlock) {
    // The process layer reports a failed start through the platform log, which
    // leads back into this logger.
    auto logger = HalvoLogger::createDefaultLoggerToFile(true, false);
    // With PATH set to an empty folder, xdg-open cannot be found and the launch fails. The failure
    // is logged from inside the call, so a logger that held its non-recursive lock during the
    // launch would hang here.
    test::TempDir emptyBin;
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", emptyBin.path().c_str(), 1);
    logger->openLogFile();
    logger->revealLogFile();
    setenv("PATH", savedPath.c_str(), 1);
    std::string text = readFile(logger->logFilePath());
    EXPECT_THAT(text, HasSubstr(" Could not start xdg-open"));
}

TEST_F(HalvoLoggerTest, LinesFromManyThreadsStayWhole) {
    // Uses the default clock, because the fixture's `now` is not meant to be read from several
    // threads.
    auto logger = std::make_shared<HalvoLogger>(true, false);
    HalvoLogger::setDefaultLogger(logger);
    const int threads = 4, lines = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `lines` needs no capture, since it is a constant known at compile time. Each fifth call
        // is deferred, 50 of 250 per thread.
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                if (i % 5 == 0)
                    HalvoLogDeferred("thread %d deferred %d", t, i);
                else
                    HalvoLog("thread %d line %d", t, i);
            }
        });
    }
    for (auto& w : workers) w.join();
    // Each thread's last call, i = 249, is an ordinary one, so no deferred line is left over by
    // now. This line serves as the end mark for the loop below.
    HalvoLog("done");

    std::ifstream in(logger->logFilePath());
    std::string line;
    std::getline(in, line);  // header
    std::vector<int> nextLine(threads, 0);
    int count = 0;
    // The thread number is a single digit here, so more than ten threads would need a wider
    // pattern.
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} thread (\d) (line|deferred) (\d+))");
    while (std::getline(in, line) && line.find(" done") == std::string::npos) {
        std::smatch m;
        // A line mixed with another fails to match. The test stops there, because std::stoi would
        // throw on the empty captures.
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[1]);
        // Deferred and ordinary lines share the counter i, so each thread's numbers must run 0, 1,
        // 2 and so on without a gap. Taking the next expected number from the line just read keeps
        // one gap from failing all later lines.
        EXPECT_EQ(std::stoi(m[3]), nextLine[t]) << "lines of one thread out of order";
        nextLine[t] = std::stoi(m[3]) + 1;
        ++count;
    }
    // Catches lines lost at the end of a thread, which leave no gap: 4 times 250 makes 1000.
    EXPECT_EQ(count, threads * lines);
}

}  // namespace
}  // namespace hv
