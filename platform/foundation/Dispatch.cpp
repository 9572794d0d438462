#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foundation/PlatformLog.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using Block = DispatchQueue::Block;

enum class QueueKind { Serial, Concurrent, Main };

// The shared state of one queue. Worker threads hold it too, so a queue that is
// destroyed from one of its own blocks does not pull the state from under them.
struct QueueCore {
    struct Delayed {
        Clock::time_point when;
        std::uint64_t order;
        Block block;
    };

    std::string label;
    QualityOfService qos = QualityOfService::Default;
    QueueKind kind = QueueKind::Serial;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> ready;
    std::vector<Delayed> delayed;  // a min-heap on (when, order)
    std::uint64_t nextOrder = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::function<void(Block)> mainPoster;  // main queue only
};

// The queue whose block the calling thread is running, if any.
thread_local const QueueCore* tCurrentQueue = nullptr;

bool laterFirst(const QueueCore::Delayed& a, const QueueCore::Delayed& b) {
    return a.when != b.when ? a.when > b.when : a.order > b.order;
}

// Moves the delayed blocks that are due into the ready list. Called with the lock held.
void moveDueBlocks(QueueCore& core, Clock::time_point now) {
    while (!core.delayed.empty() && core.delayed.front().when <= now) {
        std::pop_heap(core.delayed.begin(), core.delayed.end(), laterFirst);
        core.ready.push_back(std::move(core.delayed.back().block));
        core.delayed.pop_back();
    }
}

// Runs one block as a block of `core`. An exception stops at the block.
void runBlock(const QueueCore& core, const Block& block) {
    const QueueCore* previous = tCurrentQueue;
    tCurrentQueue = &core;
    try {
        block();
    } catch (const std::exception& e) {
        platformLog("Dispatch queue %s: a block threw: %s", core.label.c_str(), e.what());
    } catch (...) {
        platformLog("Dispatch queue %s: a block threw", core.label.c_str());
    }
    tCurrentQueue = previous;
}

void nameThisThread(const std::string& label) {
    std::string name = label.empty() ? std::string("hv.queue") : label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
}

// Real-time priority for user-interactive work when the system grants it; other
// classes adjust the thread's nice value. Refusals are not errors: the thread then
// runs at normal priority.
void applyQualityOfService(QualityOfService qos) {
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    switch (qos) {
    case QualityOfService::UserInteractive: {
        sched_param param{};
        param.sched_priority = std::min(sched_get_priority_min(SCHED_RR) + 10, sched_get_priority_max(SCHED_RR));
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5);  // may be refused too
        }
        break;
    }
    case QualityOfService::Utility:
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5);
        break;
    case QualityOfService::Background:
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
        break;
    case QualityOfService::Default:
    case QualityOfService::UserInitiated:
        break;
    }
}

void workerLoop(std::shared_ptr<QueueCore> core) {
    nameThisThread(core->label);
    applyQualityOfService(core->qos);
    std::unique_lock lock(core->lock);
    for (;;) {
        moveDueBlocks(*core, Clock::now());
        if (!core->ready.empty()) {
            Block block = std::move(core->ready.front());
            core->ready.pop_front();
            // Another worker of a concurrent queue takes what remains.
            if (!core->ready.empty() || !core->delayed.empty()) core->changed.notify_one();
            lock.unlock();
            runBlock(*core, block);
            block = nullptr;  // the block's captures go without the lock held
            lock.lock();
            continue;
        }
        if (core->stopping) break;
        if (core->delayed.empty()) {
            core->changed.wait(lock);
        } else {
            const Clock::time_point due = core->delayed.front().when;  // a copy: the heap changes while we wait
            core->changed.wait_until(lock, due);
        }
    }
}

std::shared_ptr<QueueCore> makeCore(std::string label, QualityOfService qos, QueueKind kind, unsigned threadCount) {
    auto core = std::make_shared<QueueCore>();
    core->label = std::move(label);
    core->qos = qos;
    core->kind = kind;
    for (unsigned i = 0; i < threadCount; ++i) core->threads.emplace_back(workerLoop, core);
    return core;
}

bool onProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

struct DispatchQueue::Impl {
    std::shared_ptr<QueueCore> core;
};

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos)
    : mImpl(std::make_unique<Impl>(Impl{makeCore(std::move(label), qos, QueueKind::Serial, 1)})) {}

