#pragma once
// What the list models of this subsystem ask of the list windows of the tool
// windows (the overlays, scenes and sounds windows): their tree, placement of
// new items, removal, selection and row refreshes. The windows implement this
// class; tests use the recording double of tests/support/ScenesFakeOutlineWindow.h,
// which applies the same placement rules.
#include <optional>
#include <string>
#include <vector>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class HVOutlineObjectController;
class UndoManager;

class ScenesOutlineWindow {
public:
    virtual ~ScenesOutlineWindow() = default;

    // The tree controller's content: the model's top-level array. setContents
    // replaces it; populateOutline refills it from the model's `savedItems`.
    virtual HVOutlineItemList treeContent() = 0;
    virtual void setContents(const HVOutlineItemList& items) = 0;
    virtual void populateOutline() = 0;

    // The model the window shows and the owner of its undo manager.
    virtual void setObjectController(HVOutlineObjectController* model) = 0;
    // Whether the window's tree is that model's (a window that follows one
    // model after another shows one at a time).
    virtual bool showsModel(const HVOutlineObjectController* model) {
        (void)model;
        return true;
    }
    // Name for undo titles and the "SHOW_<name>" key ("Scene", "Overlay", "Sound").
    virtual void setObjectName(const std::string& name) = 0;
    // YES: new items go to the top.
    virtual void setPrefersTop(bool prefersTop) = 0;
    virtual UndoManager& undoManager() = 0;

    // Placement; each then calls the model's updateItemsForNewArrangement.
    // At the end of the top level.
    virtual void addItemAtBottom(const HVOutlineItemRef& item) = 0;
    // Just after the selected leaf (in its place when the window prefers the
    // top), or last in the selected group (first when it prefers the top), or,
    // with nothing selected, at the end of the top level (index 1 when it
    // prefers the top).
    virtual void addItemAtCurrentSelection(const HVOutlineItemRef& item) = 0;
    // At the index path the item had when it was removed (index 0 of the top
    // level when it has none).
    virtual void addItemAtCachedIndexPath(const HVOutlineItemRef& item) = 0;

    // Removes the items with those uuids (undoable, "Delete %@"); headings are
    // never removed; then tells the model.
    virtual void doRemoveItems(const std::vector<std::string>& uuids) = 0;
    virtual void removeItems(const HVOutlineItemList& items) = 0;
    // Removes those of the uuids that exist; answers how many.
    virtual int removeItemsByID(const std::vector<std::string>& uuids) = 0;

    // The parent of the item in the window's tree; none at the top level or
    // when the item is not in the tree.
    virtual HVOutlineItemRef parentNode(const HVOutlineItemRef& item) = 0;
    virtual void expandParent(const HVOutlineItemRef& item) = 0;

    // Selection, in selection order; setting posts "UpdateMenus".
    virtual HVOutlineItemList selectedItems() = 0;
    virtual void setSelectedItems(const HVOutlineItemList& items) = 0;
    virtual void selectParentFromSelection() = 0;
    virtual void scrollSelectionVisible() = 0;
    // Starts editing the title of the selected row ("no selection" logged when none).
    virtual void editSelectedItem() = 0;

    // Row refreshes.
    virtual void update(const HVOutlineItemRef& item) = 0;
    virtual void updateAll() = 0;
    // The window stays shown while the application is inactive.
    virtual void isStreaming(bool streaming) = 0;
};

// The scenes window's own calls.
class ScenesSceneWindow : public ScenesOutlineWindow {
public:
    // When the current scene is no longer in the tree, asks the main window
    // controller to pick the first selected scene, or the first scene of the tree.
    virtual void makeSureSomethingsPicked() = 0;
    // Refreshes the scene's thumbnail row.
    virtual void updateThumb(const HVOutlineItemRef& scene) = 0;
};

// The sounds window's own calls.
class ScenesSoundsWindow : public ScenesOutlineWindow {
public:
    // Plays the sound through the library's effect player, refreshes its row
    // and selects it.
    virtual void playSound(const HVOutlineItemRef& sound) = 0;
};

// The overlays window's own calls.
class ScenesOverlayWindow : public ScenesOutlineWindow {
public:
    // At the top of the current scene's section (refused in a locked scene);
    // then the model's updateItemsForNewArrangement.
    virtual void addItemAtTopOfCurrentScene(const HVOutlineItemRef& item) = 0;
    // After an import or conversion: the program overlays are saved, the main
    // window told and the overlay's row updated.
    virtual void importFinished(const HVOutlineItemRef& overlay) = 0;
    // Refills the outline; with `autoPlay` starts the movies that play by themselves.
    virtual void populateOutline(bool autoPlay) = 0;
    using ScenesOutlineWindow::populateOutline;
    // Asks whether the movie becomes an animated overlay or plays full screen.
    virtual void askAboutThisMovieFile(const std::string& path, const std::optional<HVIndexPath>& indexPath) = 0;
};

}  // namespace hv
