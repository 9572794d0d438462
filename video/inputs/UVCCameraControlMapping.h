#pragma once
// The arithmetic of USB Video Class camera control: the control table, the
// wire form of class requests, value mapping to and from 0.0–1.0 (and the
// stepped mapping of some cameras), automatic-exposure mode choice, and how a
// request is answered from the camera's V4L2 controls (the Linux driver
// exposes the standard UVC controls as V4L2 controls).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/avio/CaptureDevice.h"

namespace hv {

// One control: unit function (1 camera terminal, 2 processing unit), UVC
// control selector, size in bytes.
struct uvc_control_info_t {
    int32_t unit;
    int32_t selector;
    int32_t size;
};

struct uvc_controls_t {
    uvc_control_info_t autoExposure;      // CT_AE_MODE_CONTROL
    uvc_control_info_t exposure;          // CT_EXPOSURE_TIME_ABSOLUTE_CONTROL
    uvc_control_info_t brightness;        // PU_BRIGHTNESS_CONTROL
    uvc_control_info_t contrast;          // PU_CONTRAST_CONTROL
    uvc_control_info_t gain;              // PU_GAIN_CONTROL
    uvc_control_info_t saturation;        // PU_SATURATION_CONTROL
    uvc_control_info_t sharpness;         // PU_SHARPNESS_CONTROL
    uvc_control_info_t whiteBalance;      // PU_WHITE_BALANCE_TEMPERATURE_CONTROL
    uvc_control_info_t autoWhiteBalance;  // PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL
    uvc_control_info_t focus;             // CT_FOCUS_ABSOLUTE_CONTROL
    uvc_control_info_t autoFocus;         // CT_FOCUS_AUTO_CONTROL
};
extern const uvc_controls_t uvc_controls;

// UVC request codes.
inline constexpr uint8_t UVC_SET_CUR = 0x01;
inline constexpr uint8_t UVC_GET_CUR = 0x81;
inline constexpr uint8_t UVC_GET_MIN = 0x82;
inline constexpr uint8_t UVC_GET_MAX = 0x83;
inline constexpr uint8_t UVC_GET_RES = 0x84;
inline constexpr uint8_t UVC_GET_INFO = 0x86;

// Automatic-exposure mode bits.
inline constexpr uint32_t UVC_AE_MODE_MANUAL = 1;
inline constexpr uint32_t UVC_AE_MODE_AUTO = 2;
inline constexpr uint32_t UVC_AE_MODE_SHUTTER_PRIORITY = 4;
inline constexpr uint32_t UVC_AE_MODE_APERTURE_PRIORITY = 8;

// A control request on the default pipe.
struct UVCDeviceRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    uint32_t data = 0;  // set: the value; get: zero until the device answers

    bool operator==(const UVCDeviceRequest&) const = default;
};

struct UVCCameraControlMapping {
    // The unit or terminal ID for a control function: 0 above index 7, else the
    // map's entry, or the index itself when the entry is 0.
    static int32_t unitIdForFunction(const std::array<int32_t, 8>& unitMap, uint32_t function);

    static UVCDeviceRequest setRequest(uint32_t value, const uvc_control_info_t& control, int32_t unitId,
                                       uint8_t interfaceNumber);
    static UVCDeviceRequest getRequest(uint8_t requestCode, const uvc_control_info_t& control, int32_t unitId,
                                       uint8_t interfaceNumber);
    // The request's data as sent: the value's first wLength bytes, little-endian.
    static std::vector<uint8_t> dataBytes(const UVCDeviceRequest& request);
    // A zeroed 32-bit value whose first `length` bytes (little-endian) the device filled.
    static uint32_t valueFromBytes(const uint8_t* bytes, size_t length);

    // (value − min) / (max − min) × (newMax − newMin) + newMin
    static float mapValue(float value, float fromMin, float fromMax, float toMin, float toMax);
    // 0.0–1.0 to the camera's range, truncated. A camera that gave no range
    // (max == min) gets min: the mapping would otherwise divide by zero.
    static int32_t rawValueForScaled(float value, int32_t minimum, int32_t maximum);
    // The camera's value on 0.0–1.0; 0 for a camera that gave no range.
    static float scaledValueForRaw(int32_t raw, int32_t minimum, int32_t maximum);
    // The stepped mapping of cameras flagged isLifeCammishCamera.
    static int32_t steppedRawValue(float value);
    static float steppedScaledValue(int32_t raw);

    // The mode setAutoExposure: sends: manual when off; when on automatic,
    // else aperture priority, else shutter priority; nothing when the camera
    // supports none of them.
    static std::optional<uint32_t> autoExposureModeFor(bool enable, uint32_t supportedModes);
    static bool hasAutoExposure(uint32_t info, uint32_t supportedModes);
    static bool hasAutoWhiteBalance(uint32_t info);

    // The USB location ID at the start of a capture device's unique ID ("0x"
    // and up to eight hex digits); 0 without it.
    static uint32_t locationIDFromUniqueID(const std::string& uniqueID);

    // --- Answering requests from V4L2 controls ---
    // The V4L2 control that carries a UVC control.
    static std::optional<uint32_t> captureControlFor(const uvc_control_info_t& control);
    // The answer to a GET request, from the control's description and current value.
    static std::optional<uint32_t> answerGetRequest(uint8_t requestCode, const uvc_control_info_t& control,
                                                    const avio::CaptureControlInfo& info, int64_t currentValue);
    // The V4L2 value a SET_CUR of `raw` writes; nothing when the control cannot take it.
    static std::optional<int64_t> valueForSetRequest(const uvc_control_info_t& control,
                                                     const avio::CaptureControlInfo& info, uint32_t raw);
};

}  // namespace hv
