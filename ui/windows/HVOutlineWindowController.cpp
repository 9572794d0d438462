/*
 * Runs a list window over a tree of shared items: the Qt model reads the tree live, rows are cell
 * widgets, and the selection is kept as items rather than view indexes. An edit changes the tree
 * first, then arranged() lets the object controller take over the new order, and reloadView()
 * resets the model, rebuilds the rows and puts expansion and selection back. Undo re-runs the same
 * method, which looks at the undo manager to tell which direction to go. The tree lock covers
 * short accesses only and is not recursive, so nothing that calls treeContent() may run under it.
 * Tree edits also work before loadWindow(), with the view steps skipped.
 */
#include "ui/windows/HVOutlineWindowController.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UndoManager.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVOutlineView.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/windows/ListWindowsViewController.h"

namespace hv {

namespace {

// A null item is not a group, so callers may pass one.
bool isGroup(const HVOutlineItemRef& item) { return item && !item->isLeaf(); }

// "  Intro\n" becomes "Intro"; text of nothing but white space becomes empty, which editingDone()
// treats as no new title.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Searches depth first and keeps the route in path: a row is pushed before it is tried and popped
// when it fails. The second child of the first row gives {0, 1}; when nothing is found, path is
// left as it came in.
bool findPath(const HVOutlineItemList& items, const HVOutlineItem* item, HVIndexPath& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(i);
        if (items[i].get() == item || findPath(items[i]->children(), item, path)) return true;
        path.pop_back();
    }
    return false;
}

// Hands down the parent of the level being searched, so the result is null for a top-level item as
// well as for one that is not in the tree. Callers that need to tell the two apart have to look
// further.
HVOutlineItemRef parentIn(const HVOutlineItemList& items, const HVOutlineItemRef& parent, const HVOutlineItem* item) {
    for (const HVOutlineItemRef& member : items) {
        if (member.get() == item) return parent;
        if (HVOutlineItemRef found = parentIn(member->children(), member, item)) return found;
    }
    return nullptr;
}

// The separator goes in only once there is text before it: "a" and "b" give "a,b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ",") + part;
    return out;
}

// Rows are drawn by their cell views: the list paints only their background
// and selection, not the title again under the cell.
class RowBackgroundDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills in the text from the model's display role, so clearing has to come after
    // it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.clear();
    }
};

// The window's close (SHOW_<name> = NO).
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> closed) : QObject(parent), mClosed(std::move(closed)) {}
    // Returning false lets the close go ahead; the watcher only reports it. The test against
    // parent() limits it to the window it was made for.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent()) mClosed();
        return false;
    }

private:
    std::function<void()> mClosed;
};

}  // namespace

// Shared by all list windows. It is true while editingDone() hands a typed title to
// doRenameWithInfo(), which then leaves the row alone because the edit field is still in use.
bool HVOutlineWindowController::sTitleEdit = false;

// ---- The item model ---------------------------------------------------------------------

HVOutlineItemModel::HVOutlineItemModel(HVOutlineWindowController& controller) : mController(controller) {}

// Climbs to the root by recursion and comes back down by row numbers. The index's stored pointer
// is not used, so an index that outlived a change gives another item or null, not a dead object.
HVOutlineItemRef HVOutlineItemModel::itemAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const HVOutlineItemRef parent = itemAt(index.parent());
    const HVOutlineItemList siblings = mController.childrenOf(parent);
    return index.row() >= 0 && std::size_t(index.row()) < siblings.size() ? siblings[index.row()] : nullptr;
}

// Builds the index level by level from the item's path. An item outside the tree gives the invalid
// index, which Qt also uses for the root, so callers check isValid() before acting on a row.
QModelIndex HVOutlineItemModel::indexOf(const HVOutlineItemRef& item) const {
    const HVIndexPath path = mController.indexPathOf(item);
    QModelIndex index;
    for (std::size_t row : path) index = this->index(int(row), 0, index);
    return index;
}

QModelIndex HVOutlineItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // An invalid parent yields a null item, for which childrenOf() returns the top level.
    const HVOutlineItemList siblings = mController.childrenOf(itemAt(parent));
    if (std::size_t(row) >= siblings.size()) return {};
    // The pointer is borrowed from the tree, so the tree has to be followed by reset() when its
    // items change.
    return createIndex(row, column, siblings[row].get());
}

// The stored pointer is compared by parentIn() but not dereferenced. The row is the last number of
// the parent's own path: a parent at {2, 0} gets row 0.
QModelIndex HVOutlineItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    auto* item = static_cast<HVOutlineItem*>(child.internalPointer());
    const HVOutlineItemRef parent = parentIn(mController.treeContent(), nullptr, item);
    if (!parent) return {};
    const HVIndexPath path = mController.indexPathOf(parent);
    if (path.empty()) return {};
    return createIndex(int(path.back()), 0, parent.get());
}

int HVOutlineItemModel::rowCount(const QModelIndex& parent) const {
    // Children hang under the first column, the usual rule for Qt tree models.
    if (parent.isValid() && parent.column() != 0) return 0;
    if (!parent.isValid()) return int(mController.treeContent().size());
    const HVOutlineItemRef item = itemAt(parent);
    return item ? int(item->children().size()) : 0;
}

int HVOutlineItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant HVOutlineItemModel::data(const QModelIndex& index, int role) const {
    const HVOutlineItemRef item = itemAt(index);
    if (!item) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return QString::fromStdString(item->title());
    return {};
}

