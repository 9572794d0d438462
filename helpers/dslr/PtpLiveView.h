#pragma once
// Live view spoken as PTP transactions on a libgphoto2 port, for cameras the
// service reaches through the camera port module (whose ports carry PTP
// containers as they are). A session is opened, the device information must
// name the live-view operations (start 0x9201, end 0x9202, picture 0x9203),
// live view is started and each picture is the JPEG inside the picture
// operation's data. Results are libgphoto2's codes: a port that stops
// answering is GP_ERROR_IO, so the studio restarts the camera.
#include <gphoto2/gphoto2-port.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/dslr/DSLRCamera.h"

namespace hv::dslr {

namespace ptp {
inline constexpr std::uint16_t kOK = 0x2001, kSessionAlreadyOpen = 0x201E, kDeviceBusy = 0x2019;
inline constexpr std::uint16_t kGetDeviceInfo = 0x1001, kOpenSession = 0x1002, kCloseSession = 0x1003;
inline constexpr std::uint16_t kDeviceReady = 0x90C8, kStartLiveView = 0x9201, kEndLiveView = 0x9202,
                               kGetLiveViewImage = 0x9203;

// The operations a device information data set names; none when it is cut short.
std::vector<std::uint16_t> operationsSupported(const std::vector<std::uint8_t>& deviceInfo);
// The JPEG inside a live-view picture's data (from its start marker), or none.
std::optional<std::vector<std::uint8_t>> jpegIn(const std::vector<std::uint8_t>& data);
// libgphoto2's code for a PTP response code (0 for OK).
int resultOf(std::uint16_t responseCode);
// The bytes of a data-in phase still to read after the `read` bytes that came
// with its header, whose length field says `total`; none when `total` is no
// more than came, or more than a camera's container may be.
std::optional<std::uint32_t> dataInRemaining(std::uint32_t total, int read);
}  // namespace ptp

class PtpPortCamera : public DSLRCamera {
public:
    // Takes `port` (opened on the camera's port) and frees it when it goes.
    explicit PtpPortCamera(GPPort* port) : mPort(port) {}
    ~PtpPortCamera() override;
    int open(std::string& message) override;
    int preview(std::vector<std::uint8_t>& jpeg, std::string& message) override;

private:
    // One transaction: its libgphoto2 result, the response code and the data-in phase.
    int transact(std::uint16_t code, const std::vector<std::uint32_t>& parameters, std::uint16_t& response,
                 std::vector<std::uint8_t>* dataIn = nullptr);
    int waitUntilReady();

    GPPort* mPort;
    std::uint32_t mTransaction = 0;
    bool mSession = false, mLiveView = false, mReadyCheck = false;
    bool mBroken = false;  // the last transaction did not get through
};

}  // namespace hv::dslr
