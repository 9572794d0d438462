#include "ui/windows/OverlayWindowController.h"

#include <filesystem>
#include <limits>

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/UndoManager.h"
#include "scenes/bundles/HVSceneBundles.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/windows/ListWindowsViewController.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

HVOverlayRef overlayOf(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVOverlay>(item); }

bool startsWithHttp(const std::string& text) { return text.rfind("http", 0) == 0; }

std::string withoutExtension(const std::string& title) {
    const fs::path path(title);
    return path.has_extension() ? path.stem().string() : title;
}

}  // namespace

OverlayWindowController::OverlayWindowController(ListWindowsViewController& main, UserDefaults& defaults)
    : HVOutlineWindowController(&main, defaults), mMainController(main) {
    setObjectName("Overlay");
    setPrefersTop(true);
}

OverlayWindowController::~OverlayWindowController() = default;

void OverlayWindowController::setOverlayController(OverlayController* overlays) {
    setObjectController(overlays, &mMainController.undoManager());
}

OverlayController* OverlayWindowController::overlays() const {
    return dynamic_cast<OverlayController*>(objectController());
}

std::string OverlayWindowController::pasteBoardType() const { return kHVOverlayNodesPBoardType; }

void OverlayWindowController::populateOutline(bool sceneChange) {
    HVOutlineWindowController::populateOutline();
    if (!sceneChange)
        if (OverlayController* list = overlays()) list->autoPlay(treeContent(), false, false);
}

// ---- Sections ---------------------------------------------------------------------------

std::size_t OverlayWindowController::topOfCurrentSceneIndex() const {
    const HVOutlineItemList items = treeContent();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i]->hasTopPadding()) return i + 1;
    return std::numeric_limits<std::size_t>::max();
}

bool OverlayWindowController::itemIsPinned(const HVOutlineItemRef& item) const {
    const HVIndexPath path = indexPathOf(item);
    return !path.empty() && indexIsPinned(path.front());
}

bool OverlayWindowController::itemVisible(const HVOutlineItemRef& item) const {
    for (HVOutlineItemRef parent = parentNode(item); parent; parent = parentNode(parent))
        if (HVOverlayRef group = overlayOf(parent); group && !group->visible()) return false;
    return true;
}

bool OverlayWindowController::blockedByLock(const HVOutlineItemRef& item) {
    if (itemIsPinned(item) || !mMainController.sceneLocked()) return false;
    mMainController.checkSceneLockedWithWarning();
    return true;
}

// ---- Row commands -----------------------------------------------------------------------

void OverlayWindowController::toggleVisibility(const HVOutlineItemRef& item) {
    if (!item || item->isHeading() || blockedByLock(item)) return;
    mMainController.showHideOverlay(item->uuid());
    if (objectController()) objectController()->saveItems();
    mMainController.overlaysChanged();
    mMainController.setupOverlayMenu();
    update(item);
}

void OverlayWindowController::toggleLock(const HVOutlineItemRef& item) {
    if (!item || item->isHeading() || !item->isLeaf()) return;
    if (!itemIsPinned(item) && mMainController.sceneLocked()) return;
    mMainController.lockUnlockOverlay(item->uuid());
    if (objectController()) objectController()->saveItems();
    mMainController.setupOverlayMenu();
    update(item);
}

void OverlayWindowController::mouseEnteredOverlay(const HVOutlineItemRef& item) {
    HVOverlayRef overlay = overlayOf(item);
    if (!overlay || !itemVisible(item)) return;
    mInMouseHandler = true;
    mMainController.showOutlineForOverlay(overlay);
    mInMouseHandler = false;
}

void OverlayWindowController::mouseExitedOverlay(const HVOutlineItemRef& item) {
    HVOverlayRef overlay = overlayOf(item);
    if (!overlay) return;
    mInMouseHandler = true;
    mMainController.hideOutlineForOverlay(overlay);
    mInMouseHandler = false;
}

void OverlayWindowController::playPause(const HVOutlineItemRef& item) {
    HVOverlayRef overlay = item ? overlayOf(item) : nullptr;
    if (!overlay || overlay->overlayLoading() || !(overlay->isMovie() || overlay->isAudio())) return;
    if (!itemVisible(item)) return;  // dimmed under a hidden group
    if (overlay->movieIsPlaying() || overlay->visible()) {
        mMainController.playPauseMovieOverlay(overlay);
    } else {
        if (blockedByLock(item)) return;
        // Shown, it must not start by itself before the play below starts it from the beginning.
        const bool autoPlays = overlay->movieAutoPlays();
        overlay->setMovieAutoPlays(false);
        overlay->movieSeekToSeconds(0);
        toggleVisibility(item);
        mMainController.playPauseMovieOverlay(overlay);
        overlay->setMovieAutoPlays(autoPlays);
    }
    update(item);
}