// The invalid index accepts drops so that rows can be dropped at the top level. Headings can be
// neither selected nor dragged; drops into them are turned down later by validateDrop().
Qt::ItemFlags HVOutlineItemModel::flags(const QModelIndex& index) const {
    const HVOutlineItemRef item = itemAt(index);
    if (!item) return Qt::ItemIsDropEnabled;
    if (item->isHeading()) return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

// Names what the view may offer for a drop at all; whether this list takes it is up to the
// controller.
QStringList HVOutlineItemModel::mimeTypes() const {
    return {kHVOverlayNodesPBoardType, kHVSceneNodesPBoardType, kHVSoundNodesPBoardType, "text/uri-list"};
}

// Qt passes the indexes in no promised order, hence the sort by index path, where {0, 1} comes
// before {1}.
QMimeData* HVOutlineItemModel::mimeData(const QModelIndexList& indexes) const {
    HVOutlineItemList items;
    for (const QModelIndex& index : indexes)
        if (HVOutlineItemRef item = itemAt(index)) items.push_back(item);
    // In the list's order.
    std::sort(items.begin(), items.end(), [this](const HVOutlineItemRef& a, const HVOutlineItemRef& b) {
        return mController.indexPathOf(a) < mController.indexPathOf(b);
    });
    // May be null when nothing can be dragged, and Qt then starts no drag. Otherwise the caller
    // owns the data.
    return mController.writeItems(items);
}

Qt::DropActions HVOutlineItemModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions HVOutlineItemModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

// Qt gives row -1 for a drop directly on an item, and the controller receives it unchanged as the
// child index.
bool HVOutlineItemModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                         const QModelIndex& parent) const {
    if (!data) return false;
    HVDragInfo info = HVDragInfo::fromMimeData(*data);
    return mController.validateDrop(info, itemAt(parent), row) != kDragOperationNone;
}

bool HVOutlineItemModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent) {
    // Checked once more at the drop itself, as the answer given during hovering may be out of
    // date.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    return mController.acceptDrop(HVDragInfo::fromMimeData(*data), itemAt(parent), row);
}

// Because the model keeps no copy of the tree, the change may already have been made when this is
// called. The view loses its row widgets, expansion and selection here, which reloadView()
// restores.
void HVOutlineItemModel::reset() {
    beginResetModel();
    endResetModel();
}

// ---- Set-up -----------------------------------------------------------------------------

HVOutlineWindowController::HVOutlineWindowController(ListWindowsViewController* main, UserDefaults& defaults,
                                                     KeyHandlingViewController* hotKeys)
    : HVKeyHandlingWindowController(defaults, hotKeys), mMain(main), mDefaults(defaults), mHotKeys(hotKeys) {}

HVOutlineWindowController::~HVOutlineWindowController() {
    // The registered undo blocks capture this, so they must not outlive the controller.
    if (mUndo) mUndo->removeAllActionsWithTarget(this);
}

// Both pointers are borrowed. The list is not refilled here; populateOutline() reads the model's
// items.
void HVOutlineWindowController::setObjectController(HVOutlineObjectController* model, UndoManager* undo) {
    mObjectController = model;
    mUndo = undo;
}

void HVOutlineWindowController::isStreaming(bool) {
    // The window keeps showing while another application is in front: tool
    // windows of Qt do not hide on deactivation.
    if (window()) window()->setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
}

// Does its work once; later calls return as soon as a window exists. The steps depend on each
// other: model, then view, then connections, and the first filling comes last.
void HVOutlineWindowController::loadWindow() {
    if (window()) return;
    auto widget = std::make_unique<QWidget>(nullptr, Qt::Tool);
    widget->setWindowTitle(QString::fromStdString(windowTitle()));
    widget->setObjectName(QString::fromStdString(mObjectName + "Window"));
    auto* column = new QVBoxLayout(widget.get());
    column->setContentsMargins(6, 6, 6, 6);
    addButtons(*column);
    mModel = std::make_unique<HVOutlineItemModel>(*this);
    mOutline =
        objectName() == "Overlay" ? new HVOverlayOutlineView(widget.get()) : new HVOutlineView(widget.get(), mHotKeys);
    // The view does not own its model, so mModel keeps it.
    mOutline->setModel(mModel.get());
    mOutline->setItemDelegate(new RowBackgroundDelegate(mOutline));
    mOutline->setHeaderHidden(true);
    mOutline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mOutline->setDragDropMode(QAbstractItemView::DragDrop);
    mOutline->setDragEnabled(true);
    mOutline->setAcceptDrops(true);
    mOutline->viewport()->setAcceptDrops(true);
    mOutline->setDropIndicatorShown(true);
    mOutline->setDefaultDropAction(Qt::MoveAction);
    // Renaming uses the line edit inside the row's cell, so Qt's own item editor must stay out of
    // the way.
    mOutline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mOutline->setUniformRowHeights(false);
    mOutline->header()->setStretchLastSection(true);
    column->addWidget(mOutline, 1);
    mNoItems = new QLabel(QString::fromStdString("No " + mObjectName + "s"), widget.get());
    mNoItems->setAlignment(Qt::AlignCenter);
    column->addWidget(mNoItems);
    auto* foot = new QHBoxLayout;
    auto* group = new QPushButton("New Group", widget.get());
    group->setObjectName("newFolder");
    QObject::connect(group, &QPushButton::clicked, [this] { newFolder(); });
    foot->addWidget(group);
    foot->addStretch(1);
    mTrash = new HVDropTrashButton(widget.get());
    mTrash->setObjectName("trashButton");
    mTrash->setOutlineWindow(this);
    mTrash->setPasteBoardType(pasteBoardType());
    QObject::connect(mTrash, &QPushButton::clicked, [this] { removeItemClicked(); });
    foot->addWidget(mTrash);
    column->addLayout(foot);
    // The flag pairs with showWindow(): a list named "Overlay" uses "SHOW_Overlay", true when
    // shown and false when closed.
    widget->installEventFilter(
        new CloseWatcher(widget.get(), [this] { mDefaults.setBool("SHOW_" + mObjectName, false); }));
    QObject::connect(mOutline, &QTreeView::doubleClicked, [this](const QModelIndex& index) {
        if (HVOutlineItemRef item = mModel->itemAt(index)) doubleClick(item);
    });
    QObject::connect(mOutline, &QTreeView::expanded, [this](const QModelIndex& index) {
        // When expandNodes() opens a row, the item is already marked expanded, so nothing is
        // saved. Saving is left to a change that starts in the view.
        if (HVOutlineItemRef item = mModel->itemAt(index); item && !mPopulating && !item->expanded()) {
            item->setExpanded(true);
            if (mObjectController) mObjectController->saveItems();
        }
    });
    QObject::connect(mOutline, &QTreeView::collapsed, [this](const QModelIndex& index) {
        if (HVOutlineItemRef item = mModel->itemAt(index); item && !mPopulating && item->expanded()) {
            item->setExpanded(false);
            if (mObjectController) mObjectController->saveItems();
        }
    });
    // Setting a model gives the view a new selection model, so this connection must come after
    // setModel().
    QObject::connect(mOutline->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [this] { selectionChangedInView(); });
    widget->resize(250, 311);
    setWindowFrameAutosaveName(mObjectName + "Window");
    setWindow(std::move(widget));
    windowDidLoad();
}

