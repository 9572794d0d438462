// Output shape and picture-in-picture shape: the program's aspect and output
// height, the inset's shape, place and size per scene, the per-source switches
// of the settings objects, and the forwards of the preview and stage views.
// First: the grabber's header uses a name Qt defines as a macro.
#include "app/controller/ViewController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "engine/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "video/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {

// ---- Per-source switches ----

bool ViewController::pipSettingForCurrentSourceForTransition(bool forTransition) {
    // One flag picks both the settings object and the source, so a transition's settings are never
    // read against the current source's number. Without a settings object the answer is false.
    const std::shared_ptr<HVPIPSettings> pip = forTransition ? pipSettingsForTransition() : pipSettings();
    if (!pip) return false;
    switch (forTransition ? transitionSource() : currentSource()) {
    case 0:
        return pip->camPIP();
    case -1:
        return pip->blankPIP();
    case 1:
        return pip->screenPIP();
    // Source 2, the movie, lands here, and so does any number not listed above.
    default:
        return pip->moviePIP();
    }
}

bool ViewController::pipSettingForCurrentSource() { return pipSettingForCurrentSourceForTransition(false); }

// Unlike the inset switch, cropping is a single value per settings object, so the source is not
// consulted.
bool ViewController::cropSettingForCurrentSourceForTransition(bool forTransition) {
    const std::shared_ptr<HVPIPSettings> pip = forTransition ? pipSettingsForTransition() : pipSettings();
    return pip && pip->cropSplitScreen();
}

// The tolerance absorbs rounding and near-standard screens: 1366 x 768 gives about 1.7786, which
// still matches 1.7777778, while 2.0 and 2.1333334 stay distinct.
bool ViewController::aspectIsAspect(float a, float b) { return std::fabs(a - b) < 0.01f; }

namespace {

constexpr float kWide = 1.7777778f;

float storedAspect(UserDefaults& defaults) {
    const Value v = defaults.objectForKey(kAspectRatioKey);
    return v.is_number() ? v.get<float>() : kWide;
}

// A screen frame of zero height would divide by zero, so it counts as 16:9.
float displayAspectOf(const image::Rect& screen) {
    return screen.height > 0 ? float(screen.width / screen.height) : kWide;
}

}  // namespace

// ---- The program's aspect ----

image::Rect ViewController::windowFrameForAspect(const image::Rect& frame, float aspect) {
    // Portrait and square outputs keep a 16:9 window.
    const double shape = aspect > 1.4f ? aspect : kWide;
    // The height stays and the width follows from it, widening or narrowing about the same centre.
    // With x 100, width 800, height 450 and aspect 2, the width becomes 900 and x becomes 100 +
    // 400 - 450 = 50. An aspect of 4:3 is also below the 1.4 limit, so it gets the 16:9 window
    // too.
    const double h = frame.height;
    image::Rect shaped = frame;
    shaped.width = h * shape;
    shaped.x = frame.x + frame.width / 2 - h * shape / 2;
    return shaped;
}

// With `changing` false only the stored value and the window follow the aspect; the engine, scene
// caches, overlays, inset and display streams are left as they are.
void ViewController::setAspect(float aspect, bool changing) {
    mDefaults->setObject(kAspectRatioKey, aspect);
    const image::Rect frame = view().mainWindowFrame();
    const image::Rect shaped = windowFrameForAspect(frame, aspect);
    const double shape = shaped.height > 0 ? shaped.width / shaped.height : kWide;
    view().setMainWindowFrame(shaped);
    // Both sizes are built from the window's shape, not the output's aspect: at 16:9 they are
    // about 818 x 460 and 1280 x 720, even for a portrait output.
    view().setMainWindowShape(shape, {460 * shape, 460}, {720 * shape, 720});
    if (!changing) return;

    capture().setEngineAspect(aspect);
    capture().clearSceneCaches();
    // The scene records the aspect the engine reports after the change, so this must follow
    // setEngineAspect.
    capture().setCurrentSceneLastAspect(capture().engineAspect());
    capture().setupOverlayLayers();
    capture().fixPIP();
    services().stopDisplayStreams();
    // The ticks are computed from the stored aspect, which was written at the top of this method.
    updateAspectMenu();
    // The resume question depends on the aspect: its sheet goes.
    if (mAskingAboutResuming && view().hasAttachedSheet(AlertHost::MainWindow))
        view().endAttachedSheet(AlertHost::MainWindow);
}

// Tag 5 is the display's own shape, which is why the caller passes it in; tag 1 and unknown tags
// give 16:9.
float ViewController::aspectForTag(int tag, float displayAspect) {
    switch (tag) {
    case 2:
        return 1.3333334f;
    case 3:
        return 1.0f;
    case 4:
        return 0.5625f;
    case 5:
        return displayAspect;
    case 6:
        return 2.1333334f;
    case 7:
        return 2.0f;
    default:
        return kWide;
    }
}

