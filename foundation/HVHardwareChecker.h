#pragma once
// Whether the computer has a trackpad (touchpad), judged from the input devices
// the kernel lists in /proc/bus/input/devices.
#include <filesystem>
#include <string>

namespace hv {

class HVHardwareChecker {
public:
    HVHardwareChecker() = delete;

    static constexpr const char* kInputDevicesFile = "/proc/bus/input/devices";

    // True when an input device is a trackpad. When the device list cannot be
    // read, logs "Error in HVHardwareChecker 1" and answers true.
    static bool hasTrackPad();
    static bool hasTrackPad(const std::filesystem::path& inputDevicesFile);

    // True as soon as one device of the list (the text of the input devices
    // file) names itself a trackpad or touchpad.
    static bool _containsTrackPad(const std::string& inputDevices);
};

}  // namespace hv
