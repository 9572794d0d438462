/*
 * Turns colour tables from text, lookup pictures and ICC profiles into one in-memory `Lut`, and
 * runs pictures through it. Each reader returns either a finished table or a message saying why
 * the input was refused, so a table is handed out only once its entry count is settled. All cube
 * readers store entries with red fastest, then green, then blue, which is the order `Lut::apply`
 * indexes by. In the other direction, `neutralImage` draws an identity picture of tiles and
 * `applyToImage` sends a picture's pixels through a table.
 */
#include "tools/tonepress/LutFiles.h"

#include <QImage>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <lcms2.h>
#include <memory>

namespace hv::tonepress {

namespace {

// Carriage returns are stripped along with blanks, so text with CRLF line ends parses the same as
// text with LF. The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Runs of blanks count as one separator and never yield an empty word. A trimmed, non-empty line
// therefore gives at least one word, which is what lets `parseCube` read `w[0]` unchecked.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole word must be consumed, so "0.5x" fails, and "inf" or "nan" is refused even though
// from_chars accepts it. `out` may already be written when this returns false.
bool toFloat(std::string_view w, float& out) {
    // from_chars for floats is in libstdc++ 11+.
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, out);
    return ec == std::errc() && p == end && std::isfinite(out);
}

bool toInt(std::string_view w, long& out) {
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, out);
    return ec == std::errc() && p == end;
}

// Calls `f` with each trimmed line until it returns false. Blank lines are passed on too, so the
// callers' line counters stay in step with the file.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!f(trim(text.substr(start, end - start)))) return;
        // When no newline is left, `end` is the text's size, so this steps past it and ends the
        // loop. A text that ends in a newline gives one last empty line.
        start = end + 1;
    }
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// Interpolates linearly between neighbouring entries: along one curve per channel, or across the
// eight corners of a cube cell. Input is clamped to 0..1, but the output is as wide as the entries
// are. It needs `size` of at least 2 and a full table, since nothing here checks an index.
std::array<float, 3> Lut::apply(const std::array<float, 3>& rgb) const {
    const float last = float(size - 1);
    if (oneDimensional) {
        std::array<float, 3> out{};
        for (int c = 0; c < 3; ++c) {
            const float x = std::clamp(rgb[c], 0.0f, 1.0f) * last;
            // Capping at `size - 2` keeps the upper neighbour inside the table. With size 33 an
            // input of 1.0 gives x = 32, i = 31 and a fraction of 1, which lands exactly on entry
            // 32.
            const int i = std::min(int(x), size - 2);
            out[c] = lerp(entries[size_t(i)][size_t(c)], entries[size_t(i + 1)][size_t(c)], x - float(i));
        }
        return out;
    }
    float pos[3];
    int lo[3];
    for (int c = 0; c < 3; ++c) {
        pos[c] = std::clamp(rgb[c], 0.0f, 1.0f) * last;
        lo[c] = std::min(int(pos[c]), size - 2);
        // From here `pos` holds only the fraction within the cell, 0 to 1, and `lo` the cell's
        // lower corner.
        pos[c] -= float(lo[c]);
    }
    auto at = [&](int r, int g, int b) -> const std::array<float, 3>& {
        return entries[(size_t(b) * size + size_t(g)) * size + size_t(r)];
    };
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // Four blends along red come first, named by their green and blue corner (c10 is upper
        // green, lower blue); green and then blue join them below.
        const float c00 = lerp(at(lo[0], lo[1], lo[2])[c], at(lo[0] + 1, lo[1], lo[2])[c], pos[0]);
        const float c10 = lerp(at(lo[0], lo[1] + 1, lo[2])[c], at(lo[0] + 1, lo[1] + 1, lo[2])[c], pos[0]);
        const float c01 = lerp(at(lo[0], lo[1], lo[2] + 1)[c], at(lo[0] + 1, lo[1], lo[2] + 1)[c], pos[0]);
        const float c11 = lerp(at(lo[0], lo[1] + 1, lo[2] + 1)[c], at(lo[0] + 1, lo[1] + 1, lo[2] + 1)[c], pos[0]);
        out[c] = lerp(lerp(c00, c10, pos[1]), lerp(c01, c11, pos[1]), pos[2]);
    }
    return out;
}

