// What a camera sends the DSLR service in live view: the header of a
// response that announces a data-in phase, the device information data set,
// and a live-view picture's data.
//
// Input: a kind byte (0 device information, 1 live-view data, 2 a response
// header, its first byte how much of it came with the first read), then the
// bytes.
//
// Promises checked: an announced data phase is never larger than a camera's
// container may be; the operations read are no more than the data holds; a
// live-view JPEG is a part of the data that starts with a JPEG's marker.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "helpers/dslr/PtpLiveView.h"
#include "platform/imagecapture/PtpLimits.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;
namespace ptp = hv::dslr::ptp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t kind = input.byte();
    if (kind % 3 == 2) {
        const int read = 12 + input.byte() * 2;
        const uint32_t total = input.u32();
        const auto remaining = ptp::dataInRemaining(total, read);
        if (remaining && (*remaining + uint32_t(read) != total || total > hv::imagecapture::kMaxPtpContainerBytes))
            brokenPromise("%u bytes to read of a container of %u", *remaining, total);
        if (!remaining && total > uint32_t(read) && total <= hv::imagecapture::kMaxPtpContainerBytes)
            brokenPromise("a container of %u bytes was refused", total);
        return 0;
    }
    const std::vector<uint8_t> bytes(input.rest().begin(), input.rest().end());
    if (kind % 3 == 0) {
        const std::vector<uint16_t> operations = ptp::operationsSupported(bytes);
        if (operations.size() * 2 > bytes.size())
            brokenPromise("%zu operations in %zu bytes", operations.size(), bytes.size());
        return 0;
    }
    if (const auto jpeg = ptp::jpegIn(bytes)) {
        if (jpeg->size() < 3 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8 || (*jpeg)[2] != 0xFF)
            brokenPromise("a picture without the JPEG marker");
        if (!std::equal(jpeg->rbegin(), jpeg->rend(), bytes.rbegin()))
            brokenPromise("the picture is not the data's end");
    }
    return 0;
}