void ViewController::aspectPicked(int tag) {
    setAspect(aspectForTag(tag, displayAspectOf(view().mainScreenFrame())));
    // The encoder limits checked for the output height depend on the aspect, so the size menu is
    // refreshed after the aspect is set.
    updateSizeMenu();
    setupButtonUI_();
}

std::vector<int> ViewController::aspectMenuTicks(float aspect, float displayAspect) {
    std::vector<int> ticks;
    for (int tag : {1, 2, 3, 4, 6, 7})
        if (aspectIsAspect(aspect, aspectForTag(tag, displayAspect))) ticks.push_back(tag);
    // The display's entry is ticked beside a fixed shape it equals, except 16:9: a 4:3 display at
    // 4:3 gives {2, 5}, a 16:9 display at 16:9 gives only {1}.
    if (!aspectIsAspect(aspect, kWide) && aspectIsAspect(aspect, displayAspect)) ticks.push_back(5);
    // Tag 5 is appended last, so a 2:1 display at 2:1 yields {7, 5} until sorted.
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

void ViewController::updateAspectMenu() {
    ShapeMenus menus = mShapeMenus.get();
    menus.aspect = aspectMenuTicks(storedAspect(*mDefaults), displayAspectOf(view().mainScreenFrame()));
    mShapeMenus.set(menus);
    services().updateAspectMenu();
}

// ---- The output height ----

const std::vector<int>& ViewController::sizeTags() {
    static const std::vector<int> tags = {360, 480, 720, 1080, 1440, 2160};
    return tags;
}

void ViewController::sizePicked(int height) {
    HalvoLog("size picked: %d", height);
    mDefaults->setInteger(kStreamHeightKey, height);
    capture().setStreamHeight(height);
    // The engine's aspect is set to its own value, and the render height read on either side of
    // that call decides whether the full aspect change has to run.
    const int before = capture().renderHeight();
    capture().setEngineAspect(capture().engineAspect());
    const int after = capture().renderHeight();
    if (after != before) {
        HalvoLog("Reloading everything becuse the context height changed from %d to %d", before, after);
        setAspect(capture().engineAspect(), true);
    }
    services().resetInputs();
    updateSizeMenu();
}

void ViewController::updateSizeMenu() {
    // With no stored height, 720 is ticked but not written to the defaults.
    int height = 720;
    if (mDefaults->hasStoredValue(kStreamHeightKey)) {
        height = int(mDefaults->integerForKey(kStreamHeightKey));
        const float g = capture().engineAspect();
        // The height is the output's short side. At 16:9, 2160 needs a width of 3840; at 9:16,
        // 1080 needs a real height of 1080 / 0.5625 = 1920. Beyond the encoder's limit the choice
        // drops to 720, and that replaces the stored value.
        const bool tooWide = g >= 1 && g * float(height) > float(services().maxEncoderWidth());
        const bool tooTall = g < 1 && float(height) / g > float(services().maxEncoderHeight());
        if (tooWide || tooTall) height = 720;
        mDefaults->setInteger(kStreamHeightKey, height);
    }
    ShapeMenus menus = mShapeMenus.get();
    menus.size.clear();
    // A stored height that matches no menu entry leaves the menu without a tick.
    for (int tag : sizeTags())
        if (tag == height) menus.size.push_back(tag);
    mShapeMenus.set(menus);
    services().updateSizeMenu();
    capture().updateStreamPrefs();
}

// ---- The inset's shape ----

ViewController::PIPShape ViewController::pipShapeForTag(int tag) {
    switch (tag) {
    case 2:
        return {1.3333334f, false};
    case 3:
        return {1.0f, false};
    case 4:
        return {0.5625f, false};
    case 5:
        // Round is a square inset with the flag set, so the aspect alone cannot tell it from tag
        // 3.
        return {1.0f, true};
    default:
        return {kWide, false};
    }
}

void ViewController::pipAspectPicked(int tag) {
    const PIPShape shape = pipShapeForTag(tag);
    // The scene's values are written whether or not live settings exist, and before setPIPAspect,
    // whose menu update reads them back.
    services().setObjectForCurrentScene(shape.round, "PIP_IS_ROUND");
    services().setObjectForCurrentScene(shape.aspect, "PIP_ASPECT_RATIO");
    if (std::shared_ptr<HVPIPSettings> pip = pipSettings()) {
        pip->setRound(shape.round);
        pip->setAspect(shape.aspect);
        pip->setSelectedAspect(shape.aspect);
    }
    setPIPAspect();
}

void ViewController::setPIPAspect() {
    onMain([this] {
        capture().fixPIP();
        updatePIPAspectMenu();
    });
}

float ViewController::getPIPAspect() {
    const Value v = services().settingForCurrentScene("PIP_ASPECT_RATIO");
    return v.is_number() ? v.get<float>() : kWide;
}

bool ViewController::getPIPIsRound() {
    const Value v = services().settingForCurrentScene("PIP_IS_ROUND");
    return v.is_boolean() && v.get<bool>();
}

std::vector<int> ViewController::pipAspectMenuTicks(float aspect, bool round) {
    // Round is tested first because its aspect of 1.0 would otherwise tick the square entry. The
    // rest are bands: 1.7777778 gives 1, 1.3333334 gives 2, 0.5625 gives 4.
    if (round) return {5};
    if (aspect > 1.5f) return {1};
    if (aspect > 1.0f) return {2};
    if (aspect == 1.0f) return {3};
    return {4};
}

void ViewController::updatePIPAspectMenu() {
    ShapeMenus menus = mShapeMenus.get();
    menus.pip = pipAspectMenuTicks(getPIPAspect(), getPIPIsRound());
    mShapeMenus.set(menus);
    services().updatePIPAspectMenu();
}

// ---- After a drag of the inset ----

void ViewController::doneDraggingPIP() {
    // The drag's result is read from the live settings and saved with the current scene; without
    // live settings the scene keeps its old values.
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    if (!pip) return;
    const image::Point location = pip->location();
    services().setObjectForCurrentScene(float(location.x), "pip_x");
    services().setObjectForCurrentScene(float(location.y), "pip_y");
    services().setObjectForCurrentScene(pip->percentage(), "pip_size");
}

// ---- Forwards ----

void ViewController::setupPlayer() {
    services().setupPlayer();
    // Bus 1 gets its stored volume once the player is set up, or full volume when the stored value
    // is not a number.
    const Value volume = mDefaults->objectForKey(kVolumeBus1Key);
    services().doSetVolume(volume.is_number() ? volume.get<float>() : 1.0f, 1);
}

void ViewController::magnifyScreen(float step, image::Point centre, const image::Rect& srcRect) {
    capture().zoomPixelBuffer(step, centre.x, centre.y, srcRect.x, srcRect.y, srcRect.width, srcRect.height);
}

// ---- Paste validation ----

bool ViewController::pasteAsOverlayEnabled(const PasteboardContent& content) {
    // Files decide alone, since a copied file also sets hasString: a copied PDF is refused
    // although it counts as text. One GIF, JPEG or PNG among several files is enough, judged by
    // extension without opening the file.
    if (!content.fileURLs.empty()) {
        QMimeDatabase types;
        return std::any_of(content.fileURLs.begin(), content.fileURLs.end(), [&](const std::string& path) {
            const QString name =
                types.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension).name();
            return name == "image/gif" || name == "image/jpeg" || name == "image/png";
        });
    }
    return content.hasString || content.hasAttributedString || content.hasImage;
}

