#pragma once
// What the DSLR service needs of a camera: open it for live view, take one
// live-view picture (a JPEG), close it (by going). Results are libgphoto2's
// codes (0 success, negative errors) with a message for the studio's log.
//
// The access is libgphoto2 with the camera port module (GPhotoCameraAccess.cpp),
// or, when HV_TEST_DSLR_CAMERA names a script and no simulated PTP camera is
// set (HV_TEST_CAMERA_TRANSPORT), the scripted cameras of that script.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hv::dslr {

class DSLRCamera {
public:
    virtual ~DSLRCamera() = default;
    virtual int open(std::string& message) = 0;
    virtual int preview(std::vector<uint8_t>& jpeg, std::string& message) = 0;
};

class DSLRCameraAccess {
public:
    virtual ~DSLRCameraAccess() = default;
    // The camera with this identifier, or null when none is attached.
    virtual std::unique_ptr<DSLRCamera> camera(const std::string& cameraID, const std::string& name) = 0;
};

// libgphoto2, or the scripted cameras as above.
std::unique_ptr<DSLRCameraAccess> makeCameraAccess();
std::unique_ptr<DSLRCameraAccess> makeGPhotoAccess();
std::unique_ptr<DSLRCameraAccess> makeScriptedAccess(const std::string& scriptFile);

}  // namespace hv::dslr