void OverlayWindowController::settings(const HVOutlineItemRef& item) {
    HVOverlayRef overlay = item ? overlayOf(item) : nullptr;
    if (overlay && overlay->isWeb()) mMainController.editOverlay(overlay);
}

void OverlayWindowController::doubleClick(const HVOutlineItemRef& item) {
    HVOverlayRef overlay = item ? overlayOf(item) : nullptr;
    if (!overlay || item->isHeading() || blockedByLock(item)) return;
    if (!overlay->group() && (overlay->isText() || overlay->isWeb()))
        mMainController.editOverlay(overlay);
    else
        HVOutlineWindowController::doubleClick(item);
}

void OverlayWindowController::removeItemClicked() {
    const HVOutlineItemList selection = selectedItems();
    if (selection.empty()) return;
    HVOutlineItemList deletable;
    for (const HVOutlineItemRef& item : selection)
        if ((itemIsPinned(item) && !item->locked()) || !mMainController.sceneLocked()) deletable.push_back(item);
    if (deletable.empty()) {
        mMainController.checkSceneLockedWithWarning();
        return;
    }
    removeItems(deletable);
}

std::optional<std::vector<std::string>> OverlayWindowController::deletableUUIDs(const std::vector<std::string>& uuids) {
    std::vector<std::string> kept;
    for (const std::string& uuid : uuids) {
        HVOutlineItemRef item = objectController() ? objectController()->itemWithUUID(uuid) : nullptr;
        if (item && ((itemIsPinned(item) && !item->locked()) || !mMainController.sceneLocked())) kept.push_back(uuid);
    }
    return kept;
}

// ---- Adding -----------------------------------------------------------------------------

void OverlayWindowController::addNewFolderWithInfo(const std::string& name) {
    auto info = std::make_shared<FolderInfo>();
    info->name = name;
    addFolder(info);
}

void OverlayWindowController::addFolder(const std::shared_ptr<FolderInfo>& info) {
    UndoManager& undo = mMainController.undoManager();
    if (undo.isUndoing()) {
        if (info->overlay) doRemoveItems({info->overlay->uuid()});
    } else {
        if (!info->overlay) info->overlay = HVOutlineItem::folderNamed<HVOverlay>(info->name);
        if (std::optional<HVIndexPath> path = performAddFolder(info->overlay, info->indexPath, true)) {
            info->indexPath = path;
            editSelectedItem();
        }
    }
    undo.registerUndo([this, info] { addFolder(info); }, this);
    undo.setActionName("Add New Group");
}

std::optional<HVIndexPath> OverlayWindowController::performAddFolder(const HVOutlineItemRef& group,
                                                                     const std::optional<HVIndexPath>& given,
                                                                     bool top) {
    if (given) return HVOutlineWindowController::performAddFolder(group, given, top);
    const bool locked = mMainController.sceneLocked();
    const HVOutlineItemList selection = selectedItems();
    if (!selection.empty()) {
        const HVIndexPath first = indexPathOf(selection.front());
        if (!first.empty() && (!locked || indexIsPinned(first.front())))
            return HVOutlineWindowController::performAddFolder(group, std::nullopt, top);
        return HVOutlineWindowController::performAddFolder(group, HVIndexPath{1}, top);
    }
    if (!top) return HVOutlineWindowController::performAddFolder(group, HVIndexPath{treeContent().size()}, top);
    const std::size_t index = locked ? 1 : std::min(topOfCurrentSceneIndex(), treeContent().size());
    return HVOutlineWindowController::performAddFolder(group, HVIndexPath{index}, top);
}

void OverlayWindowController::addItemAtTopOfCurrentScene(const HVOutlineItemRef& item) {
    const bool locked = mMainController.sceneLocked();
    const std::size_t top = topOfCurrentSceneIndex();
    if (!locked && top == std::numeric_limits<std::size_t>::max()) return;
    insertAndArrange(item, {locked ? std::size_t(1) : top});
}

void OverlayWindowController::importFinished(const HVOutlineItemRef& overlay) {
    if (objectController()) objectController()->saveItems();
    mMainController.overlaysChanged();
    mMainController.setupOverlayMenu();
    update(overlay);
}

// ---- Drops ------------------------------------------------------------------------------

