#pragma once
// The library's log: a process-wide level and an optional callback that
// receives every line at or below the level. Without a callback lines go to
// the platform log. Lines never carry a stream key, a play path or login data.
#include <functional>
#include <string>

namespace hv::rtmp {

enum class LogLevel : int { Critical = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Debug2 = 5 };

using LogCallback = std::function<void(LogLevel level, const std::string& line)>;

void setLogLevel(LogLevel level);
LogLevel logLevel();
void setLogCallback(LogCallback callback);  // empty: back to the platform log
void rtmpLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hv::rtmp
