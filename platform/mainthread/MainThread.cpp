#include "platform/mainthread/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/foundation/PlatformLog.h"

namespace hv::mainthread {
namespace {

// Lives on the main thread while an application exists; its slot takes the
// waiting batch. It is called by name, so the queued call Qt makes carries
// nothing of ours between the threads: only the mutex below does.
class Receiver : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void drain();
};

struct HandOver {
    std::mutex lock;
    std::deque<Block> blocks;
    Receiver* receiver = nullptr;  // null while no application runs
    std::thread::id mainThread;    // the running application's
    bool wakePosted = false;
};

// Never destroyed: other threads may post while the process exits.
HandOver& handOver() {
    static HandOver* state = new HandOver;
    return *state;
}

void runBlock(const Block& block) {
    try {
        block();
    } catch (const std::exception& e) {
        platformLog("Main thread: a block threw: %s", e.what());
    } catch (...) {
        platformLog("Main thread: a block threw");
    }
}

void Receiver::drain() {
    HandOver& state = handOver();
    std::deque<Block> batch;
    {
        std::lock_guard guard(state.lock);
        batch.swap(state.blocks);
        // Blocks posted by this batch wake the loop again: other events get
        // their turn in between.
        state.wakePosted = false;
    }
    for (Block& block : batch) {
        runBlock(block);
        block = nullptr;  // its captures go on the main thread, in order
    }
}

// Called by the application being destroyed (on the main thread): what waits
// is dropped and nothing posted later runs.
void applicationEnds() {
    HandOver& state = handOver();
    std::deque<Block> dropped;
    Receiver* receiver = nullptr;
    {
        std::lock_guard guard(state.lock);
        dropped.swap(state.blocks);
        receiver = state.receiver;
        state.receiver = nullptr;
        state.mainThread = {};
        state.wakePosted = false;
    }
    delete receiver;  // takes its queued wake-up with it
    dropped.clear();
}

// Called by every application as it starts, on its thread.
void applicationStarts() {
    HandOver& state = handOver();
    {
        std::lock_guard guard(state.lock);
        if (state.receiver) return;
        state.receiver = new Receiver;
        state.mainThread = std::this_thread::get_id();
    }
    qAddPostRoutine(applicationEnds);
}

}  // namespace

// Also called at once, when this library is loaded into a running application.
Q_COREAPP_STARTUP_FUNCTION(applicationStarts)

bool post(Block block) {
    if (!block) return false;
    HandOver& state = handOver();
    std::unique_lock guard(state.lock);
    if (!state.receiver) {
        guard.unlock();
        block = nullptr;  // no application: dropped here, never run
        return false;
    }
    state.blocks.push_back(std::move(block));
    if (state.wakePosted) return true;
    state.wakePosted = true;
    // Under the lock: the receiver is deleted only after it was taken away under it.
    QMetaObject::invokeMethod(state.receiver, "drain", Qt::QueuedConnection);
    return true;
}

bool post(QObject* context, Block block) {
    if (!block) return false;
    QPointer<QObject> guard(context);
    return post([guard, block = std::move(block)] {
        if (guard) block();
    });
}

void runOrPost(Block block) {
    if (!block) return;
    if (isMainThread())
        runBlock(block);
    else
        post(std::move(block));
}

void runOrPost(QObject* context, Block block) {
    if (!block) return;
    if (isMainThread()) {
        if (context) runBlock(block);
    } else {
        post(context, std::move(block));
    }
}

bool isMainThread() {
    HandOver& state = handOver();
    std::lock_guard guard(state.lock);
    return state.receiver && state.mainThread == std::this_thread::get_id();
}

std::size_t pendingCount() {
    HandOver& state = handOver();
    std::lock_guard guard(state.lock);
    return state.blocks.size();
}

void dropPending() {
    HandOver& state = handOver();
    std::deque<Block> dropped;
    {
        std::lock_guard guard(state.lock);
        dropped.swap(state.blocks);
    }
    dropped.clear();  // their captures go here, outside the lock
}

}  // namespace hv::mainthread

#include "MainThread.moc"
