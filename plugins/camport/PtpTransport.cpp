#include "plugins/camport/PtpTransport.h"

#include <cstdlib>

namespace hv::camport {

std::unique_ptr<PtpTransport> makePtpTransport() {
    const char* script = std::getenv(kSimulatedTransportVariable);
    if (script && *script) return makeSimulatedPtpTransport(script);
    return makeUsbPtpTransport();
}

std::uint32_t containerLength(const std::uint8_t* bytes) { return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24; }

std::vector<std::uint8_t> container(std::uint16_t type, std::uint16_t code, std::uint32_t transaction,
                                    const std::vector<std::uint8_t>& payload) {
    const std::uint32_t length = std::uint32_t(12 + payload.size());
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(length >> (8 * i)));
    bytes.push_back(std::uint8_t(type));
    bytes.push_back(std::uint8_t(type >> 8));
    bytes.push_back(std::uint8_t(code));
    bytes.push_back(std::uint8_t(code >> 8));
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(transaction >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace hv::camport
