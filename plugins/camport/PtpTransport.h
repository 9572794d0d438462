#pragma once
// How the camera controller carries one PTP transaction to a camera: the
// command container and an optional data-out phase go out, the data-in phase
// and the response container come back. Two transports: USB bulk transfers
// through libusb, and a simulated camera for tests, which HV_TEST_CAMERA_TRANSPORT
// selects by naming its script (see SimulatedPtpTransport.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/imagecapture/PhotoCameraDevice.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"

namespace hv::camport {

inline constexpr const char* kSimulatedTransportVariable = imagecapture::kSimulatedPtpTransportVariable;

struct PtpReply {
    std::vector<std::uint8_t> response;  // the response container as it came
    std::vector<std::uint8_t> dataIn;    // the data-in phase, payload only; empty when none
};

class PtpTransport {
public:
    virtual ~PtpTransport() = default;
    // Sends `command` (and `dataOut` when not empty) to `camera`. `done` runs
    // later on a thread of the transport's own with what came back, even
    // after an error (with whatever came); it never runs for a camera that
    // does not answer at all.
    virtual void send(const imagecapture::PhotoCameraDevice& camera, std::vector<std::uint8_t> command,
                      std::vector<std::uint8_t> dataOut, std::function<void(PtpReply)> done) = 0;
};

std::unique_ptr<PtpTransport> makeUsbPtpTransport();
std::unique_ptr<PtpTransport> makeSimulatedPtpTransport(const std::string& scriptFile);
// The simulated transport when HV_TEST_CAMERA_TRANSPORT is set, else USB.
std::unique_ptr<PtpTransport> makePtpTransport();

// PTP container header fields (little-endian).
std::uint32_t containerLength(const std::uint8_t* bytes);
std::vector<std::uint8_t> container(std::uint16_t type, std::uint16_t code, std::uint32_t transaction,
                                    const std::vector<std::uint8_t>& payload);

}  // namespace hv::camport
