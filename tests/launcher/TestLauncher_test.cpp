// The launcher ctest runs every test program through: its exit status is the
// test's, and nothing the test started outlives it (a stray process would keep
// ctest's output pipe open, and the whole run would hang after its last test).
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

namespace hv {
namespace {

struct Launched {
    bool outputEnded = false;
    int exitCode = -1;
    std::string output;
};

// Runs `script` through the launcher, with `environment` ("NAME=value") added;
// the strays' grace period is short.
Launched launch(const std::string& script, const std::string& grace = "0.5",
                const std::vector<std::string>& environment = {}) {
    test::ChildOptions options;
    options.extraEnvironment = {"HV_TEST_STRAY_GRACE_SECONDS=" + grace};
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    test::ChildProcess launcher({HV_TEST_LAUNCHER, "/bin/sh", "-c", script}, options);
    Launched run;
    // A stray that kept the pipe open would hold it for 600 s.
    run.outputEnded = launcher.readToEnd(120);
    const auto status = launcher.wait(120);
    run.exitCode = status ? test::exitCodeOf(*status) : -2;
    run.output = launcher.output();
    return run;
}

TEST(TestLauncher, AnswersWithTheTestsOwnStatus) {
    struct Case {
        const char* script;
        int exitCode;
    } cases[] = {
        {"echo passed; exit 0", 0},
        {"exit 7", 7},
        {"kill -SEGV $$", 128 + SIGSEGV},
    };
    for (const Case& c : cases) {
        const Launched run = launch(c.script);
        EXPECT_TRUE(run.outputEnded) << c.script;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.script;
    }
}

TEST(TestLauncher, EndsWhatTheTestLeftRunningAndFailsIt) {
    // A child in the test's group, and one that left it for a session of its own.
    const Launched run = launch("sleep 600 & setsid sleep 600 & echo started; exit 0");
    EXPECT_TRUE(run.outputEnded) << "a stray process still holds the output";
    EXPECT_EQ(run.output, "started\n");
    EXPECT_EQ(run.exitCode, 3) << "a passing test that leaves processes behind fails";
}

TEST(TestLauncher, ChildrenThatEndWithinTheGracePeriodAreNoFault) {
    const Launched run = launch("(sleep 0.2; echo late) & echo early; exit 0", "60");
    EXPECT_TRUE(run.outputEnded);
    EXPECT_EQ(run.output, "early\nlate\n");
    EXPECT_EQ(run.exitCode, 0);
}

#if defined(HV_LSAN_SUPPRESSIONS) || defined(HV_TSAN_SUPPRESSIONS)
// The sanitizer options reach the test and what the test starts in turn (the
// studio's own program among them), and a caller's own choice of an option
// stays as it was.
TEST(TestLauncher, GivesTheTestAndItsChildrenTheSanitizerOptions) {
#ifdef HV_LSAN_SUPPRESSIONS
    const std::string mine = "suppressions=" HV_LSAN_SUPPRESSIONS;
    const std::string print = "sh -c 'echo \"$LSAN_OPTIONS|$ASAN_OPTIONS\"'";
    struct Case {
        std::vector<std::string> environment;
        std::string seen;
    } cases[] = {
        {{"LSAN_OPTIONS=", "ASAN_OPTIONS="}, mine + "|new_delete_type_mismatch=0 intercept_tls_get_addr=0\n"},
        {{"LSAN_OPTIONS=suppressions=/dev/null", "ASAN_OPTIONS=detect_leaks=0"},
         "suppressions=/dev/null|detect_leaks=0 new_delete_type_mismatch=0 intercept_tls_get_addr=0\n"},
        {{"LSAN_OPTIONS=", "ASAN_OPTIONS=new_delete_type_mismatch=1"},
         mine + "|new_delete_type_mismatch=1 intercept_tls_get_addr=0\n"},
    };
#else
    const std::string mine = "suppressions=" HV_TSAN_SUPPRESSIONS;
    const std::string print = "sh -c 'echo \"$TSAN_OPTIONS\"'";
    struct Case {
        std::vector<std::string> environment;
        std::string seen;
    } cases[] = {
        {{"TSAN_OPTIONS="}, mine + "\n"},
        {{"TSAN_OPTIONS=halt_on_error=1"}, "halt_on_error=1 " + mine + "\n"},
        {{"TSAN_OPTIONS=suppressions=/dev/null"}, "suppressions=/dev/null\n"},
    };
#endif
    for (const Case& c : cases) {
        const Launched run = launch(print, "0.5", c.environment);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.seen) << c.environment.front();
    }
}
#endif

}  // namespace
}  // namespace hv