int OverlayWindowController::canDrag(const HVDragInfo& info) {
    if (info.fromSelf || info.hasType(kHVOverlayNodesPBoardType)) return kDragOperationGeneric;
    if (info.hasFileNames) {
        for (const std::string& file : info.files) {
            const std::string extension = lowerCaseExtension(file);
            if (!mMainController.acceptedImageFormat(extension) &&
                !mMainController.acceptedMovieOverlaysFormat(extension))
                return kDragOperationNone;
        }
        return kDragOperationCopy;
    }
    if (info.hasURLs) {
        for (const std::string& url : info.urls)
            if (startsWithHttp(url)) return kDragOperationCopy;
    }
    return kDragOperationNone;
}

int OverlayWindowController::validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    if (!parent && childIndex == 0) return kDragOperationNone;
    const bool locked = mMainController.sceneLocked();
    const std::size_t top = topOfCurrentSceneIndex();
    if (info.hasType(kHVOverlayNodesPBoardType) && locked) {
        for (const HVOutlineItemRef& node : dragNodes()) {
            const HVIndexPath path = indexPathOf(node);
            if (!path.empty() && path.front() >= top) return kDragOperationNone;
        }
    }
    if (locked) {
        // Only between rows of the pinned section.
        const HVIndexPath destination = dropPath(parent, childIndex);
        if (childIndex == -1 || destination.front() >= top) return kDragOperationNone;
    }
    return HVOutlineWindowController::validateDrop(info, parent, childIndex);
}

bool OverlayWindowController::acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    const HVIndexPath path = dropPath(parent, childIndex);
    if (info.hasType(kHVOverlayNodesPBoardType)) {
        handleInternalDrops(path);
        return true;
    }
    if (info.hasFileNames || info.hasURLs) {
        handleFileBasedDrops(info, path);
        return true;
    }
    return false;
}

void OverlayWindowController::handleFileBasedDrops(const HVDragInfo& info, const HVIndexPath& path) {
    // Last to first, each at the same place: they end up in their dropped order.
    for (auto it = info.files.rbegin(); it != info.files.rend(); ++it) {
        const std::string extension = lowerCaseExtension(*it);
        HVOverlayRef overlay;
        if (mMainController.acceptedImageFormat(extension)) {
            overlay = mMainController.addOverlay(*it, false, false);
        } else if (mMainController.acceptedMovieOverlaysFormat(extension)) {
            if (mMainController.probablyOverlay(*it))
                overlay = mMainController.addMovieOverlay(*it, false, false);
            else
                askAboutThisMovieFile(*it, path);
        }
        if (overlay) insertAndArrange(overlay, path);
    }
    for (auto it = info.urls.rbegin(); it != info.urls.rend(); ++it) {
        if (!startsWithHttp(*it)) continue;
        if (HVOverlayRef overlay = mMainController.addWebOverlay(*it, false, false)) insertAndArrange(overlay, path);
    }
}

void OverlayWindowController::askAboutThisMovieFile(const std::string& path,
                                                    const std::optional<HVIndexPath>& indexPath) {
    mMainController.activateApplication();
    auto* box = new QMessageBox(QMessageBox::Question, "Add Animated Overlay?",
                                "Do you want to add this file as an animated overlay? (Animated overlays do not "
                                "include audio.)",
                                QMessageBox::NoButton, mMainController.mainWindow());
    box->setObjectName("addAnimatedOverlay");
    box->setText("Add Animated Overlay?");
    box->setInformativeText(
        "Do you want to add this file as an animated overlay? (Animated overlays do not include audio.)");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* add = box->addButton("Add Animated Overlay", QMessageBox::AcceptRole);
    QPushButton* play = box->addButton("Play Fullscreen with Audio", QMessageBox::RejectRole);
    box->setDefaultButton(add);
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    mQuestion = box;
    QObject::connect(box, &QMessageBox::finished, box, [this, box] {
        if (mQuestion == box) mQuestion = nullptr;
    });
    // Only a button pressed answers: a box closed otherwise (the studio quitting) does nothing.
    QObject::connect(add, &QPushButton::clicked, box, [this, path, indexPath] {
        HVOverlayRef overlay = mMainController.addMovieOverlay(path, !indexPath, false);
        if (indexPath && overlay) insertAndArrange(overlay, *indexPath);
    });
    QObject::connect(play, &QPushButton::clicked, box,
                     [this, path] { mMainController.playMovieFile(path, false, true); });
    box->open();
}

// ---- Drags out --------------------------------------------------------------------------

