// Received frames wrapped in place: the planes of every format, and the
// frames with forged sizes that are refused before anything reads them.
#include "helpers/ndi/NDIFrameLayout.h"

#include <gtest/gtest.h>

#include <vector>

#include "helpers/ndi/NDIXPCHelperInput.h"
#include "platform/media/PixelBuffer.h"

namespace hv::ndi {
namespace {

// Starts from a zeroed struct, so the fields not set here are zero or null.
NDIlib_video_frame_v2_t frameOf(std::uint32_t fourCC, int w, int h, int stride, std::uint8_t* data) {
    NDIlib_video_frame_v2_t frame{};
    frame.xres = w;
    frame.yres = h;
    frame.FourCC = fourCC;
    frame.line_stride_in_bytes = stride;
    frame.p_data = data;
    return frame;
}

// Converts a wrapped frame to BGRA and reads one pixel (B, G, R).
std::vector<int> pixelAt(const codec::PlanarImage& image, int x, int y) {
    media::PixelBufferRef out = media::PixelBuffer::create(image.width, image.height, media::fourCC("BGRA"));
    codec::PixelTransfer transfer;
    out->lockBaseAddress(false);
    EXPECT_TRUE(transfer.transfer(image, codec::PixelTransfer::imageOf(*out)));
    const std::uint8_t* p = out->baseAddress() + y * out->bytesPerRow() + x * 4;
    std::vector<int> bgr = {p[0], p[1], p[2]};
    out->unlockBaseAddress(false);
    return bgr;
}

TEST(NDIFrameLayout, EachFormatIsWrappedWithItsPlanes) {
    const int w = 16, h = 8, stride = 32;  // rows wider than the picture
    // 1024 bytes: the three 4:2:0 planes need 32 * 8 * 3 / 2 = 384, the packed frames further down
    // 64 * 8 = 512.
    std::vector<std::uint8_t> memory(std::size_t(stride) * h * 4, 0);
    // Three planes with distinct values: Y 81, then the second and third planes.
    std::fill(memory.begin(), memory.begin() + stride * h, 81);
    // Luma takes 32 * 8 = 256 bytes and each chroma plane a quarter of that: the second is bytes
    // 256 to 319, the third 320 to 383.
    std::fill(memory.begin() + stride * h, memory.begin() + stride * h * 5 / 4, 90);
    std::fill(memory.begin() + stride * h * 5 / 4, memory.begin() + stride * h * 3 / 2, 240);
    const auto i420 = wrapVideoFrame(frameOf(kFourCC_I420, w, h, stride, memory.data()));
    const auto yv12 = wrapVideoFrame(frameOf(kFourCC_YV12, w, h, stride, memory.data()));
    ASSERT_TRUE(i420 && yv12);
    EXPECT_EQ(i420->pixelFormat, codec::kPixelFormat_420YpCbCr8Planar);
    EXPECT_EQ(i420->planes[1], memory.data() + stride * h);
    EXPECT_EQ(i420->planes[2], memory.data() + stride * h * 5 / 4);
    EXPECT_EQ(i420->bytesPerRow[1], stride / 2);
    // Cb 90 / Cr 240 is red for I420; read as YV12 the same bytes are Cr 90 / Cb 240: blue.
    const std::vector<int> red = pixelAt(*i420, 3, 3), blue = pixelAt(*yv12, 3, 3);
    // Index 2 is red and 0 is blue; the wide bounds test the order of the planes, not exact
    // conversion values.
    EXPECT_GT(red[2], 150);
    EXPECT_LT(red[0], 60);
    EXPECT_GT(blue[0], 150);
    EXPECT_LT(blue[2], 60);

    const auto nv12 = wrapVideoFrame(frameOf(kFourCC_NV12, w, h, stride, memory.data()));
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->pixelFormat, media::fourCC("420v"));
    // NV12 has one interleaved chroma plane after the luma, with rows as long as luma rows, hence
    // the full stride and not half.
    EXPECT_EQ(nv12->planes[1], memory.data() + stride * h);
    EXPECT_EQ(nv12->bytesPerRow[1], stride);

