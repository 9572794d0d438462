// hv_test_launcher <program> [arguments...]
//
// Runs one test program for ctest and makes sure that nothing it started
// outlives it. A process left behind (a web engine's renderer, a helper that
// was never stopped) keeps ctest's output pipe open, and ctest then waits for
// it forever, long after the test itself ended.
//
// The launcher becomes the "sub-reaper" of everything the test starts: an
// orphaned descendant is handed to the launcher instead of to init. Once the
// test has ended, its descendants get a grace period to end by themselves;
// whatever still runs after it is killed and reported, and the run fails even
// when the test itself passed.
//
// A test whose environment names "pulse" in HV_TEST_OWN_PEERS gets a
// PulseAudio server of its own for its whole run, set up like the peers'
// shared one (the script in HV_TEST_PULSE_SETUP: the same sinks and source,
// the same default) and stopped once the test has ended. Such tests play into
// the fixed sinks, listen to their monitors, move the default device and load
// modules; on one server they would hear each other and had to run one after
// the other, each on a server of its own they run side by side.
//
// The peers that are one per set (the display, nginx, the keyring, PipeWire)
// serve one test at a time. When the peers run as several sets (tools/peers
// --sets) ctest hands each such test a set of its own through its resource
// allocation (CTEST_RESOURCE_GROUP_0_PEERS, "id:<n>,slots:1"), and the
// launcher points the test at that set's peers and home (the variables in
// $HV_TEST_PEER_SETS/set-<n>.env). A run without the allocation (ctest
// without --resource-spec-file) still keeps such tests (HV_TEST_PEER_SET=1)
// apart: each waits for a lock on the first set before it starts.
//
// With HV_TEST_CPU_TIMES naming a file, the launcher appends a line per test to
// it: the test's name (its gtest filter, else the program's name), the CPU
// seconds (user + system) of everything the test ran, and its wall seconds.
// bench/cold_build reads it to tell how much of the tests' time is waiting.
//
// The exit status is the test's (128 + the signal when a signal ended it).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProcChildren.h"

