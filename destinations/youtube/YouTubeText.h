#pragma once
// The text YouTube takes for a video's title and description: any UTF-8
// character except "<" and ">", a title of at most 100 characters and a
// description of at most 5000 bytes. The user's angle brackets become their
// fullwidth look-alikes ("＜" and "＞") so the text reads the same, and a
// longer text is cut at the last whole character (grapheme) that fits.
#include <cstddef>
#include <string>

#include <QByteArray>

namespace hv::youtube {

inline constexpr std::size_t kTitleCharacters = 100;
inline constexpr std::size_t kDescriptionBytes = 5000;

std::string acceptableTitle(const std::string& title);
std::string acceptableDescription(const std::string& description);

// A thumbnail's JPEG within the 2 MB its reference allows (the stricter of
// the two pages): as it is when it fits, else encoded again at lower
// quality, then smaller, until it does.
inline constexpr qsizetype kThumbnailBytes = 2 * 1024 * 1024;
QByteArray thumbnailWithinLimit(const QByteArray& jpeg, qsizetype limit = kThumbnailBytes);

}  // namespace hv::youtube
