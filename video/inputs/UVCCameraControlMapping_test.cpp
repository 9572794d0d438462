/*
 * Checks the UVC mapping with literal numbers and no camera; control descriptions are filled in by
 * hand where a device would supply them. The tests start with single steps, such as unit IDs,
 * packing, scaling and mode choice, and end with one that runs requests against V4L2 descriptions.
 * There the answer of one function is fed to the next, as UVCCameraControl does when it switches
 * automatic exposure on.
 */
#include "video/inputs/UVCCameraControlMapping.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using M = UVCCameraControlMapping;

TEST(UVCCameraControlMapping, UnitIdsFallBackToTheFunctionNumber) {
    // The braces zero the map, which is the state that makes the function number its own unit ID.
    std::array<int32_t, 8> map{};
    EXPECT_EQ(M::unitIdForFunction(map, 1), 1) << "no input terminal found";
    EXPECT_EQ(M::unitIdForFunction(map, 2), 2) << "no processing unit found";
    map[1] = 3;
    map[2] = 5;
    EXPECT_EQ(M::unitIdForFunction(map, 1), 3);
    EXPECT_EQ(M::unitIdForFunction(map, 2), 5);
    // 8 is the first index past the end of the map.
    EXPECT_EQ(M::unitIdForFunction(map, 8), 0);
}

TEST(UVCCameraControlMapping, RequestWireForm) {
    // SET_CUR of focus 125 on unit 1 of interface 0.
    const auto set = M::setRequest(125, uvc_controls.focus, 1, 0);
    // Focus has selector 0x06 and size 2: the selector moves up to 0x0600, unit 1 to 0x0100, and
    // the length is 2.
    EXPECT_EQ(set, (UVCDeviceRequest{0x21, 0x01, 0x0600, 0x0100, 2, 125}));
    // Two bytes go out although 125 fits in one, because the control's size sets the length.
    EXPECT_EQ(M::dataBytes(set), (std::vector<uint8_t>{125, 0}));
    // A 4-byte exposure time goes out whole, little-endian.
    const auto exposure = M::setRequest(0x01020304, uvc_controls.exposure, 1, 0);
    EXPECT_EQ(M::dataBytes(exposure), (std::vector<uint8_t>{4, 3, 2, 1}));
    // GET_MAX of white balance on processing unit 3 of interface 2.
    EXPECT_EQ(M::getRequest(UVC_GET_MAX, uvc_controls.whiteBalance, 3, 2),
              (UVCDeviceRequest{0xA1, 0x83, 0x0a00, 0x0302, 2, 0}));
    EXPECT_EQ(M::getRequest(UVC_GET_RES, uvc_controls.autoExposure, 1, 0).wLength, 1);

    // The first two bytes have their top bit set, so a sign-extending read would show up as ones
    // in the upper half.
    const uint8_t answer[] = {0xff, 0x80, 0x7f, 0x7f};
    EXPECT_EQ(M::valueFromBytes(answer, 2), 0x80ffu) << "no sign extension";
    EXPECT_EQ(M::valueFromBytes(answer, 1), 0xffu);
}

