#pragma once
// The colour lookup tables tonepress reads and the lookup pictures it
// writes. A table is a cube of n × n × n RGB entries (red fastest, then
// green, then blue) with values 0..1, or a curve per channel; a lookup
// picture is one the studio's lookup filter reads (a strip of n tiles of
// n × n, or a square of tiles), red growing to the right and green
// downwards within a tile, blue choosing the tile.
//
// Every reader checks the sizes and counts it is given and answers an error
// text rather than reading past what the file holds.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QImage;

namespace hv::tonepress {

struct Lut {
    int size = 0;                               // entries per axis (cube) or per curve (1-D)
    bool oneDimensional = false;                // three curves instead of a cube
    std::vector<std::array<float, 3>> entries;  // size³ (cube) or size (curves)
    // The colour of the table at an input colour (0..1), interpolated.
    std::array<float, 3> apply(const std::array<float, 3>& rgb) const;
};

// A table or what is wrong with the file.
using LutOrError = std::variant<Lut, std::string>;

inline constexpr int kMaxCubeSize = 256;
inline constexpr int kMaxCurveSize = 65536;

LutOrError parseCube(std::string_view text);
LutOrError parse3dl(std::string_view text);
// A lookup picture of the studio's layouts (a PNG or TIFF already converted).
LutOrError lutFromLookupImage(const QImage& image);
// An ICC profile: a device link as it is, an abstract profile between sRGB
// and sRGB, any other profile from its colour space into sRGB; sampled at 33
// points per axis.
LutOrError lutFromIccProfile(const std::vector<char>& data);

// The identity lookup picture of n³ colours as a square of tiles (n a square number).
QImage neutralImage(int n);
// Every pixel of `neutral` run through the table (alpha kept).
QImage applyToImage(const Lut& lut, const QImage& neutral);

// How a file of that extension (lower case, no dot) is read, or none when it
// is not one tonepress converts.
enum class Format { Cube, ThreeDL, Icc, LookupImage };
std::optional<Format> formatForExtension(const std::string& extension);

}  // namespace hv::tonepress