DispatchQueue::DispatchQueue(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

DispatchQueue::~DispatchQueue() {
    QueueCore& core = *mImpl->core;
    if (core.kind == QueueKind::Main) return;
    std::vector<QueueCore::Delayed> dropped;
    {
        std::lock_guard lock(core.lock);
        core.stopping = true;
        dropped.swap(core.delayed);  // not yet due: they will not run
    }
    core.changed.notify_all();
    dropped.clear();
    for (std::thread& thread : core.threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

DispatchQueue& DispatchQueue::main() {
    // Never destroyed: blocks may still be posted while the process exits.
    static DispatchQueue* queue = new DispatchQueue(
        std::make_unique<Impl>(Impl{makeCore("main", QualityOfService::UserInteractive, QueueKind::Main, 0)}));
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* queue = [] {
        unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        return new DispatchQueue(std::make_unique<Impl>(
            Impl{makeCore("hv.global", QualityOfService::Default, QueueKind::Concurrent, count)}));
    }();
    return *queue;
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    std::shared_ptr<QueueCore> core = mImpl->core;
    std::function<void(Block)> poster;
    {
        std::lock_guard lock(core->lock);
        if (core->kind == QueueKind::Main && core->mainPoster) {
            poster = core->mainPoster;
        } else {
            core->ready.push_back(std::move(block));
        }
    }
    if (poster) {
        poster([core, block = std::move(block)] { runBlock(*core, block); });
    } else {
        core->changed.notify_one();
    }
}

void DispatchQueue::sync(const Block& block) {
    if (!block) return;
    if (isCurrent()) {
        runBlock(*mImpl->core, block);
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    async([&] {
        runBlock(*mImpl->core, block);
        std::lock_guard lock(doneLock);
        done = true;
        doneChanged.notify_one();  // under the lock: the waiter's stack frame holds these
    });
    std::unique_lock lock(doneLock);
    doneChanged.wait(lock, [&] { return done; });
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, Block block) {
    asyncAt(Clock::now() + std::max(delay, std::chrono::nanoseconds(0)), std::move(block));
}

void DispatchQueue::asyncAfter(double seconds, Block block) {
    asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
               std::move(block));
}

void DispatchQueue::asyncAt(Clock::time_point deadline, Block block) {
    if (!block) return;
    QueueCore& core = *mImpl->core;
    if (core.kind == QueueKind::Main) {
        // The main queue has no thread to wait with: a global worker hands the
        // block over when it is due.
        global().asyncAt(deadline, [block = std::move(block)]() mutable { main().async(std::move(block)); });
        return;
    }
    {
        std::lock_guard lock(core.lock);
        core.delayed.push_back({deadline, core.nextOrder++, std::move(block)});
        std::push_heap(core.delayed.begin(), core.delayed.end(), laterFirst);
    }
    core.changed.notify_one();
}

const std::string& DispatchQueue::label() const { return mImpl->core->label; }

bool DispatchQueue::isCurrent() const {
    const QueueCore* core = mImpl->core.get();
    if (tCurrentQueue == core) return true;
    // Code on the process's main thread counts as running on the main queue.
    return core->kind == QueueKind::Main && tCurrentQueue == nullptr && onProcessMainThread();
}

void DispatchQueue::setMainQueuePoster(std::function<void(Block)> poster) {
    std::shared_ptr<QueueCore> core = main().mImpl->core;
    std::deque<Block> waiting;
    {
        std::lock_guard lock(core->lock);
        core->mainPoster = poster;
        if (poster) waiting.swap(core->ready);
    }
    for (Block& block : waiting) {
        poster([core, block = std::move(block)] { runBlock(*core, block); });
    }
}

int DispatchQueue::drainMainQueue() {
    QueueCore& core = *main().mImpl->core;
    int count = 0;
    for (;;) {
        Block block;
        {
            std::lock_guard lock(core.lock);
            if (core.ready.empty()) break;
            block = std::move(core.ready.front());
            core.ready.pop_front();
        }
        runBlock(core, block);
        ++count;
    }
    return count;
}

void DispatchQueue::runMainQueueFor(double seconds, const std::function<bool()>& until) {
    QueueCore& core = *main().mImpl->core;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // `until` may depend on other threads' work, so it is polled as well.
    const auto pollInterval = std::chrono::milliseconds(5);
    for (;;) {
        if (until && until()) return;
        drainMainQueue();
        if (until && until()) return;
        const auto now = Clock::now();
        if (now >= deadline) return;
        std::unique_lock lock(core.lock);
        core.changed.wait_until(lock, std::min(deadline, now + pollInterval), [&] { return !core.ready.empty(); });
    }
}

// ---------------------------------------------------------------------------
// DispatchTimer

namespace {

struct TimerState {
    std::mutex lock;
    std::condition_variable idle;
    std::shared_ptr<std::function<void()>> handler;
    std::chrono::nanoseconds interval{0};
    std::chrono::nanoseconds leeway{0};
    bool running = false;
    std::uint64_t generation = 0;  // bumped by start/cancel/setInterval: stale fires do nothing
    int inHandler = 0;
    std::thread::id handlerThread;
    Clock::time_point next;
};

}  // namespace

struct DispatchTimer::Impl {
    DispatchQueue& queue;
    std::shared_ptr<TimerState> state;

    // Called with state->lock held.
    static void schedule(DispatchQueue& queue, const std::shared_ptr<TimerState>& state) {
        const std::uint64_t generation = state->generation;
        queue.asyncAt(state->next, [&queue, state, generation] { fire(queue, state, generation); });
    }

    static void fire(DispatchQueue& queue, const std::shared_ptr<TimerState>& state, std::uint64_t generation) {
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(state->lock);
            if (!state->running || state->generation != generation || !state->handler) return;
            handler = state->handler;
            ++state->inHandler;
            state->handlerThread = std::this_thread::get_id();
        }
        try {
            (*handler)();
        } catch (const std::exception& e) {
            platformLog("Dispatch timer on %s: the handler threw: %s", queue.label().c_str(), e.what());
        } catch (...) {
            platformLog("Dispatch timer on %s: the handler threw", queue.label().c_str());
        }
        std::lock_guard lock(state->lock);
        --state->inHandler;
        state->idle.notify_all();
        if (!state->running || state->generation != generation) return;
        if (state->interval <= std::chrono::nanoseconds(0)) {
            state->running = false;  // no interval: a single fire
            return;
        }
        // The next deadline follows from the first one, not from when this fire
        // ran, so the cadence does not drift. Ticks missed while the queue was
        // busy are skipped rather than run in a burst.
        state->next += state->interval;
        const auto now = Clock::now();
        if (state->next <= now) {
            const auto behind = now - state->next;
            state->next += (behind / state->interval + 1) * state->interval;
        }
        schedule(queue, state);
    }
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway,
                             std::function<void()> handler)
    : mImpl(std::make_unique<Impl>(Impl{queue, std::make_shared<TimerState>()})) {
    TimerState& state = *mImpl->state;
    state.interval = interval;
    state.leeway = leeway;
    if (handler) state.handler = std::make_shared<std::function<void()>>(std::move(handler));
}

DispatchTimer::~DispatchTimer() {
    cancel();
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(mImpl->state->lock);
        handler.swap(mImpl->state->handler);
    }
    // A handler that destroys its own timer keeps running on its own reference.
}

void DispatchTimer::start() {
    std::lock_guard lock(mImpl->state->lock);
    TimerState& state = *mImpl->state;
    if (state.running) return;
    state.running = true;
    ++state.generation;
    state.next = Clock::now() + std::max(state.interval, std::chrono::nanoseconds(0));
    Impl::schedule(mImpl->queue, mImpl->state);
}

void DispatchTimer::setInterval(std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway) {
    std::lock_guard lock(mImpl->state->lock);
    TimerState& state = *mImpl->state;
    state.interval = interval;
    state.leeway = leeway;
    if (!state.running) return;
    ++state.generation;
    state.next = Clock::now() + std::max(interval, std::chrono::nanoseconds(0));
    Impl::schedule(mImpl->queue, mImpl->state);
}

void DispatchTimer::cancel() {
    TimerState& state = *mImpl->state;
    std::unique_lock lock(state.lock);
    state.running = false;
    ++state.generation;
    // Wait for a handler running elsewhere; a handler cancelling its own timer
    // cannot wait for itself.
    const auto self = std::this_thread::get_id();
    state.idle.wait(lock,
                    [&] { return state.inHandler == 0 || (state.inHandler == 1 && state.handlerThread == self); });
}

bool DispatchTimer::isRunning() const {
    std::lock_guard lock(mImpl->state->lock);
    return mImpl->state->running;
}

}  // namespace hv
