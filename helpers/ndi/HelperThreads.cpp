/*
 * Keeps a count of detached threads under one mutex; waitForAll sleeps on the condition variable
 * until the count is zero or the deadline passes.
 */
#include "helpers/ndi/HelperThreads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace hv::helper_threads {

namespace {
std::mutex gLock;
std::condition_variable gChanged;
int gRunning = 0;
}  // namespace

void start(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(gLock);
        // Counted before the thread exists, so a waitForAll right after start cannot miss it.
        ++gRunning;
    }
    std::thread([work = std::move(work)]() mutable {
        work();
        work = nullptr;  // what it holds goes before the thread counts out
        std::lock_guard<std::mutex> hold(gLock);
        --gRunning;
        gChanged.notify_all();
    }).detach();
}

bool waitForAll(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> hold(gLock);
    return gChanged.wait_for(hold, deadline, [] { return gRunning == 0; });
}

}  // namespace hv::helper_threads
