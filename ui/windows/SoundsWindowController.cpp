#include "ui/windows/SoundsWindowController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/AcceptedFormats.h"
#include "foundation/HalvoLogger.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "scenes/sounds/SoundsViewController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVOutlineView.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/keys/KeyHandlingViewController.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/HVSoundPopoverViewController.h"
#include "ui/windows/SoundShortcuts.h"
#include "ui/windows/WindowColours.h"

namespace hv {

namespace fs = std::filesystem;

SoundRowState soundRowState(const HVOutlineItemRef& item, const HVSoundRef& currentSound,
                            const HVSoundRef& currentGroup) {
    if (item && currentGroup && item == currentGroup) return {"smallpause", false};
    if (item && currentSound && item == currentSound && !item->group()) return {"speaker3", true};
    return {"playscene", false};
}

int soundDragOperation(bool ownRows, const std::optional<std::vector<std::string>>& files,
                       const std::function<bool(const std::string& extension)>& acceptedSoundFormat) {
    if (ownRows) return 4;
    if (!files) return 0;
    for (const std::string& file : *files) {
        std::string extension = fs::path(file).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!acceptedSoundFormat || !acceptedSoundFormat(extension)) return 0;
    }
    return 1;
}

namespace {

// Return, Enter and Space on the list: the studio's hot keys first, then they play.
class ListKeys : public QObject {
public:
    ListKeys(QObject* parent, SoundsWindowController& controller) : QObject(parent), mController(controller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space) return false;
        if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget()); field && !field->isReadOnly())
            return false;  // a title being typed
        return mController.keyDown(*key) || mController.soundKeyDown(*key);
    }

private:
    SoundsWindowController& mController;
};

}  // namespace

// The add button: it tells whether Alt was held when it was clicked.
class SoundsWindowController::NewButton : public QPushButton {
public:
    NewButton(SoundsWindowController& owner, QWidget* parent) : QPushButton("+", parent), mOwner(owner) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool option = event->modifiers() & Qt::AltModifier;
        const bool inside = rect().contains(event->position().toPoint());
        QPushButton::mouseReleaseEvent(event);
        if (inside && event->button() == Qt::LeftButton) mOwner.newSound(option);
    }

private:
    SoundsWindowController& mOwner;
};

SoundsWindowController::SoundsWindowController(Wiring wiring, UserDefaults& defaults)
    : HVOutlineWindowController(nullptr, defaults, wiring.hotKeys), mWiring(std::move(wiring)) {
    setObjectName("Sound");
    UndoManager* main = mWiring.mainUndo ? mWiring.mainUndo() : nullptr;
    setObjectController(mWiring.library, main ? main : &mOwnUndo);
    HVSoundPopoverViewController::Wiring popover;
    popover.library = mWiring.library;
    popover.viewController = mWiring.viewController;
    popover.addSceneSound = mWiring.addSceneSound;
    popover.reloadRow = [this](const HVSoundRef& sound) { update(sound); };
    mOptionsPopover = std::make_unique<HVSoundPopoverViewController>(popover, defaults);
    loadWindow();
}

SoundsWindowController::~SoundsWindowController() {
    if (mWiring.library && mWiring.library->soundsWindow() == &mCalls) mWiring.library->setSoundsWindow(nullptr);
    // The base forgets this window's undo actions only on a manager still there.
    UndoManager* main = mWiring.mainUndo ? mWiring.mainUndo() : nullptr;
    if (undoManager() == &mOwnUndo) mOwnUndo.removeAllActionsWithTarget(this);
    if (undoManager() != main) setObjectController(objectController(), nullptr);
}

void SoundsWindowController::windowDidLoad() {
    window()->setObjectName("SoundsWindow");
    setWindowBackground(window(), QColor(0x2b, 0x2b, 0x2b));
    setWindowBackground(outlineView(), QColor(0x2b, 0x2b, 0x2b));
    outlineView()->installEventFilter(new ListKeys(outlineView(), *this));
    HVOutlineWindowController::windowDidLoad();
    // The effects level as stored, full when it never was: the effect players read it.
    SoundsViewController* controller =
        mWiring.viewController ? mWiring.viewController : SoundsViewController::sharedController();
    if (controller) {
        const Value level = defaults().objectForKey(kVolumeBus6Key);
        controller->doSetVolume(level.is_number() ? level.get<float>() : 1.0f, kSoundEffectsBus);
    }
    if (!mWiring.library) return;
    // From now on the library's tree is this window's.
    mWiring.library->setSoundsWindow(&mCalls);
    mWiring.library->bindHotKeys();
    if (!defaults().hasStoredValue(kSoundsDefault)) mWiring.library->updateItemsForNewArrangement();
}

