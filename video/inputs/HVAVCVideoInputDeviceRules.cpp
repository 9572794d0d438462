#include "video/inputs/HVAVCVideoInputDeviceRules.h"

namespace hv {

namespace {

bool beginsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

bool HVAVCVideoInputDeviceRules::isLogitech(const std::string& uniqueID) { return contains(uniqueID, "046d"); }

bool HVAVCVideoInputDeviceRules::isLogitechC910(const std::string& uniqueID) { return contains(uniqueID, "046d0821"); }

bool HVAVCVideoInputDeviceRules::isSnapCamera(const std::string& name) { return beginsWith(name, "Snap "); }

bool HVAVCVideoInputDeviceRules::isIOSDevice(const std::string& modelID) { return modelID == "iOS Device"; }

bool HVAVCVideoInputDeviceRules::ignoresLocks(const std::string& localizedName) {
    return contains(localizedName, "BRIO");
}

bool HVAVCVideoInputDeviceRules::detectsResolutionFromHDMI(const std::string& name) {
    return beginsWith(name, "Cam Link");
}

bool HVAVCVideoInputDeviceRules::refusesDevice(const std::string& manufacturer, const std::string& name,
                                               const std::string& modelID) {
    if (beginsWith(manufacturer, "Blackmagic") && !endsWith(name, "Web Presenter")) return true;
    return modelID == "BRIO Background Replace";
}

}  // namespace hv
