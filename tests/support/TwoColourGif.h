#pragma once
// A GIF of two square frames, each filled with one colour, written by giflib
// as the overlay tests and benchmarks need it: frame delay in hundredths of a
// second and, when given, a NETSCAPE2.0 loop count (0: for ever).
#include <gif_lib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct TwoColourGif {
    int side = 8;
    int delayHundredths = 10;
    std::optional<int> loops;
    std::array<GifColorType, 2> colours{{{255, 0, 0}, {0, 0, 255}}};
};

inline std::string writeTwoColourGIF(const std::filesystem::path& path, const TwoColourGif& spec) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return {};
    std::array<GifColorType, 2> colours = spec.colours;
    ColorMapObject* map = GifMakeMapObject(2, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, spec.side, spec.side, 1, 0, map);
    if (spec.loops) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const unsigned char data[3] = {1, static_cast<unsigned char>(*spec.loops & 0xff),
                                       static_cast<unsigned char>((*spec.loops >> 8) & 0xff)};
        EGifPutExtensionBlock(gif, 3, data);
        EGifPutExtensionTrailer(gif);
    }
    for (int colour = 0; colour < 2; ++colour) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, spec.delayHundredths, NO_TRANSPARENT_COLOR};
        GifByteType bytes[4];
        EGifGCBToExtension(&gcb, bytes);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes);
        EGifPutImageDesc(gif, 0, 0, spec.side, spec.side, false, nullptr);
        std::vector<GifPixelType> line(spec.side, GifPixelType(colour));
        for (int y = 0; y < spec.side; ++y) EGifPutLine(gif, line.data(), spec.side);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return path.string();
}

}  // namespace hv::test
