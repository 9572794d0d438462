#pragma once
// Pixel formats as four-character codes and the memory layout of their planes.
// Every row starts on a 64-byte boundary, and so does every plane.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hv::media {

constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}

// 32 bits per pixel, bytes in memory B, G, R, A.
constexpr uint32_t kPixelFormat_32BGRA = fourCC("BGRA");
// 32 bits per pixel, bytes in memory R, G, B, A.
constexpr uint32_t kPixelFormat_32RGBA = fourCC("RGBA");
// 32 bits per pixel, bytes in memory A, R, G, B (the classic code 32).
constexpr uint32_t kPixelFormat_32ARGB = 0x00000020;
// 4:2:0 bi-planar: a full-size Y' plane, then a half-size interleaved CbCr plane.
constexpr uint32_t kPixelFormat_420YpCbCr8BiPlanarVideoRange = fourCC("420v");
constexpr uint32_t kPixelFormat_420YpCbCr8BiPlanarFullRange = fourCC("420f");
// 4:2:2 packed, bytes Cb Y'0 Cr Y'1 (UYVY).
constexpr uint32_t kPixelFormat_422YpCbCr8 = fourCC("2vuy");
// 4:2:2 packed, bytes Y'0 Cb Y'1 Cr (YUYV).
constexpr uint32_t kPixelFormat_422YpCbCr8_yuvs = fourCC("yuvs");

constexpr size_t kRowAlignment = 64;
constexpr size_t kMaxPlanes = 2;
// Largest width or height any buffer may have.
constexpr int kMaxDimension = 16384;

struct PlaneLayout {
    int width = 0;            // in samples of this plane (a CbCr pair counts as one)
    int height = 0;           // rows
    int bytesPerElement = 0;  // bytes of one sample of this plane
    size_t bytesPerRow = 0;   // multiple of kRowAlignment
    size_t offset = 0;        // from the start of the pixel memory, multiple of kRowAlignment
};

struct FormatLayout {
    uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    bool planar = false;  // planes are separate (NV12); packed formats have one plane
    size_t planeCount = 0;
    std::array<PlaneLayout, kMaxPlanes> planes{};
    size_t dataSize = 0;  // bytes of pixel memory, all planes
};

// The layout of a width x height buffer of the format; false for an unknown
// format or a size outside 1...kMaxDimension.
bool layoutForFormat(uint32_t pixelFormat, int width, int height, FormatLayout& out);
bool isKnownPixelFormat(uint32_t pixelFormat);
// "BGRA", "420v" …; unprintable codes as "0x00000020".
std::string fourCCString(uint32_t code);

}  // namespace hv::media
