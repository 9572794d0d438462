/*
 * Carries what the overlays and scenes windows ask for to the main controller, the services and
 * the program overlay list, and owns both windows and their undo manager. The constructor loads
 * each window and then makes it known to the controller; the destructor takes those links back
 * while the windows still exist. Many calls are passed straight on. The show/hide and lock
 * toggles, with their undo, and the making of centred overlays and new sounds are worked out here,
 * and they reach an overlay by its UUID through the program list.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioListWindows.h"

#include "ui/windows/SoundsWindowController.h"

#include <QWidget>

#include "app/controller/AppDelegate.h"
#include "app/shell/AppServices.h"
#include "app/shell/MainWindow.h"
#include "engine/encoding/PreviewSinkFrameView.h"
#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSoundController.h"
#include "ui/windows/OverlayWindowController.h"
#include "ui/windows/SceneWindowController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

StudioListWindows::StudioListWindows(ViewController& controller, MainWindow& window, AppServices& services)
    : mController(controller), mWindow(window), mServices(services) {
    // The controller gets a plain pointer to mUndo, which the destructor has to take back. mUndo
    // is declared before the two windows, so it is destroyed after them.
    mController.setUndoManager(&mUndo);
    mOverlays = std::make_unique<OverlayWindowController>(*this);
    mScenes = std::make_unique<SceneWindowController>(*this);
    // Each window fills itself from its model first; the model then reads its tree from the window.
    HVSceneController* scenes = mServices.sceneController();
    mScenes->setSceneController(scenes);
    mScenes->loadWindow();
    // Without a scene controller the window is still loaded, but there is no model to read its
    // tree.
    if (scenes) scenes->setWindowController(&mScenes->calls());
    mOverlays->setOverlayController(OverlayController::programOverlayController());
    mOverlays->loadWindow();
    // Comes last, so the controller is handed only windows that are already loaded.
    mController.setListWindows(&mScenes->calls(), &mOverlays->calls());
    // The windows the user left open show once the services hold them (StudioApp).
}

StudioListWindows::~StudioListWindows() {
    // The body of the destructor runs before the members go, so the controller lets go of both
    // windows before they are destroyed.
    mController.setListWindows(nullptr, nullptr);
    // The scene controller is detached only if it still points at this window; one that was set in
    // the meantime stays.
    if (HVSceneController* scenes = mServices.sceneController(); scenes && scenes->sceneWindow() == &mScenes->calls())
        scenes->setWindowController(nullptr);
    // The same care for undo: a manager that someone else has set since is left in place.
    if (mController.undoManager() == &mUndo) mController.setUndoManager(nullptr);
}

void StudioListWindows::showOverlays() { mOverlays->showWindow(); }
void StudioListWindows::showScenes() { mScenes->showWindow(); }

void StudioListWindows::populateOverlayWindow() {
    // The program overlay list is fetched anew on each call, because after a scene change it may
    // be another object than the one the window holds.
    mOverlays->setOverlayController(OverlayController::programOverlayController());
    mOverlays->populateOutline(true);
    // The program's picture follows the list it now shows.
    overlaysChanged();
}

void StudioListWindows::placeNewOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    if (overlay) mOverlays->addItemAtTopOfCurrentScene(overlay);
}

QWidget* StudioListWindows::mainWindow() { return &mWindow; }
void StudioListWindows::activateApplication() { mWindow.activateApplication(); }
bool StudioListWindows::sceneLocked() { return mController.sceneLocked(); }
bool StudioListWindows::checkSceneLockedWithWarning() { return mController.checkSceneLockedWithWarning(); }
void StudioListWindows::pickScene(const HVOutlineItemRef& scene) { mController.pickScene(scene); }
void StudioListWindows::lockUnlockScene(const std::string& uuid) { mController.lockUnlockScene(uuid); }
void StudioListWindows::showSounds() { mServices.showSounds(); }
void StudioListWindows::setupGLView(HalvoOpenGLView* view) {
    // Without an engine or a view nothing is set up. The engine receives a shared wrapper around
    // the view's frame sink, not the view itself.
    if (RTMPEngine* engine = mServices.engine(); engine && view)
        engine->setupThumbView(std::make_shared<PreviewSinkFrameView>(view->frameSink()));
}
void StudioListWindows::addSceneSound(const std::string& uuid) { mController.addSceneSound(uuid); }
void StudioListWindows::hideWebViewWithError(int code) { mController.hideWebViewWithError(code); }
void StudioListWindows::overlaysChanged() { mController.overlaysChanged(); }
std::string StudioListWindows::lastPromotedComment() { return mController.lastPromotedComment(); }

void StudioListWindows::setLastPromotedComment(const std::string& uuid) { mController.setLastPromotedComment(uuid); }

// A deleted promoted-comment overlay clears the comment's id, and the comments
// window redraws without its mark.
void StudioListWindows::setLastPromotedCommentId(const std::string& commentId) {
    mController.setLastPromotedCommentId(commentId);
}

void StudioListWindows::reloadComments() { mServices.reloadComments(); }

void StudioListWindows::setObjectForCurrentScene(const std::string& key, const std::string& value) {
    // The order turns round here: this method takes key then value, the services take value then
    // key. Both are strings, so the compiler would not notice a swap.
    mServices.setObjectForCurrentScene(value, key);
}

void StudioListWindows::selectSoundAlone(const std::string& soundUUID) {
    if (SoundsWindowController* sounds = mServices.soundsWindow()) sounds->selectSoundAlone(soundUUID);
}

// The menu bar's Overlays menu follows a change made in the overlays window.
void StudioListWindows::setupOverlayMenu() { mController.setupOverlayMenu(); }

std::optional<std::string> StudioListWindows::addSound(const std::string& path, QWidget* sheetWindow) {
    HVSoundController* sounds = mServices.soundController();
    // With no sound controller, or when the sound cannot be added, the caller gets nullopt and no
    // warning is shown.
    HVSoundRef sound = sounds ? sounds->addSound(path, true, false) : nullptr;
    if (!sound) return std::nullopt;
    sounds->maybeShowSoundWarningFor(sound, sheetWindow);
    return sound->uuid();
}

std::shared_ptr<HVOverlay> StudioListWindows::overlayWithUUID(const std::string& uuid) {
    OverlayController* program = OverlayController::programOverlayController();
    // An item that is in the list but is not an HVOverlay also comes back as null.
    return program ? std::dynamic_pointer_cast<HVOverlay>(program->itemWithUUID(uuid)) : nullptr;
}

void StudioListWindows::showHideOverlay(const std::string& uuid) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(uuid);
    if (!overlay) return;
    const bool wasVisible = overlay->visible();
    // A toggle is its own inverse, so undo calls this same method, which registers the next step
    // in turn. The UUID is kept instead of the pointer, so the overlay is looked up again when
    // undo runs and a vanished one is skipped.
    mUndo.registerUndo([this, uuid] { showHideOverlay(uuid); }, this);
    // The name has to stay that of the user's action. Hiding a visible overlay gives true !=
    // false, "Hide Overlay". Undoing that finds it hidden, false != true, so it is "Hide Overlay"
    // again, although the overlay is now being shown.
    mUndo.setActionName(wasVisible != mUndo.isUndoing() ? "Hide Overlay" : "Show Overlay");
    overlay->setVisible(!wasVisible);
    // A direct call ends after the flip and leaves saving and redrawing to its caller. Undo and
    // redo have no such caller, so the list, the program picture and the row are brought up to
    // date here.
    if (mUndo.isUndoing() || mUndo.isRedoing()) {
        if (OverlayController* program = OverlayController::programOverlayController()) program->saveOverlays();
        overlaysChanged();
        mOverlays->update(overlay);
    }
}

void StudioListWindows::lockUnlockOverlay(const std::string& uuid) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(uuid);
    if (!overlay) return;
    const bool wasLocked = overlay->locked();
    mUndo.registerUndo([this, uuid] { lockUnlockOverlay(uuid); }, this);
    // Works like the name in showHideOverlay: locking gives false != false, "Lock Overlay", and
    // undoing it gives true != true, the same name.
    mUndo.setActionName(wasLocked != mUndo.isUndoing() ? "Unlock Overlay" : "Lock Overlay");
    overlay->setLocked(!wasLocked);
    // Saves and updates the row as showHideOverlay does, but without overlaysChanged(), as only
    // the lock has changed.
    if (mUndo.isUndoing() || mUndo.isRedoing()) {
        if (OverlayController* program = OverlayController::programOverlayController()) program->saveOverlays();
        mOverlays->update(overlay);
    }
}

void StudioListWindows::playPauseMovieOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    mController.playPauseMovieOverlay(overlay);
}

void StudioListWindows::editOverlay(const std::shared_ptr<HVOverlay>& overlay) { mController.editOverlay(overlay); }

void StudioListWindows::showOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    mController.showOutlineForOverlay(overlay);
}

void StudioListWindows::hideOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    mController.hideOutlineForOverlay(overlay);
}

std::shared_ptr<HVOverlay> StudioListWindows::centred(std::shared_ptr<HVOverlay> overlay, bool atTop) {
    // The makers of overlays pass their result on unchecked, so a file or address that gives no
    // overlay ends here with a log line and null.
    if (!overlay) {
        HalvoLog("no overlay could be made of it");
        return nullptr;
    }
    const image::Size render = mController.renderDestinationSize();
    // A picture of 1280 by 720 gives the point 640, 360. The point is set before the overlay is
    // placed, so the list receives it with its position.
    overlay->setCenterPoint({render.width / 2, render.height / 2});
    // With atTop false the overlay is in no list yet; placing it is up to the caller.
    if (atTop) placeNewOverlay(overlay);
    return overlay;
}

std::shared_ptr<HVOverlay> StudioListWindows::addOverlay(const std::string& path, bool atTop, bool) {
    return centred(HVOverlay::initWithFile(path), atTop);
}

std::shared_ptr<HVOverlay> StudioListWindows::addMovieOverlay(const std::string& path, bool atTop, bool) {
    return centred(HVOverlay::initWithMovieFile(path), atTop);
}

std::shared_ptr<HVOverlay> StudioListWindows::addWebOverlay(const std::string& address, bool atTop, bool) {
    return centred(HVOverlay::initWithWebURL(address), atTop);
}

void StudioListWindows::playMovieFile(const std::string& path, bool forTransition, bool forModeChange) {
    mController.playMovieFile(path, forTransition, forModeChange);
}

bool StudioListWindows::probablyOverlay(const std::string& path) { return HVOverlay::probablyOverlay(path); }
bool StudioListWindows::acceptedImageFormat(const std::string& e) { return AppDelegate::acceptedImageFormat(e); }
bool StudioListWindows::acceptedMovieOverlaysFormat(const std::string& e) {
    return AppDelegate::acceptedMovieOverlaysFormat(e);
}
bool StudioListWindows::acceptedSoundFormat(const std::string& e) { return AppDelegate::acceptedSoundFormat(e); }
// Movies to be played are checked against the video formats, apart from the movie overlay formats
// above.
bool StudioListWindows::acceptedMovieFormat(const std::string& e) { return AppDelegate::acceptedVideoFormat(e); }

}  // namespace hv
