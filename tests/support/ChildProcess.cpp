/*
 * Starts a program with its standard output, and on request its standard input, on pipes, then
 * gathers output and waits for the end under deadlines. The constructor leaves mPid negative when
 * nothing was started, and the other methods test mPid, mOut or mIn before using them. mReaped is
 * shared by wait(), kill() and the destructor: once the child is reaped its process id may belong
 * to another process, so it is not signalled again.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/ProcChildren.h"

extern char** environ;

namespace hv::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineIn(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Rounds down, so 1.9 ms left gives 1. A passed deadline gives 0 because poll() takes a negative
// timeout as waiting forever.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// The list points into `texts`, which must outlive it unchanged. execve() finds the end of the
// list by the null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return;
    // Everything the child needs is made here: between fork and exec it may
    // only make async-signal-safe calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& extra : options.extraEnvironment) {
        // The name keeps its "=", so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1" alone.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(extra);
    }
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const int asUser = options.asUser;

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    // O_CLOEXEC also keeps this process's ends out of the started program. A child holding the
    // write end of its own input would never see that input end.
    if (options.inputPipe && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    mPid = ::fork();
    if (mPid == 0) {
        ::dup2(out[1], STDOUT_FILENO);  // the copy drops O_CLOEXEC
        if (in[0] >= 0) ::dup2(in[0], STDIN_FILENO);
        // Groups go first: after setresuid() gives up root, the process may no longer change them.
        if (asUser >= 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(asUser, asUser, asUser) != 0 ||
                            ::setresuid(asUser, asUser, asUser) != 0)) {
            ::_exit(126);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // As with out[1] above, the child's ends are closed here. While this process held the output's
    // write end, read() would never report the end.
    if (in[0] >= 0) ::close(in[0]);
    if (mPid < 0) {
        ::close(out[0]);
        if (in[1] >= 0) ::close(in[1]);
        return;
    }
    mOut = out[0];
    mIn = in[1];
}

ChildProcess::~ChildProcess() {
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this wait has no deadline; it is only repeated when a
        // signal interrupts it.
        while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (mOut >= 0) ::close(mOut);
    if (mIn >= 0) ::close(mIn);
}

bool ChildProcess::send(const std::string& text) {
    if (mIn < 0) return false;
    std::size_t sent = 0;
    while (sent < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from `sent`.
        const ssize_t n = ::write(mIn, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

bool ChildProcess::readUntil(const std::function<bool(const std::string&)>& done, double seconds) {
    const auto deadline = deadlineIn(seconds);
    // `done` is asked before each read and sees the whole output, so text gathered by an earlier
    // call can satisfy it without waiting.
    while (!done(mOutput) && !mEnded && mOut >= 0) {
        pollfd p{mOut, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the deadline passed
        char buffer[4096];
        const ssize_t n = ::read(mOut, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes means every write end is closed. The flag stays set, so later calls
            // return without polling.
            mEnded = true;
            break;
        }
        mOutput.append(buffer, size_t(n));
    }
    return done(mOutput);
}

bool ChildProcess::readToEnd(double seconds) {
    // The condition ignores the text and watches the flag that readUntil() sets while it runs.
    return readUntil([this](const std::string&) { return mEnded; }, seconds);
}

void ChildProcess::kill(int signal) {
    if (mPid > 0 && !mReaped) ::kill(mPid, signal);
}

std::optional<int> ChildProcess::wait(double seconds) {
    if (mPid <= 0) return std::nullopt;
    const auto deadline = deadlineIn(seconds);
    while (!mReaped) {
        // waitpid() has no timeout, hence the polling. The child is checked before the deadline,
        // so wait(0) still reaps one that has ended, and later calls answer the stored status.
        const pid_t r = ::waitpid(mPid, &mStatus, WNOHANG);
        if (r == mPid) {
            mReaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return mStatus;
}

// A child that called exit(3) gives 3; one ended by SIGKILL gives -1.
int exitCodeOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

std::vector<pid_t> runningChildren() {
    std::vector<pid_t> found;
    for (const ProcChild& child : runningChildProcesses()) found.push_back(child.pid);
    return found;
}

bool childrenEnd(double seconds) {
    const auto deadline = deadlineIn(seconds);
    while (!runningChildren().empty()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace hv::test
