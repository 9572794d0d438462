#pragma once
// The stage's geometry without a window: where the program picture lies on the
// stage, how stage points, overlay-layer points, render pixels and picture
// fractions convert, where the controls bar, the overlay buttons and panels
// and the picture-in-picture's hot spots sit, how a drag snaps, and the small
// texts and images the bars show. Stage space is y-up (origin bottom left);
// the widget flips it once at its edge. Ratios are single precision where the
// stage computes them so.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Geometry.h"

namespace hv::stage {

// Sources as the main window controller numbers them.
enum Source { kBlank = -1, kCamera = 0, kScreen = 1, kMovie = 2 };

// The three sizes the conversions need: the stage (vw × vh), the overlay layer
// tree's bounds (ow × oh) and the render picture (rw × rh).
struct StageSpace {
    double vw = 0, vh = 0;
    double ow = 0, oh = 0;
    double rw = 0, rh = 0;
    // No geometry while the stage or the render size is empty.
    bool valid() const { return vw > 0 && vh > 0 && ow > 0 && oh > 0 && rw > 0 && rh > 0; }
};

// ---- Conversions ----
image::Point convertPointToOverlayLayer(const StageSpace& s, image::Point stagePoint);
image::Rect convertOverlayRectToWindow(const StageSpace& s, image::Rect overlayRect);
image::Rect renderRectToWindow(const StageSpace& s, image::Rect overlayRect);
// The picture's left offset on the stage (the horizontal margin).
double horizontalMargin(const StageSpace& s);
// The picture-in-picture rectangle on the stage from its top-left fractions
// and its size in render pixels.
image::Rect layerRectFromScalePoint(const StageSpace& s, image::Point fraction, image::Size pipSize);
// The fractions of a top-left corner given in stage points.
image::Point scalePointFromLayerPoint(const StageSpace& s, image::Point topLeft);

// ---- Controls bar ----
image::Size controlsBarSize(int source, int tiles);
// The bar's frame (stage points) from the stored centre fractions ("playerx",
// "playery") or centred 66 points up; none for camera and blank without tiles.
std::optional<image::Rect> controlsBarFrame(int source, int tiles, image::Size stage,
                                            std::optional<image::Point> stored);
// One step of dragging the bar: the new frame, kept 10 points inside.
image::Rect dragControlsBar(image::Point pointer, image::Point draggedFrom, image::Size bar, image::Rect stage);
// The centre fractions saved after a drag.
image::Point savedBarPosition(int source, int tiles, image::Rect bar, image::Size stage);

// ---- Control layers ----
// The width a self-sizing text button takes for a measured text width.
double textButtonWidth(double measured, double currentWidth, bool centred);
// The side grip's length of an outline of that height; none below 10.
std::optional<int> sideGripLength(double height);
// The scrub line's x in a bar of that width; none while the length is 0 or NaN.
std::optional<int> scrubLineX(double barWidth, double current, double length);
// A scrub step: the time for x (bar points) in a bar of that width, clamped to
// the length; none while the length is 0 or NaN.
std::optional<double> scrubTime(double x, double barWidth, double length);
// A level bar step (volume, ticker speed): the knob's x and the value.
struct LevelStep {
    int knobX = 0;
    float value = 0;
};
LevelStep levelStep(double xInBar, double pointerXInBar, double barWidth);

// ---- Overlay buttons and panels ----
struct OverlayKind {
    bool text = false;
    bool clearBackground = false;  // a text overlay whose background alpha is 0
    bool ticker = false;
    bool countdown = false;
    bool web = false;
};
// The hide button's origin for an overlay rectangle R on the stage (button size B).
image::Point hideButtonOrigin(image::Rect r, image::Size b, const OverlayKind& kind);
enum class Panel { Movie, Countdown, Ticker, PDF };
// The panel's origin for an overlay rectangle R on the stage.
image::Point panelOrigin(Panel panel, image::Rect r, image::Size p, double stageWidth);
// The panel's size (stage points).
image::Size panelSize(Panel panel);
// What decides an overlay's panel.
struct PanelFacts {
    bool movieOrAudio = false;
    bool countdown = false;
    std::string countdownType{};  // "fixed", "up" or a duration's
    bool ticker = false;
    bool pdf = false;
    int pages = 0;
};
// A countdown with play/pause and reset: one that counts up or to a fixed time.
bool isCountdownWithControls(bool countdown, const std::string& countdownType);
// The panel that shows for an overlay, if any.
std::optional<Panel> panelFor(const PanelFacts& facts);
// The outline's frame for an overlay rectangle R (x0: the picture's left edge).
std::optional<image::Rect> overlayOutlineFrame(image::Rect r, const OverlayKind& kind, double x0);

// ---- The camera strip in the controls bar ----
// What the strip reads of one input, in the input controller's order.
struct StripInput {
    bool includeInSwitcher = true;
    bool inUse = false;
    bool newFrame = false;  // it produced a real frame
    bool syphon = false;
};
// The inputs that get a tile, as indices into `inputs`, in strip order.
std::vector<int> stripTiles(const std::vector<StripInput>& inputs);
// Tile k's frame in the bar (y up).
image::Rect tileFrame(int k);
// The name a tile shows.
std::string tileLabel(const std::string& inputName);
// A tile's plus button: hidden for the only selected input (unless a title
// input), "minusbutton" on a selected tile, "plusbutton" otherwise.
struct PlusButton {
    bool hidden = false;
    std::string image;
};
PlusButton plusButton(bool selected, bool moreThanOneSelected, bool titles);
// The tiles' selection after a pick of tile `picked` (with or without Shift).
std::vector<bool> selectTile(std::vector<bool> selected, int picked, bool shift);

// ---- Hit zones of an overlay (stage points, P the pointer, B the overlay) ----
bool cornerZone(image::Point p, image::Rect b, bool ticker);
bool rightEdgeZone(image::Point p, image::Rect b, bool textNotCountdownOrTicker);

// ---- The picture-in-picture outline ----
// The outline's new frame and the answer: YES only when the outline moved.
struct OutlinePlacement {
    bool placed = false;
    image::Rect frame;
    bool logged = false;  // the rectangle was off the stage
};
OutlinePlacement placePIPOutline(image::Rect pipRect);

// ---- Picture-in-picture editing ----
struct PIPRects {
    image::Rect resize, close, mute, swap;
};
PIPRects pipRects(image::Rect r, int source);
enum class PIPButton { None, Close, Mute, Swap };
PIPButton armPIPButton(image::Point p, image::Rect r, int source);
// The new top-left fractions after a move step (q: pointer − grab offset).
image::Point dragPIPLocation(const StageSpace& s, image::Rect r, image::Point q);
// The new height fraction after a resize step.
float resizePIPPercentage(const StageSpace& s, image::Rect start, double pressY, double pointerY, double aspect);
// fixPIP: the location and percentage that keep the inset in the picture.
struct PIPFix {
    image::Point location;
    float percentage = 0;
};
PIPFix fixPIPPlacement(const StageSpace& s, image::Rect r, double outputAspect, double pipAspect);

// ---- Snapping ----
// The guide fractions tried, in order, for that many split-screen inputs.
std::vector<float> guideFractions(int inputs);
// The safe margin in stage points (25 render pixels per 720 lines).
image::Rect marginBounds(const StageSpace& s);

// The state of one overlay drag: the snap flags and the Shift axis lock.
struct SnapFlags {
    bool centre = false, left = false, right = false, bottom = false, top = false;
    bool any() const { return centre || left || right || bottom || top; }
};
class OverlayDrag {
public:
    // At mouse down: every snap flag and the axis lock start off.
    void begin(const StageSpace& space, image::Point grab, image::Size layerSize, double textAdjust, int inputs,
               bool textBox);
    struct Step {
        image::Point origin;         // the overlay's new point (overlay-layer points)
        std::optional<float> guide;  // the guide line shown, as a fraction
        bool margin = false;         // the margin shows
        int haptics = 0;             // alignment feedbacks given in this step
    };
    // One move to a stage point; `current` is the overlay's point now.
    Step move(image::Point stagePoint, image::Point current, bool shift);
    const SnapFlags& flags() const { return mFlags; }
    bool shifting() const { return mShifting; }
    bool shiftingVertical() const { return mShiftingVertical; }

private:
    bool snapTo(image::Point& w, float fraction, Step& step);

