#pragma once
// HVOutlineWindowController: the common controller of the list windows
// (overlays, scenes, sound effects). It keeps the window's tree of
// HVOutlineItems (the root array the list model reads back), places new items
// and groups, removes, renames and reorders them with undo, keeps the
// selection, validates drops, and puts dragged rows on the clipboard as uuids
// under the three list-item MIME types. Subclasses say what may be dropped,
// build their rows and add their own commands.
//
// The tree rules work without a window; `loadWindow` builds the window (a
// QTreeView over HVOutlineItemModel, a trash button and the empty-list label),
// which then mirrors the tree and the selection.
//
// Main thread only; `treeContent` may be read from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QStringList>

#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOutlineItem.h"
#include "ui/controls/HVDropTrashButton.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/keys/HVKeyHandlingWindowController.h"

class QLabel;
class QLineEdit;
class QMimeData;
class QVBoxLayout;

namespace hv {

class HVOutlineObjectController;
class HVOutlineView;
class HVTableCellView;
class HVOutlineWindowController;
class KeyHandlingViewController;
class ListWindowsViewController;
class UndoManager;
struct HVDragInfo;

// Drag operations as the list windows answer them.
inline constexpr int kDragOperationNone = 0;
inline constexpr int kDragOperationCopy = 1;
inline constexpr int kDragOperationGeneric = 4;

// The item model the outline view shows: the controller's tree, one column.
class HVOutlineItemModel : public QAbstractItemModel {
public:
    explicit HVOutlineItemModel(HVOutlineWindowController& controller);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    HVOutlineItemRef itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(const HVOutlineItemRef& item) const;
    void reset();

private:
    HVOutlineWindowController& mController;
};

// The window is the delegate of its rows' cells: they ask it whether the
// scene is locked and tell it when the pointer enters or leaves a row.
class HVOutlineWindowController : public HVKeyHandlingWindowController,
                                  public TrashOutlineWindow,
                                  public HVOutlineViewDelegate {
public:
    // `hotKeys` answers the keys the list does not use (null: the app-wide main window controller).
    explicit HVOutlineWindowController(ListWindowsViewController* main,
                                       UserDefaults& defaults = UserDefaults::standard(),
                                       KeyHandlingViewController* hotKeys = nullptr);
    ~HVOutlineWindowController() override;

    // Set-up -------------------------------------------------------------------
    // The model and the undo manager every undo registration goes to.
    void setObjectController(HVOutlineObjectController* model, UndoManager* undo);
    HVOutlineObjectController* objectController() const { return mObjectController; }
    void setObjectName(const std::string& name) { mObjectName = name; }
    const std::string& objectName() const { return mObjectName; }
    void setPrefersTop(bool top) { mPrefersTop = top; }
    bool prefersTop() const { return mPrefersTop; }
    UndoManager* undoManager() override { return mUndo; }
    ListWindowsViewController* mainController() const { return mMain; }
    // The window stops hiding while the application is inactive.
    void isStreaming(bool streaming);

    // Builds the window (once) and fills it.
    void loadWindow();
    void windowDidLoad() override;
    // Shows the window and stores SHOW_<objectName> = YES.
    void showWindow();

    // The tree --------------------------------------------------------------------
    HVOutlineItemList treeContent() const;
    void setContents(const HVOutlineItemList& items);
    virtual void populateOutline();
    bool populating() const { return mPopulating; }
    void updateWindow();
    bool noItemsShown() const { return mNoItemsShown; }

    HVIndexPath indexPathOf(const HVOutlineItemRef& item) const;
    HVOutlineItemRef itemAtIndexPath(const HVIndexPath& path) const;
    HVOutlineItemRef parentNode(const HVOutlineItemRef& item) const;
    // The members of `parent`, or the root array for none.
    HVOutlineItemList childrenOf(const HVOutlineItemRef& parent) const;
    void expandParent(const HVOutlineItemRef& item);

    // Adding -----------------------------------------------------------------------
    void addItemAtBottom(const HVOutlineItemRef& item);
    void addItemAtCurrentSelection(const HVOutlineItemRef& item);
    void addItemAtCachedIndexPath(const HVOutlineItemRef& item);
    // The path used, or none when refused (a path longer than 5).
    virtual std::optional<HVIndexPath> performAddFolder(const HVOutlineItemRef& group,
                                                        const std::optional<HVIndexPath>& path, bool top);
    std::optional<HVIndexPath> addFolderWithItem(const HVOutlineItemRef& group) {
        return performAddFolder(group, std::nullopt, false);
    }
    // The "New Group" command.
    void newFolder();
    // Inserts at a path and tells the model.
    void insertAndArrange(const HVOutlineItemRef& item, const HVIndexPath& path);

    // Removing ---------------------------------------------------------------------
    virtual void removeItemClicked();
    void removeItems(const HVOutlineItemList& items);
    HVOutlineItemList doRemoveItems(const std::vector<std::string>& uuids);
    int removeItemsByID(const std::vector<std::string>& uuids) override;
    std::optional<std::vector<std::string>> deletableUUIDs(const std::vector<std::string>& uuids) override;

    // Renaming ---------------------------------------------------------------------
    // Starts title editing in the item's row (the row must exist).
    void editItem(const HVOutlineItemRef& item);
    void editSelectedItem();
    // A title typed into the item's row.
    void editingDone(const HVOutlineItemRef& item, const std::string& text);
    void doRenameWithInfo(const std::string& uuid, const std::string& name);
    virtual void doubleClick(const HVOutlineItemRef& item);

    // Selection --------------------------------------------------------------------
    HVOutlineItemList selectedItems() const { return mSelection; }
    void setSelectedItems(const HVOutlineItemList& items);
    void selectParentFromSelection();
    bool itemHasSelectedAncestor(const HVOutlineItemRef& item) const;
    bool itemHasSelectedAncestor(const HVOutlineItemRef& item, const HVOutlineItemList& nodes) const;
    HVOutlineItemList itemsWithoutSelectedAncestor(const HVOutlineItemList& items) const;
    HVOutlineItemList itemsWithoutSelectedAncestor(const HVOutlineItemList& items,
                                                   const HVOutlineItemList& nodes) const;
    // Every leaf inside the nodes, once, in tree order.
    HVOutlineItemList allSelectedItemsIn(const HVOutlineItemList& nodes) const;
    void scrollSelectionVisible();

    // Rows -------------------------------------------------------------------------
    virtual void update(const HVOutlineItemRef& item);
    void updateAll();
    // YES while a hover over a row is handled (row reloads wait).
    virtual bool inMouseHander() const { return false; }
    // The rows' cells ask this of their window.
    bool sceneLocked() override;

    // Drags and drops --------------------------------------------------------------
    // The MIME type this list writes ("HVOverlayNodesPBoardType" ...).
    virtual std::string pasteBoardType() const = 0;
    // What a drag brings: 0 none, 1 copy, 4 generic (a move).
    virtual int canDrag(const HVDragInfo& info) = 0;
    // Drop validation: `parent` none for the root level, `childIndex` -1 onto the row.
    virtual int validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex);
    virtual bool acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) = 0;
    // The destination path of a drop.
    HVIndexPath dropPath(const HVOutlineItemRef& parent, int childIndex) const;
    // A drag of these rows starting: the uuids it carries (empty: no drag) and
    // the nodes kept for the drop; subclasses add the files they write.
    virtual QMimeData* writeItems(const HVOutlineItemList& items);
    // The uuids written for a drag of `items` (headings never).
    virtual std::vector<std::string> draggedUUIDs(const HVOutlineItemList& items) const;
    const HVOutlineItemList& dragNodes() const { return mDragNodes; }
    void setDragNodes(const HVOutlineItemList& nodes) { mDragNodes = nodes; }
    // An undoable move of the dragged nodes to `to`.
    void handleInternalDrops(const HVIndexPath& to);

    // The private folder a drag out of the window writes its files into.
    static std::string dragFolder();
    // A drag's data carrying copies of the selected rows' files, which `save`
    // writes into the drag folder now and names.
    using SaveFiles = std::function<std::vector<std::string>(const HVOutlineItemList&, const std::string&)>;
    QMimeData* writeItemsWithFiles(const HVOutlineItemList& items, const SaveFiles& save);

    // Window pieces (null until the window is loaded).
    HVOutlineView* outlineView() const { return mOutline; }
    HVOutlineItemModel* itemModel() const { return mModel.get(); }
    HVDropTrashButton* trashButton() const { return mTrash; }
    QLabel* noItemsLabel() const { return mNoItems; }
    // The row's cell view of the item (none when not shown).
    HVTableCellView* cellFor(const HVOutlineItemRef& item) const;

