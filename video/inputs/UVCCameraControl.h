#pragma once
// USB Video Class control of a camera: automatic focus and the focus
// position, exposure (with its automatic modes), gain, brightness, contrast,
// saturation, sharpness and white balance, each on a 0.0–1.0 scale (or the
// stepped scale of cameras flagged isLifeCammishCamera).
//
// The requests keep their UVC wire form (UVCCameraControlMapping); on Linux
// the camera's driver carries each UVC control as a V4L2 control, so every
// request is answered by reading or writing that control of the capture
// device. Requests are synchronous, on the caller's thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/avio/CaptureDevice.h"
#include "video/inputs/UVCCameraControlMapping.h"

namespace hv {

class UVCCameraControl {
public:
    // The control of the camera whose unique ID begins with its USB location
    // ("0x" and eight hex digits); none without a device or location.
    static std::unique_ptr<UVCCameraControl> getCameraControl(const avio::CaptureDeviceRef& device);
    // The control of a device already found.
    explicit UVCCameraControl(avio::CaptureDeviceRef device);

    std::string name() const { return mName; }
    uint32_t vendorID() const { return mVendorID; }
    uint32_t productID() const { return mProductID; }
    bool isLifeCammishCamera() const { return mIsLifeCammishCamera; }
    void setIsLifeCammishCamera(bool on) { mIsLifeCammishCamera = on; }

    int32_t unitIdForFunction(uint32_t function) const;

    // Requests ------------------------------------------------------------
    bool sendControlRequest(UVCDeviceRequest& request);
    bool setData(uint32_t value, int32_t length, int32_t selector, int32_t unit);
    // The received value, or 0 when the request failed.
    uint32_t getDataFor(uint8_t requestCode, int32_t length, int32_t selector, int32_t unit);

    // Values on 0.0–1.0 -----------------------------------------------------
    std::pair<int32_t, int32_t> getRangeForControl(const uvc_control_info_t& control);
    float getValueForControl(const uvc_control_info_t& control);
    bool setValue(float value, const uvc_control_info_t& control);

    bool setExposure(float v) { return setValue(v, uvc_controls.exposure); }
    float getExposure() { return getValueForControl(uvc_controls.exposure); }
    bool setGain(float v) { return setValue(v, uvc_controls.gain); }
    float getGain() { return getValueForControl(uvc_controls.gain); }
    bool setBrightness(float v) { return setValue(v, uvc_controls.brightness); }
    float getBrightness() { return getValueForControl(uvc_controls.brightness); }
    bool setContrast(float v) { return setValue(v, uvc_controls.contrast); }
    float getContrast() { return getValueForControl(uvc_controls.contrast); }
    bool setSaturation(float v) { return setValue(v, uvc_controls.saturation); }
    float getSaturation() { return getValueForControl(uvc_controls.saturation); }
    bool setSharpness(float v) { return setValue(v, uvc_controls.sharpness); }
    float getSharpness() { return getValueForControl(uvc_controls.sharpness); }
    bool setWhiteBalance(float v) { return setValue(v, uvc_controls.whiteBalance); }
    float getWhiteBalance() { return getValueForControl(uvc_controls.whiteBalance); }
    bool setFocus(float v) { return setValue(v, uvc_controls.focus); }
    float getFocus() { return getValueForControl(uvc_controls.focus); }

    // Switches ------------------------------------------------------------------
    bool setAutoFocus(bool on);
    bool getAutoFocus();
    bool setAutoWhiteBalance(bool on);
    bool getAutoWhiteBalance();
    bool setAutoExposure(bool on);
    bool getAutoExposure();
    bool hasAutoExposure();
    bool hasAutoWhiteBalance();

private:
    // The control a request addresses, from its selector and unit.
    const uvc_control_info_t* controlForRequest(const UVCDeviceRequest& request) const;

    avio::CaptureDeviceRef mDevice;
    std::string mName;
    std::array<int32_t, 8> unit_map{};
    uint32_t mVendorID = 0;
    uint32_t mProductID = 0;
    bool mIsLifeCammishCamera = false;
    static constexpr uint8_t kInterfaceNumber = 0;
};

}  // namespace hv