    StageSpace mSpace;
    image::Point mGrab;
    image::Size mLayer;
    double mTextAdjust = 0;
    int mInputs = 1;
    SnapFlags mFlags;
    bool mShifting = false, mShiftingVertical = false;
};

// ---- Transport texts and images ----
std::string formatTime(int seconds, bool left);
float fastForwardRate(float rate);
float rewindRate(float rate);
std::string speakerImage(bool muted, float volume);
std::string loopImage(bool loop, bool nextScene, bool stop);

// ---- Notes ----
int numberOfWords(const std::string& text);
// Seconds the mute note stays.
int muteNoteSeconds(const std::string& text);
// Whether a new join text replaces the one shown.
bool joinTextReplaces(bool visible, const std::string& shown, const std::string& incoming);

// ---- The screen menu's displays ----
// The display items' titles from the top, given the system's order and which is main.
std::vector<std::string> displayMenuTitles(const std::vector<unsigned>& displays, unsigned mainDisplay);

// ---- Locks ----
enum class EditAnswer { Edit, SceneLocked, OverlayLocked, OverlayLockedToPIP };
EditAnswer overlayEditAnswer(bool pinned, bool sceneLocked, bool overlayLocked, bool showingPIP);

// ---- Keys ----
enum class StageKey { Left, Right, Space, Other };
enum class KeyAction { PreviousPage, NextPage, PlayPause, FrameBack, FrameForward, HotKeys };
// `pdf`: an overlay with pages is (or becomes) the one acted on.
KeyAction routeKey(StageKey key, bool pdf, int source);

}  // namespace hv::stage