void HVOutlineWindowController::windowDidLoad() {
    HVKeyHandlingWindowController::windowDidLoad();
    // The first filling needs the outline and model that loadWindow() has just built.
    populateOutline();
}

void HVOutlineWindowController::showWindow() {
    loadWindow();
    window()->show();
    window()->raise();
    mDefaults.setBool("SHOW_" + mObjectName, true);
}

// ---- The tree ---------------------------------------------------------------------------

HVOutlineItemList HVOutlineWindowController::treeContent() const {
    // Returns a copy made under the lock, so callers can walk the top level while it changes. The
    // items themselves are shared, not copied.
    std::lock_guard<std::mutex> lock(mContentsLock);
    return mContents;
}

void HVOutlineWindowController::setContents(const HVOutlineItemList& items) {
    {
        // The scope ends the lock before reloadView(), which reads treeContent() and would
        // deadlock on the same mutex.
        std::lock_guard<std::mutex> lock(mContentsLock);
        mContents = items;
    }
    // The old selection may point to items that the new tree does not contain.
    mSelection.clear();
    reloadView();
}

// Replaces the tree with the model's saved items and registers no undo. While mPopulating is set,
// expansion and selection signals from the view change nothing.
void HVOutlineWindowController::populateOutline() {
    mPopulating = true;
    mSelection.clear();
    // Read before the lock is taken, so the model's code runs without it. Without a model the list
    // becomes empty.
    HVOutlineItemList saved = mObjectController ? mObjectController->savedItems() : HVOutlineItemList{};
    {
        std::lock_guard<std::mutex> lock(mContentsLock);
        mContents = std::move(saved);
    }
    updateWindow();
    reloadView();
    if (mOutline) mOutline->scrollToTop();
    if (mTrash) mTrash->setEnabled(false);
    mPopulating = false;
}

void HVOutlineWindowController::updateWindow() {
    // The model's own list decides when there is one, as the tree can hold headings although it
    // has no items.
    mNoItemsShown = mObjectController ? mObjectController->arrayOfAllItemsAndFolders().empty() : treeContent().empty();
    if (mNoItems) mNoItems->setVisible(mNoItemsShown);
    // The list shows either its sections' headings or "No ...", not both.
    if (!mOutline || !mModel) return;
    // Works on top-level rows and also unhides headings again once items arrive.
    for (int row = 0; row < mModel->rowCount({}); ++row)
        if (HVOutlineItemRef item = mModel->itemAt(mModel->index(row, 0, {})); item && item->isHeading())
            mOutline->setRowHidden(row, {}, mNoItemsShown);
}

// An empty path stands for null or not in the tree, and much of the code below uses it as that
// test.
HVIndexPath HVOutlineWindowController::indexPathOf(const HVOutlineItemRef& item) const {
    HVIndexPath path;
    if (!item || !findPath(treeContent(), item.get(), path)) return {};
    return path;
}

// Follows the path one level at a time: {1, 0} is the first child of the second row. An empty path
// or a number past the end of its level gives null.
HVOutlineItemRef HVOutlineWindowController::itemAtIndexPath(const HVIndexPath& path) const {
    HVOutlineItemRef item;
    HVOutlineItemList level = treeContent();
    for (std::size_t index : path) {
        if (index >= level.size()) return nullptr;
        item = level[index];
        level = item->children();
    }
    return item;
}

// Null means top level or not in the tree.
HVOutlineItemRef HVOutlineWindowController::parentNode(const HVOutlineItemRef& item) const {
    return item ? parentIn(treeContent(), nullptr, item.get()) : nullptr;
}

HVOutlineItemList HVOutlineWindowController::childrenOf(const HVOutlineItemRef& parent) const {
    return parent ? parent->children() : treeContent();
}

void HVOutlineWindowController::expandParent(const HVOutlineItemRef& item) {
    HVOutlineItemRef parent = parentNode(item);
    if (!parent) return;
    // Marked before the view expands, so the expanded handler finds nothing new and does not save.
    parent->setExpanded(true);
    if (mOutline) mOutline->expand(mModel->indexOf(parent));
}

