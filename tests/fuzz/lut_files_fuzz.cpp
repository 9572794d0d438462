// The colour lookup files tonepress converts for the effects window: .cube and
// .3dl tables, ICC profiles and lookup pictures, read as tonepress reads them.
//
// Input: a byte choosing the kind (0 .cube, 1 .3dl, 2 ICC, 3 lookup picture),
// then the file.
//
// Promises checked: the answer is a table or a text that says what is wrong;
// a table has the entries its size asks for, all finite; and the table gives
// a colour within reach for any colour put through it.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <lcms2.h>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tests/fuzz/FuzzStudio.h"
#include "tools/tonepress/LutFiles.h"

namespace {

using hv::fuzz::brokenPromise;
namespace tonepress = hv::tonepress;

tonepress::LutOrError read(uint8_t kind, const std::vector<char>& file) {
    const std::string_view text(file.data(), file.size());
    switch (kind & 3) {
    case 0:
        return tonepress::parseCube(text);
    case 1:
        return tonepress::parse3dl(text);
    case 2:
        return tonepress::lutFromIccProfile(file);
    default:
        return tonepress::lutFromLookupImage(
            QImage::fromData(reinterpret_cast<const uchar*>(file.data()), int(file.size())));
    }
}

bool finite(const std::array<float, 3>& colour) {
    return std::isfinite(colour[0]) && std::isfinite(colour[1]) && std::isfinite(colour[2]);
}

void checkTable(const tonepress::Lut& lut) {
    const int limit = lut.oneDimensional ? tonepress::kMaxCurveSize : tonepress::kMaxCubeSize;
    if (lut.size < 2 || lut.size > limit) brokenPromise("a table of size %d", lut.size);
    const std::size_t n = std::size_t(lut.size);
    const std::size_t expected = lut.oneDimensional ? n : n * n * n;
    if (lut.entries.size() != expected) brokenPromise("%zu entries in a table of size %d", lut.entries.size(), lut.size);
    float lowest = 0, highest = 1;
    for (const auto& entry : lut.entries) {
        if (!finite(entry)) brokenPromise("a table entry is not a number");
        for (float v : entry) lowest = std::min(lowest, v), highest = std::max(highest, v);
    }
    // Inside the cube every colour mixes entries: it stays within their range.
    static constexpr float kProbes[] = {-1.0f, 0.0f, 0.37f, 0.5f, 0.999f, 1.0f, 2.0f, NAN};
    for (float r : kProbes)
        for (float g : {0.0f, 0.61f, 1.0f})
            for (float b : {0.0f, 0.25f, 1.0f}) {
                const std::array<float, 3> out = lut.apply({std::isnan(r) ? 0.5f : r, g, b});
                for (float v : out)
                    if (!std::isfinite(v) || v < lowest - 1e-3f * (highest - lowest) - 1e-6f ||
                        v > highest + 1e-3f * (highest - lowest) + 1e-6f)
                        brokenPromise("the table gave %g for (%g, %g, %g)", double(v), double(r), double(g), double(b));
            }
}

// A profile as lcms writes it (the profile is closed).
std::string iccBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    cmsCloseProfile(profile);
    return bytes;
}

// A device link from sRGB to a darker sRGB (a gamma curve on each channel).
std::string deviceLinkBytes() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE linear = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
    cmsFreeToneCurve(gamma);
    return iccBytes(linear);
}

hv::fuzz::Seeds seeds() {
    std::string cube = std::string(1, '\0') + "TITLE \"warm\"\n# a comment\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (int i = 0; i < 8; ++i)
        cube += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) + "\n";
    std::string curves = std::string(1, '\0') + "LUT_1D_SIZE 3\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n0 0 0\n0.5 0.4 0.3\n1 1 1\n";
    std::string threeDl = std::string(1, '\1') + "# from a grading tool\n0 512 1023\n";
    for (int r = 0; r < 3; ++r)
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 3; ++b)
                threeDl += std::to_string(r * 2047) + " " + std::to_string(g * 2047) + " " + std::to_string(b * 2047) + "\n";
    QByteArray png;
    {
        QImage small(16, 4, QImage::Format_RGB32);  // a strip of four 4 × 4 tiles
        for (int b = 0; b < 4; ++b)
            for (int g = 0; g < 4; ++g)
                for (int r = 0; r < 4; ++r) small.setPixel(b * 4 + r, g, qRgb(r * 85, g * 85, b * 85));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    return {{"seed-cube", cube},
            {"seed-icc-srgb", std::string(1, '\2') + iccBytes(cmsCreate_sRGBProfile())},
            {"seed-icc-device-link", std::string(1, '\2') + deviceLinkBytes()},
            {"seed-cube-curves-in-a-domain", curves},
            {"seed-3dl-12-bit", threeDl},
            {"seed-lookup-strip-png", std::string(1, '\3') + png.toStdString()}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("lut_files_fuzz");
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t kind = input.byte();
    const std::vector<char> file(input.rest().begin(), input.rest().end());
    const tonepress::LutOrError answer = read(kind, file);
    if (const auto* error = std::get_if<std::string>(&answer)) {
        if (error->empty()) brokenPromise("a file was refused without saying why");
        return 0;
    }
    checkTable(std::get<tonepress::Lut>(answer));
    return 0;
}
