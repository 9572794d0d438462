#pragma once
// The camera port module's controller: the photo cameras attached over USB
// (its browser's, Apple's own devices and other transports left out) and one
// PTP transaction at a time per camera, carried by a PtpTransport. A caller
// writes a command (sendPTPCommand) and then reads what came back from the
// camera's ICCCamData, which keeps it until the camera's next command.
//
// Waits block the caller's thread on condition variables, with the limits
// libgphoto2's callers rely on: 5000 ms for a first camera when the
// controller starts, 2000 ms for a pending command.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/imagecapture/PhotoCameraBrowser.h"
#include "plugins/camport/PtpTransport.h"

namespace hv::camport {

// The transaction in flight, or the last completed one, of one camera.
class ICCCamData {
public:
    // Marks a new command pending once the previous one has completed, waiting
    // for it at most `waitMillis`; false when it is still pending.
    bool beginCommand(int waitMillis);
    void complete(PtpReply reply);
    // The completed transaction, waiting for it at most `waitMillis`; none
    // while still pending.
    std::optional<PtpReply> completed(int waitMillis);
    // A read handed out the response announcing the data-in phase's length:
    // the caller knows how much room a read of the data itself needs.
    void announceData();
    bool dataAnnounced();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool waitingForResponse = false;
    bool mDataAnnounced = false;
    PtpReply mReply;  // `response` and `data` of the last completed command
};

class ICCController : public imagecapture::PhotoCameraBrowserDelegate {
public:
    // Starts browsing and waits up to `firstCameraMillis` for a first camera
    // (and the others found with it).
    ICCController(std::unique_ptr<PtpTransport> transport, int firstCameraMillis = 5000);
    // Stops the browser and closes the transport: none of their threads runs after it.
    ~ICCController() override;

    std::vector<imagecapture::PhotoCameraDevice> devices();
    std::optional<imagecapture::PhotoCameraDevice> lookupDevice(const std::string& identifier);
    // The command's length once sent; 0 when the camera's previous command is
    // still pending after 2 s; -52 (libgphoto2's GP_ERROR_IO_USB_FIND) when no
    // attached camera has the identifier (nothing is left pending).
    int sendPTPCommand(std::vector<std::uint8_t> command, std::vector<std::uint8_t> data,
                       const std::string& identifier);
    // The camera's transaction record; null when no command was ever written to it.
    std::shared_ptr<ICCCamData> runningCam(const std::string& identifier);

    void deviceBrowserDidAddDevice(const imagecapture::PhotoCameraDevice& device) override;
    void deviceBrowserDidRemoveDevice(const imagecapture::PhotoCameraDevice& device) override;

private:
    std::unique_ptr<PtpTransport> mTransport;
    std::mutex mLock;  // guards the two fields below
    std::condition_variable mAdded;
    std::vector<imagecapture::PhotoCameraDevice> mDevices;
    std::map<std::string, std::shared_ptr<ICCCamData>> mRunningCams;
    imagecapture::PhotoCameraBrowser mBrowser;
};

}  // namespace hv::camport