// The last number is the position, the ones before it lead to the group: {2, 1} makes the item the
// second child of the third row. An empty path counts as {0}, and when no group is found the item
// goes to the end of the top level instead of being lost.
void HVOutlineWindowController::insertItem(const HVOutlineItemRef& item, HVIndexPath path) {
    if (!item) return;
    if (path.empty()) path = {0};
    const std::size_t index = path.back();
    path.pop_back();
    HVOutlineItemRef parent = path.empty() ? nullptr : itemAtIndexPath(path);
    if (parent && parent->childrenArray()) {
        parent->childrenArray()->insert(item, index);
        return;
    }
    if (!path.empty()) HalvoLog("insert: no group at the path; the item goes to the end");
    // Taken this late because itemAtIndexPath() above needs the same lock.
    std::lock_guard<std::mutex> lock(mContentsLock);
    // A position past the end is clamped: 9 in a list of three rows becomes 3.
    const std::size_t at = path.empty() ? std::min(index, mContents.size()) : mContents.size();
    mContents.insert(mContents.begin() + std::ptrdiff_t(at), item);
}

// Takes the item out of its group or the top level and returns false if it is in neither. The
// caller's reference keeps the object alive for a later insert or undo.
bool HVOutlineWindowController::detachItem(const HVOutlineItemRef& item) {
    if (HVOutlineItemRef parent = parentNode(item)) return parent->childrenArray()->remove(item.get());
    std::lock_guard<std::mutex> lock(mContentsLock);
    auto at = std::find(mContents.begin(), mContents.end(), item);
    if (at == mContents.end()) return false;
    mContents.erase(at);
    return true;
}

// Call it after the tree has changed, since the model takes over the order it finds there.
void HVOutlineWindowController::arranged() {
    if (mObjectController) mObjectController->updateItemsForNewArrangement();
    updateWindow();
}

// ---- Adding -----------------------------------------------------------------------------

std::optional<HVIndexPath> HVOutlineWindowController::firstSelectionPath() const {
    // No value means that nothing is selected or that the first selected item has left the tree.
    if (mSelection.empty()) return std::nullopt;
    HVIndexPath path = indexPathOf(mSelection.front());
    if (path.empty()) return std::nullopt;
    return path;
}

void HVOutlineWindowController::insertAndArrange(const HVOutlineItemRef& item, const HVIndexPath& path) {
    insertItem(item, path);
    // Set before reloadView(), which carries mSelection over to the view.
    mSelection = {item};
    arranged();
    reloadView();
    postUpdateMenus();
}

void HVOutlineWindowController::addItemAtBottom(const HVOutlineItemRef& item) {
    insertAndArrange(item, {treeContent().size()});
}

// Next to a selected leaf, inside a selected group, else at an end of the list. With a leaf at {1,
// 2} the item goes to {1, 3}, or to {1, 2} when the top is preferred, which pushes the leaf down.
void HVOutlineWindowController::addItemAtCurrentSelection(const HVOutlineItemRef& item) {
    HVIndexPath path;
    if (std::optional<HVIndexPath> selected = firstSelectionPath()) {
        // The path is copied first because selectParentFromSelection() changes the selection it
        // came from.
        path = *selected;
        const HVOutlineItemRef first = mSelection.front();
        if (!isGroup(first)) {
            if (!mPrefersTop) path.back() += 1;
            selectParentFromSelection();
        } else {
            path.push_back(mPrefersTop ? 0 : first->children().size());
        }
    } else {
        // Preferring the top means below the first row, so position 1, or 0 when the list is
        // empty.
        path = {mPrefersTop ? std::min<std::size_t>(1, treeContent().size()) : treeContent().size()};
    }
    insertAndArrange(item, path);
}

void HVOutlineWindowController::addItemAtCachedIndexPath(const HVOutlineItemRef& item) {
    if (!item) {
        HalvoLog("nil item");
        return;
    }
    // doRemoveItems() stores this path, so a removed item returns to where it was. An item that
    // has none goes to the top and remembers that.
    HVIndexPath path = item->indexPath();
    if (path.empty()) {
        path = {0};
        item->setIndexPath(path);
    }
    insertAndArrange(item, path);
}

std::optional<HVIndexPath> HVOutlineWindowController::performAddFolder(const HVOutlineItemRef& group,
                                                                       const std::optional<HVIndexPath>& given,
                                                                       bool top) {
    // A given path wins; otherwise the place follows the selection, as for a new item. Returns the
    // path used, or no value when the group would sit too deep.
    HVIndexPath path;
    if (given) {
        path = *given;
    } else if (std::optional<HVIndexPath> selected = firstSelectionPath()) {
        path = *selected;
        const HVOutlineItemRef first = mSelection.front();
        if (!isGroup(first)) {
            if (!top) path.back() += 1;
            selectParentFromSelection();
        } else {
            path.push_back(top ? 0 : first->children().size());
        }
    } else {
        path = {top ? topOfCurrentSceneIndex() : treeContent().size()};
    }
    // Five numbers are the deepest place allowed for a group; a path of six inserts nothing.
    if (path.size() > 5) return std::nullopt;
    insertItem(group, path);
    mSelection = {group};
    // During filling the model must not take over a half-built order.
    if (!mPopulating) arranged();
    reloadView();
    postUpdateMenus();
    return path;
}

void HVOutlineWindowController::newFolder() { addNewFolderWithInfo("New Group"); }

// ---- Removing ---------------------------------------------------------------------------

void HVOutlineWindowController::removeItemClicked() {
    if (!mSelection.empty()) removeItems(mSelection);
}

