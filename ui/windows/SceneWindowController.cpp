/*
 * Turns what the user does in the scene list (buttons, Return, row buttons, drops, export) into
 * calls on the scene model and the main window controller. scenes() can be null, so the actions
 * that use the model check it first. Deleting and exporting open a dialog and return at once; the
 * work happens later in the finished handler, on the rows selected by then. Rows are built from
 * the state of the moment, so a new lock, title or current scene shows once the row is made again.
 */
#include "ui/windows/SceneWindowController.h"

#include <filesystem>

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/HalvoLogger.h"
#include "scenes/bundles/HVSceneBundles.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVOutlineView.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/windows/ListWindowsViewController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// Null for a null item or one that is no HVScene. Groups made here are HVScene objects too, so
// this cast alone does not prove a scene; isScene does that.
HVSceneRef sceneOf(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVScene>(item); }

bool isScene(const HVOutlineItemRef& item) { return item && item->isLeaf() && !item->group(); }

// Return on the list: the window's key handling sees it before the list does.
class ListKeys : public QObject {
public:
    ListKeys(QObject* parent, SceneWindowController& controller) : QObject(parent), mController(controller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // True stops the event here; with nothing selected keyDown returns false and the list
        // handles the key itself.
        return mController.keyDown(key);
    }

private:
    SceneWindowController& mController;
};

}  // namespace

SceneWindowController::SceneWindowController(ListWindowsViewController& main, UserDefaults& defaults)
    : HVOutlineWindowController(&main, defaults), mMainController(main) {
    setObjectName("Scene");
}

SceneWindowController::~SceneWindowController() {
    // The undo manager is this window's own: it goes with it.
    setObjectController(objectController(), nullptr);
}

void SceneWindowController::setSceneController(HVSceneController* scenes) {
    setObjectController(scenes, &mUndoManager);
}

HVSceneController* SceneWindowController::scenes() const {
    return dynamic_cast<HVSceneController*>(objectController());
}

std::string SceneWindowController::pasteBoardType() const { return kHVSceneNodesPBoardType; }

HVOutlineItemRef SceneWindowController::currentListScene() const {
    HVSceneController* model = scenes();
    if (!model) return nullptr;
    // A scene in transition wins, so during a change the row highlight, the live thumbnail and the
    // overlay drop check already follow it rather than currentScene.
    if (HVSceneRef changing = model->transitionScene()) return changing;
    return model->currentScene();
}

// ---- Actions ----------------------------------------------------------------------------

void SceneWindowController::newScene(bool fromNewButton) {
    mMainController.justShowScenesWindow();
    if (HVSceneController* model = scenes()) model->newSceneNamed(std::string("New Scene"), fromNewButton);
}

void SceneWindowController::duplicateScene() {
    mMainController.justShowScenesWindow();
    HVSceneController* model = scenes();
    HVSceneRef current = model ? model->currentScene() : nullptr;
    if (!current) return;
    // The copy is made of the current scene, whatever row was selected, and the selection moves to
    // that scene beforehand.
    setSelectedItems({current});
    model->duplicateScene(current);
}

void SceneWindowController::runScene(const HVOutlineItemRef& item) {
    if (isScene(item)) mMainController.pickScene(item);
}

void SceneWindowController::toggleLock(const HVOutlineItemRef& item) {
    if (isScene(item)) mMainController.lockUnlockScene(item->uuid());
}

bool SceneWindowController::keyDown(int key) {
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || selectedItems().empty()) return false;
    mMainController.pickScene(selectedItems().front());
    return true;
}

void SceneWindowController::updateThumb(const HVOutlineItemRef& scene) {
    // Marked before the update: a row rebuilt with the flag unset would take the stored-picture
    // branch of showLiveThumb again and start another wait of 1.5 seconds.
    if (HVSceneRef item = sceneOf(scene)) item->setGotBuffer(true);
    update(scene);
}

