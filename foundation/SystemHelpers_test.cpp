/*
 * Checks the process look-up against real child processes. The fixture copies a system program
 * under a long unique name, starts it as often as a test asks and kills the copies afterwards. The
 * tests then vary the searched name around the 15 and 16 character limits, the capacity and the
 * arguments, and start from non-zero outputs where clearing matters.
 */
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

extern char** environ;

namespace {

// Copies of `sleep` running under a name of 22 characters, longer than the
// kernel keeps (15): "hvpl<7-digit pid>_abcdefghij".
class NamedProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        char name[32];
        // Process id 1234 gives "hvpl0001234_abcdefghij": 4 + 7 + 11 = 22 characters. The modulo
        // keeps the number within seven digits, so the positions used below stay fixed.
        std::snprintf(name, sizeof name, "hvpl%07d_abcdefghij", static_cast<int>(getpid()) % 10000000);
        mName = name;
        mProgram = mDir / mName;
        std::filesystem::copy_file("/bin/sleep", mProgram);
        std::filesystem::permissions(mProgram, std::filesystem::perms::owner_all);
    }

    void TearDown() override {
        for (pid_t pid : mPids) {
            kill(pid, SIGKILL);
            // A killed child remains a zombie in /proc until it is waited for.
            waitpid(pid, nullptr, 0);
        }
    }

    void start(int count) {
        for (int i = 0; i < count; ++i) {
            std::string program = mProgram.string();
            char seconds[] = "60";
            char* argv[] = {program.data(), seconds, nullptr};
            pid_t pid = 0;
            // A failed assertion leaves only this helper, not the calling test. Ids are recorded
            // after a successful spawn, so TearDown never signals a process that was not started.
            ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
            mPids.push_back(pid);
        }
    }

    // `mName` with its character at `index` changed.
    std::string nameChangedAt(size_t index) const {
        std::string changed = mName;
        // Picks another letter if the character is already 'X', so the name is sure to differ.
        changed[index] = changed[index] == 'X' ? 'Y' : 'X';
        return changed;
    }

    hv::test::TempDir mDir;
    std::string mName;
    std::filesystem::path mProgram;
    std::vector<pid_t> mPids;
};

TEST_F(NamedProcesses, FindsTheUsersProcessesByTheirFirstSixteenCharacters) {
    start(4);
    pid_t pids[8];
    // Non-zero start values, so that the expected results cannot be left over from before the
    // call.
    unsigned int count = 99;
    int32_t error = 99;

    ASSERT_EQ(GetPIDsForProcessName(mName.c_str(), pids, 8, &count, &error), 0);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(count, 4u);
    std::vector<pid_t> found(pids, pids + count);
    // The order of /proc need not be the order of starting, so both lists are sorted before
    // comparing.
    std::sort(found.begin(), found.end());
    std::vector<pid_t> expected = mPids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(pids[4], 0) << "entries past the count are cleared";

    // Characters after the 16th do not count; the 16th does, although the
    // kernel's own copy of the name stops before it.
    EXPECT_EQ(GetPIDsForProcessName(nameChangedAt(20).c_str(), pids, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    // Index 15 is the 'd' after "abc", the first character missing from the kernel's copy. The
    // mismatch is seen only if the full name was recovered.
    EXPECT_EQ(GetPIDsForProcessName(nameChangedAt(15).c_str(), pids, 8, &count), -1);
    EXPECT_EQ(count, 0u);
    // At the 16th position the end of the searched name meets 'd', so the comparison fails.
    EXPECT_EQ(GetPIDsForProcessName(mName.substr(0, 15).c_str(), pids, 8, &count), -1) << "a prefix is no match";
}

TEST_F(NamedProcesses, StopsAtTheCapacity) {
    start(4);
    pid_t pids[3];
    unsigned int count = 0;
    ASSERT_EQ(pidsOfUserProcessesNamed(mName.c_str(), pids, 3, &count), 0);
    EXPECT_EQ(count, 3u);
    // Which three of the four are returned is left open; each only has to be one of ours.
    for (pid_t pid : pids) EXPECT_NE(std::find(mPids.begin(), mPids.end(), pid), mPids.end());
}

TEST(GetPIDsForProcessName, NoMatchClearsTheResults) {
    pid_t pids[3] = {7, 8, 9};
    unsigned int count = 5;
    int32_t error = 5;
    EXPECT_EQ(GetPIDsForProcessName("hv-no-such-process-name", pids, 3, &count, &error), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::count(pids, pids + 3, 0), 3);
}

TEST(GetPIDsForProcessName, RejectsMissingArguments) {
    pid_t pids[3];
    unsigned int count = 0;
    EXPECT_EQ(GetPIDsForProcessName(nullptr, pids, 3, &count), -2);
    EXPECT_EQ(GetPIDsForProcessName("x", nullptr, 3, &count), -2);
    EXPECT_EQ(GetPIDsForProcessName("x", pids, 0, &count), -2);
    EXPECT_EQ(GetPIDsForProcessName("x", pids, 3, nullptr), -2);
}

}  // namespace