// Walks the lines once, gathering size, domain and entries, and judges the table as a whole only
// afterwards. The callback returns false to stop at the first error, whose message is then the
// result.
LutOrError parseCube(std::string_view text) {
    Lut lut;
    long size = 0;
    std::array<float, 3> domainMin{0, 0, 0}, domainMax{1, 1, 1};
    std::string error;
    size_t expected = 0;
    int lineNumber = 0;
    forEachLine(text, [&](std::string_view line) {
        ++lineNumber;
        if (line.empty() || line.front() == '#') return true;
        const auto w = words(line);
        const std::string_view key = w[0];
        if (key == "TITLE") return true;
        if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
            const bool oneD = key == "LUT_1D_SIZE";
            const long limit = oneD ? kMaxCurveSize : kMaxCubeSize;
            // The order of these tests matters: `size != 0` catches a second size line before
            // `toInt` overwrites the first. The limit is checked before the size is cubed below.
            if (size != 0 || w.size() != 2 || !toInt(w[1], size) || size < 2 || size > limit) {
                error = "line " + std::to_string(lineNumber) + ": bad or repeated table size";
                return false;
            }
            lut.oneDimensional = oneD;
            expected = oneD ? size_t(size) : size_t(size) * size_t(size) * size_t(size);
            lut.entries.reserve(std::min(expected, text.size() / 6));  // never more than the file can hold
            return true;
        }
        if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            auto& domain = key == "DOMAIN_MIN" ? domainMin : domainMax;
            if (w.size() != 4 || !toFloat(w[1], domain[0]) || !toFloat(w[2], domain[1]) || !toFloat(w[3], domain[2])) {
                error = "line " + std::to_string(lineNumber) + ": bad domain";
                return false;
            }
            return true;
        }
        // Anything that is not a known keyword must be three finite numbers, so an unknown keyword
        // ends the parse with an error.
        std::array<float, 3> entry{};
        if (w.size() != 3 || !toFloat(w[0], entry[0]) || !toFloat(w[1], entry[1]) || !toFloat(w[2], entry[2])) {
            error = "line " + std::to_string(lineNumber) + ": not a table entry";
            return false;
        }
        if (size == 0) {
            error = "line " + std::to_string(lineNumber) + ": entry before the table size";
            return false;
        }
        // Stops at the first surplus entry, so an overlong file cannot grow the table past its
        // declared size.
        if (lut.entries.size() >= expected) {
            error = "more entries than the table size allows";
            return false;
        }
        lut.entries.push_back(entry);
        return true;
    });
    if (!error.empty()) return error;
    if (size == 0) return std::string("no table size");
    // A short table is refused because `apply` would read past its end.
    if (lut.entries.size() != expected)
        return "the table has " + std::to_string(lut.entries.size()) + " of " + std::to_string(expected) + " entries";
    // Each channel's span is a divisor below, so it has to be greater than zero.
    for (int c = 0; c < 3; ++c)
        if (!(domainMax[size_t(c)] > domainMin[size_t(c)])) return std::string("empty domain");
    lut.size = int(size);
    // Inputs are given in the domain; the studio's pictures run 0..1.
    if (domainMin != std::array<float, 3>{0, 0, 0} || domainMax != std::array<float, 3>{1, 1, 1}) {
        // The table is resampled so that `apply` needs no notion of a domain. This waits until all
        // lines are read, so the domain lines may stand anywhere in the file.
        Lut scaled = lut;
        scaled.entries.clear();
        const float last = float(size - 1);
        // Finds the new entry for a grid node by mapping its 0..1 position into the domain and
        // asking the original table. With size 3 and a domain of 0..2, node 1 is 0.5, which maps
        // to 0.25 and falls halfway between old entries 0 and 1. Positions outside the domain take
        // the edge value through the clamp in `apply`.
        auto sampleAt = [&](int r, int g, int b) {
            std::array<float, 3> in{float(r) / last, float(g) / last, float(b) / last};
            for (int c = 0; c < 3; ++c)
                in[size_t(c)] = (in[size_t(c)] - domainMin[size_t(c)]) / (domainMax[size_t(c)] - domainMin[size_t(c)]);
            return lut.apply(in);
        };
        if (lut.oneDimensional) {
            for (int i = 0; i < size; ++i) {
                // In a curve table each output channel depends only on its own input, so one call
                // with equal indices samples all three curves, each with its own domain.
                const auto v = sampleAt(i, i, i);
                scaled.entries.push_back(v);
            }
        } else {
            for (int b = 0; b < size; ++b)
                for (int g = 0; g < size; ++g)
                    for (int r = 0; r < size; ++r) scaled.entries.push_back(sampleAt(r, g, b));
        }
        return scaled;
    }
    return lut;
}