namespace {

volatile sig_atomic_t gTestGroup = 0;

// A signal meant for the test (ctest's time-out, ^C) reaches its whole group.
void forward(int signal) {
    if (gTestGroup > 0) ::kill(-gTestGroup, signal);
}

using Child = hv::test::ProcChild;

// The processes whose parent is this launcher.
std::vector<Child> children() { return hv::test::runningChildProcesses(); }

void reapExited() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

// Waits up to `seconds` for every descendant to end by itself.
bool descendantsEnd(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        reapExited();
        if (children().empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Kills every descendant: the children first; theirs are then handed to us.
void killDescendants(std::vector<Child>& killed) {
    for (int round = 0; round < 1000; ++round) {
        reapExited();
        const auto left = children();
        if (left.empty()) return;
        for (const Child& c : left) {
            ::kill(c.pid, SIGKILL);
            killed.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Adds `option` ("name=value") to the sanitizer options in `variable`, unless
// the caller already chose that option.
[[maybe_unused]] void addSanitizerOption(const char* variable, const std::string& option) {
    const char* options = std::getenv(variable);
    std::string text = options ? options : "";
    const std::string name = option.substr(0, option.find('=') + 1);
    if (text.find(name) != std::string::npos) return;
    text += (text.empty() ? "" : " ") + option;
    ::setenv(variable, text.c_str(), 1);
}

// A sanitizer build runs every test, and every program a test starts (the
// studio itself among them), with the suppressions of the uninstrumented
// system libraries kept in tools/ beside this launcher's sources:
// ThreadSanitizer's races (tools/tsan.supp), LeakSanitizer's leaks
// (tools/lsan.supp). Under AddressSanitizer the web engine's Chromium frees
// some of its own objects through a base of another size, which the sized
// delete check would report although no code of ours is involved; that check
// is off. The sanitizer's watch on dynamic TLS blocks is off too: this
// compiler's runtime takes a block that happens to start 16 bytes into a page
// for one with an old C library's header, and LeakSanitizer's tracer then
// crashes scanning a range read from before it ("Tracer caught signal 11" at
// the exit of a test that passed). The blocks are still found as the heap
// blocks they are, through the threads' own records.
void useSanitizerOptions() {
#ifdef HV_TSAN_SUPPRESSIONS
    addSanitizerOption("TSAN_OPTIONS", "suppressions=" HV_TSAN_SUPPRESSIONS);
#endif
#ifdef HV_LSAN_SUPPRESSIONS
    addSanitizerOption("LSAN_OPTIONS", "suppressions=" HV_LSAN_SUPPRESSIONS);
    addSanitizerOption("ASAN_OPTIONS", "new_delete_type_mismatch=0");
    addSanitizerOption("ASAN_OPTIONS", "intercept_tls_get_addr=0");
#endif
}

// True once a server accepts connections on the unix socket `path`.
bool accepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Ends `pid` (TERM, then KILL after five seconds) and collects it.
void endProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// The test's own PulseAudio server, in a folder of its own.
class OwnPulseServer {
public:
    // Starts the server and points the test at it; an error text when it did
    // not come up.
    std::string start(const std::string& setup) {
        char folder[] = "/tmp/hv-pulse-XXXXXX";
        if (!::mkdtemp(folder)) return std::string("cannot make its folder: ") + std::strerror(errno);
        mFolder = folder;
        const std::string socket = mFolder + "/native";
        mServer = ::fork();
        if (mServer < 0) return std::string("fork: ") + std::strerror(errno);
        if (mServer == 0) runServer(setup, socket);
        // A busy machine may take its time; a server that ended will not come.
        for (int i = 0; i < 6000; ++i) {
            if (accepts(socket)) {
                const std::string address = "unix:" + socket;
                ::setenv("PULSE_SERVER", address.c_str(), 1);
                ::setenv("HV_TEST_PULSE_SERVER", address.c_str(), 1);
                return "";
            }
            if (::waitpid(mServer, nullptr, WNOHANG) == mServer) {
                mServer = 0;
                return "it ended at start:\n" + log();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "it did not accept connections within 60 s:\n" + log();
    }

    // Stops the server; its log goes to the test's output when `showLog`.
    void stop(bool showLog) {
        if (mServer > 0) endProcess(mServer);
        mServer = 0;
        if (showLog) std::cerr << "hv_test_launcher: the test's PulseAudio server logged:\n" << log();
        std::error_code ignored;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, ignored);
    }

private:
    [[noreturn]] void runServer(const std::string& setup, const std::string& socket) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a launcher that was killed
        ::setenv("XDG_RUNTIME_DIR", mFolder.c_str(), 1);
        ::setenv("HOME", mFolder.c_str(), 1);
        // A bus that is not there: a second server on the peers' session bus
        // finds the server name taken and ends.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + mFolder + "/no-bus").c_str(), 1);
        const std::string logTarget = "--log-target=file:" + mFolder + "/pulse.log";
        const std::string include = "--file=" + setup;
        // The socket's module comes last: once it accepts, the sinks are there.
        const std::string protocol = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                 logTarget.c_str(), include.c_str(), protocol.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::string log() const {
        std::ifstream file(mFolder + "/pulse.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    pid_t mServer = 0;
    std::string mFolder;
};

// The peers a test runs with servers of its own (HV_TEST_OWN_PEERS); only
// where the peers are running (their setup script is named).
bool wantsOwnPulse() {
    const char* peers = std::getenv("HV_TEST_OWN_PEERS");
    const char* setup = std::getenv("HV_TEST_PULSE_SETUP");
    return peers && setup && *setup && std::string(peers).find("pulse") != std::string::npos;
}

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The set ctest allocated to the test: "id:<n>,slots:1" gives "<n>"; "" when none.
std::string allocatedPeerSet() {
    if (environmentOr("CTEST_RESOURCE_GROUP_COUNT", "0") == "0") return "";
    const std::string allocation = environmentOr("CTEST_RESOURCE_GROUP_0_PEERS", "");
    if (allocation.rfind("id:", 0) != 0) return "";
    const std::string id = allocation.substr(3, allocation.find(',') - 3);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return "";
    return id;
}

// Sets every NAME=value line of the file `path` in the environment; false
// when it cannot be read.
bool loadVariables(const std::string& path) {
    std::ifstream file(path);
    if (!file) return false;
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
    return true;
}

// Points the test at the peers it may use alone; an error text when it cannot.
// `lock` keeps the first set's lock for a run without ctest's allocation.
std::string usePeerSet(int& lock) {
    const std::string sets = environmentOr("HV_TEST_PEER_SETS", "");
    if (sets.empty()) return "";
    const std::string id = allocatedPeerSet();
    if (!id.empty()) {
        const std::string path = sets + "/set-" + id + ".env";
        return loadVariables(path) ? "" : "cannot read the peers' set " + path;
    }
    if (environmentOr("HV_TEST_PEER_SET", "") != "1") return "";
    lock = ::open((sets + "/set-0.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return std::string("cannot open the peers' lock: ") + std::strerror(errno);
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) return std::string("cannot take the peers' lock: ") + std::strerror(errno);
    }
    return "";
}

// Appends the test's line to the file HV_TEST_CPU_TIMES names, if any.
void noteCpuTime(int argc, char** argv, double wallSeconds) {
    const char* file = std::getenv("HV_TEST_CPU_TIMES");
    if (!file || !*file) return;
    std::string name = std::filesystem::path(argv[1]).filename().string();
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) name = argv[i] + 15;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s %.2f %.2f\n", name.c_str(), cpu, wallSeconds);
    // One write to a file opened for appending: lines of tests running side by side never mix.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line, std::size_t(std::min<int>(length, sizeof line - 1))) < 0) {}
    ::close(fd);
}

double graceSeconds() {
    const char* text = std::getenv("HV_TEST_STRAY_GRACE_SECONDS");
    return text ? std::atof(text) : 10.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hv_test_launcher <program> [arguments...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) std::perror("hv_test_launcher: PR_SET_CHILD_SUBREAPER");

    useSanitizerOptions();
    int peerLock = -1;
    if (const std::string error = usePeerSet(peerLock); !error.empty()) {
        std::fprintf(stderr, "hv_test_launcher: %s\n", error.c_str());
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    OwnPulseServer pulse;
    const bool ownPulse = wantsOwnPulse();
    if (ownPulse) {
        const std::string error = pulse.start(std::getenv("HV_TEST_PULSE_SETUP"));
        if (!error.empty()) {
            std::fprintf(stderr, "hv_test_launcher: the test's PulseAudio server: %s\n", error.c_str());
            pulse.stop(false);
            return 2;
        }
    }
    const pid_t test = ::fork();
    if (test < 0) {
        std::perror("hv_test_launcher: fork");
        if (ownPulse) pulse.stop(false);
        return 2;
    }
    if (test == 0) {
        ::setpgid(0, 0);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "hv_test_launcher: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(test, test);
    gTestGroup = test;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(s, forward);

    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {}
    int result = 0;
    if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "hv_test_launcher: %s ended by signal %d (%s)\n", argv[1], WTERMSIG(status),
                     strsignal(WTERMSIG(status)));
        result = 128 + WTERMSIG(status);
    }
    if (ownPulse) pulse.stop(result != 0);

    if (!descendantsEnd(graceSeconds())) {
        std::vector<Child> killed;
        killDescendants(killed);
        std::fprintf(stderr,
                     "hv_test_launcher: the test left %zu process(es) running after it ended; killed:", killed.size());
        for (const Child& c : killed) std::fprintf(stderr, " %d (%s)", int(c.pid), c.name.c_str());
        std::fprintf(stderr, "\n");
        if (result == 0) result = 3;
    }
    noteCpuTime(argc, argv, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return result;
}
