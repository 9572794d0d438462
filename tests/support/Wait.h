#pragma once
// Waiting in tests for something another thread does: a condition polled until
// it holds, with a deadline that only keeps a broken build from hanging the
// suite. The deadline is generous (a busy machine running sanitizers may be
// slow); a test that passes never waits for it.
#include <chrono>
#include <functional>
#include <thread>

namespace hv::test {

inline constexpr double kGenerousSeconds = 30;

// Polls `done` until it answers true or `seconds` pass; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace hv::test
