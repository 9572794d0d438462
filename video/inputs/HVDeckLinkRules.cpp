#include "video/inputs/HVDeckLinkRules.h"

#include "video/inputs/NaturalOrder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace hv {

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

Value sortedDeckLinkFormats(Value formats) {
    if (!formats.is_array()) return Value::array();
    std::stable_sort(formats.begin(), formats.end(), [](const Value& a, const Value& b) {
        const int64_t ha = a.value("height", int64_t(0)), hb = b.value("height", int64_t(0));
        if (ha != hb) return ha < hb;
        return namesInOrder(a.value("name", std::string()), b.value("name", std::string()));
    });
    return formats;
}

bool acceptDeckLinkFrame(int64_t& last, int64_t time) {
    if (last != kNoDeckLinkFrame && time < last) last = kNoDeckLinkFrame;
    if (last != kNoDeckLinkFrame && time - last < kDeckLinkFrameInterval) return false;
    last = time;
    return true;
}

void unpackV210To2vuy(const uint8_t* v210, size_t rowBytes, int width, int height, uint8_t* out, size_t outRowBytes) {
    const int components = width * 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = v210 + size_t(y) * rowBytes;
        uint8_t* row = out + size_t(y) * outRowBytes;
        // Each 16-byte block: six pixels, twelve components in the order Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y,
        // three ten-bit components a little-endian word. Whole blocks first, without a check per component.
        int written = 0;
        for (; written + 12 <= components; written += 12, in += 16)
            for (int w = 0; w < 4; ++w) {
                const uint32_t v = word(in + w * 4);
                row[written + w * 3] = uint8_t(v >> 2);
                row[written + w * 3 + 1] = uint8_t(v >> 12);
                row[written + w * 3 + 2] = uint8_t(v >> 22);
            }
        // The last block's components that belong to the picture.
        for (int w = 0; w < 4 && written < components; ++w) {
            const uint32_t v = word(in + w * 4);
            for (int c = 0; c < 3 && written < components; ++c) row[written++] = uint8_t(v >> (10 * c + 2));
        }
    }
}

}  // namespace hv