// Deletes items and is also its own undo. Outside an undo, redo included, it removes by id and
// registers the removed items; during an undo it puts those items back and registers the removal
// again for redo. Without an undo manager nothing is removed.
void HVOutlineWindowController::removeItems(const HVOutlineItemList& items) {
    if (!mUndo) return;
    // One item gives "Delete Overlay", two or more give "Delete Overlays".
    const std::string name = "Delete " + mObjectName + (items.size() < 2 ? "" : "s");
    if (!mUndo->isUndoing()) {
        std::vector<std::string> uuids;
        for (const HVOutlineItemRef& item : items) uuids.push_back(item->uuid());
        // Can be shorter than the request, as headings and ids that are not in the tree are passed
        // over. The undo must cover just what was taken out.
        const HVOutlineItemList removed = doRemoveItems(uuids);
        if (removed.empty()) return;
        if (uuids.size() == 1 && mMain && uuids.front() == mMain->lastPromotedComment()) {
            // The mark travels with the item, so undo can make it the last promoted comment again.
            removed.front()->setWasLastPromotedComment(true);
            mMain->setLastPromotedCommentId("");
            mMain->reloadComments();
        }
        mUndo->registerUndo([this, removed] { removeItems(removed); }, this);
        mUndo->setActionName(name);
        return;
    }
    // Back in the reverse order of their removal, each where it was.
    for (auto it = items.rbegin(); it != items.rend(); ++it) insertItem(*it, (*it)->indexPath());
    // The model has to know the restored order before the selection and menus are refreshed.
    arranged();
    HVOutlineItemList restored;
    for (const HVOutlineItemRef& item : items) {
        // Leaves out what did not find its way back into the tree, so the selection names real
        // rows.
        if (indexPathOf(item).empty()) continue;
        restored.push_back(item);
        if (item->wasLastPromotedComment() && mMain) {
            mMain->setLastPromotedComment(item->uuid());
            mMain->setObjectForCurrentScene("lastPromotedComment", item->uuid());
        }
    }
    mSelection = restored;
    // Registered during the undo, so redo runs it. By then isUndoing() is false and the call takes
    // the removing branch.
    mUndo->registerUndo([this, items] { removeItems(items); }, this);
    mUndo->setActionName(name);
    updateAll();
    postUpdateMenus();
}

// Removes one item at a time and returns those taken out, each carrying the path it had at that
// moment. The selection then moves to a neighbour of the last one.
HVOutlineItemList HVOutlineWindowController::doRemoveItems(const std::vector<std::string>& uuids) {
    HVOutlineItemList removed;
    std::optional<HVIndexPath> lastPath;
    for (const std::string& uuid : uuids) {
        HVOutlineItemRef item = mObjectController ? mObjectController->itemWithUUID(uuid) : nullptr;
        // Headings stay, whoever asks for their removal.
        if (!item || item->isHeading()) continue;
        const HVIndexPath path = indexPathOf(item);
        // Also passes over a child whose group went earlier in this loop; it remains inside that
        // group and returns with it.
        if (path.empty()) continue;
        // The path is valid for the tree as it stands now. Removing rows 0 and 1 records {0} for
        // both, since the second has moved up by then, and therefore restoring has to run
        // backwards.
        item->setIndexPath(path);
        detachItem(item);
        removed.push_back(item);
        lastPath = path;
    }
    if (lastPath) {
        // The row that moved up into the gap, else the one before it.
        HVOutlineItemRef selected = itemAtIndexPath(*lastPath);
        // After removing the last of three rows, {2} finds nothing and {1} is selected. At
        // position 0 there is no previous row, so nothing is.
        if (!selected && !treeContent().empty() && lastPath->back() > 0) {
            HVIndexPath previous = *lastPath;
            previous.back() -= 1;
            selected = itemAtIndexPath(previous);
        }
        // A heading cannot be selected in the view, so it must not enter mSelection either.
        if (selected && selected->isHeading()) selected = nullptr;
        mSelection = selected ? HVOutlineItemList{selected} : HVOutlineItemList{};
    }
    arranged();
    reloadView();
    postUpdateMenus();
    return removed;
}

// Returns how many ids the model resolved to items, which may include headings that removeItems()
// then leaves in place.
int HVOutlineWindowController::removeItemsByID(const std::vector<std::string>& uuids) {
    HVOutlineItemList items;
    for (const std::string& uuid : uuids)
        if (HVOutlineItemRef item = mObjectController ? mObjectController->itemWithUUID(uuid) : nullptr)
            items.push_back(item);
    if (!items.empty()) removeItems(items);
    return int(items.size());
}

std::optional<std::vector<std::string>> HVOutlineWindowController::deletableUUIDs(const std::vector<std::string>&) {
    return std::nullopt;
}

// ---- Renaming ---------------------------------------------------------------------------

void HVOutlineWindowController::editItem(const HVOutlineItemRef& item) {
    HVTableCellView* cell = cellFor(item);
    if (!cell || !cell->textField) return;
    QLineEdit* field = cell->textField;
    cell->oldColor = field->palette().color(QPalette::Text);
    field->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Being writable is also the mark of a running edit: the editingFinished handler ignores
    // read-only fields.
    field->setReadOnly(false);
    field->setFocus();
    field->selectAll();
}

void HVOutlineWindowController::editSelectedItem() {
    if (mSelection.empty()) {
        HalvoLog("no selection");
        return;
    }
    editItem(mSelection.front());
}

// Ends an edit. A blank or unchanged title renames nothing, and the field then shows the item's
// old title again.
void HVOutlineWindowController::editingDone(const HVOutlineItemRef& item, const std::string& text) {
    if (!item) return;
    const std::string title = trimmed(text);
    if (!title.empty() && title != item->title()) {
        sTitleEdit = true;
        doRenameWithInfo(item->uuid(), title);
        sTitleEdit = false;
    }
    // Looked up after the rename, since that may have led to other row widgets.
    if (HVTableCellView* cell = cellFor(item); cell && cell->textField) {
        // Qt can send editingFinished twice, for Return and again when focus leaves; read-only
        // makes the second one pass without effect.
        cell->textField->setReadOnly(true);
        cell->textField->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // Takes the title from the item, not from the field, so trimmed or rejected text does not
        // stay on screen.
        cell->setTitle(QString::fromStdString(item->title()));
        cell->oldColor = QColor();
    }
}

