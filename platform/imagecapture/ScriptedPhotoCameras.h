#pragma once
// Scripted photo cameras: what stands in for USB cameras where there are none
// (tests, demonstrations). HV_TEST_DSLR_CAMERA names a JSON file
//
//   {"cameras": [{"name": "…", "vendor": 1193, "product": 12850, "serial": "…",
//                 "bus": 3, "ports": [2], "colour": [r, g, b], "width": 320, "height": 240,
//                 "startResults": [-7], "failAfterFrames": 0, "failCode": -7}]}
//
// read by both sides: the browser lists its cameras as attached USB devices
// (re-reading the file, so a camera taken out of it is unplugged), and the
// DSLR service runs them: each open answers the next of "startResults" (0
// once they are used up), live view gives JPEG frames of one colour, and
// after "failAfterFrames" frames (0: never) live view fails once with "failCode".
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagecapture/PhotoCameraDevice.h"

namespace hv::imagecapture {

inline constexpr const char* kScriptedCamerasVariable = "HV_TEST_DSLR_CAMERA";
// Names the script of the simulated PTP camera that stands behind every
// camera of the camera port module (plugins/camport). Where it is set, the
// DSLR service runs the scripted cameras through that module as it runs real
// ones, instead of following their start results and failures.
inline constexpr const char* kSimulatedPtpTransportVariable = "HV_TEST_CAMERA_TRANSPORT";

struct ScriptedCamera {
    PhotoCameraDevice device;
    std::array<uint8_t, 3> colour{128, 128, 128};
    int width = 320;
    int height = 240;
    std::vector<int> startResults;
    int failAfterFrames = 0;
    int failCode = -7;
};

// The file HV_TEST_DSLR_CAMERA names, or "" when it is not set.
std::string scriptedCamerasFile();
// The cameras of the file; none when it is missing or unreadable.
std::vector<ScriptedCamera> readScriptedCameras(const std::string& file);

}  // namespace hv::imagecapture
