#include "platform/avio/CaptureDeviceDiscovery.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/avio/V4L2Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::avio {

namespace fs = std::filesystem;

bool isVideoNodeName(const std::string& name) {
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return false;
    return std::all_of(name.begin() + 5, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

namespace {

int nodeNumber(const std::string& nodeName) { return std::atoi(nodeName.c_str() + 5); }

// The probe's reason for a node open() refused for want of permission.
bool refusedForPermission(const std::string& whyNot) {
    const std::string opening = "cannot open: ";
    return whyNot == opening + std::strerror(EACCES) || whyNot == opening + std::strerror(EPERM);
}

}  // namespace

CaptureDeviceDiscovery& CaptureDeviceDiscovery::shared() {
    static CaptureDeviceDiscovery discovery("/dev", "/sys");
    return discovery;
}

CaptureDeviceDiscovery::CaptureDeviceDiscovery(std::string deviceDirectory, std::string sysfsRoot,
                                               std::shared_ptr<v4l2::Io> io)
    : mDeviceDirectory(std::move(deviceDirectory)),
      mSysfsRoot(std::move(sysfsRoot)),
      mIo(io ? std::move(io) : v4l2::Io::system()) {}

CaptureDeviceDiscovery::~CaptureDeviceDiscovery() { stopMonitoring(); }

void CaptureDeviceDiscovery::post(const char* name, const CaptureDeviceRef& device) {
    NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<void>(device));
}

void CaptureDeviceDiscovery::scanLocked() {
    if (mScanned) return;
    mScanned = true;
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(mDeviceDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (isVideoNodeName(name)) nodes.push_back(name);
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const std::string& a, const std::string& b) { return nodeNumber(a) < nodeNumber(b); });
    for (const auto& node : nodes) addNodeLocked(node);
}

CaptureDeviceRef CaptureDeviceDiscovery::addNodeLocked(const std::string& nodeName) {
    for (const auto& entry : mEntries) {
        if (entry.nodeName == nodeName) return nullptr;
    }
    std::string whyNot;
    auto device = V4L2CaptureDevice::probe(mDeviceDirectory + "/" + nodeName, mSysfsRoot, &whyNot, mIo);
    // A node seen again (its permissions changed) is judged afresh.
    std::erase_if(mRefusals, [&](const Refusal& r) { return r.nodeName == nodeName; });
    if (!device) {
        if (refusedForPermission(whyNot)) {
            Refusal refusal{nodeName, v4l2::nodeTitle(mSysfsRoot, nodeName)};
            platformLog("Capture device %s (%s) may not be opened: %s", nodeName.c_str(), refusal.title.c_str(),
                        whyNot.c_str());
            auto position = std::find_if(mRefusals.begin(), mRefusals.end(), [&](const Refusal& r) {
                return r.nodeName.empty() || nodeNumber(r.nodeName) > nodeNumber(nodeName);
            });
            mRefusals.insert(position, std::move(refusal));
        }
        return nullptr;
    }
    // Two capture nodes of one USB device share its ID: the later one gets its node name added.
    const bool taken = std::any_of(mEntries.begin(), mEntries.end(),
                                   [&](const Entry& e) { return e.device->uniqueID() == device->uniqueID(); });
    if (taken) device->setUniqueID(device->uniqueID() + ":" + nodeName);
    platformLog("Capture device %s: %s (%s), %zu formats", nodeName.c_str(), device->localizedName().c_str(),
                device->uniqueID().c_str(), device->formats().size());
    // Real devices stay ahead of test devices, in node order.
    auto position = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) {
        return e.nodeName.empty() || nodeNumber(e.nodeName) > nodeNumber(nodeName);
    });
    mEntries.insert(position, Entry{nodeName, device});
    return device;
}

CaptureDeviceRef CaptureDeviceDiscovery::removeNodeLocked(const std::string& nodeName) {
    std::erase_if(mRefusals, [&](const Refusal& r) { return r.nodeName == nodeName; });
    auto found = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.nodeName == nodeName; });
    if (found == mEntries.end()) return nullptr;
    CaptureDeviceRef device = found->device;
    mEntries.erase(found);
    device->markDisconnected();
    return device;
}

std::vector<CaptureDeviceRef> CaptureDeviceDiscovery::devices() {
    std::lock_guard lock(mMutex);
    scanLocked();
    std::vector<CaptureDeviceRef> list;
    for (const auto& entry : mEntries) list.push_back(entry.device);
    return list;
}

std::vector<CaptureDeviceRef> CaptureDeviceDiscovery::devicesWithMediaType(CaptureMediaType type) {
    auto list = devices();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const CaptureDeviceRef& d) { return !d->hasMediaType(type); }),
        list.end());
    return list;
}

