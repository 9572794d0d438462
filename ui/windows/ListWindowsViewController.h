#pragma once
// What the list windows (overlays, scenes) ask of the main window controller:
// its undo manager, the scene lock, picking scenes, showing, hiding and
// locking overlays, making overlays of files, playing a movie as the movie
// source, the promoted comment and the refreshes after a change of the
// overlay list. The application implements it; tests use a recording double.
// Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "scenes/model/HVOutlineItem.h"

class QWidget;

namespace hv {

class HalvoOpenGLView;
class HVOverlay;
class UndoManager;

class ListWindowsViewController {
public:
    virtual ~ListWindowsViewController() = default;

    // The main window controller's undo manager (the overlays window records there).
    virtual UndoManager& undoManager() = 0;
    // The window sheets and questions hang on.
    virtual QWidget* mainWindow() = 0;
    virtual void activateApplication() = 0;

    // The current scene is locked; the variant with the warning shows the lock note.
    virtual bool sceneLocked() = 0;
    virtual bool checkSceneLockedWithWarning() = 0;

    // Scenes.
    virtual void pickScene(const HVOutlineItemRef& scene) = 0;
    virtual void lockUnlockScene(const std::string& uuid) = 0;
    // The output engine shows the live program picture in that view (a scene
    // row's thumbnail), a few frames a second.
    virtual void setupGLView(HalvoOpenGLView* view) = 0;
    virtual void justShowScenesWindow() = 0;
    virtual void showSounds() = 0;
    virtual void addSceneSound(const std::string& soundUUID) = 0;
    // The sound library adds a sound file (its warning, if any, shown on
    // `sheetWindow`); the new sound's uuid, none when it was not added.
    virtual std::optional<std::string> addSound(const std::string& path, QWidget* sheetWindow) = 0;
    // The sounds window's selection becomes that sound alone.
    virtual void selectSoundAlone(const std::string& soundUUID) = 0;
    // Closes a sign-in sheet of the current destination (before a save panel).
    virtual void hideWebViewWithError(int code) = 0;

    // Overlays: undoable ("Show Overlay" / "Hide Overlay", "Lock Overlay" /
    // "Unlock Overlay") on the main window controller's undo manager.
    virtual void showHideOverlay(const std::string& uuid) = 0;
    virtual void lockUnlockOverlay(const std::string& uuid) = 0;
    // A movie or sound overlay plays or pauses (the stage toggles it).
    virtual void playPauseMovieOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    // The editor of an existing text (ticker, countdown) or web-widget overlay opens.
    virtual void editOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    // The stage outlines the overlay (the pointer rests on its row), and stops.
    virtual void showOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void hideOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    // After a change of the overlay list.
    virtual void overlaysChanged() = 0;
    virtual void setupOverlayMenu() = 0;

    // Overlays made of files; with `atTop` and `atSelection` both NO the
    // overlay is only made (its undo recorded) and the caller places it.
    virtual std::shared_ptr<HVOverlay> addOverlay(const std::string& path, bool atTop, bool atSelection) = 0;
    virtual std::shared_ptr<HVOverlay> addMovieOverlay(const std::string& path, bool atTop, bool atSelection) = 0;
    virtual std::shared_ptr<HVOverlay> addWebOverlay(const std::string& address, bool atTop, bool atSelection) = 0;
    // The file becomes the movie source.
    virtual void playMovieFile(const std::string& path, bool forTransition, bool forModeChange) = 0;
    // Whether a movie file should become an overlay rather than the movie source.
    virtual bool probablyOverlay(const std::string& path) = 0;

    // The overlay showing the last promoted comment.
    virtual std::string lastPromotedComment() = 0;
    virtual void setLastPromotedComment(const std::string& uuid) = 0;
    virtual void setLastPromotedCommentId(const std::string& commentId) = 0;
    virtual void reloadComments() = 0;
    virtual void setObjectForCurrentScene(const std::string& key, const std::string& value) = 0;

    // Accepted file kinds (lower-case extensions).
    virtual bool acceptedImageFormat(const std::string& extension) = 0;
    virtual bool acceptedMovieOverlaysFormat(const std::string& extension) = 0;
    virtual bool acceptedSoundFormat(const std::string& extension) = 0;
    virtual bool acceptedMovieFormat(const std::string& extension) = 0;
};

}  // namespace hv
