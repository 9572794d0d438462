// The launcher ctest runs every test program through: its exit status is the
// test's, and nothing the test started outlives it (a stray process would keep
// ctest's output pipe open, and the whole run would hang after its last test).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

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

// A test that needs peers to itself runs on the set ctest allocated to it,
// with that set's variables; without an allocation it waits for the first
// set's lock, so two such tests never overlap.
TEST(TestLauncher, PointsATestAtItsPeerSetOrKeepsSuchTestsApart) {
    char name[] = "/tmp/hv-launcher-sets-XXXXXX";
    const std::filesystem::path sets = ::mkdtemp(name);
    std::ofstream(sets / "set-1.env") << "DISPLAY=:77\nHV_TEST_PEERS_DIR=" << (sets / "set-1").string() << "\n";
    const std::string setsVariable = "HV_TEST_PEER_SETS=" + sets.string();

    const Launched allocated = launch("echo \"$DISPLAY $HV_TEST_PEERS_DIR\"", "0.5",
                                      {setsVariable, "HV_TEST_PEER_SET=1", "CTEST_RESOURCE_GROUP_COUNT=1",
                                       "CTEST_RESOURCE_GROUP_0_PEERS=id:1,slots:1", "DISPLAY=:5"});
    EXPECT_EQ(allocated.output, ":77 " + (sets / "set-1").string() + "\n");
    EXPECT_EQ(allocated.exitCode, 0);

    const Launched missing = launch("echo ran", "0.5",
                                    {setsVariable, "CTEST_RESOURCE_GROUP_COUNT=1", "CTEST_RESOURCE_GROUP_0_PEERS=id:2,slots:1"});
    EXPECT_EQ(missing.exitCode, 2) << "a set without its variables runs nothing";
    EXPECT_EQ(missing.output.find("ran"), std::string::npos);

    // Without an allocation: each run marks that it is inside, and fails when
    // it finds the other one there.
    const std::string inside = (sets / "inside").string();
    const std::string script = "mkdir " + inside + " || exit 9; sleep 0.5; rmdir " + inside;
    std::vector<Launched> runs(4);
    std::vector<std::thread> threads;
    for (Launched& run : runs)
        threads.emplace_back([&] { run = launch(script, "0.5", {setsVariable, "HV_TEST_PEER_SET=1", "DISPLAY=:5"}); });
    for (std::thread& t : threads) t.join();
    for (const Launched& run : runs) EXPECT_EQ(run.exitCode, 0) << run.output;
    std::filesystem::remove_all(sets);
}

// Each test adds its name, its CPU time (what it ran included) and its wall
// time to the file that bench/cold_build reads.
TEST(TestLauncher, NotesEachTestsCpuAndWallTime) {
    char name[] = "/tmp/hv-launcher-test-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    const auto times = folder / "times.txt";
    // A child that spins for a while, then a second of sleep.
    const std::string script = "sh -c 'i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done'; sleep 1";
    for (const char* filter : {"--gtest_filter=Suite.Spins", "--no-filter"}) {
        test::ChildOptions options;
        options.extraEnvironment = {"HV_TEST_CPU_TIMES=" + times.string()};
        test::ChildProcess launcher({HV_TEST_LAUNCHER, "/bin/sh", "-c", script, filter}, options);
        ASSERT_TRUE(launcher.readToEnd(120));
        ASSERT_TRUE(launcher.wait(120));
    }
    std::ifstream lines(times);
    for (const char* expected : {"Suite.Spins", "sh"}) {
        std::string test;
        double cpu = 0, wall = 0;
        ASSERT_TRUE(lines >> test >> cpu >> wall);
        EXPECT_EQ(test, expected);
        EXPECT_GT(cpu, 0.01) << "the spinning child's time is counted";
        EXPECT_GE(wall, cpu + 1.0) << "the sleep is wall time only";
    }
    std::filesystem::remove_all(folder);
}

// A folder of the test's own holding a PulseAudio setup script with `text`.
struct PulseSetup {
    explicit PulseSetup(const std::string& text) {
        char name[] = "/tmp/hv-launcher-test-XXXXXX";
        folder = ::mkdtemp(name);
        std::ofstream(folder / "setup.pa") << text;
    }
    ~PulseSetup() { std::filesystem::remove_all(folder); }
    std::vector<std::string> environment() const {
        return {"HV_TEST_OWN_PEERS=pulse", "HV_TEST_PULSE_SETUP=" + (folder / "setup.pa").string(),
                "PULSE_SERVER=unix:/nowhere/shared", "HV_TEST_PULSE_SERVER=unix:/nowhere/shared"};
    }
    std::filesystem::path folder;
};

// A pulse test gets a server of its own, set up from the peers' script, which
// no other test sees and which ends with the test.
TEST(TestLauncher, APulseTestGetsAServerOfItsOwnThatEndsWithIt) {
    PulseSetup setup("load-module module-null-sink sink_name=hv_sink_a rate=48000 channels=2\n"
                     "load-module module-null-source source_name=hv_mic rate=48000 channels=2\n");
    const std::string script =
        "set -e; [ \"$PULSE_SERVER\" = \"$HV_TEST_PULSE_SERVER\" ]; echo \"$PULSE_SERVER\"; "
        "timeout 20 pactl info | grep -E '^Default (Sink|Source)'; "
        "timeout 20 pactl load-module module-null-sink sink_name=hv_extra > /dev/null; "
        "timeout 20 pactl list short sinks | cut -f2";
    std::vector<std::string> servers;
    for (int run = 0; run < 2; ++run) {
        const Launched launched = launch(script, "0.5", setup.environment());
        ASSERT_EQ(launched.exitCode, 0) << launched.output;
        const auto firstLine = launched.output.find('\n');
        servers.push_back(launched.output.substr(0, firstLine));
        // A module another test loaded is not on this one's server.
        EXPECT_EQ(launched.output.substr(firstLine + 1),
                  "Default Sink: hv_sink_a\nDefault Source: hv_mic\nhv_sink_a\nhv_extra\n");
        ASSERT_EQ(servers.back().rfind("unix:/", 0), 0u) << servers.back();
        EXPECT_FALSE(std::filesystem::exists(servers.back().substr(5))) << "the server's socket outlived the test";
    }
    EXPECT_NE(servers[0], servers[1]);
}

TEST(TestLauncher, APulseServerThatCannotStartFailsTheTestWithoutRunningIt) {
    PulseSetup setup("load-module module-null-sink sink_name=hv_sink_a\n");
    test::ChildOptions options;
    options.extraEnvironment = setup.environment();
    options.extraEnvironment.push_back("PATH=/nowhere");  // no pulseaudio to run
    // The launcher's own messages go to its standard error.
    test::ChildProcess launcher({"/bin/sh", "-c", std::string(HV_TEST_LAUNCHER) + " /bin/echo ran 2>&1"}, options);
    ASSERT_TRUE(launcher.readToEnd(120));
    const auto status = launcher.wait(120);
    ASSERT_TRUE(status);
    EXPECT_EQ(test::exitCodeOf(*status), 2);
    EXPECT_EQ(launcher.output().find("ran\n"), std::string::npos) << launcher.output();
    EXPECT_NE(launcher.output().find("the test's PulseAudio server: it ended at start"), std::string::npos)
        << launcher.output();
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
