// The settings start-up writes when they are absent, the choice of the first
// destination and source, and the main window's default placement.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/controller/ViewController.h"
#include "engine/destination/HVDestination.h"

namespace hv {

namespace {

// A colour as stored in a data setting: red, green, blue and alpha as four
// 32-bit floats in the machine's byte order.
Value colourData(float r, float g, float b, float a) {
    const float parts[4] = {r, g, b, a};
    std::vector<std::uint8_t> bytes(sizeof parts);
    std::memcpy(bytes.data(), parts, sizeof parts);
    return Value::binary(std::move(bytes));
}

}  // namespace

const std::vector<ViewController::MissingSetting>& ViewController::missingSettings() {
    static const std::vector<MissingSetting> rows = {
        {1, "SHOW_Scene", true},
        {2, "SHOW_Overlay", true},
        {3, "SHOW_LEVELS", true},
        {4, "SHOW_EFFECTS", true},
        {5, "SHOW_ICONS", true},
        {6, "CURSOR_SCALE", 1.0},
        {7, "OPTIMIZE_FOR", 0},
        {8, "SHOW_CURSOR", true},
        {9, "SHOW_DESKTOP", true},
        {10, "ADD_MARGIN", true},
        {11, "ANIMATE_REACTIONS", true},
        {12, "pictureSettingsDisclosure", true},
        {13, "greenScreenDisclosure", true},
        {14, "ptzDisclosure", true},
        {15, "cameraOptionsDisclosure", true},
        {16, "mic2PlaythroughEnabled", true},
        {17, "NEW_YT_LATENCY", 1},
        {18, "SCHEDULED_YT_LATENCY", 1},
        {19, "TRANSIENT_COMMENTS", false},
        {20, "TRANSIENT_COMMENTS_SECONDS", 15},
        {21, "FPS", 30},
        {22, "STREAM_HEIGHT", 720},
        {23, "FULL_SCREEN_TITLES", true},
        {24, "DEFAULT_SOURCE_MODE", 1},
        {25, "ASPECT_RATIO", double(16.0f / 9.0f)},
        {26, "DA_LAST_BKGND", colourData(0, 0, 0, 0.5f)},
        {27, "DA_LAST_BKGND_COMMENT", nullptr},  // a copy of DA_LAST_BKGND
        {28, "USE_BKGND", true},
        {29, "USE_BKGND_COMMENT", nullptr},  // a copy of USE_BKGND
        {30, "SOUND_EFFECTS", true},
        {31, "COMMENT_NOTES", true},
        {32, "EMBEDDABLE_MODE", true},
        {33, "APP_AUDIO", true},
        {34, "SHOW_CLICKS", true},
        {35, "PIP_ABOVE_OVERLAYS", true},
        {36, "AUTO_MUTE", true},
        {37, "AUTO_PLAY", true},
        {38, "FADE_OUT", true},
        {39, "TRANSITION_EFFECT", 0},
        {40, "TWEET_IT", true},
        {41, "ECHO_CANCELATION", false},
        {42, "SHOW_CONTROLS", true},
        {43, "excluded_from_switcher",
         Value::array({"Spexia", "Camtasia", "CDC85FD0-E73A-4FC2-B3A8-EA237D6990E0",
                       "CDC85FD0-E73A-4FC2-B3A8-EA237D6990E1", "-SampleVideo", "1-WirecastVirtualCamera",
                       "EOSWebcam"})},
        {44, "SHOW_COMMENTS", true},
    };
    return rows;
}

void ViewController::writeMissingSettings(int first, int last) {
    for (const MissingSetting& row : missingSettings()) {
        if (row.row < first || row.row > last) continue;
        if (!mDefaults->objectForKey(row.key).is_null()) continue;
        Value value = row.value;
        if (row.key == "DA_LAST_BKGND_COMMENT") value = mDefaults->objectForKey("DA_LAST_BKGND");
        if (row.key == "USE_BKGND_COMMENT") value = mDefaults->objectForKey("USE_BKGND");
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
    // A destination that is not built yet cannot be current: the studio starts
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
    // The scenes and comments windows are placed by the tool windows; until
    // they exist they count as all zeros.
    const MainWindowPlacement placement = placementForScreen(view().mainScreenFrame(), view().mainScreenVisibleFrame(),
                                                             {}, {}, services().engineAspect());
    if (placement.closeComments) mDefaults->setBool("SHOW_COMMENTS", false);
    view().setMainWindowFrame(placement.frame);
}

}  // namespace hv