// Reads whole-number entries whose cube size comes from the length of the first line of numbers.
// The entries are kept raw at first, because their scale is known only once the largest has been
// seen.
LutOrError parse3dl(std::string_view text) {
    std::vector<long> shaper;
    std::vector<std::array<long, 3>> raw;
    std::string error;
    int lineNumber = 0;
    forEachLine(text, [&](std::string_view line) {
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == '<') return true;
        const auto w = words(line);
        if (shaper.empty()) {  // the first line of numbers is the shaper: one per table step
            for (std::string_view word : w) {
                long v = 0;
                if (!toInt(word, v) || v < 0) {
                    error = "line " + std::to_string(lineNumber) + ": bad shaper";
                    return false;
                }
                shaper.push_back(v);
            }
            // Bounding the length here also bounds n * n * n, the number of entries accepted
            // below.
            if (shaper.size() < 2 || shaper.size() > size_t(kMaxCubeSize)) {
                error = "the shaper line has an unusable length";
                return false;
            }
            return true;
        }
        std::array<long, 3> entry{};
        if (w.size() != 3 || !toInt(w[0], entry[0]) || !toInt(w[1], entry[1]) || !toInt(w[2], entry[2])) {
            error = "line " + std::to_string(lineNumber) + ": not a table entry";
            return false;
        }
        if (shaper.empty()) {
            error = "entry before the shaper line";
            return false;
        }
        const size_t n = shaper.size();
        if (raw.size() >= n * n * n) {
            error = "more entries than the shaper allows";
            return false;
        }
        raw.push_back(entry);
        return true;
    });
    if (!error.empty()) return error;
    if (shaper.empty()) return std::string("no shaper line");
    const size_t n = shaper.size();
    if (raw.size() != n * n * n)
        return "the table has " + std::to_string(raw.size()) + " of " + std::to_string(n * n * n) + " entries";
    long top = 0;
    for (const auto& e : raw)
        for (long v : e) {
            if (v < 0) return std::string("negative entry");
            top = std::max(top, v);
        }
    // Picks the smallest listed full-scale value that holds the largest entry: a top of 1000 gives
    // 1023, so 1000 becomes about 0.978. An all-zero table gets 255, so the division below never
    // meets zero.
    long scale = 0;
    for (long depth : {255L, 1023L, 4095L, 16383L, 65535L})
        if (top <= depth) {
            scale = depth;
            break;
        }
    if (scale == 0) return std::string("entries beyond 16 bits");
    // Entries run with blue fastest, then green, then red.
    Lut lut;
    lut.size = int(n);
    lut.entries.resize(n * n * n);
    // `i` walks the file's order while the index expression places each entry in the table's
    // order. With n = 17 the second entry in the file is r 0, g 0, b 1 and goes to index 289.
    size_t i = 0;
    for (size_t r = 0; r < n; ++r)
        for (size_t g = 0; g < n; ++g)
            for (size_t b = 0; b < n; ++b, ++i)
                lut.entries[(b * n + g) * n + r] = {float(raw[i][0]) / float(scale), float(raw[i][1]) / float(scale),
                                                    float(raw[i][2]) / float(scale)};
    return lut;
}

namespace {

// Tiles per row and the cube size of a lookup picture; 0 for another layout.
int tileLayout(int width, int height, int& n) {
    // A strip has its tiles side by side: 1024x32 is 32 tiles of 32x32, giving n = 32 and 32 tiles
    // per row.
    if (height > 1 && width == height * height) {
        n = height;
        return height;
    }
    if (width == height)
        for (int root = 2; root <= 16; ++root)
            if (root * root * root == width) {
                // A square picture needs a side that is a cube number: 512 is 8 * 8 * 8, so it
                // holds 8 rows of 8 tiles, each 64 wide, and n = 64.
                n = root * root;
                return root;
            }
    return 0;
}

}  // namespace

LutOrError lutFromLookupImage(const QImage& image) {
    if (image.isNull()) return std::string("not a picture");
    int n = 0;
    const int perRow = tileLayout(image.width(), image.height(), n);
    if (perRow == 0 || n < 2 || n > kMaxCubeSize)
        return "a " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
               " picture is no lookup layout";
    // After this the pixels can be read as plain 8-bit RGB whatever the picture's own format, and
    // any finer depth is reduced to 8 bits per channel.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Lut lut;
    lut.size = n;
    lut.entries.resize(size_t(n) * n * n);
    for (int b = 0; b < n; ++b) {
        // Blue picks the tile, counted left to right and then down. In a 512x512 picture blue 10
        // is column 2, row 1, so its tile starts at (128, 64). Red runs across the tile and green
        // down it.
        const int tileX = (b % perRow) * n, tileY = (b / perRow) * n;
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const QRgb p = rgb.pixel(tileX + r, tileY + g);
                lut.entries[(size_t(b) * n + g) * n + r] = {qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f};
            }
    }
    return lut;
}

// Samples the profile's colour transform on a regular grid, so the result is used like any other
// cube.
LutOrError lutFromIccProfile(const std::vector<char>& data) {
    // An ICC header alone takes 128 bytes. The upper bound of 64 MiB also keeps the size within
    // the 32-bit count lcms takes.
    if (data.size() < 128 || data.size() > (64u << 20)) return std::string("not an ICC profile");
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    // Silences lcms's messages for this context; failures show up as null handles instead.
    cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
    // The context is deleted on every return, and on the normal path only after the transform and
    // both profiles are closed, which belong to it.
    auto closeContext = std::unique_ptr<_cmsContext_struct, void (*)(cmsContext)>(context, cmsDeleteContext);
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, data.data(), cmsUInt32Number(data.size()));
    if (!profile) return std::string("not an ICC profile");
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    std::vector<cmsHPROFILE> chain;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    // A device link already maps device colours to device colours, so it stands alone. An abstract
    // profile works between connection spaces and needs sRGB on both sides. Other kinds lead from
    // their own colours to sRGB.
    if (kind == cmsSigLinkClass) {
        chain = {profile};
    } else if (kind == cmsSigAbstractClass) {
        chain = {srgb, profile, srgb};
    } else {
        chain = {profile, srgb};
    }
    cmsHTRANSFORM transform = nullptr;
    // The buffers below are RGB floats, so a chain that starts in another space, such as CMYK,
    // gets no transform and the message set below is returned.
    if (cmsGetColorSpace(chain.front()) == cmsSigRgbData)
        transform = cmsCreateMultiprofileTransformTHR(context, chain.data(), cmsUInt32Number(chain.size()),
                                                      TYPE_RGB_FLT, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    LutOrError result = std::string("the profile does not turn RGB into RGB");
    if (transform) {
        constexpr int n = 33;
        Lut lut;
        lut.size = n;
        lut.entries.resize(size_t(n) * n * n);
        std::vector<float> in(size_t(n) * n * n * 3);
        size_t i = 0;
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    in[i++] = float(r) / (n - 1);
                    in[i++] = float(g) / (n - 1);
                    in[i++] = float(b) / (n - 1);
                }
        std::vector<float> out(in.size());
        // The count is in pixels, not floats: 33 * 33 * 33 = 35937 pixels for 107811 floats.
        cmsDoTransform(transform, in.data(), out.data(), cmsUInt32Number(size_t(n) * n * n));
        for (size_t k = 0; k < lut.entries.size(); ++k)
            for (size_t c = 0; c < 3; ++c) {
                const float v = out[k * 3 + c];
                // Float transforms can overshoot 0..1 or give non-finite values; these are brought
                // into range so that interpolation stays finite.
                lut.entries[k][c] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
            }
        cmsDeleteTransform(transform);
        result = std::move(lut);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    return result;
}

// Draws the identity table as square tiles, in the tile order `lutFromLookupImage` reads. `n` must
// be at least 2, as the grey steps divide by n - 1.
QImage neutralImage(int n) {
    int root = 1;
    while (root * root < n) ++root;
    // `root` is the smallest number whose square reaches n. For n = 64 that is 8 and a side of
    // 512; for n = 33 it is 6 and a side of 198, where 3 of the 36 tiles stay black.
    const int side = n * root;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int b = 0; b < n; ++b) {
        const int tileX = (b % root) * n, tileY = (b / root) * n;
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                image.setPixel(tileX + r, tileY + g,
                               qRgb(int(std::lround(r * 255.0 / (n - 1))), int(std::lround(g * 255.0 / (n - 1))),
                                    int(std::lround(b * 255.0 / (n - 1)))));
    }
    return image;
}

// Works on a converted copy, so `neutral` is left as it was, and alpha passes through unchanged.
QImage applyToImage(const Lut& lut, const QImage& neutral) {
    QImage out = neutral.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            const auto v = lut.apply({qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f});
            // Entries from a .cube file may lie outside 0..1, so the value is clamped before
            // rounding; otherwise it could spill out of its 8 bits.
            auto channel = [](float f) { return int(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
            row[x] = qRgba(channel(v[0]), channel(v[1]), channel(v[2]), qAlpha(p));
        }
    }
    return out;
}

// The comparison is exact: the extension must come in lower case and without its dot, or the
// result is empty.
std::optional<Format> formatForExtension(const std::string& e) {
    if (e == "cube") return Format::Cube;
    if (e == "3dl") return Format::ThreeDL;
    if (e == "icc" || e == "icm" || e == "pf" || e == "prof") return Format::Icc;
    if (e == "png" || e == "tif" || e == "tiff") return Format::LookupImage;
    return std::nullopt;
}

}  // namespace hv::tonepress
