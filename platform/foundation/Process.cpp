/*
 * Starts programs through posix_spawnp and either waits for them while collecting their output or
 * hands the running child to the caller. Both ways go through SpawnSetup, which fixes the child's
 * descriptors, signal state and process group before the program is loaded. runProcess then runs
 * one poll loop that feeds stdin, drains stdout and stderr, watches for the exit and enforces the
 * timeout, so a full pipe on one side cannot stall the other. Children from spawnProcess are not
 * tracked here: each has to be reaped once, by the caller's waitpid, endChildProcess or
 * reapChildWhenItEnds.
 */
#include "platform/foundation/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/PlatformLog.h"

extern char** environ;

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the program ended, for a child of its own
// that keeps the pipes open.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so a number is
// closed once and not again after the system has reused it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    Fd(Fd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // The source is emptied before reset closes the old descriptor, so moving an object onto
        // itself keeps its descriptor.
        reset(std::exchange(other.mFd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return mFd; }
    int release() { return std::exchange(mFd, -1); }
    void reset(int fd = -1) {
        if (mFd >= 0) ::close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec is set in the same call that makes the pipe; a separate fcntl would leave a
    // gap in which another thread's spawn could inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The parent's environment with `extra` ("NAME=value") replacing or adding entries.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& add : extra) {
        // The "=" belongs to the prefix, so adding HOME=/x removes HOME=/home/ann but leaves
        // HOMEPAGE=... alone.
        const std::string name = add.substr(0, add.find('=')) + "=";
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(add);
    }
    return env;
}

// Builds the null-terminated array that exec expects. The pointers lead into the given strings,
// which must outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Spawn set-up shared by runProcess and spawnProcess: the given fds become the
// child's 0, 1 and 2, every other descriptor is closed, and the child starts with
// the signal mask and SIGPIPE disposition a fresh program expects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup(int in, int out, int err, const std::optional<std::string>& workingDirectory, bool ownGroup,
               int fd3 = -1) {
        // The actions run in the child in the order they are added. The dup2 calls must come
        // before the closefrom, which would otherwise close their sources.
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, fd3 >= 0 ? 4 : 3);
        if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());

        posix_spawnattr_init(&attributes);
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 means a new group numbered like the child's pid, which is what lets
            // runProcess kill the whole group through -pid.
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        // The mask is inherited across exec, and runProcess spawns with SIGPIPE blocked; without
        // the empty mask the child would start with it blocked too.
        posix_spawnattr_setsigmask(&attributes, &empty);
        // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default
        // action by name.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, flags);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns the pid, or -1 with errno set.
    pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env) {
        std::vector<std::string> args = argv;
        std::vector<char*> argp = pointers(args);
        std::vector<char*> envp = pointers(env);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argp.data(), envp.data());
        // posix_spawnp returns its error instead of setting errno; it is stored there for the
        // callers' strerror.
        if (error != 0) {
            errno = error;
            return -1;
        }
        return pid;
    }
};

// Blocks SIGPIPE on this thread while writing to a child's stdin, so a child that
// exits without reading costs an EPIPE instead of our process. A SIGPIPE raised
// meanwhile is taken off the thread before the old mask returns.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before this object is not ours, so the destructor must leave
        // it for its owner.
        mWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &mOld);
    }
    ~SigpipeBlock() {
        if (!mWasPending) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            // The zero timeout makes this a poll: it takes what is pending and does not wait for
            // more.
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {}
        }
        pthread_sigmask(SIG_SETMASK, &mOld, nullptr);
    }

private:
    sigset_t mOld;
    bool mWasPending = false;
};

// Reads what a non-blocking descriptor holds now. True means the stream is still open; false means
// it ended and fd was closed, which takes it out of the poll set.
bool readInto(Fd& fd, std::string& into) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            // A short read means the pipe is empty for now, so control goes back to poll. With
            // 40000 bytes waiting, the reads can be 16384, 16384 and 7232.
            if (static_cast<size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && errno == EAGAIN) return true;
        fd.reset();  // end of file or an error: this stream is done
        return false;
    }
}

