#pragma once
// One-shot timers and delayed calls of the main window controller on the main
// thread. The application's form runs them on DispatchQueue::main(); tests
// inject a manual clock (tests/support/AppFakeServices.h) and advance it.
#include <cstdint>
#include <functional>
#include <memory>

namespace hv {

class MainRunLoop {
public:
    using Token = std::uint64_t;
    virtual ~MainRunLoop() = default;
    // Runs `block` on the main thread `seconds` from now; the token cancels it.
    virtual Token performAfter(double seconds, std::function<void()> block) = 0;
    virtual void cancel(Token token) = 0;
    // Runs `block` on the main thread in a later pass, in call order.
    virtual void performOnMain(std::function<void()> block) = 0;

    // The dispatch main queue's form.
    static std::unique_ptr<MainRunLoop> dispatchMain();
};

// Coalesces repeated calls: schedule() cancels the pending call and schedules
// `action` again, so a burst leads to one call, `delay` after the last.
class Debouncer {
public:
    Debouncer(MainRunLoop& loop, double delay, std::function<void()> action)
        : mLoop(loop), mDelay(delay), mAction(std::move(action)) {}
    ~Debouncer() { cancel(); }
    void schedule();
    void cancel();

private:
    MainRunLoop& mLoop;
    double mDelay;
    std::function<void()> mAction;
    MainRunLoop::Token mPending = 0;
};

}  // namespace hv