void SceneWindowController::showLiveThumb(HVTableCellView& cell, const std::shared_ptr<HVScene>& scene) {
    auto* thumb = new HalvoOpenGLView(cell.previewArea);
    thumb->setObjectName("thumbView");
    thumb->setIsThumb(true);
    thumb->setFixedSize(cell.previewArea->size());
    static_cast<QStackedLayout*>(cell.previewArea->layout())->addWidget(thumb);
    // The stack shows all its layers, so the view has to be current to lie above the cached
    // picture.
    static_cast<QStackedLayout*>(cell.previewArea->layout())->setCurrentWidget(thumb);
    cell.thumbView = thumb;
    mMainController.setupGLView(thumb);
    // A row is made anew after a title edit, so its title is never being edited here.
    if (!scene->gotBuffer() && !scene->previewImage().isNull()) {
        // The stored picture shows until the program has drawn into the view.
        thumb->hide();
        // The timer is tied to no object and fires even after this controller is gone. The
        // lifetime token guards this, and the weak scene pointer keeps a scene deleted meanwhile
        // from being held alive.
        std::weak_ptr<int> alive = mLifetime;
        std::weak_ptr<HVScene> weak = scene;
        QTimer::singleShot(1500, [this, alive, weak] {
            if (auto it = weak.lock(); it && !alive.expired()) updateThumb(it);
        });
        return;
    }
    // Reached when the program has drawn before or there is no stored picture to show, so the live
    // view appears at once.
    scene->setGotBuffer(true);
    thumb->show();
}

// ---- Groups -----------------------------------------------------------------------------

HVOutlineItemRef SceneWindowController::addNewFolder(const std::string& name) {
    // The info is shared with the undo actions. The first addFolder fills in its scene, so redo
    // puts back the same group object, and the caller gets it at once.
    auto info = std::make_shared<FolderInfo>();
    info->name = name;
    addFolder(info);
    return info->scene;
}

// Does, undoes and redoes in one function: while undoing it removes the group, otherwise it adds
// it, and each run registers itself again so that the next undo or redo has its counterpart.
void SceneWindowController::addFolder(const std::shared_ptr<FolderInfo>& info) {
    if (mUndoManager.isUndoing()) {
        if (info->scene) doRemoveItems({info->scene->uuid()});
    } else {
        if (!info->scene) info->scene = HVOutlineItem::folderNamed<HVScene>(info->name);
        if (performAddFolder(info->scene, info->indexPath, false)) editSelectedItem();
    }
    mUndoManager.registerUndo([this, info] { addFolder(info); }, this);
    mUndoManager.setActionName("Add New Group");
}

// ---- Deleting ---------------------------------------------------------------------------

void SceneWindowController::removeItemClicked() {
    // This copy only serves the wording and the empty check; the finished handler reads the
    // selection again.
    const HVOutlineItemList selection = selectedItems();
    if (selection.empty()) return;
    QString title, text, button;
    if (selection.size() < 2) {
        title = "Delete This Scene?";
        text = QString("Do you want to delete \"%1\"?").arg(QString::fromStdString(selection.front()->title()));
        button = "Delete";
    } else {
        const QString count = QString::number(selection.size());
        title = QString("Delete %1 Scenes?").arg(count);
        text = QString("Do you want to delete %1 Scenes?").arg(count);
        button = QString("Delete %1 Scenes").arg(count);
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, window());
    alert->setObjectName("deleteScenes");
    alert->setInformativeText(text);
    alert->setText(title);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = alert->addButton(button, QMessageBox::AcceptRole);
    alert->addButton("Cancel", QMessageBox::RejectRole);
    alert->setDefaultButton(remove);
    alert->setWindowModality(window() ? Qt::WindowModal : Qt::ApplicationModal);
    mDeleteAlert = alert;
    QObject::connect(alert, &QMessageBox::finished, alert, [this, alert, remove] {
        // Cleared only if it still points to this alert, so a newer one is not lost from the
        // member.
        if (mDeleteAlert == alert) mDeleteAlert = nullptr;
        // Cancel and Escape leave another button as the clicked one, so nothing is deleted.
        if (alert->clickedButton() == remove) removeScenes(selectedItems());
    });
    alert->open();
}

// Order matters: the rows go first, then an emptied list gets a fresh default scene, and only then
// is a scene picked, so that the pick finds something to choose.
void SceneWindowController::removeScenes(const HVOutlineItemList& items) {
    removeItems(items);
    HVSceneController* model = scenes();
    if (!model) return;
    if (model->arrayOfAllItems().empty()) model->newSceneNamed(std::string("Default Scene"), false);
    makeSureSomethingsPicked();
}

// Deletes without asking. Ids the model does not know are skipped, and the result counts the items
// found: three ids with one unknown give 2, and no model gives 0.
int SceneWindowController::removeItemsByID(const std::vector<std::string>& uuids) {
    HVSceneController* model = scenes();
    HVOutlineItemList items;
    for (const std::string& uuid : uuids)
        if (HVOutlineItemRef item = model ? model->itemWithUUID(uuid) : nullptr) items.push_back(item);
    if (!items.empty()) removeScenes(items);
    return int(items.size());
}

