#pragma once
// The description of an overlay to add (addOverlayWithInfo), which is also the
// addition's own undo record: the overlay it made is stored in it, so that the
// redo puts back the very same object. Every field is optional; the field
// names are the record's keys.
//
// The edit records of the text, countdown and web-widget editors carry the
// overlay's UUID and its new values; each edit registers the old values as
// its undo record of the same shape.
//
// The text attributes remembered for new text overlays are stored as plain
// text in the user defaults: a font as "family,size[,bold][,italic]" and a
// colour as "#RRGGBBAA" (a colour stored as four floats, red, green, blue and
// alpha, as start-up writes "DA_LAST_BKGND", is read as well).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "scenes/model/AttributedText.h"

namespace hv {

class HVOverlay;

struct OverlayInfo {
    std::shared_ptr<HVOverlay> overlay;      // "overlay": made already (duplication, redo)
    std::optional<AttributedText> text;      // "text": a text, ticker or countdown
    std::optional<image::Color> bkgnd;       // "bkgnd"
    std::optional<std::uint64_t> alignment;  // "alignment": 0 left, 1 right, 2 centre
    std::optional<std::string> type;         // "type": "ticker", or a countdown's type
    std::optional<std::int64_t> endTime;     // "endTime": non-zero makes a countdown
    bool autostart = false;                  // "autostart"
    bool gotoNextScene = false;              // "gotoNextScene"
    bool movie = false;                      // "movie": "path" is a movie file
    bool web = false;                        // "web": "path" is a web-widget address
    std::optional<std::string> path;         // "path"
    std::optional<QImage> image;             // "image": a picture in memory
    std::optional<double> width;             // "width": web page width, or a text box's width
    std::optional<std::int32_t> height;      // "height": web page height
    std::optional<std::int32_t> fps;         // "fps"
    bool fullScreen = false;                 // "fullScreen"
    std::optional<std::string> title;        // "title"
    std::optional<float> scale;              // "scale"
    std::optional<image::Point> coords;      // "coords": centre, overlay-layer coordinates
    std::optional<image::Point> leftanchor;  // "leftanchor"
    std::optional<QImage> avatar;            // "avatar"
    bool iscomment = false;                  // "iscomment"
    bool nofade = false;                     // "nofade"
    bool inserting = false;                  // "inserting": the caller places it
    bool atSel = false;                      // "atSel"
    // Written by the add-at forms; not read.
    bool atTop = false, notSel = false, audio = false;
};
using OverlayInfoRef = std::shared_ptr<OverlayInfo>;

struct OverlayEdit {
    std::string uuid;
    // Text and countdown.
    AttributedText text;
    std::optional<image::Color> bkgnd;
    std::string type;
    std::uint64_t alignment = 0;
    std::int64_t endTime = 0;
    bool autostart = false, gotoNextScene = false;
    // Web widget.
    std::optional<std::string> path;
    std::string title;
    std::int32_t width = 0, height = 0, fps = 0;
    bool fullScreen = false, web = false;
};

// The plain-text forms of the remembered text attributes.
namespace overlaytext {
std::string fontText(const TextAttributes& font);
// The font of a stored text (family and size at least), or nothing.
std::optional<TextAttributes> fontFromValue(const Value& stored);
std::string colourText(image::Color colour);
// A colour of a stored "#RRGGBB[AA]" text or four floats, or nothing.
std::optional<image::Color> colourFromValue(const Value& stored);
}  // namespace overlaytext

}  // namespace hv
