#pragma once
// What a camera input concludes from its device's own properties: devices it
// refuses and the quirks of particular cameras.
#include <string>

namespace hv {

struct HVAVCVideoInputDeviceRules {
    // Motion JPEG of these devices (USB vendor 046d in the unique ID) is decoded with TurboJPEG.
    static bool isLogitech(const std::string& uniqueID);
    // Never asked for more than 720 lines unless maximum resolution is on.
    static bool isLogitechC910(const std::string& uniqueID);
    // Hidden unless a process named "Snap Camera" runs.
    static bool isSnapCamera(const std::string& name);
    // A phone or tablet connected as a camera.
    static bool isIOSDevice(const std::string& modelID);
    // Focus, exposure and white-balance lock does nothing on these.
    static bool ignoresLocks(const std::string& localizedName);
    // The resolution label explains automatic HDMI detection.
    static bool detectsResolutionFromHDMI(const std::string& name);
    // Devices that get no input: Blackmagic devices other than a Web Presenter,
    // and the background-replacement model.
    static bool refusesDevice(const std::string& manufacturer, const std::string& name, const std::string& modelID);
};

}  // namespace hv