    struct Packed {
        std::uint32_t fourCC;
        std::uint32_t format;
    };
    for (const Packed& p : {Packed{kFourCC_BGRA, media::fourCC("BGRA")}, Packed{kFourCC_BGRX, media::fourCC("BGRA")},
                            Packed{kFourCC_RGBA, media::fourCC("RGBA")}, Packed{kFourCC_RGBX, media::fourCC("RGBA")},
                            Packed{kFourCC_UYVY, media::fourCC("2vuy")}}) {
        // A stride of 64 is exactly 16 * 4 for the four-byte formats and twice the 32 bytes a UYVY
        // row takes; both pass.
        const auto image = wrapVideoFrame(frameOf(p.fourCC, w, h, 64, memory.data()));
        ASSERT_TRUE(image) << p.format;
        EXPECT_EQ(image->pixelFormat, p.format);
        EXPECT_EQ(image->bytesPerRow[0], 64);
        EXPECT_EQ(image->planes[0], memory.data());
    }
    // The two fourCC functions pack the letters in opposite byte orders, which is what the
    // conversion swaps. It names this format although wrapVideoFrame refuses it.
    EXPECT_EQ(convertPixelFormat(fourCC("P216")), media::fourCC("P216"));
}

TEST(NDIFrameLayout, ForgedFramesAreRefused) {
    // wrapVideoFrame computes addresses but reads no pixel, so this need not be as large as the
    // forged sizes claim.
    std::vector<std::uint8_t> memory(4096);
    struct Case {
        const char* what;
        NDIlib_video_frame_v2_t frame;
    };
    // Strides 31 and 63 are one byte short of 16 * 2 and 16 * 4. The stride 16384 * 4 + 2 = 65538
    // is even and longer than a row, so only the upper limit on strides can refuse it.
    const Case cases[] = {
        {"stride shorter than a UYVY row", frameOf(kFourCC_UYVY, 16, 8, 31, memory.data())},
        {"stride shorter than a BGRA row", frameOf(kFourCC_BGRA, 16, 8, 63, memory.data())},
        {"stride shorter than a luma row", frameOf(kFourCC_I420, 16, 8, 15, memory.data())},
        {"odd 4:2:0 width", frameOf(kFourCC_I420, 15, 8, 16, memory.data())},
        {"odd 4:2:0 height", frameOf(kFourCC_NV12, 16, 7, 16, memory.data())},
        {"negative size", frameOf(kFourCC_UYVY, -16, 8, 32, memory.data())},
        {"huge size", frameOf(kFourCC_BGRA, 100000, 100000, 400000, memory.data())},
        {"UYVY stride past the widest row", frameOf(kFourCC_UYVY, 16, 8, 16384 * 4 + 2, memory.data())},
        {"I420 stride past the widest row", frameOf(kFourCC_I420, 16, 8, 16384 * 4 + 2, memory.data())},
        {"no data", frameOf(kFourCC_UYVY, 16, 8, 32, nullptr)},
        {"unknown FourCC", frameOf(fourCC("P216"), 16, 8, 64, memory.data())},
    };
    for (const Case& c : cases) EXPECT_FALSE(wrapVideoFrame(c.frame)) << c.what;
}

TEST(NDIFrameLayout, AudioCountsAreBoundedBeforeTheBufferGrows) {
    std::vector<float> samples(16);
    // Two channels of 8 floats fill the 16 samples; the channel stride 32 is 8 * 4, the least that
    // passes.
    NDIlib_audio_frame_v2_t frame{48000, 2, 8, 0, samples.data(), 32, nullptr, 0};
    EXPECT_TRUE(audioFrameAcceptable(frame));
    // The plus turns each lambda into a plain function pointer, giving the list one element type.
    // With 1 << 30 samples the count limit fails first, so the int product no_samples * 4 is not
    // evaluated and cannot overflow.
    for (auto forge : {+[](NDIlib_audio_frame_v2_t& f) { f.no_channels = 0; },
                       +[](NDIlib_audio_frame_v2_t& f) { f.no_channels = 100000; },
                       +[](NDIlib_audio_frame_v2_t& f) { f.no_samples = 1 << 30; },
                       +[](NDIlib_audio_frame_v2_t& f) { f.channel_stride_in_bytes = 4; },
                       +[](NDIlib_audio_frame_v2_t& f) { f.p_data = nullptr; }}) {
        // A fresh copy each time, so one field alone is wrong.
        NDIlib_audio_frame_v2_t forged = frame;
        forge(forged);
        EXPECT_FALSE(audioFrameAcceptable(forged));
    }
}

TEST(NDIFrameLayout, TitlesAndTheOneMetadataRename) {
    EXPECT_TRUE(NDIXPCHelperInput::mayBeTitle(kFourCC_BGRA, "STUDIO-PC (Titles)"));
    // BGRX is wrapped as 'BGRA' too, so the title check must go by the frame's own FourCC.
    EXPECT_FALSE(NDIXPCHelperInput::mayBeTitle(kFourCC_BGRX, "STUDIO-PC (Titles)"));
    EXPECT_FALSE(NDIXPCHelperInput::mayBeTitle(kFourCC_BGRA, "STUDIO-PC (OBS Link)"));
    EXPECT_FALSE(NDIXPCHelperInput::mayBeTitle(kFourCC_BGRA, "STUDIO-PC (Scan Converter 2)"));
    EXPECT_EQ(NDIXPCHelperInput::longNameOf("<ndi_product long_name=\"Big Camera\" short_name=\"BC\"/>"), "Big Camera");
    // With the attribute given twice the result is nothing, not the first value.
    EXPECT_EQ(NDIXPCHelperInput::longNameOf("<x long_name=\"A\" long_name=\"B\"/>"), std::nullopt);
    EXPECT_EQ(NDIXPCHelperInput::longNameOf("<x long_name=\"unterminated/>"), std::nullopt);
    EXPECT_EQ(NDIXPCHelperInput::longNameOf("<x long_name=\"\x01\x02\"/>"), std::nullopt);
}

}  // namespace
}  // namespace hv::ndi