void decodeStatus(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = -1;
        result.terminatingSignal = WTERMSIG(status);
    }
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) return result;

    auto input = makePipe();
    auto output = makePipe();
    auto errors = makePipe();
    if (!input || !output || !errors) {
        platformLog("Could not start %s: no pipes: %s", argv[0].c_str(), std::strerror(errno));
        return result;
    }

    // Declared before the Fd objects below, so it is destroyed after them and covers every write
    // to the child.
    SigpipeBlock sigpipeBlock;
    pid_t pid;
    {
        SpawnSetup setup(input->read.get(), output->write.get(), errors->write.get(), options.workingDirectory, true);
        pid = setup.spawn(argv, buildEnvironment(options.extraEnvironment));
    }
    if (pid < 0) {
        platformLog("Could not start %s: %s", argv[0].c_str(), std::strerror(errno));
        return result;
    }
    result.started = true;
    // Our copies of the child's ends must go: while we held the write ends, out and err would
    // never report end of file, and while we held the read end, a write would never fail with
    // EPIPE.
    input->read.reset();
    output->write.reset();
    errors->write.reset();

    Fd in = std::move(input->write);
    Fd out = std::move(output->read);
    Fd err = std::move(errors->read);
    // Only our ends become non-blocking. The child's ends are separate open files and keep the
    // blocking behaviour programs expect.
    for (int fd : {in.get(), out.get(), err.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string stdinData = options.standardInput.value_or(std::string());
    size_t written = 0;
    // With nothing to send, the child sees end of input at once.
    if (stdinData.empty()) in.reset();

    const auto start = Clock::now();
    const bool hasTimeout = options.timeoutSeconds > 0;
    const auto timeoutAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    // Set once the child has been reaped. From then on its pid may belong to another process, so
    // waitpid and kill are only called while this is empty.
    std::optional<int> status;
    std::optional<Clock::time_point> drainUntil;

    // Both the exit and the end of both outputs are needed: a program may close its outputs and
    // run on, or exit with output still in the pipes.
    while (!status || out.get() >= 0 || err.get() >= 0) {
        if (!status) {
            int s = 0;
            if (::waitpid(pid, &s, WNOHANG) == pid) {
                status = s;
                drainUntil = Clock::now() + kDrainAfterExit;
                in.reset();
            }
        }
        auto now = Clock::now();
        if (!status && hasTimeout && now >= timeoutAt) {
            ::kill(-pid, SIGKILL);  // the program and anything it started
            result.timedOut = true;
            status = waitForExit(pid);
            // The group is dead, so a short drain is enough for what the pipes still hold. The
            // limit matters for a process that had moved to another group and keeps them open.
            drainUntil = Clock::now() + std::chrono::milliseconds(200);
            in.reset();
        }
        if (drainUntil && now >= *drainUntil) break;

        // All three streams may be closed while the program runs on; poll with a count of 0 is
        // then a plain sleep.
        pollfd fds[3];
        nfds_t count = 0;
        if (out.get() >= 0) fds[count++] = {out.get(), POLLIN, 0};
        if (err.get() >= 0) fds[count++] = {err.get(), POLLIN, 0};
        if (in.get() >= 0) fds[count++] = {in.get(), POLLOUT, 0};
        // Short waits while the program runs: its exit is noticed through waitpid.
        int waitMs = 50;
        if (hasTimeout && !status) {
            // The cast cuts off fractions, so 1 is added: with 0.4 ms left the wait is 1 ms and
            // not a busy loop of zero waits. With 300 ms left the clamp gives 50.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeoutAt - now).count() + 1;
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
        }
        // After an interrupted poll the revents are still the zeros set above, so the loop below
        // skips every entry.
        if (::poll(fds, count, waitMs) < 0 && errno != EINTR) break;

        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out.get()) {
                readInto(out, result.standardOutput);
            } else if (fds[i].fd == err.get()) {
                readInto(err, result.standardError);
            } else if (fds[i].fd == in.get()) {
                // On the write end of a pipe an error condition means that nobody is left to read.
                if (fds[i].revents & (POLLERR | POLLHUP)) {
                    in.reset();
                    continue;
                }
                const ssize_t n = ::write(in.get(), stdinData.data() + written, stdinData.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    in.reset();  // EPIPE: it stopped reading
                // Closing the pipe is what tells the child that its input is complete; a program
                // like cat would wait forever without it.
                if (written == stdinData.size()) in.reset();
            }
        }
    }
    // Only a failed poll leaves the loop with the child not yet reaped.
    if (!status) status = waitForExit(pid);
    decodeStatus(*status, result);
    return result;
}

pid_t spawnProcess(const std::vector<std::string>& argv, int* stdinFd, bool inheritOutput) {
    return spawnProcessWithFd3(argv, -1, stdinFd, inheritOutput);
}

pid_t spawnProcessWithFd3(const std::vector<std::string>& argv, int fd3, int* stdinFd, bool inheritOutput) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Opened for reading and writing, so one descriptor can stand in for stdin as well as for both
    // outputs.
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0) return -1;
    std::optional<Pipe> input;
    if (stdinFd) {
        input = makePipe();
        if (!input) return -1;
    }
    const int out = inheritOutput ? STDOUT_FILENO : devNull.get();
    const int err = inheritOutput ? STDERR_FILENO : devNull.get();
    // No group of its own: the child stays in ours, so a Ctrl-C at the terminal reaches it too.
    SpawnSetup setup(input ? input->read.get() : devNull.get(), out, err, std::nullopt, false, fd3);
    const pid_t pid = setup.spawn(argv, buildEnvironment({}));
    if (pid < 0) {
        platformLog("Could not start %s: %s", argv[0].c_str(), std::strerror(errno));
        return -1;
    }
    // release gives the write end to the caller, who must close it; a plain get would leave a
    // number that the destructor closes on return. The read end is closed here.
    if (stdinFd) *stdinFd = input->write.release();
    return pid;
}

bool processOfThisUserNamedRuns(const std::string& name) {
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        // A process may end between the listing and this call; it is then skipped like one of
        // another user.
        if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

void endChildProcess(pid_t pid, double graceSeconds) {
    // For kill, 0 means our whole group and -1 every process we may signal, so such values must
    // not get through.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // 0 means still running. An error other than EINTR means there is no such child to wait
        // for, for example because it was reaped elsewhere.
        if (done == pid || (done < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

void reapChildWhenItEnds(pid_t pid) {
    // waitpid would take 0 or -1 as a wait for other children and steal their exit status.
    if (pid <= 0) return;
    // After this call the pid belongs to the thread: a waitpid elsewhere would race with it, and
    // the number may be reused as soon as the child has ended.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
}

}  // namespace hv