// Each row is checked in both directions. For the exposure row, 0.3 × 2044 + 3 = 616.2, which is
// cut to 616.
TEST(UVCCameraControlMapping, RangeMapping) {
    struct Case {
        const char* name;
        float scaled;
        int32_t minimum, maximum, raw;
    };
    for (const Case& c :
         {Case{"focus 0.5 of 0-250", 0.5f, 0, 250, 125}, Case{"focus 0", 0.0f, 0, 250, 0},
          Case{"focus 1", 1.0f, 0, 250, 250}, Case{"white balance 0.5 of 2800-6500", 0.5f, 2800, 6500, 4650},
          Case{"white balance 0.25 truncates", 0.25f, 2800, 6500, 3725},
          Case{"brightness 0.5 of -64-64", 0.5f, -64, 64, 0},
          Case{"exposure 0.3 of 3-2047 truncates", 0.3f, 3, 2047, 616}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(M::rawValueForScaled(c.scaled, c.minimum, c.maximum), c.raw);
        // Truncation loses a fraction, so the way back needs a tolerance: 616 gives 613 / 2044,
        // about 0.2999 instead of 0.3.
        EXPECT_NEAR(M::scaledValueForRaw(c.raw, c.minimum, c.maximum), c.scaled, 0.001f);
    }
    // A camera that answered no range (both reads failed, 0 and 0): no division by zero.
    EXPECT_EQ(M::rawValueForScaled(0.5f, 0, 0), 0);
    // A nonzero raw value also gives 0 when the range is empty, rather than infinity.
    EXPECT_EQ(M::scaledValueForRaw(125, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(M::mapValue(5, 0, 10, 100, 200), 150);
}

TEST(UVCCameraControlMapping, SteppedMapping) {
    struct SetCase {
        float scaled;
        int32_t raw;
    };
    // Values on a bound belong to the lower step, and values between bounds go up: 0.1 gives 9
    // like 0.2, and 0.95 gives 2500 like 1.0.
    for (const SetCase& c :
         {SetCase{0.0f, 5}, SetCase{0.01f, 5}, SetCase{0.1f, 9}, SetCase{0.2f, 9}, SetCase{0.3f, 19}, SetCase{0.4f, 39},
          SetCase{0.45f, 78}, SetCase{0.5f, 78}, SetCase{0.6f, 156}, SetCase{0.7f, 312}, SetCase{0.8f, 625},
          SetCase{0.9f, 1250}, SetCase{0.95f, 2500}, SetCase{1.0f, 2500}}) {
        EXPECT_EQ(M::steppedRawValue(c.scaled), c.raw) << c.scaled;
    }
    struct GetCase {
        int32_t raw;
        float scaled;
    };
    // Neighbours such as 5 and 6, 39 and 40 or 1250 and 1251 pin each of those cutoffs from both
    // sides.
    for (const GetCase& c :
         {GetCase{0, 0.01f}, GetCase{5, 0.01f}, GetCase{6, 0.2f}, GetCase{9, 0.2f}, GetCase{10, 0.3f},
          GetCase{39, 0.4f}, GetCase{40, 0.5f}, GetCase{78, 0.5f}, GetCase{156, 0.6f}, GetCase{312, 0.7f},
          GetCase{313, 0.8f}, GetCase{625, 0.8f}, GetCase{1250, 0.9f}, GetCase{1251, 1.0f}, GetCase{2500, 1.0f}}) {
        // Exact comparison of floats works here because the function returns the same literals,
        // with no arithmetic.
        EXPECT_EQ(M::steppedScaledValue(c.raw), c.scaled) << c.raw;
    }
}

TEST(UVCCameraControlMapping, AutoExposureModes) {
    EXPECT_EQ(M::autoExposureModeFor(false, 0x0f), UVC_AE_MODE_MANUAL);
    // 0x0f offers all four modes, so this shows the first preference. The next lines take modes
    // away: 0x09 leaves aperture priority, 0x05 shutter priority and 0x01 only manual.
    EXPECT_EQ(M::autoExposureModeFor(true, 0x0f), UVC_AE_MODE_AUTO);
    EXPECT_EQ(M::autoExposureModeFor(true, 0x09), UVC_AE_MODE_APERTURE_PRIORITY) << "manual and aperture priority";
    EXPECT_EQ(M::autoExposureModeFor(true, 0x05), UVC_AE_MODE_SHUTTER_PRIORITY);
    EXPECT_EQ(M::autoExposureModeFor(true, 0x01), std::nullopt);

    EXPECT_TRUE(M::hasAutoExposure(0x03, 0x09));
    // One of the two access bits is enough; here the control can be read but not written.
    EXPECT_TRUE(M::hasAutoExposure(0x01, 0x01));
    EXPECT_FALSE(M::hasAutoExposure(0x03, 0x08)) << "manual mode missing";
    EXPECT_FALSE(M::hasAutoExposure(0x0c, 0x09)) << "neither readable nor writable";
    EXPECT_TRUE(M::hasAutoWhiteBalance(0x02));
    // 0x04 is only the bit for a control held by an automatic mode; it says nothing about access.
    EXPECT_FALSE(M::hasAutoWhiteBalance(0x04));
}

TEST(UVCCameraControlMapping, LocationFromTheUniqueID) {
    // Sixteen digits follow the prefix, and only the first eight count.
    EXPECT_EQ(M::locationIDFromUniqueID("0x14200000046d0825"), 0x14200000u);
    // Fewer than eight digits are accepted too.
    EXPECT_EQ(M::locationIDFromUniqueID("0x1"), 1u);
    EXPECT_EQ(M::locationIDFromUniqueID("14200000046d0825"), 0u) << "no 0x prefix";
    EXPECT_EQ(M::locationIDFromUniqueID("v4l2:platform:vivid-000"), 0u);
    EXPECT_EQ(M::locationIDFromUniqueID(""), 0u);
}

TEST(UVCCameraControlMapping, RequestsAnsweredFromV4L2Controls) {
    avio::CaptureControlInfo focus;
    focus.id = avio::kCaptureControl_FocusAbsolute;
    focus.minimum = 0;
    focus.maximum = 250;
    focus.step = 5;
    EXPECT_EQ(M::captureControlFor(uvc_controls.focus), avio::kCaptureControl_FocusAbsolute);
    EXPECT_EQ(M::answerGetRequest(UVC_GET_MIN, uvc_controls.focus, focus, 0), 0u);
    EXPECT_EQ(M::answerGetRequest(UVC_GET_MAX, uvc_controls.focus, focus, 0), 250u);
    EXPECT_EQ(M::answerGetRequest(UVC_GET_RES, uvc_controls.focus, focus, 0), 5u);
    EXPECT_EQ(M::answerGetRequest(UVC_GET_CUR, uvc_controls.focus, focus, 125), 125u);
    // Readable is 1 and writable is 2, together 3; the inactive flag below adds 4 and makes 7.
    EXPECT_EQ(M::answerGetRequest(UVC_GET_INFO, uvc_controls.focus, focus, 0), 0x3u);
    focus.inactive = true;  // automatic focus is on
    EXPECT_EQ(M::answerGetRequest(UVC_GET_INFO, uvc_controls.focus, focus, 0), 0x7u);
    // The control is still marked inactive here: valueForSetRequest looks at read-only, menu and
    // range, not at that flag.
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.focus, focus, 125), 125);
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.focus, focus, 300), std::nullopt);

    // A signed 2-byte control reads back as the device sends it, and takes signed values.
    avio::CaptureControlInfo brightness;
    brightness.minimum = -64;
    brightness.maximum = 64;
    // In two bytes -64 is 0xffc0. The answer keeps that form, and the set request below turns it
    // back into -64.
    EXPECT_EQ(M::answerGetRequest(UVC_GET_MIN, uvc_controls.brightness, brightness, 0), 0xffc0u);
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.brightness, brightness, 0xffc0), -64);

    // The exposure mode menu speaks in UVC mode bits.
    avio::CaptureControlInfo mode;
    mode.type = avio::CaptureControlInfo::Type::Menu;
    mode.minimum = 0;
    mode.maximum = 3;
    mode.menuItems = {{avio::kCaptureExposureAuto_Manual, "Manual Mode", 0},
                      {avio::kCaptureExposureAuto_AperturePriority, "Aperture Priority Mode", 0}};
    // The set of modes is kept because the check further down passes it on to autoExposureModeFor.
    const auto modes = M::answerGetRequest(UVC_GET_RES, uvc_controls.autoExposure, mode, 0);
    EXPECT_EQ(modes, 0x09u);
    EXPECT_EQ(
        M::answerGetRequest(UVC_GET_CUR, uvc_controls.autoExposure, mode, avio::kCaptureExposureAuto_AperturePriority),
        UVC_AE_MODE_APERTURE_PRIORITY);
    // The whole chain for switching on: 0x09 leads to aperture priority, bit 8, and that bit to
    // the menu index that V4L2 expects.
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.autoExposure, mode, *M::autoExposureModeFor(true, *modes)),
              avio::kCaptureExposureAuto_AperturePriority);
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.autoExposure, mode, UVC_AE_MODE_AUTO), std::nullopt)
        << "a mode the camera does not offer";

    // The copy is taken after inactive was set, so the info answer also carries that bit; the
    // check therefore masks out the write bit alone.
    avio::CaptureControlInfo readOnly = focus;
    readOnly.readOnly = true;
    EXPECT_EQ(M::answerGetRequest(UVC_GET_INFO, uvc_controls.focus, readOnly, 0).value() & 0x2u, 0u);
    EXPECT_EQ(M::valueForSetRequest(uvc_controls.focus, readOnly, 10), std::nullopt);
    // 0x85 is not among the handled request codes, so it gets no answer rather than a zero.
    EXPECT_EQ(M::answerGetRequest(0x85, uvc_controls.focus, focus, 0), std::nullopt);
}

}  // namespace
}  // namespace hv
