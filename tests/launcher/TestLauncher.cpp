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
// The exit status is the test's (128 + the signal when a signal ended it).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
void addSanitizerOption(const char* variable, const std::string& option) {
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
    const pid_t test = ::fork();
    if (test < 0) {
        std::perror("hv_test_launcher: fork");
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

    if (descendantsEnd(graceSeconds())) return result;
    std::vector<Child> killed;
    killDescendants(killed);
    std::fprintf(stderr,
                 "hv_test_launcher: the test left %zu process(es) running after it ended; killed:", killed.size());
    for (const Child& c : killed) std::fprintf(stderr, " %d (%s)", int(c.pid), c.name.c_str());
    std::fprintf(stderr, "\n");
    return result != 0 ? result : 3;
}
