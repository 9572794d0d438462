// The settings start-up writes when they are absent, the choice of the first
// destination and source, and the main window's default placement.
#include <cmath>
#include <vector>

#include "app/controller/ViewController.h"
#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"
#include "engine/destination/HVDestination.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/model/SettingsKeys.h"
#include "video/SettingsKeys.h"

namespace hv {

const std::vector<ViewController::MissingSetting>& ViewController::missingSettings() {
    static const std::vector<MissingSetting> rows = {
        {1, kShowSceneKey},
        {2, kShowOverlayKey},
        {3, kShowLevelsKey},
        {4, kShowEffectsKey},
        {5, kShowIconsKey},
        {6, kCursorScaleKey},
        {7, kOptimizeForKey},
        {8, kShowCursorKey},
        {9, kShowDesktopKey},
        {10, kAddMarginKey},
        {11, kAnimateReactionsKey},
        {12, kPictureSettingsDisclosureKey},
        {13, kGreenScreenDisclosureKey},
        {14, kPTZDisclosureKey},
        {15, kCameraOptionsDisclosureKey},
        {16, kMic2PlaythroughEnabledKey},
        {17, kNewYTLatencyKey},
        {18, kScheduledYTLatencyKey},
        {19, kTransientCommentsKey},
        {20, kTransientCommentsSecondsKey},
        {21, kFPSKey},
        {22, kStreamHeightKey},
        {23, kFullScreenTitlesDefault},
        {24, kDefaultSourceModeDefault},
        {25, kAspectRatioKey},
        {26, kLastBkgndKey},
        {27, kLastBkgndCommentKey},  // a copy of DA_LAST_BKGND
        {28, kUseBkgndKey},
        {29, kUseBkgndCommentKey},  // a copy of USE_BKGND
        {30, kSoundEffectsKey},
        {31, kCommentNotesKey},
        {32, kEmbeddableModeKey},
        {33, kAppAudioKey},
        {34, kShowClicksKey},
        {35, kPIPAboveOverlaysKey},
        {36, kAutoMuteKey},
        {37, kAutoPlayKey},
        {38, kFadeOutKey},
        {39, kTransitionEffectKey},
        {40, kTweetItKey},
        {41, kEchoCancelationKey},
        {42, kShowControlsKey},
        {43, kExcludedFromSwitcherDefault},
        {44, kShowCommentsKey},
    };
    return rows;
}

void ViewController::writeMissingSettings(int first, int last) {
    for (const MissingSetting& row : missingSettings()) {
        if (row.row < first || row.row > last) continue;
        if (mDefaults->hasStoredValue(row.key)) continue;
        Value value = row.key.defaultValue();
        if (row.key == kLastBkgndCommentKey) value = mDefaults->objectForKey(kLastBkgndKey);
        if (row.key == kUseBkgndCommentKey) value = mDefaults->objectForKey(kUseBkgndKey);
        mDefaults->setObject(row.key, value);
    }
}

DestinationKind ViewController::destinationForLastDest(const std::string& lastDest) const {
    static const std::map<std::string, DestinationKind> byName = {
        {"STREAM_KEY", DestinationKind::StreamKey},    {"NOWHERE", DestinationKind::RecordOnly},
        {"YOUTUBE", DestinationKind::YouTube},         {"PERISCOPE", DestinationKind::Periscope},
        {"RESTREAM", DestinationKind::Restream},       {"TWITCH", DestinationKind::Twitch},
        {"SWITCHBOARD", DestinationKind::Switchboard}, {"INSTAGRAM", DestinationKind::Instagram},
    };
    auto found = byName.find(lastDest);
    DestinationKind kind = found == byName.end() ? DestinationKind::Facebook : found->second;
    // A kind the services did not make cannot be current: the studio starts
    // on recording only, and "last_dest" keeps the user's choice.
    if (!destination(kind)) kind = DestinationKind::RecordOnly;
    return kind;
}

int ViewController::sourceForLastSource(const std::string& lastSource) {
    if (lastSource == "screen") return 1;
    if (lastSource == "movie") return 2;
    if (lastSource == "none") return -1;
    return 0;
}

MainWindowPlacement ViewController::placementForScreen(const image::Rect& screen, const image::Rect& visible,
                                                       const image::Rect& sceneFrame, const image::Rect& commentsFrame,
                                                       float aspect) {
    MainWindowPlacement placement;
    if (screen.width > 1500) {
        const int sceneRight = int(sceneFrame.x + sceneFrame.width);
        const int x = sceneRight + (int(commentsFrame.x) - sceneRight) / 2 - 498;
        const double y = screen.height * 0.5 + screen.y - 280;
        placement.frame = {double(x), y, 997, 561};
        placement.showExtras = true;
        return placement;
    }
    int w = int(screen.width - 650);
    int h = 0;
    double y = 0;
    // A screen 1440 points wide leaves exactly 790 points: that is the narrow
    // layout (comments window closed), so the wide formula needs more than 790.
    if (w > 790) {
        h = int(w / aspect);
        y = int(screen.height * 0.5 - h / 2.0 - 23);
        placement.showExtras = true;
    } else {
        w = 790;
        h = int(790 / aspect);
        y = screen.height - 238 - h;
        placement.closeComments = true;
    }
    const bool hasScreen = screen.width > 0 || screen.height > 0;
    const double x = (hasScreen ? visible.x : 0) + 300;
    placement.frame = {x, y, double(w), double(h)};
    return placement;
}

void ViewController::positionMainWindow() {
    // Centred between the scenes and the comments windows where they are; a
    // window the studio has none of counts as all zeros.
    const auto frameOf = [this](ToolWindow which) {
        ToolWindowController* window = toolWindow(which);
        return window ? window->frame() : image::Rect{};
    };
    const MainWindowPlacement placement =
        placementForScreen(view().mainScreenFrame(), view().mainScreenVisibleFrame(), frameOf(ToolWindow::Scenes),
                           frameOf(ToolWindow::Comments), services().engineAspect());
    if (placement.closeComments) {
        // The narrow layout leaves no room beside the main window: the
        // comments window closes and the effects window, which would lie
        // over the main window, hides.
        mDefaults->setBool(kShowCommentsKey, false);
        if (ToolWindowController* comments = toolWindow(ToolWindow::Comments)) comments->performClose();
        hideEffectsControls();
    }
    view().setMainWindowFrame(placement.frame);
}

}  // namespace hv
