#pragma once
// The sharing window's two watchers: the line reader on its standard input and
// the watchdog of its parent process. Each runs on a thread of its own and
// reports through callbacks; what to do with a line (place the window, show a
// frame, end) is the window's business.
#include <functional>
#include <string>

#include <sys/types.h>

#include "helpers/sharing/SharingWindowLines.h"

namespace hv::sharing {

// Reads lines from `fd` until the end of input, a read error or a "Q:" line,
// handing each recognised frame or surface line to `onLine` (unrecognised lines
// are skipped). Lines longer than `maxLine` bytes are skipped whole. Answers
// true when it stopped at "Q:", false at the end of input or an error.
bool readLines(int fd, const std::function<void(const Line&)>& onLine, std::size_t maxLine = 4096);

// Whether the process `parent` (read once at start) is gone: this process has
// a new parent, or no process of that id exists any more.
bool parentGone(pid_t parent);

}  // namespace hv::sharing
