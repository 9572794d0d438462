/*
 * Turns values passed in by the caller into titles, heights, frames and lookup-table decisions.
 * The functions keep no state between calls apart from two constant extension lists, so they need
 * no call order. Window placement has two separate paths: defaultFrame counts y upwards from the
 * bottom, while fitOnScreen counts it downwards from the top, so their results can't be mixed
 * without converting y.
 */
#include "ui/windows/EffectsWindowModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "neighbours/SettingsKeys.h"
#include "ui/keys/SettingsKeys.h"

namespace hv::effects {

std::optional<std::string> maxResolutionTitle(int maxResolutionHeight, bool hasMultipleSizes) {
    if (maxResolutionHeight < 721 || !hasMultipleSizes) return std::nullopt;
    // Only exactly 2160 reads "4K"; 1440, for example, gives "1440p".
    const std::string size = maxResolutionHeight == 2160 ? "4K" : std::to_string(maxResolutionHeight) + "p";
    return "Use Max Resolution (" + size + ")";
}

std::string deinterlaceTitle(bool automatic, const std::optional<std::string>& formatName) {
    if (!automatic) return "Deinterlace";
    // A missing name and an empty one both read "No Signal".
    const std::string format = formatName && !formatName->empty() ? *formatName : "No Signal";
    return "Deinterlace (Automatic, " + format + ")";
}

const char* disclosureKey(Section section) {
    switch (section) {
    case Section::GreenScreen:
        return kGreenScreenDisclosureKey.text();
    case Section::CameraOptions:
        return kCameraOptionsDisclosureKey.text();
    case Section::PanTiltZoom:
        return kPTZDisclosureKey.text();
    case Section::Filters:
        return kFiltersDisclosureKey.text();
    case Section::PictureSettings:
        return kPictureSettingsDisclosureKey.text();
    }
    return "";
}

int sectionHeight(Section section, bool open, const SectionState& state) {
    switch (section) {
    case Section::GreenScreen:
        if (!open) return 24;
        return state.blur ? state.layoutHeight : kGreenScreenNarrowHeight;
    case Section::CameraOptions:
        if (!open) return 33;
        // The negative "no rows" value counts as 0, leaving 57; rows of 80 give 137.
        return std::max(state.optionsStackHeight, 0) + 57;
    case Section::PanTiltZoom:
    case Section::Filters:
        return open ? state.layoutHeight : 33;
    case Section::PictureSettings:
        if (!open) return 33;
        return state.haveLUT ? state.layoutHeight : kPictureSettingsNarrowHeight;
    }
    return 0;
}

image::Rect defaultFrame(const image::Rect& visible, double width) {
    // A visible height of 875 gives 400; from 959 upwards the cap of 484 holds.
    const double height = std::min(std::trunc(visible.height - 475), 484.0);
    return {visible.x + visible.width - width - 25, visible.y + visible.height - height - 25, width, height};
}

namespace {
// The start of a span of `length` that lies within [low, low + room): `at`
// where it fits, else the nearest start that does (`low` when nothing does).
int keptWithin(int at, int length, int low, int room) {
    // This also keeps std::clamp valid, as its upper bound must not lie below its lower one.
    if (length >= room) return low;
    // With low 0, room 1000 and length 300, a start of 900 becomes 700.
    return std::clamp(at, low, low + room - length);
}
}  // namespace

FittedWindow fitOnScreen(const ScreenBox& visible, int frameX, int frameY, int contentWidth, int contentHeight,
                         const WindowDecoration& decoration, int scrollBarWidth) {
    FittedWindow fitted;
    // At least 1, so the window keeps a positive height even when the decoration fills the screen.
    const int room = std::max(visible.height - decoration.height, 1);
    fitted.scrolls = contentHeight > room;
    fitted.height = std::min(contentHeight, room);
    fitted.width = contentWidth + (fitted.scrolls ? scrollBarWidth : 0);
    fitted.frame.width = fitted.width + decoration.width;
    fitted.frame.height = fitted.height + decoration.height;
    // The frame's size must be final before it is placed. On a 1280 wide screen starting at 0, a
    // 417 wide frame at x 1000 moves to 863.
    fitted.frame.x = keptWithin(frameX, fitted.frame.width, visible.x, visible.width);
    fitted.frame.y = keptWithin(frameY, fitted.frame.height, visible.y, visible.height);
    return fitted;
}

bool colourIsNeutral(const ColourValues& values) {
    // NaN fails both comparisons, so it counts as not neutral.
    return std::all_of(values.begin(), values.end(), [](float v) { return v >= -0.00001f && v <= 0.00001f; });
}

const std::vector<std::string>& acceptedLUTFormats() {
    // Entries must be lower case without a dot, because lutHandling compares them with
    // lowerExtension's result.
    static const std::vector<std::string> formats = {"xml", "txt",  "tiff", "tif",  "icc",    "icm",
                                                     "pf",  "prof", "cms",  "cube", "lut",    "3dl",
                                                     "mlc", "dat",  "ilut", "olut", "davlut", "png"};
    return formats;
}

const std::vector<std::string>& convertibleLUTFormats() {
    // lutHandling does not consult this list: "dat" still yields Convert there.
    static const std::vector<std::string> formats = {"cube", "3dl", "icc", "icm", "pf", "prof", "tif", "tiff", "png"};
    return formats;
}

namespace {
std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // The cast to unsigned char matters because std::tolower is undefined for negative char
    // values, which non-ASCII bytes can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}
}  // namespace

LUTHandling lutHandling(const std::string& path) {
    const std::string extension = lowerExtension(path);
    // Tested first because "png" is also in the accepted list and would otherwise yield Convert.
    if (extension == "png") return LUTHandling::Copy;
    const auto& accepted = acceptedLUTFormats();
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end() ? LUTHandling::Convert
                                                                                    : LUTHandling::Refused;
}

std::array<float, 3> keyColourYCrCb(float r, float g, float b) {
    // Each chroma row's weights sum to zero, so greys give Cr and Cb of about 0; pure green gives
    // 0.504, -0.368, -0.291.
    return {0.257f * r + 0.504f * g + 0.098f * b, 0.439f * r - 0.368f * g - 0.071f * b,
            -0.148f * r - 0.291f * g + 0.439f * b};
}

}  // namespace hv::effects
