#include "app/controller/ViewController.h"

#include "app/shell/StudioDrops.h"

#include "neighbours/AppComments.h"

#include "ui/windows/SoundsWindowController.h"

#include <algorithm>

#include <QWidget>

#include "app/controller/AppDelegate.h"
#include "app/shell/AppServices.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioListWindows.h"
#include "ui/windows/OverlayWindowController.h"
#include "foundation/HalvoLogger.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSoundController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

StudioDrops::StudioDrops(ViewController& controller, MainWindow& window, AppServices& services)
    : mController(controller), mWindow(window), mServices(services) {}

image::Point StudioDrops::overlayPointForWindowPoint(QPointF windowPoint) {
    const image::Size render = mController.renderDestinationSize();
    QWidget* preview = mWindow.previewView();
    if (!preview || preview->width() <= 0 || preview->height() <= 0 || !(render.width > 0)) return canvasCentre();
    const QPointF p = preview->mapFrom(&mWindow, windowPoint);
    // The picture is fitted into the preview and centred.
    const double scale = std::min(preview->width() / render.width, preview->height() / render.height);
    const double left = (preview->width() - render.width * scale) / 2;
    const double top = (preview->height() - render.height * scale) / 2;
    return {(p.x() - left) / scale, render.height - (p.y() - top) / scale};
}

image::Point StudioDrops::canvasCentre() {
    const image::Size render = mController.renderDestinationSize();
    return {render.width / 2, render.height / 2};
}

// ---- State ----

bool StudioDrops::mainWindowHasSheet() { return mWindow.hasAttachedSheet(AlertHost::MainWindow); }
bool StudioDrops::isMainWindow(const QWidget* window) { return window == &mWindow; }
bool StudioDrops::powerSaveMode() { return mController.powerSaveMode(); }
bool StudioDrops::active() { return mController.active(); }
// A drag over the preview wakes the studio from its power saver. A drag that
// leaves while the studio is inactive needs nothing more: the session's own
// inactive handling (DesktopSession) arms the power saver again.
void StudioDrops::applicationDidBecomeActive() { mController.setPowerSaveMode(false); }
void StudioDrops::applicationDidResignActive() {}
void StudioDrops::activateApplication() { mWindow.activateApplication(); }
bool StudioDrops::sceneLocked() { return mController.sceneLocked(); }

// The stage's "Scene Locked" note shows while the drop is refused.
bool StudioDrops::checkSceneLockedWithWarning() { return mController.checkSceneLockedWithWarning(); }

bool StudioDrops::itemIsPinned(const std::string& overlayUUID) {
    OverlayController* overlays = OverlayController::programOverlayController();
    return overlays && overlays->itemIsPinned(overlayUUID) != nullptr;
}

bool StudioDrops::showGradient() { return mWindow.buttonState().showGradient; }

bool StudioDrops::acceptedImageFormat(const std::string& e) { return AppDelegate::acceptedImageFormat(e); }
bool StudioDrops::acceptedSoundFormat(const std::string& e) { return AppDelegate::acceptedSoundFormat(e); }
bool StudioDrops::acceptedVideoFormat(const std::string& e) { return AppDelegate::acceptedVideoFormat(e); }
bool StudioDrops::acceptedMovieOverlaysFormat(const std::string& e) {
    return AppDelegate::acceptedMovieOverlaysFormat(e);
}
bool StudioDrops::probablyOverlay(const std::string& path) { return HVOverlay::probablyOverlay(path); }
bool StudioDrops::potentiallyAnOverlay(const std::string& path) { return HVOverlay::potentiallyAnOverlay(path); }

// ---- What drops become ----

void StudioDrops::importSceneBundle(const std::string& path) { mServices.importSceneBundle(path); }

void StudioDrops::addMovieOverlay(const std::string& path, bool atTop, bool atSelection) {
    (void)atTop, (void)atSelection;
    mServices.placeOverlay(HVOverlay::initWithMovieFile(path), canvasCentre());
}

void StudioDrops::playMovieFile(const std::string& path, bool forTransition, bool forModeChange) {
    (void)forTransition, (void)forModeChange;
    HalvoLog("drop: %s plays as the movie source", path.c_str());
    mServices.playMovieFile(path);
}

void StudioDrops::askAboutThisMovieFile(const std::string& path) {
    HalvoLog("askAboutThisMovieFile: %s", path.c_str());
    if (StudioListWindows* lists = mServices.listWindows()) lists->overlayWindow().askAboutThisMovieFile(path, std::nullopt);
}

void StudioDrops::addOverlayAtPoint(const std::string& path, QPointF windowPoint) {
    mServices.placeOverlay(HVOverlay::initWithFile(path), overlayPointForWindowPoint(windowPoint));
}

void StudioDrops::addOverlay(const std::string& path, bool atTop, bool atSelection) {
    (void)atTop, (void)atSelection;
    mServices.placeOverlay(HVOverlay::initWithFile(path), canvasCentre());
}

void StudioDrops::addWebOverlay(const std::string& address, bool atTop, bool atSelection) {
    (void)atTop, (void)atSelection;
    mServices.placeOverlay(HVOverlay::initWithWebURL(address), canvasCentre());
}

void StudioDrops::showSounds() { mServices.showSounds(); }

std::optional<std::string> StudioDrops::addSound(const std::string& path, bool atTop, bool atSelection) {
    HVSoundController* sounds = mServices.soundController();
    if (!sounds) return std::nullopt;
    HVSoundRef sound = sounds->addSound(path, atTop, atSelection);
    if (!sound) return std::nullopt;
    return sound->uuid();
}

void StudioDrops::maybeShowSoundWarning(const std::string& soundUUID, bool onMainWindow) {
    (void)onMainWindow;
    HVSoundController* sounds = mServices.soundController();
    if (!sounds) return;
    if (auto sound = std::dynamic_pointer_cast<HVSound>(sounds->itemWithUUID(soundUUID)))
        sounds->maybeShowSoundWarningFor(sound, &mWindow);
}

void StudioDrops::addSceneSound(const std::string& soundUUID) {
    HVSceneController* scenes = mServices.sceneController();
    if (!scenes || !scenes->currentScene()) return;
    scenes->addSound(soundUUID, scenes->currentScene());
    scenes->saveScenes();
}

void StudioDrops::selectSoundAlone(const std::string& soundUUID) {
    if (SoundsWindowController* window = mServices.soundsWindow()) window->selectSoundAlone(soundUUID);
}

void StudioDrops::promoteCommentID(const std::string& commentID, QPointF windowPoint) {
    AppCommentWindow* comments = mServices.commentWindow();
    const std::string text = comments ? comments->commentStringForID(commentID) : std::string();
    if (text.empty()) {
        HalvoLog("promoteCommentID: no comment %s", commentID.c_str());
        return;
    }
    const QImage avatar = comments->commentImageForID(commentID);
    mController.promoteCommentID(commentID, text, avatar.isNull() ? std::nullopt : std::optional<QImage>(avatar),
                                 overlayPointForWindowPoint(windowPoint));
    mWindow.activateApplication();
}

void StudioDrops::showOverlayID(const std::string& overlayUUID, QPointF windowPoint) {
    mServices.moveOverlay(overlayUUID, overlayPointForWindowPoint(windowPoint));
    mWindow.activateApplication();
}

}  // namespace hv
