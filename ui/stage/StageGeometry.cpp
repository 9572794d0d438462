/*
 * Works out where things on the stage go, what a pointer position hits and which text, image or
 * action fits a state, from plain values and without drawing anything. Rects here have y pointing
 * up, while a stored inset location is a fraction of the picture measured down from its top left
 * corner; the conversion functions at the top carry values between stage points, overlay units and
 * those fractions. Apart from OverlayDrag the functions keep no state. A drag needs begin() first
 * and then move() for each pointer position, because move() reads the snap flags left by the move
 * before.
 */
#include "ui/stage/StageGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hv::stage {

namespace {

using image::Point;
using image::Rect;
using image::Size;

double trunc(double v) { return std::trunc(v); }
float f(double v) { return float(v); }

// Rejects zero, negative, infinite and NaN lengths, so the scrub functions never divide by one.
bool usableLength(double length) { return std::isfinite(length) && length > 0; }

}  // namespace

// ---- Conversions ----

Point convertPointToOverlayLayer(const StageSpace& s, Point p) {
    const float k = f(s.oh) / f(s.vh);
    return {(p.x + trunc((f(s.ow) / k - f(s.vw)) * 0.5f)) * k, p.y * k};
}

// The inverse of the conversion above: with the same numbers x 40 returns to 80 + 20 = 100.
// Truncation toward zero drops the same fraction from an offset and from its negative, so the two
// agree; rounding down in both would not.
Rect convertOverlayRectToWindow(const StageSpace& s, Rect r) {
    const float h = f(s.vh) / f(s.oh);
    return {trunc((f(s.vw) - f(s.ow) * h) * 0.5f) + r.x * h, r.y * h, r.width * h, r.height * h};
}

Rect renderRectToWindow(const StageSpace& s, Rect r) {
    const float g = f(s.rh) / f(s.oh);
    return {trunc((f(s.rw) - f(s.ow) * g) * 0.5f) + r.x * g, r.y * g, r.width * g, r.height * g};
}

// Not cut to whole points, and negative when the scaled picture is wider than the stage.
double horizontalMargin(const StageSpace& s) { return (f(s.vw) - (f(s.vh) / f(s.rh)) * f(s.rw)) * 0.5f; }

// The fraction names the inset's top left corner, the result starts at its bottom left, hence the
// extra - h. With vw 800, vh 360, rw 1280, rh 720, fraction (0.5, 0.25) and size 320 × 180, the
// rect is (400, 180, 160, 90).
Rect layerRectFromScalePoint(const StageSpace& s, Point fraction, Size pipSize) {
    const float scale = f(s.vh) / f(s.rh);
    const float pw = f(s.rw) * scale;
    const float left = (f(s.vw) - pw) * 0.5f;
    const double w = pipSize.width * scale, h = pipSize.height * scale;
    return {left + pw * fraction.x, s.vh - fraction.y * s.vh - h, w, h};
}

// Takes the top left corner in y-up points, so callers add the height to a rect's y first. In the
// example above (400, 270) gives back (0.5, 0.25).
Point scalePointFromLayerPoint(const StageSpace& s, Point topLeft) {
    const float scale = f(s.vh) / f(s.rh);
    const float pw = f(s.rw) * scale;
    return {(topLeft.x - trunc((f(s.vw) - pw) * 0.5f)) / pw, (s.vh - topLeft.y) / (f(s.rh) * scale)};
}

// ---- Controls bar ----

Size controlsBarSize(int source, int tiles) {
    if (source == kScreen) return {335, 59};
    if (source == kMovie) return {400, 59};
    // Must agree with tileFrame: three tiles give 322, and the third ends at 49 + 180 + 80 = 309,
    // inside the bar.
    return {90.0 * tiles + 52, 73};
}

// A stored centre went through a float: 199/450 reads back as 198.99999, which
// cut to whole points would move the bar a point on every save and restore. A
// thousandth of a point lies far above a float fraction's error and far below
// anything it can mean, so it is added before the cut.
namespace {
double wholePointsOfStored(double v) { return trunc(v + 1e-3); }
}  // namespace

