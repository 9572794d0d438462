#pragma once
// The video input of one photo camera on USB. Running it runs the camera's
// live view at the DSLR service (HVDSLRController); its pictures arrive
// through the video input controller. Pausing leaves the camera running.
#include <memory>
#include <mutex>
#include <string>

#include "platform/imagecapture/PhotoCameraDevice.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

class HVDSLRController;

class HVGPhotoInput : public HVVideoInput {
public:
    // The input of `device`, running when it belongs in the switcher.
    static std::shared_ptr<HVGPhotoInput> initWithICDevice(const imagecapture::PhotoCameraDevice& device,
                                                           std::weak_ptr<HVDSLRController> controller);
    HVGPhotoInput(const imagecapture::PhotoCameraDevice& device, std::weak_ptr<HVDSLRController> controller);
    ~HVGPhotoInput() override;

    imagecapture::PhotoCameraDevice iccDevice();
    std::string combinedUUID();
    // Starts the camera at the service again (after the service or the camera failed).
    void restartCam();

    // HVVideoInput.
    void setRunning(bool running) override;
    bool matchesIdentifier(const std::string& identifier) override { return identifier == combinedUUID(); }
    std::string camInfoString() override { return "Direct USB Connection"; }
    void pause() override {}

private:
    std::mutex mLock;  // guards the two fields below
    imagecapture::PhotoCameraDevice mDevice;
    std::string mCombinedUUID;
    std::weak_ptr<HVDSLRController> mController;
};

}  // namespace hv