void SoundsWindowController::setToDefaultPosition() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window() || !screen) return;
    const QRect visible = screen->availableGeometry();
    window()->resize(250, 311);
    window()->move(visible.x() + 25, visible.bottom() - 25 - window()->frameGeometry().height());
}

void SoundsWindowController::addButtons(QVBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    mNewButton = new NewButton(*this, nullptr);
    mNewButton->setObjectName("newButton");
    mStopButton = new QPushButton("Stop");
    mStopButton->setObjectName("stopButton");
    mStopButton->setEnabled(false);
    QObject::connect(mStopButton, &QPushButton::clicked, [this] { stopSoundClicked(); });
    row->addWidget(mNewButton);
    row->addStretch(1);
    row->addWidget(mStopButton);
    layout.addLayout(row);
}

// ---- Rows ----

void SoundsWindowController::populateOutline() {
    if (mWiring.library && mWiring.library->soundsWindow() == &mCalls) {
        updateAll();
    } else {
        HVOutlineWindowController::populateOutline();
    }
    updateStopButton();
}

SoundRowState SoundsWindowController::rowState(const HVOutlineItemRef& item) const {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    return soundRowState(item, player ? player->currentSound() : nullptr, player ? player->currentGroup() : nullptr);
}

HVTableCellView* SoundsWindowController::makeRow(const HVOutlineItemRef& item) {
    auto* cell = new HVMouseOverTableCellView;
    cell->item = item;
    if (!item) {
        HalvoLog("null node");
        return cell;
    }
    auto* row = static_cast<QHBoxLayout*>(cell->layout());
    const SoundRowState state = rowState(item);
    cell->textField->setObjectName("titleField");
    cell->setTitle(QString::fromStdString(item->title()));
    setTextAlpha(cell->textField, state.pulse ? 0.47 : 0.8);
    if (item->group()) {
        const QImage icon = item->nodeIcon();
        if (!icon.isNull()) cell->imageView->setPixmap(QPixmap::fromImage(icon.scaled(20, 20, Qt::KeepAspectRatio)));
    } else {
        cell->imageView->hide();
    }
    cell->hotKey = new QLabel(cell);
    cell->hotKey->setObjectName("hotKeyLabel");
    const SoundHotKeyLabel label = soundHotKeyLabel(defaults().objectForKey(kSoundHotKeyPrefix + item->uuid()));
    cell->hotKey->setText(label.text);
    QFont font = cell->hotKey->font();
    font.setPointSize(label.pointSize);
    cell->hotKey->setFont(font);
    setTextAlpha(cell->hotKey, 0.8);
    row->insertWidget(row->indexOf(cell->gearButton), cell->hotKey);
    cell->lockButton->hide();
    cell->playButtonArea->hide();
    cell->gearButton->setObjectName("gearButton");
    cell->gearButton->setText("⚙");
    cell->gearButton->setFixedWidth(24);
    cell->actionButton->setFixedWidth(24);
    QPushButton* gear = cell->gearButton;
    std::weak_ptr<HVOutlineItem> weak = item;
    QObject::connect(gear, &QPushButton::clicked, cell, [this, weak, gear] {
        if (auto it = weak.lock()) settings(it, gear);
    });
    // The play state: the row's action button plays (or stops) it.
    row->removeWidget(cell->actionButton);
    row->insertWidget(0, cell->actionButton);
    cell->actionButton->setObjectName("actionButton");
    HVTableCellView::setImageName(cell->actionButton, state.image);
    QObject::connect(cell->actionButton, &QPushButton::clicked, cell, [this, weak] {
        if (auto it = weak.lock()) runSound(it);
    });
    return cell;
}

