#pragma once
// The threads of this helper that outlive the call starting them (discovery
// and receiving). The program waits for them before it returns: one still
// running while the process's static objects and the runtime go would use
// them after they were freed.
#include <chrono>
#include <functional>

namespace hv::helper_threads {

// Runs `work` on a detached thread; the thread counts as running until
// `work` and everything it holds are destroyed.
void start(std::function<void()> work);
// Waits until no such thread runs, at most `deadline`; false if some still do.
bool waitForAll(std::chrono::milliseconds deadline);

}  // namespace hv::helper_threads
