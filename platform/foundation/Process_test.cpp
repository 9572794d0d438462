/*
 * Runs real programs such as sh, cat and printf and checks what the caller gets back: output, exit
 * status, signals, timeouts, descriptors and reaping. The early tests cover runProcess, the last
 * two the children that spawnProcess leaves to its caller. Where timing matters, the tests rely on
 * closed pipes and polling with a limit, not on fixed sleeps.
 */
#include "platform/foundation/Process.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

using hv::ProcessOptions;
using hv::runProcess;

// printf repeats its format for each remaining argument, so every argument comes back on a line of
// its own in brackets, the empty one as "[]". An argument that was split, expanded or dropped
// would change the text.
TEST(Process, ShellMetacharactersInArgumentsArePassedLiterally) {
    hv::test::TempDir dir;
    const std::string marker = (dir / "touched").string();
    const std::vector<std::string> args = {
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "| touch " + marker,
        "&& touch " + marker,
        "*",
        "a b\tc",
        "'quoted' \"double\"",
        "$HOME",
        "> " + marker,
        "",
    };
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = runProcess(argv);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(result.standardOutput, expected);
    // The marker catches a command that ran even if the printed text still looked right.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "an argument reached a shell";
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    const auto result = runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.standardOutput, "out\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.terminatingSignal, 0);
}

TEST(Process, StandardInputOfAnySizeReachesTheProgram) {
    // Larger than a pipe's buffer both ways: reading and writing must interleave.
    std::string big(3 * 1024 * 1024, '\0');
    // The 26-letter cycle makes misplaced blocks visible: 16384 leaves 4 when divided by 26, so a
    // block one buffer off no longer fits the pattern.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ProcessOptions options;
    options.standardInput = big;
    const auto result = runProcess({"cat"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), big.size());
    EXPECT_TRUE(result.standardOutput == big);
}

TEST(Process, AProgramThatIgnoresItsInputDoesNotHurtUs) {
    ProcessOptions options;
    // 4 MiB is more than a pipe holds by default, so the write cannot finish before the program
    // exits.
    options.standardInput = std::string(4 * 1024 * 1024, 'x');
    const auto result = runProcess({"true"}, options);  // exits without reading: EPIPE, not SIGPIPE
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(Process, TimeoutKillsTheProgramAndWhatItStarted) {
    ProcessOptions options;
    options.timeoutSeconds = 0.3;
    // The background sleep keeps stdout open: the timeout must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    const auto result = runProcess({"sh", "-c", "sleep 30 & echo started; sleep 30"}, options);
    // Both sleeps last 30 seconds, so a run that waited for either of them would fail this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(result.started);
    // What was printed before the kill is kept.
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.terminatingSignal, SIGKILL);
    EXPECT_TRUE(result.timedOut);
}

TEST(Process, ReportsASignalThatEndedTheProgram) {
    // The shell sends the signal to itself, so the end by signal is the program's own doing and
    // timedOut must stay false.
    const auto result = runProcess({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.terminatingSignal, SIGTERM);
    EXPECT_FALSE(result.timedOut);
}

TEST(Process, MissingProgramIsNotStarted) {
    // Covers a name not found in PATH, a path that does not exist and an empty argv, which returns
    // before any pipe is made.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"hv-no-such-program-here"}, {"/nonexistent/bin/tool"}, {}}) {
        const auto result = runProcess(argv);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.exitStatus, -1);
    }
}

TEST(Process, WorkingDirectoryAndExtraEnvironment) {
    hv::test::TempDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path().string();
    // HOME is already in the usual parent environment, so this checks replacing as well as adding.
    // The "$(stuff)" must arrive as plain text.
    options.extraEnvironment = {"HV_PROCESS_TEST=a value; with $(stuff)", "HOME=/hv/elsewhere"};
    const auto result = runProcess({"sh", "-c", "pwd; printf '%s\\n' \"$HV_PROCESS_TEST\" \"$HOME\""}, options);
    // The temporary folder may be reached through a symbolic link, while pwd reports the resolved
    // path, hence canonical.
    EXPECT_EQ(result.standardOutput,
              std::filesystem::canonical(dir.path()).string() + "\na value; with $(stuff)\n/hv/elsewhere\n");
}

TEST(Process, ChildInheritsNoOtherDescriptors) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // At 3 or above the descriptor lies outside the child's stdio, so only the closing of the
    // others can keep it out of the list.
    ASSERT_GE(leaky, 3);
    const auto result = runProcess({"ls", "/proc/self/fd"});
    ::close(leaky);
    std::istringstream lines(result.standardOutput);
    std::string fd;
    while (lines >> fd) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << "descriptor " << fd;
    // 3 is ls's own handle on the folder it lists.
}

TEST(Process, SpawnedProgramReadsWhatWeWriteToItsInput) {
    hv::test::TempDir dir;
    const std::string target = (dir / "received").string();
    int input = -1;
    // With sh -c, the first argument after the script becomes $0, so the target path needs no
    // quoting inside the script.
    const pid_t pid = hv::spawnProcess({"sh", "-c", "cat > \"$0\"", target}, &input);
    ASSERT_GT(pid, 0);
    ASSERT_GE(input, 0);
    const std::string text = "frame data\n";
    ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(input);
    int status = 0;
    // cat ends only because the write end was closed above. Waiting for it also makes sure the
    // file is complete before it is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(target);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), text);

    EXPECT_EQ(hv::spawnProcess({"hv-no-such-program-here"}), -1);
}

// The state letter of /proc/<pid>/stat ('Z' for a child that ended and was not
// reaped), or 0 when no such process is left.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is searched for. In "12 (cat) S 1" it is at index 7 and the state letter at 9.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

TEST(Process, TheReaperWaitsForNothingAndReapsOnlyTheChildItIsGiven) {
    int mineInput = -1, otherInput = -1;
    // Each cat runs until its input is closed, so the test decides when each child ends. Neither
    // holds the other's write end, or closing ours would not end it.
    const pid_t mine = hv::spawnProcess({"cat"}, &mineInput);
    const pid_t other = hv::spawnProcess({"cat"}, &otherInput);
    ASSERT_GT(mine, 0);
    ASSERT_GT(other, 0);

    hv::reapChildWhenItEnds(0);   // waitpid's "any child of the group"
    hv::reapChildWhenItEnds(-1);  // waitpid's "any child"
    hv::reapChildWhenItEnds(mine);
    EXPECT_NE(processState(mine), 'Z');
    EXPECT_NE(processState(mine), 0) << "handed over while running, it runs on";

    // The other child ends first and is still ours to reap (polled, so that a
    // waiter for any child would get it first).
    ::close(otherInput);
    int status = -1;
    pid_t reaped = 0;
    // waitpid gives 0 while the child runs and -1 if another waiter already took it; the latter
    // also stops the polling, and the next line then fails.
    EXPECT_TRUE(hv::test::waitUntil([&] { return (reaped = ::waitpid(other, &status, WNOHANG)) != 0; }));
    EXPECT_EQ(reaped, other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once it ends, the given child leaves no zombie behind.
    ::close(mineInput);
    EXPECT_TRUE(hv::test::waitUntil([mine] { return processState(mine) == 0; })) << processState(mine);
}

}  // namespace
