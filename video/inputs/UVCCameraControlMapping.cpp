/*
 * Translates between UVC control requests, the 0.0–1.0 scale and V4L2 values, without touching a
 * device or keeping state. A request is packed by setRequest or getRequest; to carry it out,
 * captureControlFor names the V4L2 control, and then answerGetRequest or valueForSetRequest
 * converts the value. Most controls pass numbers through, cut to their byte size. Automatic
 * exposure differs: UVC uses one bit per mode and V4L2 a menu index, so both directions go through
 * the same small table.
 */
#include "video/inputs/UVCCameraControlMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace hv {

// The rows fill the fields of uvc_controls_t by position, so their order must follow the struct.
// The first number is a function, which unitIdForFunction turns into a unit ID.
const uvc_controls_t uvc_controls = {
    {1, 0x02, 1},  // automatic exposure mode
    {1, 0x04, 4},  // exposure
    {2, 0x02, 2},  // brightness
    {2, 0x03, 2},  // contrast
    {2, 0x04, 2},  // gain
    {2, 0x07, 2},  // saturation
    {2, 0x08, 2},  // sharpness
    {2, 0x0a, 2},  // white balance
    {2, 0x0b, 1},  // automatic white balance
    {1, 0x06, 2},  // focus
    {1, 0x08, 1},  // automatic focus
};

namespace {

// Size is left out because unit and selector already identify a control. Both are needed: selector
// 0x02 is the exposure mode on unit 1 and brightness on unit 2.
bool same(const uvc_control_info_t& a, const uvc_control_info_t& b) {
    return a.unit == b.unit && a.selector == b.selector;
}

// The V4L2 exposure menu and the UVC mode bits, index by index.
constexpr uint32_t kAutoExposureBitForMenuIndex[] = {UVC_AE_MODE_AUTO, UVC_AE_MODE_MANUAL, UVC_AE_MODE_SHUTTER_PRIORITY,
                                                     UVC_AE_MODE_APERTURE_PRIORITY};

// The selector goes in the high byte of wValue, the unit in the high byte of wIndex and the
// interface in its low byte. Gain on unit 2 of interface 0 gives 0x0400 and 0x0200. The data field
// stays 0, as a GET needs.
UVCDeviceRequest request(uint8_t type, uint8_t code, const uvc_control_info_t& control, int32_t unitId,
                         uint8_t interfaceNumber) {
    UVCDeviceRequest r;
    r.bmRequestType = type;
    r.bRequest = code;
    r.wValue = uint16_t(uint32_t(control.selector) << 8);
    r.wIndex = uint16_t((uint32_t(unitId) << 8) | interfaceNumber);
    r.wLength = uint16_t(control.size);
    return r;
}

}  // namespace

int32_t UVCCameraControlMapping::unitIdForFunction(const std::array<int32_t, 8>& unitMap, uint32_t function) {
    // The map has eight entries, so this check must come before the index.
    if (function > 7) return 0;
    return unitMap[function] ? unitMap[function] : int32_t(function);
}

UVCDeviceRequest UVCCameraControlMapping::setRequest(uint32_t value, const uvc_control_info_t& control, int32_t unitId,
                                                     uint8_t interfaceNumber) {
    // 0x21 marks a class request to an interface, host to device; 0xA1 below is the same from
    // device to host.
    UVCDeviceRequest r = request(0x21, UVC_SET_CUR, control, unitId, interfaceNumber);
    r.data = value;
    return r;
}

UVCDeviceRequest UVCCameraControlMapping::getRequest(uint8_t requestCode, const uvc_control_info_t& control,
                                                     int32_t unitId, uint8_t interfaceNumber) {
    return request(0xA1, requestCode, control, unitId, interfaceNumber);
}

std::vector<uint8_t> UVCCameraControlMapping::dataBytes(const UVCDeviceRequest& request) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < std::min<size_t>(request.wLength, 4); ++i) bytes.push_back(uint8_t(request.data >> (8 * i)));
    return bytes;
}