protected:
    // The subclass's group creation hook (undoable "Add New Group").
    virtual void addNewFolderWithInfo(const std::string& name) = 0;
    // Where "top" puts a new group without a selection.
    virtual std::size_t topOfCurrentSceneIndex() const { return 0; }
    // The row of an item.
    virtual HVTableCellView* makeRow(const HVOutlineItemRef& item) = 0;
    // The row of an item, told that this window is its delegate.
    HVTableCellView* rowFor(const HVOutlineItemRef& item);
    // The window's own buttons go into this layout (above the list).
    virtual void addButtons(QVBoxLayout& layout) { (void)layout; }
    virtual std::string windowTitle() const = 0;
    // The first selection's path.
    std::optional<HVIndexPath> firstSelectionPath() const;
    // Inserts without telling the model.
    void insertItem(const HVOutlineItemRef& item, HVIndexPath path);
    // Removes the item from its parent; false when it is not in the tree.
    bool detachItem(const HVOutlineItemRef& item);
    // The model's arrangement changed.
    void arranged();
    // Mirrors the tree into the view (rows rebuilt, selection re-applied).
    void reloadView();
    void applySelectionToView();
    void selectionChangedInView();
    void postUpdateMenus();
    void enableTrash();
    // The selection changed (the window's buttons follow it).
    virtual void selectionDidChange() {}
    UserDefaults& defaults() const { return mDefaults; }

private:
    struct DragMove {
        HVOutlineItemList nodes;
        std::vector<HVIndexPath> from, to;
        bool ran = false;
    };
    void doDrag(const std::shared_ptr<DragMove>& move);
    void removeAtPaths(std::vector<HVIndexPath> paths);
    void insertAtPaths(const HVOutlineItemList& items, const std::vector<HVIndexPath>& paths);
    void expandNodes();

    ListWindowsViewController* mMain;
    UserDefaults& mDefaults;
    KeyHandlingViewController* mHotKeys;
    HVOutlineObjectController* mObjectController = nullptr;
    UndoManager* mUndo = nullptr;
    std::string mObjectName;
    bool mPrefersTop = false;
    mutable std::mutex mContentsLock;
    HVOutlineItemList mContents;
    HVOutlineItemList mSelection;
    HVOutlineItemList mDragNodes;
    bool mPopulating = false;
    bool mNoItemsShown = true;
    bool mSyncingSelection = false;
    static bool sTitleEdit;

    std::unique_ptr<HVOutlineItemModel> mModel;
    HVOutlineView* mOutline = nullptr;
    HVDropTrashButton* mTrash = nullptr;
    QLabel* mNoItems = nullptr;
};

}  // namespace hv
