/*
 * Formats a log line into a fixed buffer, unless its level is above the process-wide level, and
 * hands it to the installed callback, or to the platform log when none is set.
 */
#include "platform/rtmp/RtmpLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/foundation/PlatformLog.h"

namespace hv::rtmp {
namespace {

std::atomic<int> gLevel{int(LogLevel::Warning)};
std::mutex gCallbackLock;
std::shared_ptr<LogCallback> gCallback;

}  // namespace

void setLogLevel(LogLevel level) { gLevel = int(level); }
LogLevel logLevel() { return LogLevel(gLevel.load()); }

void setLogCallback(LogCallback callback) {
    std::lock_guard lock(gCallbackLock);
    gCallback = callback ? std::make_shared<LogCallback>(std::move(callback)) : nullptr;
}

void rtmpLog(LogLevel level, const char* format, ...) {
    if (int(level) > gLevel.load()) return;
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::shared_ptr<LogCallback> callback;
    {
        // Only the pointer is copied under the lock: the callback may call setLogCallback without
        // deadlock, and a replaced one lives until this call returns.
        std::lock_guard lock(gCallbackLock);
        callback = gCallback;
    }
    if (callback)
        (*callback)(level, buffer);
    else
        platformLog("%s", buffer);
}

}  // namespace hv::rtmp