std::optional<Rect> controlsBarFrame(int source, int tiles, Size stage, std::optional<Point> stored) {
    if ((source == kCamera || source == kBlank) && tiles == 0) return std::nullopt;
    const Size bar = controlsBarSize(source, tiles);
    if (!stored) return Rect{trunc((stage.width - bar.width) / 2), 66, bar.width, bar.height};
    // The stored point is the bar's centre. The integer halves (36 for a height of 73) have to
    // match those in savedBarPosition, or the bar would drift with every save and restore.
    double x = wholePointsOfStored(stored->x * stage.width - int(bar.width) / 2);
    x = std::max(x, 10.0);
    // The far edge is limited last, so on a stage too narrow for the bar and both margins the
    // right margin holds and x may fall below 10.
    x = std::min(x, stage.width - bar.width - 10);
    double y = wholePointsOfStored(stored->y * stage.height - int(bar.height) / 2);
    y = std::max(y, 10.0);
    y = std::min(y, stage.height - bar.height - 10);
    return Rect{x, y, bar.width, bar.height};
}

// draggedFrom is the grab point inside the bar, so subtracting it leaves the bar's origin.
Rect dragControlsBar(Point pointer, Point draggedFrom, Size bar, Rect stage) {
    double x = pointer.x - draggedFrom.x, y = pointer.y - draggedFrom.y;
    if (x < stage.x + 10) x = 10;
    if (x + bar.width > stage.x + stage.width - 10) x = stage.x + stage.width - bar.width - 10;
    if (y < 10) y = 10;
    if (y + bar.height > stage.height - 10) y = stage.height - bar.height - 10;
    return {trunc(x), trunc(y), bar.width, bar.height};
}

Point savedBarPosition(int source, int tiles, Rect bar, Size stage) {
    // Repeats the widths of controlsBarSize, and half repeats its heights as 59 / 2 = 29 and 73 /
    // 2 = 36; a change there has to be made here too.
    const int width = source == kMovie ? 400 : source == kScreen ? 335 : tiles * 90 + 52;
    const int half = (source == kMovie || source == kScreen) ? 29 : 36;
    return {f((bar.x + width / 2) / stage.width), f((bar.y + half) / stage.height)};
}

// ---- Control layers ----

double textButtonWidth(double measured, double currentWidth, bool centred) {
    if (centred) return currentWidth;
    return std::min(measured, 130.0) + 7;
}

std::optional<int> sideGripLength(double height) {
    // A height of 50 gives the shortest grip, 10; 49.9 is cut to 9 and gives none; from 70 on the
    // grip stays at 30.
    const int length = std::min(int(trunc(height - 40)), 30);
    if (length < 10) return std::nullopt;
    return length;
}

std::optional<int> scrubLineX(double barWidth, double current, double length) {
    if (!usableLength(length)) return std::nullopt;
    // With barWidth 202.6, current 30 and length 120 the line lands at 200 * 30 / 120 = 50.
    // current is not clamped here.
    const double w = trunc(barWidth);
    return int(trunc((w - 2) * current / length));
}

std::optional<double> scrubTime(double x, double barWidth, double length) {
    if (!usableLength(length)) return std::nullopt;
    // The reverse mapping, counted from one point inside the bar: on the same bar x 51 gives 30,
    // while x 0 gives -0.6 and is clamped to 0.
    const double t = (x - 1) / (trunc(barWidth) - 2) * length;
    return std::clamp(t, 0.0, length);
}

LevelStep levelStep(double xInBar, double pointerXInBar, double barWidth) {
    // The knob follows pointerXInBar and the value follows xInBar. For barWidth 105, c is 100:
    // pointerXInBar 53 puts the knob at 50, 104 pins knob and value to 100 and 1, and 2 pins both
    // to 0.
    const double c = trunc(barWidth - 5);
    const double l = pointerXInBar - 3;
    const double k = std::min(c, l);
    LevelStep step;
    step.knobX = int(trunc(std::max(0.0, k)));
    if (k < 0)
        step.value = 0;
    else if (c < l)
        step.value = 1;
    else
        step.value = std::clamp(f(xInBar / c), 0.0f, 1.0f);
    return step;
}

