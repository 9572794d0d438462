#pragma once
// What drops on the studio's windows become: the drop targets' operations
// carried out on the running studio's objects, through the same importers
// that opening a file uses. Images, movies and web links become overlays at
// the top of the current scene (an image at the drop point), sounds join the
// library, scene bundles the scene list.
#include <memory>
#include <optional>
#include <string>

#include <QPointF>

#include "platform/image/Geometry.h"
#include "ui/controls/DropViewController.h"

namespace hv {

class AppServices;
class HVOverlay;
class MainWindow;
class ViewController;

class StudioDrops : public DropViewController {
public:
    StudioDrops(ViewController& controller, MainWindow& window, AppServices& services);

    // The main window's point as a point of the overlay layer (render pixels, y up).
    image::Point overlayPointForWindowPoint(QPointF windowPoint);

    bool mainWindowHasSheet() override;
    bool isMainWindow(const QWidget* window) override;
    bool powerSaveMode() override;
    bool active() override;
    void applicationDidBecomeActive() override;
    void applicationDidResignActive() override;
    void activateApplication() override;
    bool sceneLocked() override;
    bool checkSceneLockedWithWarning() override;
    bool itemIsPinned(const std::string& overlayUUID) override;
    bool showGradient() override;
    bool acceptedImageFormat(const std::string& extension) override;
    bool acceptedSoundFormat(const std::string& extension) override;
    bool acceptedVideoFormat(const std::string& extension) override;
    bool acceptedMovieOverlaysFormat(const std::string& extension) override;
    bool probablyOverlay(const std::string& path) override;
    bool potentiallyAnOverlay(const std::string& path) override;
    void importSceneBundle(const std::string& path) override;
    void addMovieOverlay(const std::string& path, bool atTop, bool atSelection) override;
    void playMovieFile(const std::string& path, bool forTransition, bool forModeChange) override;
    void askAboutThisMovieFile(const std::string& path) override;
    void addOverlayAtPoint(const std::string& path, QPointF windowPoint) override;
    void addOverlay(const std::string& path, bool atTop, bool atSelection) override;
    void addWebOverlay(const std::string& address, bool atTop, bool atSelection) override;
    void showSounds() override;
    std::optional<std::string> addSound(const std::string& path, bool atTop, bool atSelection) override;
    void maybeShowSoundWarning(const std::string& soundUUID, bool onMainWindow) override;
    void addSceneSound(const std::string& soundUUID) override;
    void selectSoundAlone(const std::string& soundUUID) override;
    void promoteCommentID(const std::string& commentID, QPointF windowPoint) override;
    void showOverlayID(const std::string& overlayUUID, QPointF windowPoint) override;

private:
    image::Point canvasCentre();

    ViewController& mController;
    MainWindow& mWindow;
    AppServices& mServices;
};

}  // namespace hv