void SceneWindowController::makeSureSomethingsPicked() {
    HVSceneController* model = scenes();
    if (!model) return;
    const std::vector<std::string> uuids = model->arrayOfAllUUIDs();
    HVSceneRef current = model->currentScene();
    // Nothing is picked while the current scene is still in the list, so deleting other rows does
    // not switch the program.
    if (current && std::find(uuids.begin(), uuids.end(), current->uuid()) != uuids.end()) return;
    const HVOutlineItemList selection = selectedItems();
    // The first selected scene comes next; a selected group does not count, and then the first
    // item of the list is taken.
    if (!selection.empty() && isScene(selection.front())) {
        mMainController.pickScene(selection.front());
        return;
    }
    const HVOutlineItemList all = model->arrayOfAllItems();
    if (!all.empty()) mMainController.pickScene(all.front());
}

// ---- Drops ------------------------------------------------------------------------------

int SceneWindowController::canDrag(const HVDragInfo& info) {
    if (info.fromSelf || info.hasType(kHVSceneNodesPBoardType) || info.hasType(kHVOverlayNodesPBoardType) ||
        info.hasType(kHVSoundNodesPBoardType))
        return kDragOperationGeneric;
    return kDragOperationNone;
}

int SceneWindowController::validateDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    HVSceneController* model = scenes();
    // Scene rows carry bundle file links as well, put there by writeItems. Without the second
    // test, moving a row inside the list would be handled as a file drop.
    if (info.hasFileNames && !info.hasType(kHVSceneNodesPBoardType)) {
        if (!parent) return kDragOperationNone;
        // An index of -1 means on the row itself; any other index lies between rows and goes to
        // the base class.
        if (childIndex != -1) return HVOutlineWindowController::validateDrop(info, parent, childIndex);
        if (info.files.size() != 1) return kDragOperationNone;
        // Onto a row only one sound file is taken. An extension known as both sound and movie
        // counts as a movie and is refused.
        const std::string extension = lowerCaseExtension(info.files.front());
        return mMainController.acceptedSoundFormat(extension) && !mMainController.acceptedMovieFormat(extension)
                   ? kDragOperationCopy
                   : kDragOperationNone;
    }
    if (info.hasType(kHVOverlayNodesPBoardType)) {
        const bool current = model && parent && parent == currentListScene();
        return parent && childIndex == -1 && !current && isScene(parent) && !parent->locked() ? kDragOperationCopy
                                                                                              : kDragOperationNone;
    }
    // Sounds, unlike overlays, may also be dropped on the current scene; handleSoundDrops treats
    // it apart.
    if (info.hasType(kHVSoundNodesPBoardType))
        return parent && childIndex == -1 && isScene(parent) && !parent->locked() ? kDragOperationCopy
                                                                                  : kDragOperationNone;
    return HVOutlineWindowController::validateDrop(info, parent, childIndex);
}

// The private row types are tested before files for the same reason as in validateDrop. True means
// that a branch took the drop, even if its handler then found nothing to do.
bool SceneWindowController::acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    if (info.hasType(kHVSceneNodesPBoardType)) {
        handleInternalDrops(dropPath(parent, childIndex));
        return true;
    }
    if (info.hasType(kHVOverlayNodesPBoardType)) {
        handleOverlayDrops(info.overlayUUIDs, parent);
        return true;
    }
    if (info.hasType(kHVSoundNodesPBoardType)) {
        handleSoundDrops(info.soundUUIDs, parent);
        return true;
    }
    if (info.hasFileNames) {
        handleFileBasedDrops(info.files, parent);
        return true;
    }
    return false;
}

void SceneWindowController::handleOverlayDrops(const std::vector<std::string>& uuids, const HVOutlineItemRef& target) {
    if (HVSceneController* model = scenes(); model && sceneOf(target)) model->addOverlays(uuids, sceneOf(target));
}

void SceneWindowController::handleSoundDrops(const std::vector<std::string>& uuids, const HVOutlineItemRef& target) {
    HVSceneController* model = scenes();
    if (uuids.empty() || !model || !sceneOf(target)) return;
    // Only the first sound of a drag is used. For the current scene it goes through the main
    // controller, for other scenes straight into the model.
    if (target == model->currentScene())
        mMainController.addSceneSound(uuids.front());
    else
        model->addSound(uuids.front(), sceneOf(target));
}

void SceneWindowController::handleFileBasedDrops(const std::vector<std::string>& files,
                                                 const HVOutlineItemRef& target) {
    if (files.size() != 1) return;
    // The sound list is shown before the format is checked, so it also appears when the file is
    // then turned down.
    mMainController.showSounds();
    const std::string extension = lowerCaseExtension(files.front());
    if (!mMainController.acceptedSoundFormat(extension) || mMainController.acceptedMovieFormat(extension)) return;
    const std::optional<std::string> sound = mMainController.addSound(files.front(), window());
    if (!sound) return;
    handleSoundDrops({*sound}, target);
    mMainController.selectSoundAlone(*sound);
}

