#pragma once
// The effects window's rules that need no window: the titles of the camera
// option check boxes, the heights of the five collapsible sections, the
// window's default place and how it fits a screen, when the colour reset
// shows, which lookup-table files are accepted and which are taken as they
// are, and the chroma key's colour as the compositor reads it.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Geometry.h"

namespace hv::effects {

// "Use Max Resolution (4K)" / "(1080p)", or none when the input does not
// offer the check box (largest height under 721 lines or a single size).
std::optional<std::string> maxResolutionTitle(int maxResolutionHeight, bool hasMultipleSizes);
// "Deinterlace (Automatic, 1080i)", "Deinterlace (Automatic, No Signal)" or "Deinterlace".
std::string deinterlaceTitle(bool automatic, const std::optional<std::string>& formatName);

enum class Section { GreenScreen, CameraOptions, PanTiltZoom, Filters, PictureSettings };
inline constexpr Section kSections[] = {Section::GreenScreen, Section::CameraOptions, Section::PanTiltZoom,
                                        Section::Filters, Section::PictureSettings};
// The user default holding whether the section is open.
const char* disclosureKey(Section section);
// What decides a section's height besides its disclosure.
struct SectionState {
    int layoutHeight = 0;         // the height the layout gives the open section
    bool blur = false;            // the backdrop is blurred (green screen: the blur slider shows)
    bool haveLUT = false;         // a lookup table is set (picture settings: its name and slider show)
    int optionsStackHeight = -1;  // the camera options' rows; negative: no rows
};
int sectionHeight(Section section, bool open, const SectionState& state);
inline constexpr int kGreenScreenNarrowHeight = 135;
inline constexpr int kPictureSettingsNarrowHeight = 274;

// The window's default frame (origin at the lower left) on a screen's visible
// frame: top right, 25 points in, as wide as it is, at most 484 high.
image::Rect defaultFrame(const image::Rect& visible, double width);

// Where the window goes once its contents' size is known, in the screen's
// coordinates (origin at the top left, as the window manager places frames).
// It is as high as its contents while the visible frame has room for them and
// the frame's title bar; on a shorter screen it is as high as that room, its
// contents scroll and it widens by the scroll bar. It moves as little as it
// takes to keep the whole frame on the screen, title bar included.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
};
struct FittedWindow {
    ScreenBox frame;  // the frame's place and size, decoration included
    int width = 0;    // the window's own size, inside the decoration
    int height = 0;
    bool scrolls = false;
};
struct WindowDecoration {
    int width = 0;   // the frame's borders, left and right together
    int height = 0;  // the title bar and the bottom border
};
FittedWindow fitOnScreen(const ScreenBox& visible, int frameX, int frameY, int contentWidth, int contentHeight,
                         const WindowDecoration& decoration, int scrollBarWidth);

// The five colour corrections in the order gamma, temperature, tint,
// saturation, brightness. The reset button hides when all are within ±0.00001.
using ColourValues = std::array<float, 5>;
bool colourIsNeutral(const ColourValues& values);

// Lookup-table files the window offers, in the order the open sheet lists them.
const std::vector<std::string>& acceptedLUTFormats();
// How a chosen lookup-table file becomes the input's lookup picture.
enum class LUTHandling { Copy, Convert, Refused };
LUTHandling lutHandling(const std::string& path);
// The extensions the converter turns into a lookup picture; the other accepted
// ones it refuses as unsupported.
const std::vector<std::string>& convertibleLUTFormats();

// The key colour (0..1 RGB) as Y, Cr, Cb with the BT.601 weights, no offsets.
std::array<float, 3> keyColourYCrCb(float red, float green, float blue);

}  // namespace hv::effects
