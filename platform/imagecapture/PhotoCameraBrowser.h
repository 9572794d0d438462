#pragma once
// The photo cameras attached to this machine and their comings and goings,
// the stand-in for the platform's image-capture device browser.
//
// Cameras are the USB devices with a still-image interface (class 6), found
// with libusb: a thread of the browser's own scans the bus at start and again
// whenever libusb's hot-plug reports a change (every second where hot-plug is
// unavailable). Beside them the browser lists the scripted cameras of
// HV_TEST_DSLR_CAMERA (re-read four times a second) and the cameras tests
// register in-process. Devices are told apart by their camera identifier;
// the delegate hears of each arrival and departure on the browser's thread.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/imagecapture/PhotoCameraDevice.h"

namespace hv::imagecapture {

class PhotoCameraBrowserDelegate {
public:
    virtual ~PhotoCameraBrowserDelegate() = default;
    virtual void deviceBrowserDidAddDevice(const PhotoCameraDevice& device) = 0;
    virtual void deviceBrowserDidRemoveDevice(const PhotoCameraDevice& device) = 0;
};

class PhotoCameraBrowser {
public:
    // The process's browser.
    static PhotoCameraBrowser& shared();
    PhotoCameraBrowser() = default;
    ~PhotoCameraBrowser();
    PhotoCameraBrowser(const PhotoCameraBrowser&) = delete;
    PhotoCameraBrowser& operator=(const PhotoCameraBrowser&) = delete;

    // Starts browsing for `delegate` (one at a time): every camera present is
    // reported as added, then the changes. stop() returns once no callback runs
    // and none will.
    void start(PhotoCameraBrowserDelegate* delegate);
    void stop();
    // Returns once the delegate is not being told of a scan: one that has
    // heard of a camera then has heard of every camera of the same scan.
    void waitForReports();

    // A camera that is attached until unregistered (tests).
    void registerTestCamera(const PhotoCameraDevice& device);
    void unregisterTestCamera(const PhotoCameraDevice& device);

    // The USB still-image devices present now (libusb), without the scripted ones.
    static std::vector<PhotoCameraDevice> usbCameras();

private:
    void run();
    std::vector<PhotoCameraDevice> present();

    std::mutex mLock;  // guards the fields below
    std::condition_variable mWake;
    PhotoCameraBrowserDelegate* mDelegate = nullptr;
    bool mStopping = false;
    std::vector<PhotoCameraDevice> mTestCameras;
    std::thread mThread;
    std::mutex mCallbackLock;  // held while the delegate is called
    std::map<std::string, PhotoCameraDevice> mKnown;  // by identifier; the thread's own
    std::vector<PhotoCameraDevice> mUsb;              // the last scan; the thread's own
};

}  // namespace hv::imagecapture