// ---- Overlay buttons and panels ----

Point hideButtonOrigin(Rect r, Size b, const OverlayKind& kind) {
    // Centred on the middle of the overlay's left edge; text raises it by half its own height. The
    // limit of -2 comes last, so it also holds after both shifts to the left.
    double x = r.x - b.width / 2;
    double y = r.y + r.height / 2 - b.height / 2;
    if (kind.text) y += b.height / 2;
    if (kind.text && kind.clearBackground) x -= 15;
    if (r.width < 35) x -= 13;
    if (x < -2) x = -2;
    return {x, y};
}

Point panelOrigin(Panel panel, Rect r, Size p, double stageWidth) {
    const double centred = r.x + r.width / 2 - p.width / 2;
    switch (panel) {
    case Panel::Movie:
    case Panel::PDF:
        // A seventh of the way up, but at least 15 above the bottom edge; with a 27 high panel
        // that floor decides for overlays lower than 199.5.
        return {centred, std::max(r.y + r.height / 7 - p.height / 2, r.y + 15)};
    case Panel::Countdown:
    case Panel::Ticker: {
        double y = r.y - p.height + 3;
        // Below the overlay with 3 points of overlap, or above it when that would be too low: r.y
        // 100 and a 38 high panel give 65, so the panel moves to the top edge.
        if (y <= 70) y = r.y + r.height - 3;
        return {panel == Panel::Ticker ? stageWidth / 2 - p.width / 2 : centred, y};
    }
    }
    return {};
}

Size panelSize(Panel panel) {
    switch (panel) {
    case Panel::Movie:
    case Panel::PDF:
        return {150, 27};
    case Panel::Countdown:
        return {72, 38};
    case Panel::Ticker:
        return {121, 25};
    }
    return {};
}

bool isCountdownWithControls(bool countdown, const std::string& countdownType) {
    return countdown && (countdownType == "fixed" || countdownType == "up");
}

// The first match wins. A countdown of another type falls through to the later tests, and a PDF of
// a single page gets no panel.
std::optional<Panel> panelFor(const PanelFacts& f) {
    if (f.movieOrAudio) return Panel::Movie;
    if (isCountdownWithControls(f.countdown, f.countdownType)) return Panel::Countdown;
    if (f.ticker) return Panel::Ticker;
    if (f.pdf && f.pages >= 2) return Panel::PDF;
    return std::nullopt;
}

std::optional<Rect> overlayOutlineFrame(Rect r, const OverlayKind& kind, double x0) {
    if (kind.text && kind.clearBackground) {
        // Widens to the left by up to 15, the same distance hideButtonOrigin shifts its button,
        // with the right edge kept in place. For r.x 10 the limit makes left 2 and adds 8 to the
        // width.
        const double left = std::max(r.x - 15, 2.0);
        r.width += r.x - left;
        r.x = left;
    }
    if (r.x < x0) {
        r.width -= x0 - r.x;
        r.x = x0;
    }
    r = r.insetBy(-1, -1);
    // An overlay lying far enough left of x0 has a negative width after the cut. Written as a
    // negation, the test also turns away NaN.
    if (!(r.width > 0)) return std::nullopt;
    return r;
}

// ---- The camera strip ----

std::vector<int> stripTiles(const std::vector<StripInput>& inputs) {
    std::vector<int> tiles;
    for (int i = 0; i < int(inputs.size()); ++i) {
        const StripInput& in = inputs[size_t(i)];
        if (!in.includeInSwitcher) continue;
        // An idle shared-texture input (neither in use nor ever seen) gets no tile.
        if (in.syphon && !in.inUse && !in.newFrame) continue;
        tiles.push_back(i);
    }
    return tiles;
}

Rect tileFrame(int k) { return {49 + 90.0 * k, 5, 80, 58}; }

