#include "helpers/dslr/PtpLiveView.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/imagecapture/PtpLimits.h"

namespace hv::dslr {

namespace {

constexpr int kReadRoom = 512;  // a response container with up to five parameters, with room to spare
constexpr auto kReadyWait = std::chrono::seconds(3);

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::vector<std::uint8_t> commandContainer(std::uint16_t code, std::uint32_t transaction,
                                           const std::vector<std::uint32_t>& parameters) {
    const std::uint32_t length = std::uint32_t(12 + 4 * parameters.size());
    std::vector<std::uint8_t> bytes;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
    };
    put32(length);
    bytes.push_back(1);  // command
    bytes.push_back(0);
    bytes.push_back(std::uint8_t(code));
    bytes.push_back(std::uint8_t(code >> 8));
    put32(transaction);
    for (std::uint32_t p : parameters) put32(p);
    return bytes;
}

// A reader over a data set that stops at its end.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
    bool skip(std::size_t n) {
        ok = ok && at + n <= bytes.size();
        if (ok) at += n;
        return ok;
    }
    std::uint32_t u32() {
        if (!skip(4)) return 0;
        return le32(&bytes[at - 4]);
    }
    std::uint16_t u16() {
        if (!skip(2)) return 0;
        return le16(&bytes[at - 2]);
    }
    void text() {  // a count of UTF-16 units (the end included), then the units
        if (!skip(1)) return;
        skip(std::size_t(bytes[at - 1]) * 2);
    }
};

}  // namespace

namespace ptp {

std::vector<std::uint16_t> operationsSupported(const std::vector<std::uint8_t>& deviceInfo) {
    Reader in{deviceInfo};
    in.u16();  // standard version
    in.u32();  // vendor extension
    in.u16();  // its version
    in.text();
    in.u16();  // functional mode
    const std::uint32_t count = in.u32();
    std::vector<std::uint16_t> operations;
    for (std::uint32_t i = 0; in.ok && i < count; ++i) operations.push_back(in.u16());
    return in.ok ? operations : std::vector<std::uint16_t>{};
}

std::optional<std::vector<std::uint8_t>> jpegIn(const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i + 2 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF)
            return std::vector<std::uint8_t>(data.begin() + long(i), data.end());
    return std::nullopt;
}

int resultOf(std::uint16_t responseCode) {
    if (responseCode == kOK) return GP_OK;
    if (responseCode == kDeviceBusy) return GP_ERROR_CAMERA_BUSY;
    return GP_ERROR_CAMERA_ERROR;
}

std::optional<std::uint32_t> dataInRemaining(std::uint32_t total, int read) {
    if (read < 0 || total <= std::uint32_t(read)) return std::nullopt;
    if (total > imagecapture::kMaxPtpContainerBytes) {
        platformLog("PTP: the camera announced %u bytes of data, more than the %u a container may hold", total,
                    imagecapture::kMaxPtpContainerBytes);
        return std::nullopt;
    }
    return total - std::uint32_t(read);
}

}  // namespace ptp

PtpPortCamera::~PtpPortCamera() {
    std::uint16_t response = 0;
    // A camera that stopped answering would keep each of these waiting in vain.
    if (mLiveView && !mBroken) transact(ptp::kEndLiveView, {}, response);
    if (mSession && !mBroken) transact(ptp::kCloseSession, {}, response);
    gp_port_close(mPort);
    gp_port_free(mPort);
}

int PtpPortCamera::transact(std::uint16_t code, const std::vector<std::uint32_t>& parameters, std::uint16_t& response,
                            std::vector<std::uint8_t>* dataIn) {
    const std::vector<std::uint8_t> command = commandContainer(code, ++mTransaction, parameters);
    const int size = int(command.size());
    // A write that sends nothing means the camera's previous command never completed.
    mBroken = true;  // until the transaction is through
    if (gp_port_write(mPort, reinterpret_cast<const char*>(command.data()), size) != size) return GP_ERROR_IO;
    std::uint8_t head[kReadRoom];
    const int read = gp_port_read(mPort, reinterpret_cast<char*>(head), kReadRoom);
    if (read < 12) return GP_ERROR_IO;
    response = le16(head + 6);
    if (head[4] == 2) {  // the response announces a data-in phase after it
        const std::optional<std::uint32_t> remaining = ptp::dataInRemaining(le32(head), read);
        if (!remaining) return GP_ERROR_CORRUPTED_DATA;
        std::vector<std::uint8_t> data(*remaining);
        if (gp_port_read(mPort, reinterpret_cast<char*>(data.data()), 0) != int(data.size())) return GP_ERROR_IO;
        if (dataIn) *dataIn = std::move(data);
    } else if (dataIn) {
        dataIn->clear();
    }
    mBroken = false;
    return GP_OK;
}

int PtpPortCamera::waitUntilReady() {
    if (!mReadyCheck) return GP_OK;
    const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
    for (;;) {
        std::uint16_t response = 0;
        if (const int result = transact(ptp::kDeviceReady, {}, response); result != GP_OK) return result;
        if (response != ptp::kDeviceBusy || std::chrono::steady_clock::now() > deadline) return ptp::resultOf(response);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int PtpPortCamera::open(std::string& message) {
    std::uint16_t response = 0;
    int result = gp_port_open(mPort);
    if (result == GP_OK) result = transact(ptp::kOpenSession, {1}, response);
    if (result == GP_OK && response != ptp::kSessionAlreadyOpen) result = ptp::resultOf(response);
    mSession = result == GP_OK;
    std::vector<std::uint8_t> info;
    if (result == GP_OK) result = transact(ptp::kGetDeviceInfo, {}, response, &info);
    if (result == GP_OK) result = ptp::resultOf(response);
    if (result == GP_OK) {
        const std::vector<std::uint16_t> operations = ptp::operationsSupported(info);
        auto offers = [&](std::uint16_t code) {
            return std::find(operations.begin(), operations.end(), code) != operations.end();
        };
        mReadyCheck = offers(ptp::kDeviceReady);
        if (!offers(ptp::kStartLiveView) || !offers(ptp::kGetLiveViewImage)) {
            message = "the camera offers no live view over PTP";
            return GP_ERROR_NOT_SUPPORTED;
        }
    }
    if (result == GP_OK) result = transact(ptp::kStartLiveView, {}, response);
    if (result == GP_OK && response != ptp::kDeviceBusy) result = ptp::resultOf(response);
    mLiveView = result == GP_OK;
    if (result == GP_OK) result = waitUntilReady();
    message = result == GP_OK ? "live view on" : gp_result_as_string(result);
    return result;
}

int PtpPortCamera::preview(std::vector<std::uint8_t>& jpeg, std::string& message) {
    std::uint16_t response = 0;
    std::vector<std::uint8_t> data;
    int result = transact(ptp::kGetLiveViewImage, {}, response, &data);
    if (result == GP_OK) result = ptp::resultOf(response);
    std::optional<std::vector<std::uint8_t>> picture;
    if (result == GP_OK && !(picture = ptp::jpegIn(data))) result = GP_ERROR_CORRUPTED_DATA;
    if (result == GP_OK)
        jpeg = std::move(*picture);
    else
        message = gp_result_as_string(result);
    return result;
}

}  // namespace hv::dslr