// ---- Export -----------------------------------------------------------------------------

std::vector<std::string> SceneWindowController::exportScenes(const HVOutlineItemList& items, const std::string& folder,
                                                             const std::optional<std::string>& singleFileNamed) {
    HVSceneController* model = scenes();
    if (!model) return {};
    HVSceneBundles::Options options;
    options.scenes = model;
    options.window = &mCalls;
    // A scene selected together with its group is left out here, as the group already stands for
    // it. An empty result means that nothing was written.
    return HVSceneBundles(options).exportScenes(itemsWithoutSelectedAncestor(items), folder, singleFileNamed);
}

std::vector<std::string> SceneWindowController::draggedUUIDs(const HVOutlineItemList& items) const {
    std::vector<std::string> uuids;
    for (const HVOutlineItemRef& item : items)
        if (!item->isHeading()) uuids.push_back(item->uuid());
    return uuids;
}

QMimeData* SceneWindowController::writeItems(const HVOutlineItemList& items) {
    QMimeData* data = HVOutlineWindowController::writeItems(items);
    if (!data) return nullptr;
    // Rows dragged out become one bundle each, written now into a private folder.
    const std::string folder = dragFolder();
    QList<QUrl> urls;
    for (const std::string& name : exportScenes(items, folder, std::nullopt))
        urls << QUrl::fromLocalFile(QString::fromStdString((fs::path(folder) / name).string()));
    // If nothing was written, the data keeps what the base class put in, so the rows can still be
    // moved within the list.
    if (!urls.isEmpty()) data->setUrls(urls);
    return data;
}

