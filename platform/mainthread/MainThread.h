#pragma once
// Hands closures from any thread to the main thread (the thread of the
// QCoreApplication), where the application's event loop runs them.
//
// The closures wait in a queue of our own under a mutex; the first one of a
// batch wakes the main thread with a single queued call, and the main thread
// takes the whole batch under the mutex and runs it, in the order posted. The
// mutex is the hand-over every thread checker sees (Qt's event queue orders
// its events with locks of its own that such a checker cannot see).
//
// A closure runs only while the application that was running when it was
// posted exists: without a QCoreApplication, or once it is being destroyed,
// closures are dropped (released on the thread that drops them, never run).
#include <cstddef>
#include <functional>

class QObject;

namespace hv::mainthread {

using Block = std::function<void()>;

// Runs `block` on the main thread after every block posted before it. False
// when it was dropped (no application runs).
bool post(Block block);
// The same, but the block is dropped if `context` (an object of the main
// thread) is destroyed before the block runs.
bool post(QObject* context, Block block);

// Runs `block` at once when called on the main thread, else posts it.
void runOrPost(Block block);
void runOrPost(QObject* context, Block block);

// True on the thread of the running application.
bool isMainThread();

// Blocks posted and not yet run.
std::size_t pendingCount();

// Drops every block posted and not yet run (released here, never run), as the
// end of the application does: for a host that ends one studio and starts
// another within one application (the studio's tests of a restart).
void dropPending();

}  // namespace hv::mainthread
