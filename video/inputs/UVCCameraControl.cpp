/*
 * Reads and writes camera controls by building a UVC request and then carrying it out on the
 * capture device's V4L2 controls. The scaled accessors and the switches go through getDataFor and
 * setData, which pack a request for sendControlRequest; that finds the table entry again from the
 * packed selector and unit and has UVCCameraControlMapping translate the value. Nothing read from
 * the camera is cached, so an accessor on the 0.0–1.0 scale asks for the range again on each call.
 * The isLifeCammishCamera flag switches those accessors to the stepped scale, which needs no
 * range.
 */
#include "video/inputs/UVCCameraControl.h"

#include "foundation/HalvoLogger.h"

namespace hv {

namespace {
// Status reported for a request the device did not take (the USB stack's "not responding").
constexpr uint32_t kRequestRefused = 0xE00002ED;
}  // namespace

std::unique_ptr<UVCCameraControl> UVCCameraControl::getCameraControl(const avio::CaptureDeviceRef& device) {
    if (!device || device->uniqueID().empty()) return nullptr;
    // The location only serves as a test here and is not kept. An ID such as
    // "v4l2:platform:vivid-000" yields 0 and therefore no control.
    if (UVCCameraControlMapping::locationIDFromUniqueID(device->uniqueID()) == 0) return nullptr;
    auto control = std::make_unique<UVCCameraControl>(device);
    HalvoLog("CameraControl: got UVCCameraControl for %s", device->uniqueID().c_str());
    return control;
}

// A null device still gives a valid object: the IDs stay 0, the name stays empty and requests fail
// at the connection check. The parameter has been moved from, so the body must read mDevice.
UVCCameraControl::UVCCameraControl(avio::CaptureDeviceRef device) : mDevice(std::move(device)) {
    if (!mDevice) return;
    char ids[32];
    snprintf(ids, sizeof ids, "%u %u", unsigned(mDevice->vendorID()), unsigned(mDevice->productID()));
    HalvoLog("CameraControl: Camera Product Name is %s", mDevice->localizedName().c_str());
    HalvoLog("CameraControl: VID PID is %s", ids);
    mVendorID = mDevice->vendorID();
    mProductID = mDevice->productID();
    mName = mDevice->localizedName();
}

// unit_map starts all zero, and a zero entry yields the function number itself, so functions 1 and
// 2 are addressed as units 1 and 2.
int32_t UVCCameraControl::unitIdForFunction(uint32_t function) const {
    return UVCCameraControlMapping::unitIdForFunction(unit_map, function);
}

// Undoes the packing of the request: wValue 0x0600 and wIndex 0x0100 give selector 6 on unit 1,
// which is focus. The selector alone would be ambiguous, since 0x04 is exposure on the camera
// terminal and gain on the processing unit. The result points into the constant table, so the
// caller does not own it.
const uvc_control_info_t* UVCCameraControl::controlForRequest(const UVCDeviceRequest& request) const {
    const int32_t selector = request.wValue >> 8;
    const int32_t unit = request.wIndex >> 8;
    for (const uvc_control_info_t* control :
         {&uvc_controls.autoExposure, &uvc_controls.exposure, &uvc_controls.brightness, &uvc_controls.contrast,
          &uvc_controls.gain, &uvc_controls.saturation, &uvc_controls.sharpness, &uvc_controls.whiteBalance,
          &uvc_controls.autoWhiteBalance, &uvc_controls.focus, &uvc_controls.autoFocus}) {
        if (control->selector == selector && unitIdForFunction(uint32_t(control->unit)) == unit) return control;
    }
    return nullptr;
}

// For a GET the answer replaces request.data on success; after a failure the field keeps what it
// held before.
bool UVCCameraControl::sendControlRequest(UVCDeviceRequest& request) {
    if (!mDevice || !mDevice->isConnected()) {
        HalvoLog("CameraControl Error: No interface to send request");
        return false;
    }
    // Only the low byte, the interface, is replaced. The unit in the high byte must survive,
    // because the lookup below depends on it.
    request.wIndex = uint16_t((request.wIndex & 0xff00) | kInterfaceNumber);
    // Each lookup depends on the one before, so an unknown control, one without a V4L2 counterpart
    // or one the device does not describe leaves ok false.
    const uvc_control_info_t* control = controlForRequest(request);
    std::optional<uint32_t> id = control ? UVCCameraControlMapping::captureControlFor(*control) : std::nullopt;
    std::optional<avio::CaptureControlInfo> info = id ? mDevice->controlInfo(*id) : std::nullopt;
    bool ok = false;
    if (info) {
        if (request.bRequest == UVC_SET_CUR) {
            // No value means the control is read-only, the number is out of range or the exposure
            // mode is not offered; the device is then not written to.
            std::optional<int64_t> value = UVCCameraControlMapping::valueForSetRequest(*control, *info, request.data);
            ok = value && mDevice->setControlValue(*id, *value);
        } else {
            int64_t current = 0;
            std::optional<uint32_t> answer;
            // The current value is read for every kind of GET, so a control whose value cannot be
            // read fails its range and info requests too.
            if (mDevice->controlValue(*id, current))
                answer = UVCCameraControlMapping::answerGetRequest(request.bRequest, *control, *info, current);
            if (answer) request.data = *answer;
            ok = answer.has_value();
        }
    }
    if (!ok) HalvoLog("CameraControl Error: Control request failed: %08x", kRequestRefused);
    return ok;
}

// The unit is the function number from the control table; it is turned into the unit ID here, so
// callers must not resolve it first.
bool UVCCameraControl::setData(uint32_t value, int32_t length, int32_t selector, int32_t unit) {
    uvc_control_info_t control{unit, selector, length};
    UVCDeviceRequest request =
        UVCCameraControlMapping::setRequest(value, control, unitIdForFunction(uint32_t(unit)), kInterfaceNumber);
    return sendControlRequest(request);
}

uint32_t UVCCameraControl::getDataFor(uint8_t requestCode, int32_t length, int32_t selector, int32_t unit) {
    uvc_control_info_t control{unit, selector, length};
    UVCDeviceRequest request =
        UVCCameraControlMapping::getRequest(requestCode, control, unitIdForFunction(uint32_t(unit)), kInterfaceNumber);
    return sendControlRequest(request) ? request.data : 0;
}

std::pair<int32_t, int32_t> UVCCameraControl::getRangeForControl(const uvc_control_info_t& control) {
    const uint32_t minimum = getDataFor(UVC_GET_MIN, control.size, control.selector, control.unit);
    const uint32_t maximum = getDataFor(UVC_GET_MAX, control.size, control.selector, control.unit);
    return {int32_t(minimum), int32_t(maximum)};
}

float UVCCameraControl::getValueForControl(const uvc_control_info_t& control) {
    const int32_t raw = int32_t(getDataFor(UVC_GET_CUR, control.size, control.selector, control.unit));
    // The stepped scale needs one request, the linear one three. A focus of 125 in a range of 0 to
    // 250 gives 0.5.
    if (mIsLifeCammishCamera) return UVCCameraControlMapping::steppedScaledValue(raw);
    auto [minimum, maximum] = getRangeForControl(control);
    return UVCCameraControlMapping::scaledValueForRaw(raw, minimum, maximum);
}

bool UVCCameraControl::setValue(float value, const uvc_control_info_t& control) {
    int32_t raw = 0;
    if (mIsLifeCammishCamera) {
        raw = UVCCameraControlMapping::steppedRawValue(value);
    } else {
        auto [minimum, maximum] = getRangeForControl(control);
        // The scale is not clamped to 0.0–1.0: 1.2 on a focus range of 0 to 250 becomes about 300,
        // which is refused as out of range, and the call returns false.
        raw = UVCCameraControlMapping::rawValueForScaled(value, minimum, maximum);
    }
    return setData(uint32_t(raw), control.size, control.selector, control.unit);
}

bool UVCCameraControl::setAutoFocus(bool on) {
    const auto& c = uvc_controls.autoFocus;
    return setData(on ? 1 : 0, c.size, c.selector, c.unit);
}

bool UVCCameraControl::getAutoFocus() {
    const auto& c = uvc_controls.autoFocus;
    return getDataFor(UVC_GET_CUR, c.size, c.selector, c.unit) != 0;
}

bool UVCCameraControl::setAutoWhiteBalance(bool on) {
    const auto& c = uvc_controls.autoWhiteBalance;
    return setData(on ? 1 : 0, c.size, c.selector, c.unit);
}

bool UVCCameraControl::getAutoWhiteBalance() {
    const auto& c = uvc_controls.autoWhiteBalance;
    return getDataFor(UVC_GET_CUR, c.size, c.selector, c.unit) != 0;
}

bool UVCCameraControl::setAutoExposure(bool on) {
    const auto& c = uvc_controls.autoExposure;
    // For this control GET_RES returns the set of supported mode bits. If the read fails the set
    // is 0, so switching on returns false without a write, while switching off still sends manual.
    const uint32_t supported = getDataFor(UVC_GET_RES, c.size, c.selector, c.unit);
    std::optional<uint32_t> mode = UVCCameraControlMapping::autoExposureModeFor(on, supported);
    if (!mode) return false;
    return setData(*mode, c.size, c.selector, c.unit);
}

bool UVCCameraControl::getAutoExposure() {
    const auto& c = uvc_controls.autoExposure;
    return getDataFor(UVC_GET_CUR, c.size, c.selector, c.unit) != UVC_AE_MODE_MANUAL;
}

// A failed read counts as 0, and either value being 0 makes the answer false.
bool UVCCameraControl::hasAutoExposure() {
    const auto& c = uvc_controls.autoExposure;
    HalvoLog("CameraControl: hasAutoExposure");
    const uint32_t info = getDataFor(UVC_GET_INFO, c.size, c.selector, c.unit);
    HalvoLog("CameraControl: hasAutoExposure info: 0x%x", info);
    const uint32_t supported = getDataFor(UVC_GET_RES, c.size, c.selector, c.unit);
    HalvoLog("CameraControl: hasAutoExposure supports: 0x%x", supported);
    return UVCCameraControlMapping::hasAutoExposure(info, supported);
}

bool UVCCameraControl::hasAutoWhiteBalance() {
    const auto& c = uvc_controls.autoWhiteBalance;
    HalvoLog("CameraControl: hasAutoWhiteBalance");
    const uint32_t info = getDataFor(UVC_GET_INFO, c.size, c.selector, c.unit);
    HalvoLog("CameraControl: hasAutoWhiteBalance info: 0x%x", info);
    return UVCCameraControlMapping::hasAutoWhiteBalance(info);
}

}  // namespace hv