ViewController::PasteboardContent ViewController::pasteboardContent(const QMimeData& data) {
    PasteboardContent content;
    // Any URL counts as a string, but only local ones become file paths, so a copied web address
    // is pasted as text.
    content.hasString = data.hasText() || data.hasUrls();
    content.hasAttributedString = data.hasHtml() || data.hasFormat("text/rtf");
    content.hasImage = data.hasImage();
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) content.fileURLs.push_back(url.toLocalFile().toStdString());
    return content;
}

bool ViewController::validateMenuItem(const std::string& action) {
    if (action != "pasteAsOverlay:") return true;
    // The clipboard needs a running QGuiApplication; under a plain QCoreApplication, or none, the
    // item is disabled.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && pasteAsOverlayEnabled(pasteboardContent(*data));
}

// ---- Inline messages ----

void ViewController::displayInlineMessage(const std::string& text) {
    // An ordinary message is dropped, not queued, while a welcome or end message is up.
    if (showingWelcomeMessage() || showingEndMessage()) return;
    onMain([this, text] {
        services().displayInlineMessage(text);
        setShowingWelcomeMessage(false);
        setShowingEndMessage(false);
        setShowMessage(true);
        setupButtonUI();
    });
}

void ViewController::displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) {
    onMain([this, text, buttonTitle] {
        capture().displayInlineWelcomeMessage(text, buttonTitle);
        // Raising this flag makes displayInlineMessage ignore further texts until it is cleared.
        setShowingWelcomeMessage(true);
        setShowingEndMessage(false);
        setupButtonUI();
    });
}

}  // namespace hv