std::string tileLabel(const std::string& inputName) {
    return inputName == "FaceTime HD Camera" ? "FaceTime Camera" : inputName;
}

PlusButton plusButton(bool selected, bool moreThanOneSelected, bool titles) {
    PlusButton b;
    // The last input of the picture cannot be taken away.
    b.hidden = selected && !moreThanOneSelected && !titles;
    b.image = selected ? "minusbutton" : "plusbutton";
    return b;
}

std::vector<bool> selectTile(std::vector<bool> selected, int picked, bool shift) {
    if (picked < 0 || picked >= int(selected.size())) return selected;
    // Without shift the pick becomes the only selection. With shift it toggles, but the last
    // selected tile stays: from {true, true, false} picking 1 leaves {true, false, false}, and
    // picking 0 then changes nothing.
    const long count = std::count(selected.begin(), selected.end(), true);
    if (!shift) {
        for (int i = 0; i < int(selected.size()); ++i) selected[size_t(i)] = i == picked;
    } else if (!selected[size_t(picked)]) {
        selected[size_t(picked)] = true;
    } else if (count > 1) {
        selected[size_t(picked)] = false;
    }
    return selected;
}

// ---- Hit zones ----

bool cornerZone(Point p, Rect b, bool ticker) {
    if (ticker) return false;
    const double c = b.width > 31 ? 20 : 10;
    return p.x > b.maxX() - c && p.y < b.minY() + c;
}

// Starts where cornerZone ends, using the same c, so no point belongs to both zones.
bool rightEdgeZone(Point p, Rect b, bool textNotCountdownOrTicker) {
    if (!textNotCountdownOrTicker) return false;
    const double c = b.width > 31 ? 20 : 10;
    return p.y >= b.minY() + c && p.x > b.maxX() - 13;
}

// ---- The picture-in-picture outline ----

OutlinePlacement placePIPOutline(Rect pipRect) {
    OutlinePlacement out;
    // An empty inset has no outline, grown or not.
    if (!(pipRect.width > 0) || !(pipRect.height > 0)) return out;
    const Rect grown = pipRect.insetBy(-1, -1);
    // The limit applies to the grown frame: an inset at x -8 grows to -9 and is placed, one at -9
    // grows to -10 and is not.
    if (grown.x > -10 && grown.y > -10) {
        out.placed = true;
        out.frame = grown;
    } else {
        // Left where it was: the flash must not show it.
        out.logged = true;
        out.frame = grown;
    }
    return out;
}

// ---- Picture-in-picture editing ----

PIPRects pipRects(Rect r, int source) {
    PIPRects rects;
    rects.resize = {r.x + r.width - 20, r.y, 20, 20};
    rects.close = {r.x + 8, r.y + r.height - 22, 14, 14};
    rects.mute = {r.x + 8, r.y + 8, 17, 17};
    // With the camera as source, swap takes over the mute button's place, which is why
    // armPIPButton skips mute for that source.
    rects.swap = source == kCamera ? rects.mute : Rect{r.x + 34, r.y + 8, 18, 18};
    return rects;
}

PIPButton armPIPButton(Point p, Rect r, int source) {
    const PIPRects rects = pipRects(r, source);
    // In an inset lower than 47 points the close and mute rects overlap; testing close first lets
    // it win.
    if (rects.close.contains(p)) return PIPButton::Close;
    if (source != kCamera && rects.mute.contains(p)) return PIPButton::Mute;
    if ((source == kCamera || source == kScreen || source == kMovie) && rects.swap.contains(p)) return PIPButton::Swap;
    return PIPButton::None;
}

// q is the wanted bottom left corner. With the margin at 80, the right limit at 720 and an inset
// of 160 × 90, q (700, -20) is held at (560, 0), and its top left corner is stored as (0.75,
// 0.75).
Point dragPIPLocation(const StageSpace& s, Rect r, Point q) {
    const double mx = horizontalMargin(s), my = 0;
    const float right = f(s.vw - mx), top = f(s.vh - my);
    double x = std::max(mx, q.x);
    if (x + r.width > right) x = right - r.width;
    double y = std::max(my, q.y);
    if (y + r.height > top) y = top - r.height;
    return scalePointFromLayerPoint(s, {x, y + r.height});
}