// Registers its own reverse before changing the title, so the same method serves rename, undo and
// redo.
void HVOutlineWindowController::doRenameWithInfo(const std::string& uuid, const std::string& name) {
    HVOutlineItemRef item = mObjectController ? mObjectController->itemWithUUID(uuid) : nullptr;
    if (!item) return;
    const std::string old = item->title().empty() ? "Untitled" : item->title();
    if (mUndo) {
        // Keeps the id, not the item, and looks it up again when undo runs. An empty old title
        // comes back as "Untitled".
        mUndo->registerUndo([this, uuid, old] { doRenameWithInfo(uuid, old); }, this);
        mUndo->setActionName("Change " + mObjectName + " Name");
    }
    item->setTitle(name);
    // Undo and redo have no edit field that shows the new title, so the row is rebuilt here.
    if (mUndo && (mUndo->isUndoing() || mUndo->isRedoing()) && !sTitleEdit) update(item);
    if (mObjectController) {
        mObjectController->updateRecentsMenu();
        mObjectController->saveItems();
    }
}

void HVOutlineWindowController::doubleClick(const HVOutlineItemRef& item) {
    if (!item || item->isHeading()) return;
    editItem(item);
}

// ---- Selection --------------------------------------------------------------------------

void HVOutlineWindowController::setSelectedItems(const HVOutlineItemList& items) {
    // An unchanged selection stops here, without touching the view or the menus.
    if (items == mSelection) return;
    // Items outside the tree are dropped, so mSelection may end up shorter than the list passed
    // in.
    mSelection.clear();
    for (const HVOutlineItemRef& item : items)
        if (!indexPathOf(item).empty()) mSelection.push_back(item);
    applySelectionToView();
    postUpdateMenus();
}

// Looks at the first selected item only. A top-level item has no parent, which leaves nothing
// selected.
void HVOutlineWindowController::selectParentFromSelection() {
    if (mSelection.empty()) return;
    HVOutlineItemRef parent = parentNode(mSelection.front());
    mSelection = parent ? HVOutlineItemList{parent} : HVOutlineItemList{};
    applySelectionToView();
}

bool HVOutlineWindowController::itemHasSelectedAncestor(const HVOutlineItemRef& item) const {
    return itemHasSelectedAncestor(item, mSelection);
}

// Climbs from the item's parent to the top, so the item itself being among the nodes does not
// count.
bool HVOutlineWindowController::itemHasSelectedAncestor(const HVOutlineItemRef& item,
                                                        const HVOutlineItemList& nodes) const {
    for (HVOutlineItemRef parent = parentNode(item); parent; parent = parentNode(parent))
        if (std::find(nodes.begin(), nodes.end(), parent) != nodes.end()) return true;
    return false;
}

HVOutlineItemList HVOutlineWindowController::itemsWithoutSelectedAncestor(const HVOutlineItemList& items) const {
    return itemsWithoutSelectedAncestor(items, mSelection);
}

// With a group and one of its children in the list, only the group is kept, as the child goes
// wherever the group goes.
HVOutlineItemList HVOutlineWindowController::itemsWithoutSelectedAncestor(const HVOutlineItemList& items,
                                                                          const HVOutlineItemList& nodes) const {
    HVOutlineItemList kept;
    for (const HVOutlineItemRef& item : items)
        if (!itemHasSelectedAncestor(item, nodes)) kept.push_back(item);
    return kept;
}

// Flattens a selection to its leaves without headings or repeats. A group holding a and b,
// selected together with a, gives a and b once each.
HVOutlineItemList HVOutlineWindowController::allSelectedItemsIn(const HVOutlineItemList& nodes) const {
    HVOutlineItemList leaves;
    const auto add = [&leaves](const HVOutlineItemRef& leaf) {
        if (!leaf->isHeading() && std::find(leaves.begin(), leaves.end(), leaf) == leaves.end()) leaves.push_back(leaf);
    };
    for (const HVOutlineItemRef& node : itemsWithoutSelectedAncestor(nodes, nodes)) {
        if (!isGroup(node)) add(node);
        for (const HVOutlineItemRef& leaf : node->allChildLeafs()) add(leaf);
    }
    return leaves;
}

// With several rows selected there is no single place to scroll to, so the view stays put.
void HVOutlineWindowController::scrollSelectionVisible() {
    if (mOutline && mSelection.size() == 1) mOutline->scrollTo(mModel->indexOf(mSelection.front()));
}

// ---- Rows -------------------------------------------------------------------------------

void HVOutlineWindowController::update(const HVOutlineItemRef& item) {
    // setIndexWidget() deletes the widget it replaces, which must not happen to a cell whose mouse
    // handling is still running.
    if (!mOutline || !item || inMouseHander()) return;
    const QModelIndex index = mModel->indexOf(item);
    if (!index.isValid()) return;
    const std::function<void(const QModelIndex&)> rebuild = [&](const QModelIndex& at) {
        if (HVOutlineItemRef member = mModel->itemAt(at)) mOutline->setIndexWidget(at, rowFor(member));
        // Goes on into the children, so the rows of a whole group are renewed.
        for (int row = 0; row < mModel->rowCount(at); ++row) rebuild(mModel->index(row, 0, at));
    };
    rebuild(index);
}

void HVOutlineWindowController::updateAll() { reloadView(); }

HVTableCellView* HVOutlineWindowController::rowFor(const HVOutlineItemRef& item) {
    // May be null, in which case the row has no widget; callers have to allow for that.
    HVTableCellView* cell = makeRow(item);
    if (cell) cell->delegate = this;
    return cell;
}

bool HVOutlineWindowController::sceneLocked() { return mMain && mMain->sceneLocked(); }

