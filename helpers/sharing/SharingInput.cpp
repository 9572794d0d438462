/*
 * Cuts a byte stream into lines for parseLine and checks whether the parent process still exists.
 * readLines blocks its calling thread and runs onLine on it. Its pending text survives between
 * reads, so a line may arrive in several pieces.
 */
#include "helpers/sharing/SharingInput.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace hv::sharing {

bool readLines(int fd, const std::function<void(const Line&)>& onLine, std::size_t maxLine) {
    std::string pending;
    bool skipping = false;  // inside a line that grew past maxLine
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Text still in pending has no line feed and is dropped as incomplete.
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                if (skipping) continue;
                pending.push_back(c);
                // With maxLine 64, the 65th byte discards the line, and skipping then lasts until
                // its line feed, so its tail is not parsed as a new line.
                if (pending.size() > maxLine) skipping = true, pending.clear();
                continue;
            }
            if (skipping) {
                skipping = false;
                continue;
            }
            const std::optional<Line> line = parseLine(pending);
            pending.clear();
            if (!line) continue;
            if (std::holds_alternative<QuitLine>(*line)) return true;
            onLine(*line);
        }
    }
}

bool parentGone(pid_t parent) {
    if (::getppid() != parent) return true;
    return ::kill(parent, 0) != 0 && errno == ESRCH;
}

}  // namespace hv::sharing
