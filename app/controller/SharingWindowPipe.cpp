#include "app/controller/SharingWindowPipe.h"

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/Process.h"

namespace hv {

std::shared_ptr<SharingWindowPipe> SharingWindowPipe::launch(const std::vector<std::string>& argv) {
    // A child that has gone costs a failed write, not the studio.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = -1;
    const pid_t pid = spawnProcess(argv, &fd, true);
    if (pid <= 0) return nullptr;
    // A child that stops reading must not stall the render queue.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::shared_ptr<SharingWindowPipe>(new SharingWindowPipe(pid, fd));
}

std::string SharingWindowPipe::programPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "halvovida-sharing").string();
}

SharingWindowPipe::~SharingWindowPipe() {
    if (mFd >= 0) ::close(mFd);
    // The child ends by itself once it has read to the end of the pipe.
    reapChildWhenItEnds(mPid);
}

bool SharingWindowPipe::writeLocked(const std::string& line) {
    if (mFd < 0 || line.empty() || line.size() > kMaxLine) return false;
    ssize_t n;
    do {
        n = ::write(mFd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(line.size());
}

bool SharingWindowPipe::writeLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(mLock);
    return writeLocked(line);
}

void SharingWindowPipe::writeLastLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(mLock);
    writeLocked(line);
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace hv