// Null also when the row carries a widget of another class or the item is not in the tree.
HVTableCellView* HVOutlineWindowController::cellFor(const HVOutlineItemRef& item) const {
    if (!mOutline || !item) return nullptr;
    return dynamic_cast<HVTableCellView*>(mOutline->indexWidget(mModel->indexOf(item)));
}

// Rebuilds the view from the tree and the items' own state. The order is fixed: reset the model,
// give each row its cell, expand, then select.
void HVOutlineWindowController::reloadView() {
    if (!mOutline) return;
    // While this is set, selectionChangedInView() ignores the view, so mSelection survives the
    // rebuild.
    mSyncingSelection = true;
    mModel->reset();
    const std::function<void(const QModelIndex&)> build = [&](const QModelIndex& parent) {
        for (int row = 0; row < mModel->rowCount(parent); ++row) {
            const QModelIndex index = mModel->index(row, 0, parent);
            HVOutlineItemRef item = mModel->itemAt(index);
            if (!item) continue;
            HVTableCellView* cell = rowFor(item);
            if (cell && cell->textField) {
                cell->textField->setReadOnly(true);
                // Clicks fall through the title to the row, which lets the list select and drag
                // it, until editItem() turns this off.
                cell->textField->setAttribute(Qt::WA_TransparentForMouseEvents, true);
                QLineEdit* field = cell->textField;
                // The field is the connection's context, so the handler goes away with the cell.
                // The captured item reference keeps the item alive until then.
                QObject::connect(field, &QLineEdit::editingFinished, field, [this, item, field] {
                    if (!field->isReadOnly()) editingDone(item, field->text().toStdString());
                });
            }
            // The view takes ownership of the cell.
            mOutline->setIndexWidget(index, cell);
            // Rows inside collapsed groups get their cells too, so they are ready when the user
            // expands the group.
            build(index);
        }
    };
    build({});
    expandNodes();
    mSyncingSelection = false;
    applySelectionToView();
    updateWindow();
}

void HVOutlineWindowController::expandNodes() {
    if (!mOutline) return;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < mModel->rowCount(parent); ++row) {
            const QModelIndex index = mModel->index(row, 0, parent);
            HVOutlineItemRef item = mModel->itemAt(index);
            // A closed group is not entered, so an open group inside it keeps its mark but is not
            // expanded in the view now.
            if (!item || !isGroup(item) || !item->expanded()) continue;
            mOutline->expand(index);
            walk(index);
        }
    };
    walk({});
}

// Carries mSelection to the view with the view's signals ignored, so the selection is not read
// back while it is half applied.
void HVOutlineWindowController::applySelectionToView() {
    if (!mOutline) return;
    mSyncingSelection = true;
    QItemSelectionModel* selection = mOutline->selectionModel();
    selection->clearSelection();
    for (const HVOutlineItemRef& item : mSelection) {
        const QModelIndex index = mModel->indexOf(item);
        if (index.isValid()) selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the current row for keyboard use without altering what was just selected.
    if (!mSelection.empty())
        selection->setCurrentIndex(mModel->indexOf(mSelection.front()), QItemSelectionModel::NoUpdate);
    mSyncingSelection = false;
    enableTrash();
}

// The other direction: a selection made in the view replaces mSelection, with headings left out.
void HVOutlineWindowController::selectionChangedInView() {
    if (mSyncingSelection || mPopulating) return;
    HVOutlineItemList items;
    for (const QModelIndex& index : mOutline->selectionModel()->selectedRows())
        if (HVOutlineItemRef item = mModel->itemAt(index); item && !item->isHeading()) items.push_back(item);
    mSelection = items;
    enableTrash();
    postUpdateMenus();
}

void HVOutlineWindowController::postUpdateMenus() { NotificationCenter::defaultCenter().post("UpdateMenus"); }

// Both ways of changing the selection end here, so the selectionDidChange() hook runs for the
// user's and the program's changes alike.
void HVOutlineWindowController::enableTrash() {
    if (mTrash) mTrash->setEnabled(!mSelection.empty());
    selectionDidChange();
}

// ---- Drags and drops --------------------------------------------------------------------

int HVOutlineWindowController::validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    // At the top level the kind of data alone decides; the checks below concern groups.
    if (!parent) return canDrag(info);
    // Index -1 is a drop right on a row. Inside a group, a position between rows is required.
    if (childIndex == -1 || parent->isHeading()) return kDragOperationNone;
    if (canDrag(info) == kDragOperationNone) return kDragOperationNone;
    if (info.hasType(pasteBoardType())) {
        const std::size_t parentLength = indexPathOf(parent).size();
        // A drag of this list's own type refers to the nodes kept by writeItems().
        for (const HVOutlineItemRef& node : mDragNodes) {
            if (node == parent) return kDragOperationNone;
            // Limits nesting. For a parent at {0, 2} the length is 2, so a group with a depth() of
            // 2 still fits, while one of 3 makes 5 and is refused.
            if (isGroup(node) && parentLength + std::size_t(node->depth()) > 4) return kDragOperationNone;
        }
        // A group dropped into itself would be detached together with its destination.
        if (parent->isDescendantOfNodes(mDragNodes)) return kDragOperationNone;
    }
    return kDragOperationGeneric;
}

// Turns a drop place into a path for insertItem(). A negative index means the end: on a group at
// {1} with three children it gives {1, 3}.
HVIndexPath HVOutlineWindowController::dropPath(const HVOutlineItemRef& parent, int childIndex) const {
    if (!parent) return {childIndex < 0 ? treeContent().size() : std::size_t(childIndex)};
    HVIndexPath path = indexPathOf(parent);
    path.push_back(childIndex < 0 ? parent->children().size() : std::size_t(childIndex));
    return path;
}

