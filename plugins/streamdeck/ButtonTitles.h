#pragma once
// Texts the plug-in puts on buttons and into commands: a title shortened in
// the middle to fit a key, and a value escaped for a command's query.
#include <QString>

#include <functional>
#include <string>

namespace hv::streamdeck {

// The title as shown on a key: unchanged when it is narrower than 95.0
// points in Liberation Sans at 9 points; otherwise the first of the shorter
// forms "front...back" that fits, cut between composed characters, each pass
// dropping one more character at each side of the cut. The last form tried
// keeps three UTF-16 units in front and the last character behind.
std::string truncatedTitle(const std::string& title);

// The same with another measure of width (tests).
std::string truncatedTitle(const std::string& title, const std::function<double(const QString&)>& width);

// The width of a text in the keys' font, in points.
double titleWidth(const QString& text);

// The font titles are measured in (its family is pinned: Liberation Sans).
inline constexpr double kTitleFontPoints = 9.0;
inline constexpr double kTitleWidthLimit = 95.0;

// A value for a command's query: every byte but letters, digits and "-._~"
// as %XX of its UTF-8, so "=", "&", "+", "#", "/" and blanks reach the
// studio unchanged once the bridge decodes the query.
std::string escapeURLComponent(const std::string& value);

}  // namespace hv::streamdeck
