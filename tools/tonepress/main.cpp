// tonepress: turns a colour lookup table file into the studio's lookup
// picture.
//
//   tonepress <table file> <neutral lookup picture> <output PNG>
//   tonepress --neutral <output PNG>      writes the neutral picture (64³ colours)
//
// Reads .cube and .3dl tables, ICC profiles (.icc .icm .pf .prof) and lookup
// pictures (.png .tif .tiff). Exit status: 0 written, 1 the file cannot be
// read as its kind, 2 wrong arguments, 3 an extension it does not convert.
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "tools/tonepress/LutFiles.h"

namespace fs = std::filesystem;
using namespace hv::tonepress;

namespace {

constexpr std::uintmax_t kMaxFileSize = 64u << 20;

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "tonepress: %s\n", message.c_str());
    return status;
}

// Writes beside the target and renames, so a reader never sees half a picture.
bool savePng(const QImage& image, const fs::path& target) {
    const fs::path temporary = target.string() + ".part-" + std::to_string(getpid());
    if (!image.save(QString::fromStdString(temporary.string()), "PNG")) return false;
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

bool readFile(const fs::path& path, std::vector<char>& data) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFileSize) return false;
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bool(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--neutral")
        return savePng(neutralImage(64), argv[2]) ? 0 : fail(1, "cannot write " + std::string(argv[2]));
    if (argc != 4) return fail(2, "usage: tonepress <table> <neutral.png> <output.png>");
    const fs::path input = argv[1], neutralPath = argv[2], output = argv[3];

    std::string extension = input.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::optional<Format> format = formatForExtension(extension);
    if (!format) return fail(3, "unsupported table format \"" + extension + "\"");

    std::vector<char> data;
    if (!readFile(input, data)) return fail(1, "cannot read " + input.string());
    LutOrError lut;
    switch (*format) {
    case Format::Cube:
        lut = parseCube(std::string_view(data.data(), data.size()));
        break;
    case Format::ThreeDL:
        lut = parse3dl(std::string_view(data.data(), data.size()));
        break;
    case Format::Icc:
        lut = lutFromIccProfile(data);
        break;
    case Format::LookupImage:
        lut = lutFromLookupImage(QImage::fromData(reinterpret_cast<const uchar*>(data.data()), int(data.size())));
        break;
    }
    if (const auto* error = std::get_if<std::string>(&lut)) return fail(1, input.string() + ": " + *error);

    const QImage neutral(QString::fromStdString(neutralPath.string()));
    if (neutral.isNull()) return fail(1, "cannot read the neutral picture " + neutralPath.string());
    if (!savePng(applyToImage(std::get<Lut>(lut), neutral), output)) return fail(1, "cannot write " + output.string());
    return 0;
}