float resizePIPPercentage(const StageSpace& s, Rect start, double pressY, double pointerY, double aspect) {
    const double mx = horizontalMargin(s), my = 0;
    const float right = f(s.vw - mx);
    // The top edge stays put, so pulling the pointer down makes the inset taller: height 90,
    // pressed at 185 and now at 149, gives 126, or 0.35 of a stage 360 high.
    double h = pressY - pointerY + start.height;
    if (start.x + aspect * h > right) h = (right - start.x) / aspect;
    // The bottom limit can only reduce h, so the right limit applied before it still holds.
    if (start.y - (h - start.height) < my) h = start.y + start.height;
    return std::clamp(f(h / s.vh), 0.1f, 1.0f);
}

PIPFix fixPIPPlacement(const StageSpace& s, Rect r, double outputAspect, double pipAspect) {
    const double H = s.vh;
    const double picture = outputAspect * H;
    const double mx = horizontalMargin(s), my = 0;
    const float right = f(s.vw - mx), top = f(s.vh - my);
    double w = r.width, h = r.height;
    // The size is settled before the position, because the limits below depend on the final w and
    // h.
    if (r.width > picture) {
        w = picture;
        h = picture / pipAspect;
    }
    h = std::min(h, H);
    double x = std::max(mx, r.x);
    if (x + w > right) x = right - w;
    double y = std::max(my, r.y);
    if (y + h > top) y = top - h;
    PIPFix fix;
    fix.location = scalePointFromLayerPoint(s, {x, y + h});
    fix.percentage = std::clamp(f(h / H), 0.1f, 1.0f);
    return fix;
}

// ---- Snapping ----

std::vector<float> guideFractions(int inputs) {
    // The order is the priority, since move() stops at the first guide that catches. The sixths,
    // with 1/2, are the centres of three equal columns and the eighths those of four; 7 inputs get
    // both sets.
    std::vector<float> out = {0.5f, 0.25f, 0.75f};
    if (inputs == 3 || inputs == 5 || inputs == 6 || inputs == 7 || inputs == 9) {
        out.push_back(1.0f / 6);
        out.push_back(5.0f / 6);
    }
    if (inputs == 7 || inputs == 8) {
        for (float g : {1.0f / 8, 3.0f / 8, 5.0f / 8, 7.0f / 8}) out.push_back(g);
    }
    return out;
}

Rect marginBounds(const StageSpace& s) {
    const float scale = f(s.vh) / f(s.rh);
    // 25 lines for every 720 of rh, then scaled to the stage: rh 720 and vh 360 give a margin of
    // 12.5 points.
    const float m = 25 * f(s.rh) / 720;
    const float g = m * scale;
    return {trunc((f(s.vw) - scale * f(s.rw)) * 0.5f) + g, g, scale * f(s.rw) - 2 * g, scale * f(s.rh) - 2 * g};
}

// grab and layerSize must be in overlay units, because move() combines them with a converted
// pointer.
void OverlayDrag::begin(const StageSpace& space, Point grab, Size layerSize, double textAdjust, int inputs,
                        bool /*textBox*/) {
    mSpace = space;
    mGrab = grab;
    mLayer = layerSize;
    mTextAdjust = textAdjust;
    mInputs = inputs;
    // A new drag starts free: a flag kept from the last drag would hold the
    // overlay on a margin it never engaged.
    mFlags = SnapFlags{};
    mShifting = false;
    mShiftingVertical = false;
}