void SceneWindowController::share() {
    mMainController.hideWebViewWithError(234);
    const HVOutlineItemList selection = selectedItems();
    const std::string suggested = HVSceneBundles::createUniqueNameForFile(
        selection.size() == 1 ? selection.front()->title() : std::string("Scenes"), std::nullopt);
    auto* panel = new QFileDialog(mMainController.mainWindow(), "Enter a name and locaton for the new file.");
    panel->setObjectName("exportPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Qt wants this option set before the other dialog properties are changed.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setLabelText(QFileDialog::Accept, "Export");
    panel->setNameFilter("Scene bundles (*.halvolive)");
    // Added to a name typed without an ending: Show becomes Show.halvolive.
    panel->setDefaultSuffix("halvolive");
    panel->selectFile(QString::fromStdString(suggested + ".halvolive"));
    panel->setWindowModality(panel->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    mExportPanel = panel;
    QObject::connect(panel, &QFileDialog::finished, panel, [this, panel](int result) {
        if (mExportPanel == panel) mExportPanel = nullptr;
        const QStringList chosen = panel->selectedFiles();
        HalvoLog("share: panel ended with %d, %s", result,
                 chosen.isEmpty() ? "no file" : chosen.front().toStdString().c_str());
        // A cancelled panel can still name the suggested file, so the result has to be tested as
        // well as the list.
        if (result == QDialog::Accepted && !chosen.isEmpty()) saveMultiPanelDidEnd(chosen.front().toStdString());
    });
    panel->open();
}

void SceneWindowController::saveMultiPanelDidEnd(const std::string& path) {
    const fs::path target(path);
    // Split for exportScenes: the last path part is the file name, the rest the folder. Passing a
    // name asks for one file with all selected scenes, unlike a drag, which writes a bundle each.
    const std::string name = target.filename().string();
    const std::vector<std::string> written = exportScenes(selectedItems(), target.parent_path().string(), name);
    HalvoLog("share: %zu scenes exported to %s: %s", selectedItems().size(), path.c_str(),
             written.empty() ? "failed" : "written");
    if (written.empty()) showExportFailure(name);
}

void SceneWindowController::showExportFailure(const std::string& name) {
    auto* alert = new QMessageBox(QMessageBox::Warning, "Scenes Not Exported",
                                  QString("The scenes could not be written to \"%1\". Any file already there was "
                                          "left as it was.")
                                      .arg(QString::fromStdString(name)),
                                  QMessageBox::Ok, mMainController.mainWindow());
    alert->setObjectName("exportFailed");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(alert->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    mExportAlert = alert;
    QObject::connect(alert, &QMessageBox::finished, alert, [this, alert] {
        if (mExportAlert == alert) mExportAlert = nullptr;
    });
    alert->open();
}

// ---- The window -------------------------------------------------------------------------

void SceneWindowController::windowDidLoad() {
    // The list owns the filter and deletes it with itself; the filter holds a plain reference to
    // this controller, which must therefore live as long as the list takes keys.
    outlineView()->installEventFilter(new ListKeys(outlineView(), *this));
    HVOutlineWindowController::windowDidLoad();
}

void SceneWindowController::selectionDidChange() {
    // The test covers a selection change that comes before addButtons has made the button.
    if (mShareButton) mShareButton->setEnabled(!selectedItems().empty());
}

void SceneWindowController::addButtons(QVBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton("New Scene");
    add->setObjectName("newButton");
    QObject::connect(add, &QPushButton::clicked, [this] { newScene(true); });
    auto* duplicate = new QPushButton("Duplicate");
    duplicate->setObjectName("duplicateButton");
    QObject::connect(duplicate, &QPushButton::clicked, [this] { duplicateScene(); });
    mShareButton = new QPushButton("Export");
    mShareButton->setObjectName("shareButton");
    mShareButton->setEnabled(false);
    QObject::connect(mShareButton, &QPushButton::clicked, [this] { share(); });
    row->addWidget(add);
    row->addWidget(duplicate);
    row->addWidget(mShareButton);
    layout.addLayout(row);
}

HVTableCellView* SceneWindowController::makeRow(const HVOutlineItemRef& item) {
    auto* cell = new HVMouseOverTableCellView;
    cell->item = item;
    auto* row = static_cast<QHBoxLayout*>(cell->layout());
    const bool current = item == currentListScene();
    cell->setTitle(QString::fromStdString(item->title()));
    cell->textField->setObjectName("title");
    QPalette palette = cell->textField->palette();
    // 204 of 255 is 0.8 opacity, which dims the rows that are not current.
    palette.setColor(QPalette::Text, current ? palette.color(QPalette::WindowText) : QColor(255, 255, 255, 204));
    cell->textField->setPalette(palette);
    cell->previewArea = new QWidget(cell);
    cell->previewArea->setObjectName("previewArea");
    cell->previewArea->setFixedSize(48, 27);
    auto* stack = new QStackedLayout(cell->previewArea);
    stack->setStackingMode(QStackedLayout::StackAll);
    cell->cachedPreviewImage = new QLabel(cell->previewArea);
    stack->addWidget(cell->cachedPreviewImage);
    row->insertWidget(0, cell->previewArea);
    cell->hotKey = new QLabel(cell);
    cell->hotKey->setObjectName("hotKey");
    row->insertWidget(row->count() - 1, cell->hotKey);
    // Both tests are needed, as a group also passes the cast and would get a preview instead of
    // its icon.
    if (HVSceneRef scene = sceneOf(item); scene && isScene(item)) {
        const QImage picture = scene->previewImage();
        if (!picture.isNull())
            cell->cachedPreviewImage->setPixmap(QPixmap::fromImage(picture.scaled(48, 27, Qt::KeepAspectRatio)));
        cell->imageView->hide();
        if (current) showLiveThumb(*cell, scene);
    } else {
        cell->previewArea->hide();
        const QImage icon = item->nodeIcon();
        if (!icon.isNull()) cell->imageView->setPixmap(QPixmap::fromImage(icon.scaled(20, 20, Qt::KeepAspectRatio)));
    }
    std::string key = " ";
    if (HVSceneController* model = scenes()) {
        const auto keys = model->sceneHotKeys();
        // A stored key of 1 reads Ctrl+1; a scene without one keeps the single space.
        if (auto found = keys.find(item->uuid()); found != keys.end()) key = "Ctrl+" + found->second;
    }
    cell->hotKey->setText(QString::fromStdString(key));
    // An unlocked row gets a fully transparent button, while the play and gear buttons below are
    // hidden outright.
    HVTableCellView::setAlpha(cell->lockButton, item->locked() ? 1.0 : 0.0);
    if (isScene(item)) HVTableCellView::setImageName(cell->lockButton, item->locked() ? "lockbutton" : "unlockbutton");
    cell->lockButton->setObjectName("lockButton");
    // The cell is the context object, so the connection ends with the row. The captured item is a
    // shared reference and lives at least as long.
    QObject::connect(cell->lockButton, &QPushButton::clicked, cell, [this, item] { toggleLock(item); });
    cell->playButtonArea->hide();
    cell->gearButton->hide();
    cell->actionButton->setObjectName("actionButton");
    HVTableCellView::setImageName(cell->actionButton, current ? "outline" : "");
    cell->actionButton->setVisible(isScene(item));
    QObject::connect(cell->actionButton, &QPushButton::clicked, cell, [this, item] { runScene(item); });
    return cell;
}

}  // namespace hv
