/*
 * Looks for a trackpad by searching the device names in the kernel's input device list. The file
 * is read whole on each call and its text handed to a separate search, which can thus run on any
 * text.
 */
#include "foundation/HVHardwareChecker.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

std::string lowercase(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for the negative values
    // that bytes above 127 have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool HVHardwareChecker::hasTrackPad() { return hasTrackPad(kInputDevicesFile); }

bool HVHardwareChecker::hasTrackPad(const std::filesystem::path& inputDevicesFile) {
    std::ifstream file(inputDevicesFile);
    if (!file) {
        HalvoLog("Error in HVHardwareChecker %d", 1);
        return true;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return _containsTrackPad(text.str());
}

bool HVHardwareChecker::_containsTrackPad(const std::string& inputDevices) {
    // Each device is a block of lines; its name is on the line `N: Name="..."`.
    std::istringstream lines(inputDevices);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can only match at the start of the line.
        if (line.rfind("N: Name=", 0) != 0) continue;
        const std::string name = lowercase(line.substr(8));
        if (name.find("trackpad") != std::string::npos || name.find("touchpad") != std::string::npos) return true;
    }
    return false;
}

}  // namespace hv
