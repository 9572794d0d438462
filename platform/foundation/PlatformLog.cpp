/*
 * Formats a printf-style line and hands it to the installed sink or, while there is none, redacts
 * it and writes it to standard error.
 */
#include "platform/foundation/PlatformLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/foundation/Redactor.h"

namespace hv {
namespace {

std::mutex gSinkLock;
std::shared_ptr<std::function<void(const std::string&)>> gSink;

}  // namespace

void setPlatformLogSink(std::function<void(const std::string& line)> sink) {
    std::lock_guard lock(gSinkLock);
    gSink = sink ? std::make_shared<std::function<void(const std::string&)>>(std::move(sink)) : nullptr;
}

void platformLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures the text; it uses up its argument list, hence the copy.
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(size > 0 ? size : 0, '\0');
    if (size > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);

    std::shared_ptr<std::function<void(const std::string&)>> sink;
    {
        // The sink is copied under the lock but called outside it, so it may log again without a
        // deadlock.
        std::lock_guard lock(gSinkLock);
        sink = gSink;
    }
    if (sink)
        (*sink)(line);
    else
        std::fprintf(stderr, "%s\n", redactSecrets(line).c_str());
}

}  // namespace hv
