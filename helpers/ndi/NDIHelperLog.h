#pragma once
// The NDI helper's log: each line goes to the studio as a "logMessage"
// message through the current helper object. The helper process keeps no
// log file of its own.
#include <functional>
#include <string>

namespace hv {

// printf-style; dropped while no helper object exists.
void logMessageToApp(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where lines go (the current helper's sendLogMessage), or nowhere.
void setLogMessageTarget(std::function<void(const std::string&)> target);

}  // namespace hv