// Children of a dragged group are left out because they move with it.
std::vector<std::string> HVOutlineWindowController::draggedUUIDs(const HVOutlineItemList& items) const {
    std::vector<std::string> uuids;
    for (const HVOutlineItemRef& item : itemsWithoutSelectedAncestor(items, items))
        if (!item->isHeading()) uuids.push_back(item->uuid());
    return uuids;
}

QMimeData* HVOutlineWindowController::writeItemsWithFiles(const HVOutlineItemList& items, const SaveFiles& save) {
    // Named with its class so that an override of writeItems() can call this method without being
    // called back.
    QMimeData* data = HVOutlineWindowController::writeItems(items);
    if (!data) return nullptr;
    const std::string folder = dragFolder();
    QList<QUrl> urls;
    // save() writes the leaves into the folder and returns names relative to it, which become the
    // file links of the drag.
    for (const std::string& name : save(allSelectedItemsIn(items), folder))
        urls << QUrl::fromLocalFile(QString::fromStdString((std::filesystem::path(folder) / name).string()));
    if (!urls.isEmpty()) data->setUrls(urls);
    return data;
}

QMimeData* HVOutlineWindowController::writeItems(const HVOutlineItemList& items) {
    const std::vector<std::string> uuids = draggedUUIDs(items);
    // Nothing but headings or an empty list: no data, so no drag.
    if (uuids.empty()) return nullptr;
    // The data carries ids alone; validateDrop() and handleInternalDrops() work on these item
    // references.
    mDragNodes = items;
    // A disabled widget gets no drop events, so the button has to be enabled for the time of the
    // drag.
    if (mTrash) mTrash->setEnabled(true);
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(pasteBoardType()), QByteArray::fromStdString(joined(uuids)));
    return data;
}

void HVOutlineWindowController::handleInternalDrops(const HVIndexPath& to) {
    // Shared with the undo blocks, which read the paths that doDrag() records in it.
    auto move = std::make_shared<DragMove>();
    for (const HVOutlineItemRef& node : itemsWithoutSelectedAncestor(mDragNodes, mDragNodes)) {
        // All origins are noted before anything moves, so they describe one and the same tree.
        const HVIndexPath from = indexPathOf(node);
        if (from.empty()) continue;
        move->nodes.push_back(node);
        move->from.push_back(from);
    }
    if (move->nodes.empty()) return;
    move->to = {to};
    doDrag(move);
}

void HVOutlineWindowController::removeAtPaths(std::vector<HVIndexPath> paths) {
    // Last path first, so that a removal does not shift the ones still to come: of {0} and {2},
    // {2} goes first. A child also goes before its group, as {1, 0} sorts after {1}.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    for (const HVIndexPath& path : paths)
        if (HVOutlineItemRef item = itemAtIndexPath(path)) detachItem(item);
}

void HVOutlineWindowController::insertAtPaths(const HVOutlineItemList& items, const std::vector<HVIndexPath>& paths) {
    std::vector<std::pair<HVIndexPath, HVOutlineItemRef>> pairs;
    for (std::size_t i = 0; i < items.size() && i < paths.size(); ++i) pairs.emplace_back(paths[i], items[i]);
    // First path first, the reverse of removal: each path counts on the rows before it being back
    // in place.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, item] : pairs) insertItem(item, path);
}

// Carries out a move, its undo and its redo on one shared record. Undo takes the nodes from their
// new paths to the old ones, redo the other way round, and the first run works out the new paths.
void HVOutlineWindowController::doDrag(const std::shared_ptr<DragMove>& move) {
    const bool undoing = mUndo && mUndo->isUndoing();
    const bool redoing = mUndo && mUndo->isRedoing();
    if (undoing) {
        removeAtPaths(move->to);
        insertAtPaths(move->nodes, move->from);
    } else if (redoing) {
        removeAtPaths(move->from);
        insertAtPaths(move->nodes, move->to);
    } else {
        HVIndexPath to = move->to.front();
        std::size_t index = to.back();
        to.pop_back();
        // The group is held as an item because its path may change once nodes are detached.
        const HVOutlineItemRef parent = to.empty() ? nullptr : itemAtIndexPath(to);
        // Rows above the destination in the same group leave a gap above it.
        const HVOutlineItemList siblings = childrenOf(parent);
        for (const HVOutlineItemRef& node : move->nodes) {
            auto at = std::find(siblings.begin(), siblings.end(), node);
            if (at != siblings.end() && std::size_t(at - siblings.begin()) < index) --index;
        }
        for (const HVOutlineItemRef& node : move->nodes) detachItem(node);
        // Read again after detaching: a group at {3} is at {2} once a row above it has been taken
        // out.
        HVIndexPath destination = parent ? indexPathOf(parent) : HVIndexPath{};
        destination.push_back(index);
        for (const HVOutlineItemRef& node : move->nodes) {
            insertItem(node, destination);
            // Successive positions keep the nodes in their dragged order.
            destination.back() += 1;
        }
        // The single drop place is replaced by one path per node, read when all are in, which undo
        // and redo need.
        move->to.clear();
        for (const HVOutlineItemRef& node : move->nodes) move->to.push_back(indexPathOf(node));
    }
    arranged();
    mSelection = move->nodes;
    reloadView();
    postUpdateMenus();
    if (mUndo) {
        // Registers itself with the same record; the undo manager's state at that time picks the
        // branch.
        mUndo->registerUndo([this, move] { doDrag(move); }, this);
        mUndo->setActionName("Change " + mObjectName + " Order");
    }
}

// Creates the folder when it is missing and sets its mode to owner access on each call. A failure
// to create it is not reported, so the returned path may not exist.
std::string HVOutlineWindowController::dragFolder() {
    const std::filesystem::path folder = paths::runtimeDir() / "drags";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    return folder.string();
}

}  // namespace hv
