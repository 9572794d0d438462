#pragma once
// A photo camera on USB as the browser reports it, and the camera identifier
// that names it everywhere: to the DSLR service, and inside that service as
// the camera's port path.
//
// Identifier: "<UUID>:<location ID>". The UUID is name-based (version 5, in
// a namespace of our own) over "usb:<vendor>:<product>:<serial>" when the
// camera reports a serial number, else over "usb-port:<bus>-<p1>.<p2>…", so
// a camera keeps its identifier wherever it is plugged in when it can. The
// location ID puts the bus number in the top byte and one hub port per
// nibble below it (at most six), and is printed as a signed 32-bit number:
// buses from 128 up give negative location IDs.
#include <cstdint>
#include <string>
#include <vector>

namespace hv::imagecapture {

// USB vendor id of the platform maker's own devices (phones and tablets), never photo cameras here.
inline constexpr uint16_t kPlatformVendorID = 0x05AC;

struct PhotoCameraDevice {
    std::string name;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    std::string serialNumber;     // empty when the camera reports none
    uint8_t busNumber = 0;
    std::vector<uint8_t> ports;   // hub ports from the root, as libusb reports them
    uint8_t deviceAddress = 0;    // the bus address now (changes at each plug-in; not part of the identifier)
    std::string transport = "USB";
};

// The name-based UUID text (upper case, 8-4-4-4-12) of `name`.
std::string nameBasedUUID(const std::string& name);
int32_t locationID(uint8_t busNumber, const std::vector<uint8_t>& ports);
std::string cameraIdentifier(const PhotoCameraDevice& device);

}  // namespace hv::imagecapture
