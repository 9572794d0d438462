#pragma once
// What the drop targets ask of the main window controller, the models and the
// list windows: whether a drop may happen now, and the operations a drop
// turns into. The application implements it over its real objects and
// registers the one app-wide instance; tests use a recording double.
//
// Points are in the main window's coordinates. Main thread only.
#include <optional>
#include <string>

#include <QPointF>

class QWidget;

namespace hv {

class DropViewController {
public:
    virtual ~DropViewController() = default;

    // ---- State ----
    virtual bool mainWindowHasSheet() = 0;
    virtual bool isMainWindow(const QWidget* window) = 0;
    virtual bool powerSaveMode() = 0;
    // The application's active state, and its handling of becoming active or inactive.
    virtual bool active() = 0;
    virtual void applicationDidBecomeActive() = 0;
    virtual void applicationDidResignActive() = 0;
    virtual void activateApplication() = 0;
    virtual bool sceneLocked() = 0;
    // Shows "Scene Locked" when the scene is locked; true then.
    virtual bool checkSceneLockedWithWarning() = 0;
    // The overlay lies in the "SHOW IN ALL SCENES" section.
    virtual bool itemIsPinned(const std::string& overlayUUID) = 0;
    virtual bool showGradient() = 0;

    // ---- Accepted files, by lower-case extension ----
    virtual bool acceptedImageFormat(const std::string& extension) = 0;
    virtual bool acceptedSoundFormat(const std::string& extension) = 0;
    virtual bool acceptedVideoFormat(const std::string& extension) = 0;
    virtual bool acceptedMovieOverlaysFormat(const std::string& extension) = 0;
    // ProRes 4444 without sound (probably) / with or without sound (potentially).
    virtual bool probablyOverlay(const std::string& path) = 0;
    virtual bool potentiallyAnOverlay(const std::string& path) = 0;

    // ---- What drops become ----
    // The scenes window's selection cleared, then the bundle imported.
    virtual void importSceneBundle(const std::string& path) = 0;
    virtual void addMovieOverlay(const std::string& path, bool atTop, bool atSelection) = 0;
    virtual void playMovieFile(const std::string& path, bool forTransition, bool forModeChange) = 0;
    // The overlays window asks what to do with the movie.
    virtual void askAboutThisMovieFile(const std::string& path) = 0;
    virtual void addOverlayAtPoint(const std::string& path, QPointF windowPoint) = 0;
    virtual void addOverlay(const std::string& path, bool atTop, bool atSelection) = 0;
    virtual void addWebOverlay(const std::string& address, bool atTop, bool atSelection) = 0;
    virtual void showSounds() = 0;
    // The new sound's uuid, or none when the library made none.
    virtual std::optional<std::string> addSound(const std::string& path, bool atTop, bool atSelection) = 0;
    // The sound check, with its sheet on the main window or on the sounds window.
    virtual void maybeShowSoundWarning(const std::string& soundUUID, bool onMainWindow) = 0;
    virtual void addSceneSound(const std::string& soundUUID) = 0;
    // The sounds window's selection becomes that sound alone.
    virtual void selectSoundAlone(const std::string& soundUUID) = 0;
    virtual void promoteCommentID(const std::string& commentID, QPointF windowPoint) = 0;
    virtual void showOverlayID(const std::string& overlayUUID, QPointF windowPoint) = 0;

    // The app-wide instance (not owned); null until the application sets it.
    static DropViewController* sharedController();
    static void setSharedController(DropViewController* controller);
};

}  // namespace hv
