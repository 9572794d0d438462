/*
 * Formats each line and hands it to the target set at that moment, if there is one.
 */
#include "helpers/ndi/NDIHelperLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hv {

namespace {
std::mutex gTargetLock;
std::function<void(const std::string&)> gTarget;
}  // namespace

void setLogMessageTarget(std::function<void(const std::string&)> target) {
    std::lock_guard<std::mutex> hold(gTargetLock);
    gTarget = std::move(target);
}

void logMessageToApp(const char* format, ...) {
    // Longer lines are cut to 1023 characters.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::function<void(const std::string&)> target;
    {
        std::lock_guard<std::mutex> hold(gTargetLock);
        // Copied so the call runs without the lock; a target that logs again cannot deadlock.
        target = gTarget;
    }
    if (target) target(line);
}

}  // namespace hv
