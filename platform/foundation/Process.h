#pragma once
// Starting other programs. Arguments are always an argv vector, never a shell
// string: nothing the user typed can change what is run.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hv {

struct ProcessResult {
    int exitStatus = -1;        // exit code; -1 when it could not start or was killed by a signal
    int terminatingSignal = 0;  // signal number when killed by one
    std::string standardOutput;
    std::string standardError;
    bool started = false;
    bool timedOut = false;  // killed after ProcessOptions::timeoutSeconds
};

struct ProcessOptions {
    std::optional<std::string> standardInput{};  // written to the child's stdin, then closed
    std::optional<std::string> workingDirectory{};
    std::vector<std::string> extraEnvironment{};  // "NAME=value" added to the parent's environment
    double timeoutSeconds = 0;                    // 0: wait as long as it takes; else SIGKILL after it
};

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] without waiting, its stdin a pipe the caller writes to (fd returned
// through `stdinFd` when non-null, close-on-exec), stdout/stderr to /dev/null or,
// with `inheritOutput`, this process's own. Returns the pid or -1. The caller
// reaps the child.
pid_t spawnProcess(const std::vector<std::string>& argv, int* stdinFd = nullptr, bool inheritOutput = false);
// The same, with `fd3` (when not -1) as the child's descriptor 3: one end of a
// connection the child serves (a helper started for this process alone).
pid_t spawnProcessWithFd3(const std::vector<std::string>& argv, int fd3, int* stdinFd = nullptr,
                          bool inheritOutput = false);

// True when a process of this user whose program is named `name` runs (the
// kernel's name of the process, at most 15 characters).
bool processOfThisUserNamedRuns(const std::string& name);

// Ends a child started with spawnProcess: SIGTERM, then SIGKILL when it has
// not ended after `graceSeconds`; reaped either way.
void endChildProcess(pid_t pid, double graceSeconds = 3);

// Reaps a child started with spawnProcess once it ends by itself, without
// waiting for it here (a detached thread waits). Only that child: a pid of 0
// or below does nothing.
void reapChildWhenItEnds(pid_t pid);

}  // namespace hv
