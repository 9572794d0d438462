#pragma once
// Pictures a studio test puts on the program before the studio starts: a PNG
// of one colour, and the record the studio keeps of a picture pinned over
// every scene at a point of the 1280 × 720 canvas (origin lower left).
#include <filesystem>
#include <string>

#include <QColor>
#include <QImage>

#include "platform/foundation/Value.h"

namespace hv::test {

// A `width` × `height` PNG of `colour` at `file`; false when it could not be written.
inline bool writeOneColourPicture(const std::filesystem::path& file, QColor colour, int width = 200, int height = 100) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture.save(QString::fromStdString(file.string()), "PNG");
}

// `file` pinned whole and shown at `point` ("{x, y}"), named `title`.
inline Value pinnedPictureRecord(const std::string& uuid, const std::filesystem::path& file, const std::string& point,
                                 const std::string& title) {
    return Value{
        {"UUID", uuid},   {"CachePath", file.string()}, {"Point", point}, {"Scale", 1}, {"Visible", true}, {"Alpha", 1},
        {"title", title}, {"Children", Value::array()}};
}

}  // namespace hv::test
