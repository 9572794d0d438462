#include "foundation/HVDiskSpaceChecker.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/statvfs.h>
#include <thread>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"

namespace hv {

// Shared with the checking thread, so a check that is running when the checker
// goes away still finds what it needs.
struct HVDiskSpaceChecker::State {
    FileSystemQuery query;
    std::chrono::microseconds period;

    std::atomic<bool> enabled{false};
    mutable std::mutex pathLock;
    std::optional<std::string> path;

    std::mutex threadLock;
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;

    void check();
    void run();
};

HVDiskSpaceChecker::FileSystemAttributes HVDiskSpaceChecker::attributesOfFileSystemForPath(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        int error = errno;
        return {path + ": " + std::strerror(error), std::nullopt};
    }
    return {{}, static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize)};
}

HVDiskSpaceChecker::HVDiskSpaceChecker(FileSystemQuery query, std::chrono::microseconds period)
    : mState(std::make_shared<State>()) {
    mState->query = std::move(query);
    mState->period = period;
}

HVDiskSpaceChecker::~HVDiskSpaceChecker() {
    std::thread thread;
    {
        std::lock_guard lock(mState->threadLock);
        mState->ending = true;
        thread = std::move(mState->thread);
    }
    mState->wake.notify_all();
    if (!thread.joinable()) return;
    // An observer of the notification may drop the checker on its own thread.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void HVDiskSpaceChecker::startChecking() {
    {
        std::lock_guard lock(mState->threadLock);
        if (!mState->thread.joinable()) {
            mState->thread = std::thread([state = mState] { state->run(); });
        }
    }
    HalvoLog("HVDiskSpaceChecker: startChecking");
    checkDiskSpace();
    mState->enabled = true;
}

void HVDiskSpaceChecker::stopChecking() {
    HalvoLog("HVDiskSpaceChecker: stopChecking");
    mState->enabled = false;
}

void HVDiskSpaceChecker::checkDiskSpace() { mState->check(); }

std::string HVDiskSpaceChecker::path() const {
    std::lock_guard lock(mState->pathLock);
    return mState->path.value_or(std::string());
}

void HVDiskSpaceChecker::setPath(const std::string& path) {
    std::lock_guard lock(mState->pathLock);
    mState->path = path;
}

void HVDiskSpaceChecker::State::run() {
    std::unique_lock lock(threadLock);
    while (!ending) {
        if (wake.wait_for(lock, period, [this] { return ending; })) break;
        bool hasPath;
        {
            std::lock_guard pathGuard(pathLock);
            hasPath = path.has_value();
        }
        if (!enabled || !hasPath) continue;
        lock.unlock();
        check();
        lock.lock();
    }
}

void HVDiskSpaceChecker::State::check() {
    HalvoLog("HVDiskSpaceChecker: checkDiskSpace");
    std::optional<std::string> folder;
    {
        std::lock_guard lock(pathLock);
        folder = path;
    }
    FileSystemAttributes attributes = folder ? query(*folder) : FileSystemAttributes{"no path is set", std::nullopt};
    if (!attributes.error.empty()) {
        HalvoLog("HVDiskSpaceChecker: Error from attributesOfFileSystemForPath: %s", attributes.error.c_str());
        return;
    }
    if (!attributes.freeSize) {
        HalvoLog("HVDiskSpaceChecker: Error no NSFileSystemFreeSize from attributesOfFileSystemForPath");
        return;
    }
    long long freeSpace = *attributes.freeSize;
    HalvoLog("HVDiskSpaceChecker: HVDiskSpaceChecker: freeSpace %lld", freeSpace);
    if (static_cast<std::uint64_t>(freeSpace) < kMinimumFreeSpace) {
        HalvoLog("HVDiskSpaceChecker: freeSpace < 250MB");
        NotificationCenter::defaultCenter().post(HVDiskSpaceCheckerDiskTooLow);
        enabled = false;
    }
}

}  // namespace hv
