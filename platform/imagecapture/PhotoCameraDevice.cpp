#include "platform/imagecapture/PhotoCameraDevice.h"

#include <openssl/evp.h>

#include <cstdio>

namespace hv::imagecapture {

namespace {

// The namespace of our camera names (a random UUID fixed once).
constexpr uint8_t kNamespace[16] = {0x3b, 0x8f, 0x52, 0x1e, 0x9a, 0x47, 0x4c, 0x0d,
                                    0xb6, 0x21, 0x7e, 0x95, 0x0c, 0x3a, 0xd4, 0x68};

std::string identityName(const PhotoCameraDevice& device) {
    char text[96];
    if (!device.serialNumber.empty()) {
        std::snprintf(text, sizeof text, "usb:%04x:%04x:", device.vendorID, device.productID);
        return text + device.serialNumber;
    }
    std::string name = "usb-port:" + std::to_string(device.busNumber);
    for (size_t i = 0; i < device.ports.size(); ++i) name += (i == 0 ? "-" : ".") + std::to_string(device.ports[i]);
    return name;
}

}  // namespace

std::string nameBasedUUID(const std::string& name) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    EVP_DigestUpdate(context, kNamespace, sizeof kNamespace);
    EVP_DigestUpdate(context, name.data(), name.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    digest[6] = uint8_t((digest[6] & 0x0f) | 0x50);  // version 5
    digest[8] = uint8_t((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

int32_t locationID(uint8_t busNumber, const std::vector<uint8_t>& ports) {
    uint32_t id = uint32_t(busNumber) << 24;
    for (size_t i = 0; i < ports.size() && i < 6; ++i) id |= uint32_t(ports[i] & 0x0f) << (20 - 4 * i);
    return int32_t(id);
}

std::string cameraIdentifier(const PhotoCameraDevice& device) {
    return nameBasedUUID(identityName(device)) + ":" + std::to_string(locationID(device.busNumber, device.ports));
}

}  // namespace hv::imagecapture
