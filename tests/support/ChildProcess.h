#pragma once
// A program a test starts and talks to through its standard output, with a
// deadline on every wait: a child that hangs fails the test instead of hanging
// it. Tests start programs (a helper built beside them, or this program again)
// rather than fork and carry on in the copy: a copy of a process with threads
// may wait forever on a lock another thread held at the fork.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct ChildOptions {
    std::vector<std::string> extraEnvironment;  // "NAME=value" added to this process's environment
    int asUser = -1;                            // when not negative: the user and group the child runs as
    bool inputPipe = false;                     // standard input a pipe the test writes with send()
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with its standard output a pipe to this process;
    // standard error is this process's own.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();  // kills the child if it still runs, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return mPid > 0; }
    pid_t pid() const { return mPid; }

    // Reads the child's output until `done` holds for all read so far, the
    // output ends or `seconds` pass; answers `done` of the output.
    bool readUntil(const std::function<bool(const std::string&)>& done, double seconds);
    // Reads until the child closes its output (normally: it ended).
    bool readToEnd(double seconds);
    const std::string& output() const { return mOutput; }

    // Writes to the child's standard input (ChildOptions::inputPipe); false when it cannot.
    bool send(const std::string& text);

    void kill(int signal);
    // The wait status once the child ended, or nothing after `seconds`.
    std::optional<int> wait(double seconds);

private:
    pid_t mPid = -1;
    int mOut = -1;
    int mIn = -1;
    bool mEnded = false;
    bool mReaped = false;
    int mStatus = 0;
    std::string mOutput;
};

// The exit code of a wait status, or -1 when a signal ended the child.
int exitCodeOf(int waitStatus);

// The processes this one started that still run (zombies not counted).
std::vector<pid_t> runningChildren();

// Waits up to `seconds` until no process this one started still runs;
// answers whether none does.
bool childrenEnd(double seconds);

}  // namespace hv::test
