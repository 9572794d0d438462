#pragma once
// Waiting in tests for something another thread does: a condition polled until
// it holds, with a deadline that only keeps a broken build from hanging the
// suite. The deadline is generous (a busy machine running sanitizers may be
// slow); a test that passes never waits for it.
#include <chrono>
#include <functional>
#include <thread>

namespace hv::test {

// The sanitizers make the code several times slower (ThreadSanitizer most):
// the deadline grows with them, as the test launcher's time limit does.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kSanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double kSanitizerSlowdown = 6;
#elif __has_feature(address_sanitizer)
inline constexpr double kSanitizerSlowdown = 3;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif

inline constexpr double kGenerousSeconds = 30 * kSanitizerSlowdown;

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
