#pragma once
// OverlayWindowController: the list window of overlays. It shows the program
// overlay list (its two sections: "SHOW IN ALL SCENES" and "SHOW IN CURRENT
// SCENE"), shows, hides and locks overlays from their rows, makes groups,
// reorders and deletes with undo on the main window controller's undo
// manager, takes dropped image, movie and web-link files, asks whether a movie
// with sound becomes an animated overlay or plays as the movie source, and
// writes dragged rows out as files. While the current scene is locked only the
// pinned overlays may be changed here. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenes/model/ScenesOutlineWindow.h"
#include "ui/windows/HVOutlineWindowCalls.h"
#include "ui/windows/HVOutlineWindowController.h"

class QMessageBox;

namespace hv {

class OverlayController;

class OverlayWindowController : public HVOutlineWindowController {
public:
    explicit OverlayWindowController(ListWindowsViewController& main,
                                     UserDefaults& defaults = UserDefaults::standard());
    ~OverlayWindowController() override;

    // The interface the overlay model and the main window controller call.
    ScenesOverlayWindow& calls() { return mCalls; }

    // The program overlay list (again after every scene change).
    void setOverlayController(OverlayController* overlays);
    OverlayController* overlays() const;

    std::string pasteBoardType() const override;
    int canDrag(const HVDragInfo& info) override;
    int validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) override;
    bool acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) override;
    QMimeData* writeItems(const HVOutlineItemList& items) override;
    std::optional<HVIndexPath> performAddFolder(const HVOutlineItemRef& group, const std::optional<HVIndexPath>& path,
                                                bool top) override;
    void removeItemClicked() override;
    std::optional<std::vector<std::string>> deletableUUIDs(const std::vector<std::string>& uuids) override;
    void populateOutline() override { populateOutline(false); }
    // With `sceneChange` NO the movie overlays that play by themselves start.
    void populateOutline(bool sceneChange);

    // First index of the current scene's section (the largest number without one).
    std::size_t topOfCurrentSceneIndex() const override;
    bool indexIsPinned(std::size_t index) const { return index < topOfCurrentSceneIndex(); }
    bool itemIsPinned(const HVOutlineItemRef& item) const;
    // NO when a group above the item is hidden.
    bool itemVisible(const HVOutlineItemRef& item) const;

    // Row commands.
    void toggleVisibility(const HVOutlineItemRef& item);
    void toggleLock(const HVOutlineItemRef& item);
    // The play button of a movie or sound overlay: a hidden one is shown and
    // starts from its beginning.
    void playPause(const HVOutlineItemRef& item);
    // The gear button of a web widget: its editor.
    void settings(const HVOutlineItemRef& item);
    // A text or web-widget overlay opens its editor; other rows edit their title.
    void doubleClick(const HVOutlineItemRef& item) override;

    // The pointer entered or left an overlay's row: the stage outlines the
    // overlay while its row (and every group above it) is shown.
    void mouseEnteredOverlay(const HVOutlineItemRef& item) override;
    void mouseExitedOverlay(const HVOutlineItemRef& item) override;
    bool inMouseHander() const override { return mInMouseHandler; }

    void addItemAtTopOfCurrentScene(const HVOutlineItemRef& item);
    void importFinished(const HVOutlineItemRef& overlay);
    // Files and links dropped at `path`, in their dropped order.
    void handleFileBasedDrops(const HVDragInfo& info, const HVIndexPath& path);
    // "Add Animated Overlay?": a movie file with sound dropped (at `path`) or opened.
    void askAboutThisMovieFile(const std::string& path, const std::optional<HVIndexPath>& indexPath);
    QMessageBox* movieQuestion() const { return mQuestion; }
    // Copies of the leaves' files in `folder`; the names written, in order.
    std::vector<std::string> saveFiles(const HVOutlineItemList& items, const std::string& folder);

protected:
    void addNewFolderWithInfo(const std::string& name) override;
    HVTableCellView* makeRow(const HVOutlineItemRef& item) override;
    std::string windowTitle() const override { return "Overlays"; }

private:
    struct FolderInfo {
        std::string name;
        HVOutlineItemRef overlay;
        std::optional<HVIndexPath> indexPath;
    };
    void addFolder(const std::shared_ptr<FolderInfo>& info);
    bool blockedByLock(const HVOutlineItemRef& item);

    class Calls : public HVOutlineWindowCalls<ScenesOverlayWindow, OverlayWindowController> {
    public:
        using HVOutlineWindowCalls::HVOutlineWindowCalls;
        void addItemAtTopOfCurrentScene(const HVOutlineItemRef& item) override { c.addItemAtTopOfCurrentScene(item); }
        void importFinished(const HVOutlineItemRef& overlay) override { c.importFinished(overlay); }
        void populateOutline(bool autoPlay) override { c.populateOutline(!autoPlay); }
        using HVOutlineWindowCalls::populateOutline;
        void askAboutThisMovieFile(const std::string& path, const std::optional<HVIndexPath>& indexPath) override {
            c.askAboutThisMovieFile(path, indexPath);
        }
    };

    ListWindowsViewController& mMainController;
    Calls mCalls{*this};
    QMessageBox* mQuestion = nullptr;
    bool mInMouseHandler = false;
};

}  // namespace hv