QPushButton* SoundsWindowController::playButton(const HVOutlineItemRef& item) const {
    HVTableCellView* cell = cellFor(item);
    return cell ? cell->actionButton : nullptr;
}

QPushButton* SoundsWindowController::gearButton(const HVOutlineItemRef& item) const {
    HVTableCellView* cell = cellFor(item);
    return cell ? cell->gearButton : nullptr;
}

QLabel* SoundsWindowController::hotKeyLabel(const HVOutlineItemRef& item) const {
    HVTableCellView* cell = cellFor(item);
    return cell ? cell->hotKey : nullptr;
}

void SoundsWindowController::update(const HVOutlineItemRef& item) {
    HVOutlineWindowController::update(item);
    updateStopButton();
}

void SoundsWindowController::updateStopButton() {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    if (mStopButton) mStopButton->setEnabled(player && player->currentSound());
}

void SoundsWindowController::selectSoundAlone(const std::string& soundUUID) {
    HVOutlineItemRef sound = mWiring.library ? mWiring.library->itemWithUUID(soundUUID) : nullptr;
    setSelectedItems(sound ? HVOutlineItemList{sound} : HVOutlineItemList{});
    scrollSelectionVisible();
}

// ---- Playing ----

void SoundsWindowController::playSound(const HVOutlineItemRef& item) {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    if (!item || !player) return;
    player->playSound(item);
    updateAll();
    updateStopButton();
    setSelectedItems({item});
}

void SoundsWindowController::stopSoundClicked() {
    if (auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr) player->stopCurrentSound();
    updateAll();
    updateStopButton();
}

void SoundsWindowController::newSound(bool optionHeld) {
    if (optionHeld)
        reloadPreloadedSounds();
    else
        chooseSoundPicked();
}

void SoundsWindowController::reloadPreloadedSounds() {
    if (!mWiring.library) return;
    for (const std::string& name : HVSoundController::preloadedSoundNames()) {
        auto info = std::make_shared<HVSoundAddInfo>();
        info->sound = HVSound::soundWithPreloadedMP3(name);
        if (info->sound) mWiring.library->addSoundWithInfo(info);
    }
}

bool SoundsWindowController::acceptedSoundFormat(const std::string& extension) const {
    return AcceptedFormats::acceptedSoundFormat(extension);
}

void SoundsWindowController::chooseSoundPicked() {
    if (!mWiring.library) return;
    QStringList patterns;
    for (const std::string& extension : AcceptedFormats::acceptedSoundFormats())
        patterns << QString("*.%1").arg(QString::fromStdString(extension));
    auto* dialog = new QFileDialog(window(), "Select a sound file");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, "Open");
    dialog->setNameFilter(QString("Sounds (%1)").arg(patterns.join(' ')));
    dialog->setWindowModality(Qt::WindowModal);
    std::weak_ptr<int> alive = mLifetime;
    QObject::connect(dialog, &QFileDialog::fileSelected, [this, alive](const QString& file) {
        if (alive.expired() || !mWiring.library) return;
        HVSoundRef sound = mWiring.library->addSound(file.toStdString(), true, false);
        if (sound) mWiring.library->maybeShowSoundWarningFor(sound, window());
    });
    dialog->open();
}

void SoundsWindowController::settings(const HVOutlineItemRef& item, QWidget* gearButton) {
    mOptionsPopover->showSoundOptionsFor(std::dynamic_pointer_cast<HVSound>(item), gearButton);
}

bool SoundsWindowController::soundKeyDown(const QKeyEvent& event) {
    const int key = event.key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
    const HVOutlineItemList selected = selectedItems();
    if (!selected.empty()) playSound(selected.front());
    return true;
}

bool SoundsWindowController::playSoundBoundToKey(const QKeyEvent& event) {
    if (!mWiring.library) return false;
    const std::optional<HVShortcut> shortcut = shortcutForKeyEvent(event);
    if (!shortcut || (shortcut->modifierFlags != 0 && shortcut->modifierFlags != kShortcutShiftFlag)) return false;
    const std::string key =
        (shortcut->modifierFlags == kShortcutShiftFlag ? "shift" : "") + std::to_string(shortcut->keyCode);
    const auto keys = mWiring.library->soundKeys();
    const auto found = keys.find(key);
    if (found == keys.end()) return false;
    HVOutlineItemRef sound = mWiring.library->itemWithUUID(found->second);
    if (!sound) return false;
    playSound(sound);
    return true;
}

