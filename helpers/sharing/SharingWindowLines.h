#pragma once
// The lines the studio writes on the sharing window's standard input, and how
// the sharing window reads them:
//   "P:%dx%dx%dx%d\n"  the main window's frame (x, y, width, height), screen
//                      coordinates with the origin at the bottom left
//   "S:%d\n"           the global IOSurface ID of the newest program frame
//   "Q:\n"             the sharing window is turned off
// A line is recognised by its first two characters; any other line is ignored,
// as are a "P:" line shorter than 9 characters and an "S:" line shorter than 3.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace hv::sharing {

struct FrameLine {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FrameLine&) const = default;
};
struct SurfaceLine {
    std::uint32_t surfaceID = 0;
    bool operator==(const SurfaceLine&) const = default;
};
struct QuitLine {
    bool operator==(const QuitLine&) const = default;
};
using Line = std::variant<FrameLine, SurfaceLine, QuitLine>;

// The lines as written (each ends with a line feed). Coordinates are truncated
// toward zero; the ID is written as the unsigned number it is.
std::string frameLine(double x, double y, double width, double height);
std::string surfaceLine(std::uint32_t surfaceID);
std::string quitLine();

// One line as read (with or without its line feed); none for a line to ignore:
// unknown, too short, or with numbers that are missing or out of range. The
// four numbers of "P:" may carry a sign and leading blanks; the number of "S:"
// is its leading digits.
std::optional<Line> parseLine(std::string_view line);

}  // namespace hv::sharing