CaptureDeviceRef CaptureDeviceDiscovery::defaultDevice(CaptureMediaType type) {
    auto list = devicesWithMediaType(type);
    return list.empty() ? nullptr : list.front();
}

CaptureDeviceRef CaptureDeviceDiscovery::deviceWithUniqueID(const std::string& uniqueID) {
    for (auto& device : devices()) {
        if (device->uniqueID() == uniqueID) return device;
    }
    return nullptr;
}

std::vector<std::string> CaptureDeviceDiscovery::camerasRefusedForPermission() {
    std::lock_guard lock(mMutex);
    scanLocked();
    std::vector<std::string> titles;
    for (const Refusal& refusal : mRefusals)
        if (std::find(titles.begin(), titles.end(), refusal.title) == titles.end()) titles.push_back(refusal.title);
    return titles;
}

void CaptureDeviceDiscovery::registerTestDevice(const CaptureDeviceRef& device) {
    if (!device) return;
    {
        std::lock_guard lock(mMutex);
        scanLocked();
        for (const auto& entry : mEntries) {
            if (entry.device == device) return;
        }
        mEntries.push_back(Entry{"", device});
    }
    post(kCaptureDeviceWasConnectedNotification, device);
}

void CaptureDeviceDiscovery::unregisterTestDevice(const CaptureDeviceRef& device) {
    {
        std::lock_guard lock(mMutex);
        auto found = std::find_if(mEntries.begin(), mEntries.end(),
                                  [&](const Entry& e) { return e.nodeName.empty() && e.device == device; });
        if (found == mEntries.end()) return;
        mEntries.erase(found);
    }
    device->markDisconnected();
    post(kCaptureDeviceWasDisconnectedNotification, device);
}

void CaptureDeviceDiscovery::registerTestRefusal(const std::string& title) {
    std::lock_guard lock(mMutex);
    scanLocked();
    mRefusals.push_back(Refusal{"", title});
}

void CaptureDeviceDiscovery::unregisterTestRefusal(const std::string& title) {
    std::lock_guard lock(mMutex);
    std::erase_if(mRefusals, [&](const Refusal& r) { return r.nodeName.empty() && r.title == title; });
}

bool CaptureDeviceDiscovery::startMonitoring() {
    std::lock_guard lock(mMutex);
    if (mWatchThread.joinable()) return true;
    scanLocked();
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        platformLog("Capture devices: inotify_init1 failed: %s", std::strerror(errno));
        return false;
    }
    // IN_ATTRIB: a new node becomes usable once udev has set its permissions.
    if (::inotify_add_watch(inotifyFd, mDeviceDirectory.c_str(),
                            IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        platformLog("Capture devices: cannot watch %s: %s", mDeviceDirectory.c_str(), std::strerror(errno));
        ::close(inotifyFd);
        return false;
    }
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(inotifyFd);
        return false;
    }
    mInotifyFd = inotifyFd;
    mWakeFd = wakeFd;
    mWatchThread = std::thread([this, inotifyFd, wakeFd] { watchLoop(inotifyFd, wakeFd); });
    return true;
}

void CaptureDeviceDiscovery::stopMonitoring() {
    std::thread thread;
    {
        std::lock_guard lock(mMutex);
        if (!mWatchThread.joinable()) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(mWakeFd, &one, sizeof one);
        thread = std::move(mWatchThread);
    }
    thread.join();  // without the lock: the watch thread takes it for each event
    std::lock_guard lock(mMutex);
    ::close(mInotifyFd);
    ::close(mWakeFd);
    mInotifyFd = mWakeFd = -1;
}

bool CaptureDeviceDiscovery::isMonitoring() const {
    std::lock_guard lock(mMutex);
    return mWatchThread.joinable();
}

void CaptureDeviceDiscovery::watchLoop(int inotifyFd, int wakeFd) {
    pthread_setname_np(pthread_self(), "hv.avio.hotplug");
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            platformLog("Capture devices: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        if (length <= 0) continue;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->len == 0 || offset > length) continue;
            const std::string name(event->name, strnlen(event->name, event->len));
            if (!isVideoNodeName(name)) continue;
            CaptureDeviceRef arrived, departed;
            {
                std::lock_guard lock(mMutex);
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    departed = removeNodeLocked(name);
                } else {
                    arrived = addNodeLocked(name);
                }
            }
            if (departed) {
                platformLog("Capture device %s disconnected: %s", name.c_str(), departed->localizedName().c_str());
                post(kCaptureDeviceWasDisconnectedNotification, departed);
            }
            if (arrived) post(kCaptureDeviceWasConnectedNotification, arrived);
        }
    }
}

}  // namespace hv::avio
