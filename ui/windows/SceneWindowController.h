#pragma once
// SceneWindowController: the list window of scenes. Its rows show each
// scene's picture, title, hot key and lock; the user puts a scene on air
// (its row's button, or Return), creates, duplicates, groups, reorders,
// renames, locks and deletes scenes with undo on the window's own undo
// manager, drops overlays, sound effects and sound files onto scenes, and
// exports scenes as scene bundles (Export, or rows dragged out as files).
// Deleting the last scene leaves "Default Scene"; some scene is always on
// air after a deletion. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "scenes/bundles/ScenesBundleWindow.h"
#include "ui/windows/HVOutlineWindowCalls.h"
#include "ui/windows/HVOutlineWindowController.h"

class QFileDialog;
class QMessageBox;
class QPushButton;

namespace hv {

class HVScene;
class HVSceneController;

class SceneWindowController : public HVOutlineWindowController {
public:
    explicit SceneWindowController(ListWindowsViewController& main, UserDefaults& defaults = UserDefaults::standard());
    ~SceneWindowController() override;

    // The interface the scene model, the scene bundles and the main window controller call.
    ScenesBundleWindow& calls() { return mCalls; }

    void setSceneController(HVSceneController* scenes);
    HVSceneController* scenes() const;
    UndoManager& ownUndoManager() { return mUndoManager; }

    std::string pasteBoardType() const override;
    int canDrag(const HVDragInfo& info) override;
    int validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) override;
    bool acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) override;
    QMimeData* writeItems(const HVOutlineItemList& items) override;
    std::vector<std::string> draggedUUIDs(const HVOutlineItemList& items) const override;
    // Asks "Delete This Scene?" / "Delete %lu Scenes?" first.
    void removeItemClicked() override;
    QMessageBox* deleteAlert() const { return mDeleteAlert; }

    // Actions.
    void newScene(bool fromNewButton);
    void duplicateScene();
    void runScene(const HVOutlineItemRef& item);
    void toggleLock(const HVOutlineItemRef& item);
    // A key the list did not use: Return puts the first selected item on air.
    bool keyDown(int key);
    // Export through a save panel (non-blocking; the panel is `exportPanel`).
    void share();
    QFileDialog* exportPanel() const { return mExportPanel; }
    QMessageBox* exportAlert() const { return mExportAlert; }
    // The panel ended with a path chosen.
    void saveMultiPanelDidEnd(const std::string& path);

    // Called by others.
    void updateThumb(const HVOutlineItemRef& scene);
    void removeScenes(const HVOutlineItemList& items);
    // removeScenes with the items the model finds; how many.
    int removeItemsByID(const std::vector<std::string>& uuids) override;
    void makeSureSomethingsPicked();
    // The bundles written (names), the items reduced to those without a selected ancestor.
    std::vector<std::string> exportScenes(const HVOutlineItemList& items, const std::string& folder,
                                          const std::optional<std::string>& singleFileNamed);
    HVOutlineItemRef addNewFolder(const std::string& name);

    // The current scene of the list (the one being changed to during a change).
    HVOutlineItemRef currentListScene() const;

protected:
    void addNewFolderWithInfo(const std::string& name) override { addNewFolder(name); }
    HVTableCellView* makeRow(const HVOutlineItemRef& item) override;
    void addButtons(QVBoxLayout& layout) override;
    void windowDidLoad() override;
    void selectionDidChange() override;
    std::string windowTitle() const override { return "Scenes"; }

private:
    struct FolderInfo {
        std::string name;
        HVOutlineItemRef scene;
        std::optional<HVIndexPath> indexPath;
    };
    void addFolder(const std::shared_ptr<FolderInfo>& info);
    void handleOverlayDrops(const std::vector<std::string>& uuids, const HVOutlineItemRef& target);
    void handleSoundDrops(const std::vector<std::string>& uuids, const HVOutlineItemRef& target);
    void handleFileBasedDrops(const std::vector<std::string>& files, const HVOutlineItemRef& target);
    void showExportFailure(const std::string& name);
    // The current scene's row shows the live program picture.
    void showLiveThumb(HVTableCellView& cell, const std::shared_ptr<HVScene>& scene);

    class Calls : public HVOutlineWindowCalls<ScenesBundleWindow, SceneWindowController> {
    public:
        using HVOutlineWindowCalls::HVOutlineWindowCalls;
        void makeSureSomethingsPicked() override { c.makeSureSomethingsPicked(); }
        void updateThumb(const HVOutlineItemRef& scene) override { c.updateThumb(scene); }
        HVOutlineItemRef addNewFolderWithInfo(const std::string& name) override { return c.addNewFolder(name); }
    };

    ListWindowsViewController& mMainController;
    UndoManager mUndoManager;
    Calls mCalls{*this};
    QPushButton* mShareButton = nullptr;
    QMessageBox* mDeleteAlert = nullptr;
    QMessageBox* mExportAlert = nullptr;
    QFileDialog* mExportPanel = nullptr;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
};

}  // namespace hv
