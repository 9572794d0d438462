#pragma once
// The sharing window's process and the pipe on its standard input. Lines are
// written whole in one write each (shorter than the pipe's atomic size, so the
// render queue's and the main thread's lines never mix); a write the child
// cannot take (it has gone, or stopped reading and the pipe is full) is
// dropped, never waited for, and never raises SIGPIPE.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "neighbours/AppHelpers.h"

namespace hv {

class SharingWindowPipe : public AppSharingPipe {
public:
    // Starts argv[0] (a path; no shell) with its standard input a new pipe and
    // its output and errors the studio's own; null when it cannot be started.
    static std::shared_ptr<SharingWindowPipe> launch(const std::vector<std::string>& argv);
    // The sharing window's program: beside the studio's own program.
    static std::string programPath();

    ~SharingWindowPipe() override;  // closes the pipe; the child is reaped when it ends
    SharingWindowPipe(const SharingWindowPipe&) = delete;
    SharingWindowPipe& operator=(const SharingWindowPipe&) = delete;

    bool writeLine(const std::string& line) override;
    void writeLastLine(const std::string& line) override;
    pid_t pid() const { return mPid; }

    // Longest line written: one line fits a 100-byte buffer with its line feed.
    static constexpr std::size_t kMaxLine = 99;

private:
    SharingWindowPipe(pid_t pid, int fd) : mPid(pid), mFd(fd) {}
    bool writeLocked(const std::string& line);

    const pid_t mPid;
    std::mutex mLock;
    int mFd;  // -1 once closed
};

}  // namespace hv