QMimeData* OverlayWindowController::writeItems(const HVOutlineItemList& items) {
    return writeItemsWithFiles(items, [this](const HVOutlineItemList& rows, const std::string& folder) {
        return saveFiles(rows, folder);
    });
}

std::vector<std::string> OverlayWindowController::saveFiles(const HVOutlineItemList& items, const std::string& folder) {
    std::vector<std::string> written;
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        if (!overlay) continue;
        std::string source, extension;
        if (overlay->isMovie() || overlay->isAudio()) {
            source = overlay->origPath();
            const std::string original = fs::path(source).extension().string();
            extension = original.empty() ? "mov" : original.substr(1);
        } else {
            source = overlay->cachePath();
            extension = "png";
        }
        if (source.empty()) continue;
        const std::string name = HVSceneBundles::createUniqueNameForFile(
            withoutExtension(overlay->title()) + "." + extension, fs::path(folder));
        std::error_code error;
        if (fs::copy_file(source, fs::path(folder) / name, error)) {
            written.push_back(name);
        } else {
            HalvoLog("saveFiles: %s not copied: %s", name.c_str(), error.message().c_str());
        }
    }
    return written;
}

// ---- Rows -------------------------------------------------------------------------------

HVTableCellView* OverlayWindowController::makeRow(const HVOutlineItemRef& item) {
    auto* cell = new HVMouseOverTableCellView;
    cell->item = item;
    cell->pinned = itemIsPinned(item);
    HVOverlayRef overlay = overlayOf(item);
    if (item->isHeading()) {
        QFont bold = cell->textField->font();
        bold.setBold(true);
        bold.setPointSize(11);
        cell->textField->setFont(bold);
        cell->setTitle(QString::fromStdString(item->title()));
        cell->playButtonArea->hide();
        cell->actionButton->hide();
        cell->lockButton->hide();
        cell->gearButton->hide();
        return cell;
    }
    const bool loading = overlay && overlay->overlayLoading();
    const std::string title = item->title().empty() ? "Untitled" : item->title();
    cell->setTitle(QString::fromStdString(loading ? "(Converting...) " + title : title));
    cell->textField->setObjectName("title");
    const QImage icon = item->nodeIcon();
    if (!icon.isNull()) cell->imageView->setPixmap(QPixmap::fromImage(icon.scaled(20, 20, Qt::KeepAspectRatio)));
    HVTableCellView::setImageName(cell->playButton, "");
    cell->playButton->hide();
    if (overlay && (overlay->isMovie() || overlay->isAudio()) && item->isLeaf()) {
        HVTableCellView::setImageName(cell->playButton, overlay->movieIsPlaying() ? "smallpause" : "smallplay");
        cell->playButton->show();
    }
    cell->playButton->setObjectName("playButton");
    QObject::connect(cell->playButton, &QPushButton::clicked, cell, [this, item] { playPause(item); });
    HVTableCellView::setAlpha(cell->lockButton, item->locked() ? 1.0 : 0.0);
    if (item->isLeaf()) HVTableCellView::setImageName(cell->lockButton, item->locked() ? "lockbutton" : "unlockbutton");
    cell->lockButton->setObjectName("lockButton");
    QObject::connect(cell->lockButton, &QPushButton::clicked, cell, [this, item] { toggleLock(item); });
    if (!(overlay && overlay->isWeb())) cell->gearButton->hide();
    cell->gearButton->setObjectName("gearButton");
    QObject::connect(cell->gearButton, &QPushButton::clicked, cell, [this, item] { settings(item); });
    const bool visible = !overlay || overlay->visible();
    const bool dimmedByParent = !itemVisible(item) || loading;
    const double titleAlpha = dimmedByParent ? 0.4 : (visible || !item->isLeaf() ? 1.0 : 0.4);
    HVTableCellView::setAlpha(cell->textField, titleAlpha);
    HVTableCellView::setAlpha(cell->imageView, titleAlpha);
    HVTableCellView::setAlpha(cell->actionButton, dimmedByParent ? 0.4 : 1.0);
    HVTableCellView::setAlpha(cell->playButton, dimmedByParent ? 0.4 : 1.0);
    HVTableCellView::setImageName(cell->actionButton, visible ? "visible" : "hidden");
    cell->actionButton->setObjectName("actionButton");
    cell->actionButton->setToolTip(visible ? "Hide" : "Show");
    QObject::connect(cell->actionButton, &QPushButton::clicked, cell, [this, item] { toggleVisibility(item); });
    return cell;
}

}  // namespace hv
