/*
 * Turns the running state of a USB photo camera into start and stop calls at the DSLR controller,
 * keyed by the combined UUID worked out at construction. The controller is held weakly: once it is
 * gone, the running state still changes but no camera call is made.
 */
#include "video/inputs/HVGPhotoInput.h"

#include "foundation/HalvoLogger.h"
#include "video/inputs/HVDSLRController.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

std::shared_ptr<HVGPhotoInput> HVGPhotoInput::initWithICDevice(const imagecapture::PhotoCameraDevice& device,
                                                               std::weak_ptr<HVDSLRController> controller) {
    auto input = std::make_shared<HVGPhotoInput>(device, std::move(controller));
    input->setRunning(input->includeInSwitcher());
    return input;
}

HVGPhotoInput::HVGPhotoInput(const imagecapture::PhotoCameraDevice& device, std::weak_ptr<HVDSLRController> controller)
    : mDevice(device), mCombinedUUID(HVDSLRController::combinedUUIDForDevice(device)),
      mController(std::move(controller)) {
    auto inputs = HVVideoInputController::sharedController();
    setName(inputs ? inputs->uniqueName(device.name) : device.name);
    setSaveName("DSLR:" + mCombinedUUID);
    loadEffectsSettings();
}

// Only the base state is cleared; destruction itself sends no stop to the controller.
HVGPhotoInput::~HVGPhotoInput() { HVVideoInput::setRunning(false); }

imagecapture::PhotoCameraDevice HVGPhotoInput::iccDevice() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDevice;
}

std::string HVGPhotoInput::combinedUUID() {
    std::lock_guard<std::mutex> hold(mLock);
    return mCombinedUUID;
}

void HVGPhotoInput::setRunning(bool on) {
    // Calls go out on a real change only, so repeating setRunning(true) does not start the camera
    // twice. restartCam therefore calls the controller directly.
    if (on != running()) {
        if (auto controller = mController.lock()) {
            if (on) controller->startCamID(combinedUUID());
            else controller->stopCamID(combinedUUID());
        }
    }
    HVVideoInput::setRunning(on);
}

void HVGPhotoInput::restartCam() {
    HalvoLog("restartCam");
    if (!running()) return;  // stopped meanwhile: the camera stays off
    if (auto controller = mController.lock()) controller->startCamID(combinedUUID());
}

}  // namespace hv