bool OverlayDrag::snapTo(Point& w, float fraction, Step& step) {
    const StageSpace& s = mSpace;
    const float pw = (f(s.rw) / f(s.rh)) / (f(s.vw) / f(s.vh)) * f(s.vw);
    const float left = (f(s.vw) - pw) * 0.5f;
    const float line = fraction * pw + left;
    auto image = [&](double x) { return convertPointToOverlayLayer(s, {x, 0}).x; };
    const double centre = w.x + mLayer.width / 2;
    // Catches within half a stage point and, once caught, holds within 12: a guide at stage x 400
    // catches from 399.5 to 400.5 and keeps the centre from 388 to 412. The wider hold stops the
    // overlay from jittering on and off the line.
    const bool engaged = centre >= image(line - 0.5) && centre <= image(line + 0.5);
    const bool held = mFlags.centre && centre >= image(line - 12) && centre <= image(line + 12);
    if (!engaged && !held) return false;
    w.x = image(line) - mLayer.width / 2;
    // Counts only the change from free to caught, so resting on a guide does not tick again with
    // each move.
    if (engaged && !mFlags.centre) ++step.haptics;
    mFlags.centre = true;
    step.guide = fraction;
    return true;
}

OverlayDrag::Step OverlayDrag::move(Point stagePoint, Point current, bool shift) {
    Step step;
    if (mShifting && !shift) mShifting = false;
    const Point pointer = convertPointToOverlayLayer(mSpace, stagePoint);
    // The proposed origin: the pointer less the grab point.
    Point w{pointer.x - mGrab.x, pointer.y - mGrab.y};

    bool guided = false;
    for (float fraction : guideFractions(mInputs))
        if ((guided = snapTo(w, fraction, step))) break;
    // snapTo only sets the flag, so it is cleared here once no guide holds; otherwise the wide
    // range would apply to the next approach.
    if (!guided) mFlags.centre = false;

    const Rect margin = renderRectToWindow(mSpace, marginBounds(mSpace));
    auto image = [&](Point p) { return convertPointToOverlayLayer(mSpace, p); };
    // Edge e against a margin line: engage within ±0.5 stage points, hold within ±12.
    auto edge = [&](double value, double lineStage, bool vertical, bool& flag, auto&& apply) {
        auto at = [&](double d) { return vertical ? image({0, lineStage + d}).y : image({lineStage + d, 0}).x; };
        const double line = at(0);
        if (value >= at(-0.5) && value <= at(0.5)) {
            if (!flag) ++step.haptics;
            flag = true;
            apply(line);
            step.margin = true;
        } else if (flag && value >= at(-12) && value <= at(12)) {
            apply(line);
            step.margin = true;
        } else {
            flag = false;
        }
    };
    // These run after the guides and read w as already snapped, so a margin can override a guide,
    // and right overrides left. mTextAdjust shifts the tested bottom edge and is added back when
    // the origin is set.
    edge(w.x, margin.minX(), false, mFlags.left, [&](double line) { w.x = line; });
    edge(w.x + mLayer.width, margin.maxX(), false, mFlags.right, [&](double line) { w.x = line - mLayer.width; });
    edge(w.y - mTextAdjust, margin.minY(), true, mFlags.bottom, [&](double line) { w.y = line + mTextAdjust; });
    edge(w.y + mLayer.height, margin.maxY(), true, mFlags.top, [&](double line) { w.y = line - mLayer.height; });
    if (!(mFlags.left || mFlags.right || mFlags.bottom || mFlags.top)) step.margin = false;

    if (shift || mShifting) {
        if (!mShifting) {
            mShifting = true;
            // The axis is chosen once, on the first move with shift, and kept until shift is
            // released: a step of 3 across and 8 down locks to vertical. A tie goes to horizontal.
            mShiftingVertical = std::fabs(f(w.y - current.y)) > std::fabs(f(w.x - current.x));
        }
        // Applied last, so the locked coordinate keeps its current value even when a guide or
        // margin has just moved it.
        if (mShiftingVertical)
            w.x = current.x;
        else
            w.y = current.y;
    }
    step.origin = w;
    return step;
}

// ---- Transport texts and images ----

