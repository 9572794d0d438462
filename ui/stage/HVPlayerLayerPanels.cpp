// The small control panels the stage shows beside the overlay under the
// pointer: play/pause, scrub bar and options for movie and audio overlays,
// play/pause and reset for countdowns that count up or to a fixed time, a
// speed bar for tickers, and page buttons for PDFs with more than one page.

#include <QMenu>
#include <cmath>

#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "ui/stage/HVPlayerLayer.h"

namespace hv {

namespace {

// Keys into mItems, which must match the names used by panelName() and the make methods. A panel
// left out here would not be hidden by hidePanels() or found by shownPanel().
constexpr const char* kPanels[] = {"movieOverlayControlsLayer", "countdownControlsLayer", "tickerControlsLayer",
                                   "pdfOverlayControlsLayer"};

const char* panelName(stage::Panel panel) {
    switch (panel) {
    case stage::Panel::Movie:
        return "movieOverlayControlsLayer";
    case stage::Panel::Countdown:
        return "countdownControlsLayer";
    case stage::Panel::Ticker:
        return "tickerControlsLayer";
    case stage::Panel::PDF:
        return "pdfOverlayControlsLayer";
    }
    return "";
}

// Boils an overlay down to plain facts, from which stage::panelFor() picks a panel or none. The
// countdown type is read for countdowns only; otherwise the field keeps its initial value.
stage::PanelFacts panelFacts(const HVOverlay& overlay) {
    stage::PanelFacts f;
    f.movieOrAudio = overlay.isMovie() || overlay.isAudio();
    f.countdown = overlay.isCountdown();
    if (f.countdown) f.countdownType = overlay.countdownType();
    f.ticker = overlay.isTicker();
    f.pdf = overlay.isPDF();
    f.pages = int(overlay.numPages());
    return f;
}

// One clock for countdownReset() and speedStep(), so the times they store on an overlay can be
// compared.
double now() { return HVOverlay::timeIntervalSinceReferenceDate(); }

}  // namespace

// ---- Building ----

void HVPlayerLayer::makePanel(const std::string& name, image::Size size) {
    Item panel;
    panel.fill = true;
    panel.hidden = true;
    // The position 220, 220 only fills the field: placePanelFor() sets the real frame before it
    // shows the panel.
    panel.frame = {220, 220, size.width, size.height};
    mItems[name] = panel;
    mOrder.push_back(name);
}

// The frame is relative to the panel, so placePanelFor() moves the panel alone and its parts
// follow. An empty click suits parts that only show something, or whose press is taken by
// handlePanelMouseDown() or a down handler.
void HVPlayerLayer::addPanelPart(const std::string& panel, const std::string& name, image::Rect frame,
                                 const std::string& image, std::function<void()> click) {
    Item part;
    part.parent = panel;
    part.frame = frame;
    part.image = image;
    part.click = std::move(click);
    mItems[name] = std::move(part);
    mOrder.push_back(name);
}

void HVPlayerLayer::makeMovieOverlayControls() {
    const std::string panel = "movieOverlayControlsLayer";
    makePanel(panel, stage::panelSize(stage::Panel::Movie));
    addPanelPart(panel, "movieOverlayPlayButton", {10, 7, 11, 12}, "play", [this] { movieOverlayPlayPause(); });
    // No click here: handlePanelMouseDown() finds the bar by this name and starts a scrub, as it
    // does for "tickerSpeedLayer".
    addPanelPart(panel, "movieOverlayScrubBarLayer", {31, 7, 86, 12}, "", nullptr);
    addPanelPart(panel, "movieOverlayOptionsButton", {123, 3, 20, 10}, "downarrow", nullptr);
    mItems["movieOverlayOptionsButton"].down = [this] { movieOverlayOptionsButton(); };
}

void HVPlayerLayer::makeCountdownControls() {
    const std::string panel = "countdownControlsLayer";
    makePanel(panel, stage::panelSize(stage::Panel::Countdown));
    addPanelPart(panel, "countdownResetButton", {10, 7, 22, 24}, "reset", [this] { countdownReset(); });
    // Shares the movie's play/pause method, which works on mActionOverlay whatever kind of overlay
    // that is.
    addPanelPart(panel, "countdownPlayButton", {39, 7, 22, 24}, "play", [this] { movieOverlayPlayPause(); });
}

void HVPlayerLayer::makeTickerControls() {
    const std::string panel = "tickerControlsLayer";
    makePanel(panel, stage::panelSize(stage::Panel::Ticker));
    addPanelPart(panel, "tickerSpeedTurtle", {5, 6, 23, 13}, "turtle", nullptr);
    addPanelPart(panel, "tickerSpeedLayer", {31, 1, 63, 25}, "", nullptr);
    addPanelPart(panel, "tickerSpeedHare", {99, 5, 15, 15}, "hare", nullptr);
}

void HVPlayerLayer::makePDFOverlayControls() {
    const std::string panel = "pdfOverlayControlsLayer";
    makePanel(panel, stage::panelSize(stage::Panel::PDF));
    addPanelPart(panel, "pdfOverlayPrevButton", {10, 7, 11, 12}, "prev", [this] { pdfOverlayPrevPage(); });
    addPanelPart(panel, "pdfOverlayNextButton", {129, 7, 11, 12}, "play", [this] { pdfOverlayNextPage(); });
    addPanelPart(panel, "pdfOverlayPageText", {25, 3, 98, 17}, "", nullptr);
    mItems["pdfOverlayPageText"].centred = true;
    mItems["pdfOverlayPageText"].down = [this] { pdfOverlayMenu(); };
}

// ---- Placing ----

void HVPlayerLayer::placePanelFor(const std::shared_ptr<HVOverlay>& overlay, image::Rect r) {
    // Hiding all panels first means at most one is shown afterwards, and none when the overlay is
    // null or has no panel.
    hidePanels();
    const std::optional<stage::Panel> panel = overlay ? stage::panelFor(panelFacts(*overlay)) : std::nullopt;
    if (!panel) return;
    const image::Size size = stage::panelSize(*panel);
    const image::Point at = stage::panelOrigin(*panel, r, size, width());
    Item& item = mItems[panelName(*panel)];
    item.frame = {at.x, at.y, size.width, size.height};
    switch (*panel) {
    case stage::Panel::Movie:
        updateMovieOverlayPlayPauseButton(overlay);
        break;
    case stage::Panel::Countdown:
        updateCountdownPlayPauseButton(overlay);
        break;
    case stage::Panel::Ticker:
        updateTickerControls(overlay);
        break;
    case stage::Panel::PDF:
        updatePdfOverlayControls(overlay);
        break;
    }
    // During a drag the panel is still placed and refreshed but stays hidden, so it needs another
    // call after the drag to appear.
    if (!mDraggingOverlay) item.hidden = false;
    update();
}

void HVPlayerLayer::hidePanels() {
    for (const char* name : kPanels) mItems[name].hidden = true;
    update();
}

std::string HVPlayerLayer::shownPanel() const {
    // at() throws for an unknown name, so the panels must have been made before this is asked.
    // Gives an empty string when none is shown.
    for (const char* name : kPanels)
        if (!mItems.at(name).hidden) return name;
    return "";
}

// ---- Actions ----

void HVPlayerLayer::movieOverlayPlayPause() { movieOverlayPlayPause(false, mActionOverlay); }

void HVPlayerLayer::countdownReset() {
    if (!mActionOverlay) return;
    // The same whole second goes into the paused time and the start time, so the span between them
    // is exactly zero. A clock at 1000.7 stores 1000 in both.
    const double t = std::trunc(now());
    mActionOverlay->setPausedTime(t);
    mActionOverlay->setStartTime(t);
    if (mController) mController->overlaysChanged();
}

// Only repaints; no item of the ticker panel holds a value that would have to be refreshed here.
void HVPlayerLayer::updateTickerControls(const std::shared_ptr<HVOverlay>&) { update(); }

void HVPlayerLayer::updatePdfOverlayControls(const std::shared_ptr<HVOverlay>& overlay) {
    // Without pages the text and the buttons keep what they had, which avoids a caption such as
    // "Page 1 of 0".
    if (!overlay || overlay->numPages() <= 0) return;
    const std::int64_t page = overlay->pageNumber(), pages = overlay->numPages();
    mItems["pdfOverlayPageText"].text = "Page " + std::to_string(page + 1) + " of " + std::to_string(pages);
    // An end of the document dims the button that would go past it.
    mItems["pdfOverlayPrevButton"].opacity = page > 0 ? 1.0f : 0.4f;
    // On page 0 of 5 the caption reads "Page 1 of 5", the previous button is at 0.4 and this one
    // at 1.0. Dimming changes only the look; the page steps do their own limiting at the ends.
    mItems["pdfOverlayNextButton"].opacity = page < pages - 1 ? 1.0f : 0.4f;
    update();
}

void HVPlayerLayer::movieOverlayOptionsButton() {
    if (!mActionOverlay) return;
    // exec() below runs its own event loop, in which mActionOverlay may change. The copy ties the
    // menu to the overlay it was opened for, and the menu itself can live on the stack because
    // exec() returns only once it has closed.
    std::shared_ptr<HVOverlay> overlay = mActionOverlay;
    QMenu menu(this);
    fillPlaybackOptions(menu, overlay);
    const image::Rect at = stageFrame("movieOverlayOptionsButton");
    menu.exec(mapToGlobal(widgetRect({at.x - 140, at.y, 0, 0}).topLeft().toPoint()));
}

// ---- The panels' bars ----

bool HVPlayerLayer::handlePanelMouseDown(image::Point p) {
    if (!mActionOverlay) return false;
    // A part counts as shown when its panel is: hidePanels() sets the flag on the panels alone, so
    // the parent's flag is the one to ask.
    auto shownAt = [&](const char* name) {
        const Item* it = item(name);
        return it && !item(it->parent)->hidden && stageFrame(name).contains(p);
    };
    if (shownAt("movieOverlayScrubBarLayer")) {
        // Must be read before the first scrub step, which stops the movie; read afterwards it
        // would be false and the movie would not resume on release.
        mResumeAfterScrub = mActionOverlay->movieIsPlaying();
        mPress = Press::OverlayScrub;
        movieOverlayScrubStep(p);
        return true;
    }
    if (shownAt("tickerSpeedLayer")) {
        mPress = Press::TickerSpeed;
        // The press itself is already a step, so a single click on the bar sets the speed without
        // a drag.
        speedStep(p);
        return true;
    }
    // A press on a panel's background stays with the panel.
    for (const char* name : kPanels)
        if (!mItems[name].hidden && stageFrame(name).contains(p)) return true;
    return false;
}

void HVPlayerLayer::movieOverlayScrubStep(image::Point p) {
    if (!mActionOverlay) return;
    const image::Rect bar = stageFrame("movieOverlayScrubBarLayer");
    // The time comes from the pointer's distance to the bar's left edge, the bar's width and the
    // movie's length. With no time to be had, the method leaves before it stops the movie.
    const std::optional<double> t = stage::scrubTime(p.x - bar.x, bar.width, mActionOverlay->movieDuration());
    if (!t) return;
    // The movie is stopped before the seek, so it does not play on from each point the pointer
    // passes. panelRelease() starts it again if it was playing.
    mActionOverlay->setMovieIsPlaying(false);
    if (mController) mController->overlaysChanged();
    mActionOverlay->movieSeekToSeconds(*t);
    update();
}

void HVPlayerLayer::speedStep(image::Point p) {
    if (!mActionOverlay) return;
    const image::Rect bar = stageFrame("tickerSpeedLayer");
    // The position is taken relative to the bar: a bar starting at 200 with the pointer at 221
    // gives 21 out of its width of 63.
    const stage::LevelStep step = stage::levelStep(p.x - bar.x, p.x - bar.x, bar.width);
    mActionOverlay->setTickerSpeed(step.value);
    mActionOverlay->setPausedTime(now());
    if (mController) mController->overlaysChanged();
    update();
}

void HVPlayerLayer::panelRelease(Press press) {
    // mResumeAfterScrub keeps its value until the next scrub begins, so the press kind must be
    // checked too; otherwise releasing the ticker's speed bar could start playback.
    if (press == Press::OverlayScrub && mResumeAfterScrub) movieOverlayPlayPause(true, mActionOverlay);
}

}  // namespace hv
