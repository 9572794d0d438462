#pragma once
// The helpers' clients' reconnection: a repeating attempt every `seconds` on
// a queue (the main queue in the studio), started when a connection is lost
// and stopped by the first answer of the new one. Starting a running timer
// does nothing, so a loss reported twice makes one timer.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/foundation/Dispatch.h"

namespace hv::ipc {

class RetryTimer {
public:
    RetryTimer(DispatchQueue& queue, double seconds, std::function<void()> attempt)
        : mTimer(queue,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                 std::chrono::milliseconds(100), std::move(attempt)) {}

    void start() { mTimer.start(); }
    // No attempt starts after stop() returns.
    void stop() { mTimer.cancel(); }
    bool running() const { return mTimer.isRunning(); }

private:
    DispatchTimer mTimer;
};

}  // namespace hv::ipc