std::string formatTime(int s, bool left) {
    char text[32];
    const char* prefix = left ? "-" : "";
    // Hours appear from 3600 on: 3599 reads 59:59 and 3600 reads 01:00:00.
    if (s < 3600)
        std::snprintf(text, sizeof text, "%s%02d:%02d", prefix, s % 3600 / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%s%02d:%02d:%02d", prefix, s / 3600, s % 3600 / 60, s % 60);
    return text;
}

float fastForwardRate(float rate) {
    // Paused or rewinding counts as 1, so the first press gives 2 and the next, since 4 exceeds
    // the limit, goes back to 1. rewindRate mirrors this with -2 and -1.
    if (rate <= 0) rate = 1;
    return 2 * rate > 2 ? 1.0f : 2 * rate;
}

float rewindRate(float rate) {
    if (rate >= 0) rate = -1;
    return 2 * rate < -2 ? -1.0f : 2 * rate;
}

std::string speakerImage(bool muted, float volume) {
    // The upper bounds are inclusive, so a volume of exactly 0.4 still gets speaker1.
    if (muted || volume <= 0) return "speaker0";
    if (volume <= 0.4f) return "speaker1";
    if (volume <= 0.7f) return "speaker2";
    return "speaker3";
}

std::string loopImage(bool loop, bool nextScene, bool stop) {
    // When more than one flag is set, loop wins over nextScene, and nextScene over stop.
    if (loop) return "loop";
    if (nextScene) return "endbehavior";
    if (stop) return "endstop";
    return "justend";
}

// ---- Notes ----

int numberOfWords(const std::string& text) {
    // Counts separators plus one, so an empty text is one piece and a double space adds an extra
    // one.
    int pieces = 1;
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pieces;
    return pieces;
}

// A text of three words stays for 4 seconds, an empty one for 2.
int muteNoteSeconds(const std::string& text) { return numberOfWords(text) + 1; }

bool joinTextReplaces(bool visible, const std::string& shown, const std::string& incoming) {
    // Only a visible Super Heart note resists, and only against a join text; any other incoming
    // text replaces it.
    return !(visible && shown.find("Super Heart") != std::string::npos &&
             incoming.find(" Joined") != std::string::npos);
}

// ---- Screen menu ----

std::vector<std::string> displayMenuTitles(const std::vector<unsigned>& displays, unsigned mainDisplay) {
    std::vector<std::string> titles;
    if (displays.empty()) return titles;
    titles.push_back(displays.size() == 1 ? "Entire Screen" : "Primary Display");
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (displays[i] == mainDisplay) continue;
        std::string title;
        if (i == 1)
            title = "Secondary Display";
        else if (i == 2)
            title = "Tertiary Display";
        else if (i == 3)
            title = "Quaternary Display";
        else
            title = "Display " + std::to_string(i + 1);
        // Directly below the main display's item.
        titles.insert(titles.begin() + 1, title);
    }
    return titles;
}

// ---- Locks ----

EditAnswer overlayEditAnswer(bool pinned, bool sceneLocked, bool overlayLocked, bool showingPIP) {
    // Pinning exempts an overlay from the scene lock but not from its own. When both locks apply
    // to an unpinned overlay, the scene lock is the one reported.
    if (!pinned && sceneLocked) return EditAnswer::SceneLocked;
    if (overlayLocked) return showingPIP ? EditAnswer::OverlayLockedToPIP : EditAnswer::OverlayLocked;
    return EditAnswer::Edit;
}

// ---- Keys ----

KeyAction routeKey(StageKey key, bool pdf, int source) {
    // The PDF is asked first, so the arrows turn its pages even while a movie is the source; space
    // still reaches the movie.
    if (pdf && key == StageKey::Left) return KeyAction::PreviousPage;
    if (pdf && key == StageKey::Right) return KeyAction::NextPage;
    if (source == kMovie) {
        if (key == StageKey::Space) return KeyAction::PlayPause;
        if (key == StageKey::Left) return KeyAction::FrameBack;
        if (key == StageKey::Right) return KeyAction::FrameForward;
    }
    return KeyAction::HotKeys;
}

}  // namespace hv::stage