// ---- Groups and removal ----

HVOutlineItemRef SoundsWindowController::addNewFolder(const std::string& name) {
    auto info = std::make_shared<FolderInfo>();
    info->name = name;
    addFolder(info);
    return info->sound;
}

void SoundsWindowController::addFolder(const std::shared_ptr<FolderInfo>& info) {
    UndoManager* undo = undoManager();
    if (undo->isUndoing()) {
        if (info->sound) doRemoveItems({info->sound->uuid()});
    } else {
        if (!info->sound) info->sound = HVSound::folderNamed(info->name);
        if (performAddFolder(info->sound, info->indexPath, false) && cellFor(info->sound)) editSelectedItem();
    }
    undo->registerUndo([this, info] { addFolder(info); }, this);
    undo->setActionName("Add New Group");
}

void SoundsWindowController::removeSounds(const HVOutlineItemList& items) {
    if (items.empty()) return;
    removeItems(items);
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    HVSoundRef playing = player ? player->currentSound() : nullptr;
    if (playing && !mWiring.library->itemWithUUID(playing->uuid())) {
        player->stopCurrentSound();
        updateAll();
    }
    updateStopButton();
}

int SoundsWindowController::removeItemsByID(const std::vector<std::string>& uuids) {
    HVOutlineItemList items;
    for (const std::string& uuid : uuids)
        if (HVOutlineItemRef item = mWiring.library ? mWiring.library->itemWithUUID(uuid) : nullptr)
            items.push_back(item);
    removeSounds(items);
    return int(items.size());
}

// ---- Drags and drops ----

std::string SoundsWindowController::pasteBoardType() const { return kHVSoundNodesPBoardType; }

int SoundsWindowController::canDrag(const HVDragInfo& info) {
    const bool own = info.fromSelf || info.hasType(kHVSoundNodesPBoardType);
    std::optional<std::vector<std::string>> files;
    if (info.hasFileNames) files = info.files;
    return soundDragOperation(own, files, [this](const std::string& e) { return acceptedSoundFormat(e); });
}

bool SoundsWindowController::acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) {
    const HVIndexPath path = dropPath(parent, childIndex);
    if (info.hasType(kHVSoundNodesPBoardType)) {
        handleInternalDrops(path);
        return true;
    }
    if (!info.hasFileNames) return false;
    handleFileBasedDrops(info.files, path);
    return true;
}

void SoundsWindowController::handleFileBasedDrops(const std::vector<std::string>& files, const HVIndexPath& path) {
    if (!mWiring.library) return;
    // Each at the same place, the last first: they end up in their dropped order.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (!acceptedSoundFormat(lowerCaseExtension(*file))) continue;
        HVSoundRef sound = mWiring.library->addSound(*file, false, false);
        if (!sound) continue;
        mWiring.library->maybeShowSoundWarningFor(sound, window());
        insertAndArrange(sound, path);
    }
}

QMimeData* SoundsWindowController::writeItems(const HVOutlineItemList& items) {
    // Rows dragged out of the studio are copies of their sound files, written now.
    return writeItemsWithFiles(
        items, [this](const HVOutlineItemList& rows, const std::string& folder) { return saveFiles(rows, folder); });
}

std::vector<std::string> SoundsWindowController::saveFiles(const HVOutlineItemList& items, const std::string& folder) {
    std::vector<std::string> written;
    for (const HVOutlineItemRef& item : items) {
        auto sound = std::dynamic_pointer_cast<HVSound>(item);
        if (!sound || sound->cachePath().empty()) continue;
        std::string name = mWiring.uniqueName ? mWiring.uniqueName(item->title(), folder) : item->title();
        const fs::path cache = sound->cachePath();
        fs::path target = fs::path(folder) / name;
        if (fs::path(name).extension().empty() && cache.has_extension()) {
            target += cache.extension();
            name += cache.extension().string();
        }
        std::error_code error;
        if (fs::copy_file(cache, target, fs::copy_options::none, error)) written.push_back(name);
    }
    return written;
}

}  // namespace hv