uint32_t UVCCameraControlMapping::valueFromBytes(const uint8_t* bytes, size_t length) {
    uint32_t value = 0;
    // The cast comes before the shift because a byte promotes to signed int, and the fourth byte
    // could then be shifted into the sign bit.
    for (size_t i = 0; i < std::min<size_t>(length, 4); ++i) value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

// Divides by the width of the source range without a check, so callers rule out an empty range
// first. Values outside the source range are extrapolated, not clamped.
float UVCCameraControlMapping::mapValue(float value, float fromMin, float fromMax, float toMin, float toMax) {
    return (value - fromMin) / (fromMax - fromMin) * (toMax - toMin) + toMin;
}

int32_t UVCCameraControlMapping::rawValueForScaled(float value, int32_t minimum, int32_t maximum) {
    if (maximum == minimum) return minimum;
    const double mapped = mapValue(value, 0.0f, 1.0f, float(minimum), float(maximum));
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
    // it is caught first. The clamp works in double because float cannot hold the largest int32_t
    // exactly.
    if (std::isnan(mapped)) return minimum;
    // Truncation of a value outside 32 bits would be undefined: hold it to the type.
    return int32_t(
        std::clamp(mapped, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

float UVCCameraControlMapping::scaledValueForRaw(int32_t raw, int32_t minimum, int32_t maximum) {
    if (maximum == minimum) return 0.0f;
    return mapValue(float(raw), float(minimum), float(maximum), 0.0f, 1.0f);
}

// The first bound that fits wins, so the bounds must stay in ascending order: 0.45 passes 0.4,
// stops at 0.5 and gives 78.
int32_t UVCCameraControlMapping::steppedRawValue(float value) {
    if (value <= 0.01f) return 5;
    if (value <= 0.2f) return 9;
    if (value <= 0.3f) return 19;
    if (value <= 0.4f) return 39;
    if (value <= 0.5f) return 78;
    if (value <= 0.6f) return 156;
    if (value <= 0.7f) return 312;
    if (value <= 0.8f) return 625;
    if (value <= 0.9f) return 1250;
    return 2500;
}

// Each cutoff is one above a raw value of steppedRawValue, so a written step reads back as its
// upper bound: 0.45 writes 78, which reads as 0.5. Change the two tables together.
float UVCCameraControlMapping::steppedScaledValue(int32_t raw) {
    if (raw < 6) return 0.01f;
    if (raw < 10) return 0.2f;
    if (raw < 20) return 0.3f;
    if (raw < 40) return 0.4f;
    if (raw < 79) return 0.5f;
    if (raw < 157) return 0.6f;
    if (raw < 313) return 0.7f;
    if (raw < 626) return 0.8f;
    if (raw < 1251) return 0.9f;
    return 1.0f;
}

std::optional<uint32_t> UVCCameraControlMapping::autoExposureModeFor(bool enable, uint32_t supportedModes) {
    if (!enable) return UVC_AE_MODE_MANUAL;
    // The list order is the preference. With 0x09, manual and aperture priority, the first test
    // fails and the second returns 8.
    for (uint32_t mode : {UVC_AE_MODE_AUTO, UVC_AE_MODE_APERTURE_PRIORITY, UVC_AE_MODE_SHUTTER_PRIORITY}) {
        if (supportedModes & mode) return mode;
    }
    return std::nullopt;
}

bool UVCCameraControlMapping::hasAutoExposure(uint32_t info, uint32_t supportedModes) {
    // Bit 0 of the modes is manual, which setAutoExposure sends to switch the automatic off; the
    // info bits ask for a control that can be read or written.
    return (supportedModes & 1) && (info & 0x3);
}

bool UVCCameraControlMapping::hasAutoWhiteBalance(uint32_t info) { return info & 0x3; }

uint32_t UVCCameraControlMapping::locationIDFromUniqueID(const std::string& uniqueID) {
    unsigned int location = 0;
    // The width of 8 stops the scan before any digits that follow the location, so
    // "0x14200000046d0825" gives 0x14200000.
    if (std::sscanf(uniqueID.c_str(), "0x%8x", &location) != 1) return 0;
    return location;
}

// A control without a row here has no V4L2 counterpart, and its requests fail. A new control also
// needs a place in the list of UVCCameraControl::controlForRequest.
std::optional<uint32_t> UVCCameraControlMapping::captureControlFor(const uvc_control_info_t& control) {
    const struct {
        const uvc_control_info_t& uvc;
        uint32_t v4l2;
    } table[] = {
        {uvc_controls.autoExposure, avio::kCaptureControl_ExposureAuto},
        {uvc_controls.exposure, avio::kCaptureControl_ExposureAbsolute},
        {uvc_controls.brightness, avio::kCaptureControl_Brightness},
        {uvc_controls.contrast, avio::kCaptureControl_Contrast},
        {uvc_controls.gain, avio::kCaptureControl_Gain},
        {uvc_controls.saturation, avio::kCaptureControl_Saturation},
        {uvc_controls.sharpness, avio::kCaptureControl_Sharpness},
        {uvc_controls.whiteBalance, avio::kCaptureControl_WhiteBalanceTemperature},
        {uvc_controls.autoWhiteBalance, avio::kCaptureControl_AutoWhiteBalance},
        {uvc_controls.focus, avio::kCaptureControl_FocusAbsolute},
        {uvc_controls.autoFocus, avio::kCaptureControl_FocusAuto},
    };
    for (const auto& entry : table) {
        if (same(entry.uvc, control)) return entry.v4l2;
    }
    return std::nullopt;
}

std::optional<uint32_t> UVCCameraControlMapping::answerGetRequest(uint8_t requestCode,
                                                                  const uvc_control_info_t& control,
                                                                  const avio::CaptureControlInfo& info,
                                                                  int64_t currentValue) {
    const bool modeMenu = same(control, uvc_controls.autoExposure);
    // The device fills only the control's size: no sign extension beyond it.
    const uint32_t mask = control.size >= 4 ? 0xffffffffu : (1u << (8 * control.size)) - 1;
    // A menu index outside the table gives 0, so it adds no mode to the set built for GET_RES.
    auto modeBit = [](int64_t index) -> uint32_t {
        return index >= 0 && index < 4 ? kAutoExposureBitForMenuIndex[index] : 0;
    };
    switch (requestCode) {
    case UVC_GET_INFO:
        // Bit 0: can be read; bit 1: can be written; bit 2: off while an automatic mode rules.
        return 0x1u | (info.readOnly ? 0u : 0x2u) | (info.inactive ? 0x4u : 0u);
    case UVC_GET_CUR:
        return (modeMenu ? modeBit(currentValue) : uint32_t(currentValue)) & mask;
    case UVC_GET_MIN:
        return modeMenu ? 0u : uint32_t(info.minimum) & mask;
    case UVC_GET_MAX:
        return modeMenu ? 0u : uint32_t(info.maximum) & mask;
    case UVC_GET_RES: {
        if (!modeMenu) return uint32_t(info.step) & mask;
        uint32_t modes = 0;  // the modes the camera offers
        // Items 1 and 3, manual and aperture priority, give 1 | 8 = 9.
        for (const auto& item : info.menuItems) modes |= modeBit(item.index);
        return modes;
    }
    default:
        return std::nullopt;
    }
}

std::optional<int64_t> UVCCameraControlMapping::valueForSetRequest(const uvc_control_info_t& control,
                                                                   const avio::CaptureControlInfo& info, uint32_t raw) {
    if (info.readOnly) return std::nullopt;
    if (same(control, uvc_controls.autoExposure)) {
        for (int64_t index = 0; index < 4; ++index) {
            // The raw value must be exactly one mode bit: 8 gives index 3 if the menu has that
            // item, while a combination such as 9 matches nothing.
            if (kAutoExposureBitForMenuIndex[index] == raw && info.hasMenuItem(index)) return index;
        }
        return std::nullopt;
    }
    // Sizes of 1 and 2 bytes carry signed values for some controls (brightness): sign-extend by size.
    int64_t value = raw;
    // The sign is restored only if the range goes below zero: 0xffc0 is -64 for a minimum of -64
    // but 65472 for a minimum of 0.
    if (control.size == 1 && info.minimum < 0) value = int8_t(raw);
    if (control.size == 2 && info.minimum < 0) value = int16_t(raw);
    // A value outside the range is refused, not clamped, so the caller learns that nothing was
    // set.
    if (value < info.minimum || value > info.maximum) return std::nullopt;
    return value;
}

}  // namespace hv
