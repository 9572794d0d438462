#include "plugins/camport/ICCController.h"

#include <chrono>

#include "platform/foundation/PlatformLog.h"

namespace hv::camport {

using imagecapture::PhotoCameraDevice;

namespace {
constexpr int kNoSuchCamera = -52;  // libgphoto2's GP_ERROR_IO_USB_FIND
}  // namespace

bool ICCCamData::beginCommand(int waitMillis) {
    std::unique_lock<std::mutex> hold(mLock);
    if (!mChanged.wait_for(hold, std::chrono::milliseconds(waitMillis), [&] { return !waitingForResponse; }))
        return false;
    mReply = {};
    mDataAnnounced = false;
    waitingForResponse = true;
    return true;
}

void ICCCamData::announceData() {
    std::lock_guard<std::mutex> hold(mLock);
    mDataAnnounced = true;
}

bool ICCCamData::dataAnnounced() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDataAnnounced;
}

void ICCCamData::complete(PtpReply reply) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mReply = std::move(reply);
        waitingForResponse = false;
    }
    mChanged.notify_all();
}

std::optional<PtpReply> ICCCamData::completed(int waitMillis) {
    std::unique_lock<std::mutex> hold(mLock);
    if (!mChanged.wait_for(hold, std::chrono::milliseconds(waitMillis), [&] { return !waitingForResponse; }))
        return std::nullopt;
    return mReply;
}

ICCController::ICCController(std::unique_ptr<PtpTransport> transport, int firstCameraMillis)
    : mTransport(std::move(transport)) {
    mBrowser.start(this);
    bool found = false;
    {
        std::unique_lock<std::mutex> hold(mLock);
        found = mAdded.wait_for(hold, std::chrono::milliseconds(firstCameraMillis), [&] { return !mDevices.empty(); });
    }
    if (!found) platformLog("didn't find any cams");
    // The cameras found in the same scan as the first one come with it.
    mBrowser.waitForReports();
}

ICCController::~ICCController() { mBrowser.stop(); }

void ICCController::deviceBrowserDidAddDevice(const PhotoCameraDevice& device) {
    if (device.transport != "USB" || device.vendorID == imagecapture::kPlatformVendorID) return;
    platformLog("didAddDevice %s", device.name.c_str());
    {
        std::lock_guard<std::mutex> hold(mLock);
        mDevices.push_back(device);
    }
    mAdded.notify_all();
}

void ICCController::deviceBrowserDidRemoveDevice(const PhotoCameraDevice& device) {
    if (device.transport != "USB") return;
    const std::string gone = imagecapture::cameraIdentifier(device);
    std::lock_guard<std::mutex> hold(mLock);
    std::erase_if(mDevices, [&](const PhotoCameraDevice& d) { return imagecapture::cameraIdentifier(d) == gone; });
}

std::vector<PhotoCameraDevice> ICCController::devices() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDevices;
}

std::optional<PhotoCameraDevice> ICCController::lookupDevice(const std::string& identifier) {
    std::lock_guard<std::mutex> hold(mLock);
    for (const PhotoCameraDevice& device : mDevices)
        if (imagecapture::cameraIdentifier(device) == identifier) return device;
    return std::nullopt;
}

std::shared_ptr<ICCCamData> ICCController::runningCam(const std::string& identifier) {
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mRunningCams.find(identifier);
    return found == mRunningCams.end() ? nullptr : found->second;
}

int ICCController::sendPTPCommand(std::vector<std::uint8_t> command, std::vector<std::uint8_t> data,
                                  const std::string& identifier) {
    const std::optional<PhotoCameraDevice> device = lookupDevice(identifier);
    if (!device) return kNoSuchCamera;
    std::shared_ptr<ICCCamData> cam;
    {
        std::lock_guard<std::mutex> hold(mLock);
        std::shared_ptr<ICCCamData>& slot = mRunningCams[identifier];
        if (!slot) slot = std::make_shared<ICCCamData>();
        cam = slot;
    }
    if (!cam->beginCommand(2000)) return 0;
    const int length = int(command.size());
    mTransport->send(*device, std::move(command), std::move(data),
                     [cam](PtpReply reply) { cam->complete(std::move(reply)); });
    return length;
}

}  // namespace hv::camport
