#pragma once
// Pictures that carry their own number, and reading the numbers back from a
// movie or a server's recording: the number's twelve bits are a row of
// black (0) and white (1) squares along the top of a grey picture, each
// 1/16 of the width and 1/9 of the height, so that they survive scaling and
// compression.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "tests/support/MediaProbe.h"

namespace hv::test {

inline constexpr int kFrameCounterBits = 12;

inline media::PixelBufferRef frameCounterPicture(int width, int height, int number) {
    auto buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
    if (!buffer) return nullptr;
    buffer->lockBaseAddress();
    const int square = width / 16;
    const int rows = height / 9;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        std::memset(row, 128, size_t(width) * 4);
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 255;
        if (y >= rows) continue;
        for (int bit = 0; bit < kFrameCounterBits; ++bit) {
            const std::uint8_t level = (number >> (kFrameCounterBits - 1 - bit)) & 1 ? 235 : 16;
            for (int x = bit * square; x < (bit + 1) * square; ++x)
                row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = level;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

// The number of every decoded frame of the file's video, in presentation
// order; empty when ffmpeg could not decode it.
inline std::vector<int> frameCountersIn(const std::filesystem::path& file) {
    // The top ninth of each frame scaled to 16 × 4 grey pixels: one pixel
    // column per square, read in its middle row.
    const ProcessResult decoded =
        runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vsync", "passthrough", "-vf",
                 "crop=iw:ih/9:0:0,scale=16:4:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                120);
    std::vector<int> numbers;
    if (decoded.exitStatus != 0) return numbers;
    const std::string& bytes = decoded.standardOutput;
    constexpr size_t kFrameBytes = 16 * 4;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes) {
        int number = 0;
        for (int bit = 0; bit < kFrameCounterBits; ++bit)
            number = number << 1 | (std::uint8_t(bytes[at + 16 * 2 + size_t(bit)]) > 128 ? 1 : 0);
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace hv::test
