#pragma once
// Dispatch queues and timers.
//
// A serial DispatchQueue runs its blocks one at a time, in order, on a thread of
// its own named after the queue's label. The global queue runs blocks
// concurrently on a small pool. The main queue runs its blocks only where the
// application pumps it: the Qt event loop in the studio, drain()/runFor() in tests.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace hv {

enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

class DispatchQueue {
public:
    using Block = std::function<void()>;

    // A serial queue with its own thread.
    explicit DispatchQueue(std::string label, QualityOfService qos = QualityOfService::Default);
    // Waits for the blocks already queued, then stops the thread.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    static DispatchQueue& global();

    void async(Block block);
    // Runs `block` on the queue and waits for it. Called on the queue itself it
    // runs the block at once (no dead lock).
    void sync(const Block& block);
    void asyncAfter(std::chrono::nanoseconds delay, Block block);
    void asyncAfter(double seconds, Block block);

    const std::string& label() const;
    // True when called from a block this queue is running.
    bool isCurrent() const;

    // Main queue only. The application installs a poster that hands blocks to its
    // event loop (the block must then be run there); without one, blocks wait for
    // drain()/runFor().
    static void setMainQueuePoster(std::function<void(Block)> poster);
    // Runs the main queue's ready blocks on the calling thread; returns how many ran.
    static int drainMainQueue();
    // Pumps the main queue for `seconds`, running blocks (and delayed ones) as they
    // become due, or until `until` returns true.
    static void runMainQueueFor(double seconds, const std::function<bool()>& until = nullptr);

    struct Impl;

private:
    friend class DispatchTimer;
    explicit DispatchQueue(std::unique_ptr<Impl> impl);
    // Runs `block` on the queue at the absolute time `deadline`.
    void asyncAt(std::chrono::steady_clock::time_point deadline, Block block);
    std::unique_ptr<Impl> mImpl;
};

// A repeating timer whose handler runs on a queue. The first fire is one interval
// after start(). Leeway is the allowed lateness, a hint to save wake-ups.
class DispatchTimer {
public:
    DispatchTimer(DispatchQueue& queue, std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway,
                  std::function<void()> handler);
    ~DispatchTimer();  // cancels and waits until no handler runs
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void start();
    void setInterval(std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway);
    // No handler starts after cancel() returns.
    void cancel();
    bool isRunning() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv
