#pragma once
// The system's capture devices and their comings and goings.
//
// Devices are the V4L2 video capture nodes under /dev (metadata and output
// nodes left out), in node order, followed by the devices tests registered.
// While monitoring, an inotify watch on /dev notices video nodes appearing and
// disappearing and posts, on the default notification centre and from the
// watch thread, kCaptureDeviceWasConnectedNotification or
// kCaptureDeviceWasDisconnectedNotification with the CaptureDevice as object
// (a std::shared_ptr<CaptureDevice> held as std::shared_ptr<void>). Test
// devices are announced on the thread that registers or unregisters them.
// A device that goes is marked disconnected: its sessions report it lost.
// A node the user may not open (no group or ACL for it) is no device; it is
// kept apart, by its name, so the user can be told why it is missing.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/avio/CaptureDevice.h"

namespace hv::avio {

namespace v4l2 {
class Io;
}

inline constexpr const char* kCaptureDeviceWasConnectedNotification = "CaptureDeviceWasConnected";
inline constexpr const char* kCaptureDeviceWasDisconnectedNotification = "CaptureDeviceWasDisconnected";

class CaptureDeviceDiscovery {
public:
    // The system's: /dev and /sys.
    static CaptureDeviceDiscovery& shared();
    // Another device folder and sysfs root, and a stand-in driver (tests).
    CaptureDeviceDiscovery(std::string deviceDirectory, std::string sysfsRoot, std::shared_ptr<v4l2::Io> io = nullptr);
    ~CaptureDeviceDiscovery();
    CaptureDeviceDiscovery(const CaptureDeviceDiscovery&) = delete;
    CaptureDeviceDiscovery& operator=(const CaptureDeviceDiscovery&) = delete;

    // The devices present now (the first call scans the device folder).
    std::vector<CaptureDeviceRef> devices();
    std::vector<CaptureDeviceRef> devicesWithMediaType(CaptureMediaType type);
    // The first device of the type, or nothing.
    CaptureDeviceRef defaultDevice(CaptureMediaType type);
    CaptureDeviceRef deviceWithUniqueID(const std::string& uniqueID);
    // The names of the video nodes present now that the user may not open
    // (permission refused), each name once, in node order.
    std::vector<std::string> camerasRefusedForPermission();

    // Starts / stops watching the device folder. Stopping waits for the watch thread.
    bool startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const;

    // Tests only: adds a device of the test's own, which is listed and announced
    // like a connected one until unregistered. Nothing but a test's call makes
    // such a device appear.
    void registerTestDevice(const CaptureDeviceRef& device);
    // Removes it, marks it disconnected and announces its departure.
    void unregisterTestDevice(const CaptureDeviceRef& device);
    // Tests only: a camera of that name the user may not open, listed after
    // the system's until unregistered.
    void registerTestRefusal(const std::string& title);
    void unregisterTestRefusal(const std::string& title);

private:
    struct Entry {
        std::string nodeName;  // "video0"; empty for test devices
        CaptureDeviceRef device;
    };
    struct Refusal {
        std::string nodeName, title;  // nodeName empty for test refusals
    };
    void scanLocked();
    // Probes a node and adds it; the new device or nothing.
    CaptureDeviceRef addNodeLocked(const std::string& nodeName);
    CaptureDeviceRef removeNodeLocked(const std::string& nodeName);
    void watchLoop(int inotifyFd, int wakeFd);
    static void post(const char* name, const CaptureDeviceRef& device);

    const std::string mDeviceDirectory;
    const std::string mSysfsRoot;
    const std::shared_ptr<v4l2::Io> mIo;
    mutable std::mutex mMutex;
    bool mScanned = false;
    std::vector<Entry> mEntries;
    std::vector<Refusal> mRefusals;  // in node order
    std::thread mWatchThread;
    int mInotifyFd = -1;
    int mWakeFd = -1;
};

// True for "video<digits>".
bool isVideoNodeName(const std::string& name);

}  // namespace hv::avio
