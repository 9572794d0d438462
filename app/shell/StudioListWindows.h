#pragma once
// The running studio's list windows: the overlays window on the program
// overlay list and the scenes window on the scene model, with what they ask of
// the main window controller (its undo manager, showing and hiding overlays
// with undo, making overlays of files, picking scenes).
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/UndoManager.h"
#include "ui/windows/ListWindowsViewController.h"

namespace hv {

class AppServices;
class MainWindow;
class OverlayController;
class OverlayWindowController;
class SceneWindowController;
class ViewController;

class StudioListWindows : public ListWindowsViewController {
public:
    StudioListWindows(ViewController& controller, MainWindow& window, AppServices& services);
    ~StudioListWindows() override;

    OverlayWindowController& overlayWindow() { return *mOverlays; }
    SceneWindowController& sceneWindow() { return *mScenes; }

    // Brings a window forward (SHOW_<name> = YES).
    void showOverlays();
    void showScenes();
    // After a scene change: the overlays window follows the program overlay list.
    void populateOverlayWindow();
    // Puts a new overlay at the top of the current scene's section.
    void placeNewOverlay(const std::shared_ptr<HVOverlay>& overlay);

    UndoManager& undoManager() override { return mUndo; }
    QWidget* mainWindow() override;
    void activateApplication() override;
    bool sceneLocked() override;
    bool checkSceneLockedWithWarning() override;
    void pickScene(const HVOutlineItemRef& scene) override;
    void lockUnlockScene(const std::string& uuid) override;
    void setupGLView(HalvoOpenGLView* view) override;
    void justShowScenesWindow() override { showScenes(); }
    void showSounds() override;
    void addSceneSound(const std::string& soundUUID) override;
    std::optional<std::string> addSound(const std::string& path, QWidget* sheetWindow) override;
    void hideWebViewWithError(int code) override;
    void showHideOverlay(const std::string& uuid) override;
    void lockUnlockOverlay(const std::string& uuid) override;
    void playPauseMovieOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    void editOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    void showOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    void hideOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    void overlaysChanged() override;
    std::shared_ptr<HVOverlay> addOverlay(const std::string& path, bool atTop, bool atSelection) override;
    std::shared_ptr<HVOverlay> addMovieOverlay(const std::string& path, bool atTop, bool atSelection) override;
    std::shared_ptr<HVOverlay> addWebOverlay(const std::string& address, bool atTop, bool atSelection) override;
    void playMovieFile(const std::string& path, bool forTransition, bool forModeChange) override;
    bool probablyOverlay(const std::string& path) override;
    std::string lastPromotedComment() override;
    void setLastPromotedComment(const std::string& uuid) override;
    void setLastPromotedCommentId(const std::string& commentId) override;
    void reloadComments() override;
    void setObjectForCurrentScene(const std::string& key, const std::string& value) override;
    void selectSoundAlone(const std::string& soundUUID) override;
    void setupOverlayMenu() override;
    bool acceptedImageFormat(const std::string& extension) override;
    bool acceptedMovieOverlaysFormat(const std::string& extension) override;
    bool acceptedSoundFormat(const std::string& extension) override;
    bool acceptedMovieFormat(const std::string& extension) override;

private:
    std::shared_ptr<HVOverlay> overlayWithUUID(const std::string& uuid);
    // New overlays without a place of their own: the centre of the picture.
    std::shared_ptr<HVOverlay> centred(std::shared_ptr<HVOverlay> overlay, bool atTop);

    ViewController& mController;
    MainWindow& mWindow;
    AppServices& mServices;
    UndoManager mUndo;
    std::unique_ptr<OverlayWindowController> mOverlays;
    std::unique_ptr<SceneWindowController> mScenes;
};

}  // namespace hv
