/*
 * Runs the service program as a child process and hands out the access record that the child
 * writes to a file. access() returns the kept record while the child lives; otherwise it starts a
 * child if there is none and polls the file. running() is also where an ended child is reaped and
 * its pid and record are dropped, so it has to be asked before either is relied on.
 */
#include "app/shell/ExchangeServiceProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

namespace hv {
namespace {

std::filesystem::path& chosenProgram() {
    static std::filesystem::path program;
    return program;
}

}  // namespace

std::filesystem::path ExchangeServiceProcess::programPath() {
    if (!chosenProgram().empty()) return chosenProgram();
    // If the link can't be read, `self` is empty and the result is the bare file name, relative to
    // the working directory. A program called `studio-testtwin` gets the twin's service; the
    // strict size test keeps out a file named just `-testtwin`.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string twin = "-testtwin";
    const std::string name = self.filename().string();
    const bool isTwin = name.size() > twin.size() && name.compare(name.size() - twin.size(), twin.size(), twin) == 0;
    return self.parent_path() / (isTwin ? "halvovida-exchange-testtwin" : "halvovida-exchange");
}

void ExchangeServiceProcess::setProgramPath(std::filesystem::path program) { chosenProgram() = std::move(program); }

std::string ExchangeServiceProcess::installUserUnit() {
    const ProcessResult made = runProcess({programPath().string(), "--install-unit"}, {.timeoutSeconds = 30});
    if (made.exitStatus != 0)
        return "The service could not be set up: " + (made.standardError.empty() ? std::string("it did not run")
                                                                                   : made.standardError);
    return made.standardOutput;
}

ExchangeServiceProcess::~ExchangeServiceProcess() {
    endChildProcess(mPid);
    if (!mAccessFile.empty()) ::unlink(mAccessFile.c_str());
}

bool ExchangeServiceProcess::running() {
    if (mPid <= 0) return false;
    int status = 0;
    // With WNOHANG, 0 means still running; the child's pid and -1 both count as ended.
    const pid_t done = ::waitpid(mPid, &status, WNOHANG);
    if (done == 0) return true;
    HalvoLog("token-exchange service (pid %d) has ended", int(mPid));
    mPid = -1;
    mAccess.reset();
    return false;
}

void ExchangeServiceProcess::start() {
    const std::filesystem::path program = programPath();
    if (::access(program.c_str(), X_OK) != 0) {
        HalvoLog("token-exchange service not started: %s is missing", program.c_str());
        return;
    }
    // The studio's pid keeps two studios from sharing a file. A leftover is removed before the
    // spawn, or access() would take it for the new child's.
    mAccessFile = paths::runtimeDir() / ("exchange-studio-" + std::to_string(::getpid()) + ".json");
    ::unlink(mAccessFile.c_str());
    mPid = spawnProcess({program.string(), "--end-with-parent", "--access-file", mAccessFile.string()}, nullptr, true);
    if (mPid <= 0) {
        HalvoLog("token-exchange service not started: %s did not start", program.c_str());
        mPid = -1;
        return;
    }
    HalvoLog("token-exchange service started (pid %d)", int(mPid));
}

std::optional<ipc::LoopbackAccess> ExchangeServiceProcess::access() {
    if (running() && mAccess) return mAccess;
    if (mPid <= 0) start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Asking running() on each pass ends the wait at once when the child exits early.
    while (running()) {
        if ((mAccess = ipc::readLoopbackAccess(mAccessFile))) return mAccess;
        if (std::chrono::steady_clock::now() > deadline) {
            HalvoLog("token-exchange service gave no access in time; ended");
            endChildProcess(mPid);
            mPid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace hv
