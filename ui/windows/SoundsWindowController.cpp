#include "ui/windows/SoundsWindowController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <QFileDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/controller/AppDelegate.h"
#include "foundation/HalvoLogger.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "ui/keys/KeyHandlingViewController.h"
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

// The window and its list: keys go to the studio's hot keys first, then
// Return and Space play.
class SoundsWindowController::Window : public QWidget {
public:
    explicit Window(SoundsWindowController& owner) : mOwner(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || watched != mOwner.mOutline) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (mOwner.keyDown(*key) || mOwner.soundKeyDown(*key)) {
            key->accept();
            return true;
        }
        return false;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!mOwner.soundKeyDown(*event)) QWidget::keyPressEvent(event);
    }

private:
    SoundsWindowController& mOwner;
};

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
    : HVKeyHandlingWindowController(defaults, wiring.hotKeys), mWiring(std::move(wiring)), mDefaults(defaults) {
    setWindowFrameAutosaveName("SoundsWindowController");
    auto window = std::make_unique<Window>(*this);
    window->setObjectName("SoundsWindow");
    window->setWindowTitle("Sound Effects");
    setWindowBackground(window.get(), QColor(0x2b, 0x2b, 0x2b));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(6, 6, 6, 6);
    mOutline = new QTreeWidget(window.get());
    mOutline->setObjectName("outlineView");
    mOutline->setHeaderHidden(true);
    setWindowBackground(mOutline, QColor(0x2b, 0x2b, 0x2b));
    mOutline->setColumnCount(1);
    mOutline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mOutline->installEventFilter(window.get());
    layout->addWidget(mOutline, 1);
    auto* buttons = new QHBoxLayout;
    mNewButton = new NewButton(*this, window.get());
    mNewButton->setObjectName("newButton");
    mStopButton = new QPushButton("Stop", window.get());
    mStopButton->setObjectName("stopButton");
    QObject::connect(mStopButton, &QPushButton::clicked, [this] { stopSoundClicked(); });
    buttons->addWidget(mNewButton);
    buttons->addStretch(1);
    buttons->addWidget(mStopButton);
    layout->addLayout(buttons);
    window->resize(250, 311);
    setWindow(std::move(window));

    HVSoundPopoverViewController::Wiring popover;
    popover.library = mWiring.library;
    popover.viewController = mWiring.viewController;
    popover.addSceneSound = mWiring.addSceneSound;
    popover.reloadRow = [this](const HVSoundRef& sound) { update(sound); };
    mOptionsPopover = std::make_unique<HVSoundPopoverViewController>(popover, mDefaults);
    windowDidLoad();
}

SoundsWindowController::~SoundsWindowController() = default;

void SoundsWindowController::windowDidLoad() {
    HVKeyHandlingWindowController::windowDidLoad();
    if (!mWiring.library) return;
    mWiring.library->bindHotKeys();
    if (!mDefaults.hasStoredValue(kSoundsDefault)) mWiring.library->updateItemsForNewArrangement();
    populateOutline();
}

void SoundsWindowController::setToDefaultPosition() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window() || !screen) return;
    const QRect visible = screen->availableGeometry();
    window()->resize(250, 311);
    window()->move(visible.x() + 25, visible.bottom() - 25 - window()->frameGeometry().height());
}

// ---- Rows ----

void SoundsWindowController::populateOutline() {
    const HVOutlineItemList selected = selectedItems();
    mOutline->clear();
    mRows.clear();
    if (mWiring.library) addRows(mWiring.library->treeItems(), nullptr);
    mOutline->expandAll();
    setSelectedItems(selected);
    updateStopButton();
}

void SoundsWindowController::addRows(const HVOutlineItemList& items, QTreeWidgetItem* parent) {
    for (const HVOutlineItemRef& item : items) {
        auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mOutline);
        mRows.emplace_back(row, item);
        fillRow(row, item);
        if (item->group()) addRows(item->children(), row);
    }
}

QTreeWidgetItem* SoundsWindowController::rowFor(const HVOutlineItemRef& item) const {
    for (const auto& [row, rowItem] : mRows)
        if (rowItem == item) return row;
    return nullptr;
}

HVOutlineItemRef SoundsWindowController::itemFor(QTreeWidgetItem* row) const {
    for (const auto& [r, item] : mRows)
        if (r == row) return item;
    return nullptr;
}

SoundRowState SoundsWindowController::rowState(const HVOutlineItemRef& item) const {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    return soundRowState(item, player ? player->currentSound() : nullptr, player ? player->currentGroup() : nullptr);
}

void SoundsWindowController::fillRow(QTreeWidgetItem* row, const HVOutlineItemRef& item) {
    if (!item) {
        HalvoLog("null node");
        return;
    }
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(2, 0, 2, 0);
    auto* play = new QToolButton(cell);
    play->setObjectName("actionButton");
    const SoundRowState state = rowState(item);
    play->setProperty("imageName", QString::fromStdString(state.image));
    play->setText(state.image == "smallpause" ? "❚❚" : state.image == "speaker3" ? "♫" : "▶");
    std::weak_ptr<HVOutlineItem> weak = item;
    QObject::connect(play, &QToolButton::clicked, [this, weak] {
        if (auto it = weak.lock()) runSound(it);
    });
    auto* title = new QLabel(QString::fromStdString(item->title()), cell);
    title->setObjectName("titleField");
    setTextAlpha(title, state.pulse ? 0.47 : 0.8);
    auto* hotKey = new QLabel(cell);
    hotKey->setObjectName("hotKeyLabel");
    const SoundHotKeyLabel label = soundHotKeyLabel(mDefaults.objectForKey(kSoundHotKeyPrefix + item->uuid()));
    hotKey->setText(label.text);
    QFont font = hotKey->font();
    font.setPointSize(label.pointSize);
    hotKey->setFont(font);
    setTextAlpha(hotKey, 0.8);
    auto* gear = new QToolButton(cell);
    gear->setObjectName("gearButton");
    gear->setText("⚙");
    QObject::connect(gear, &QToolButton::clicked, [this, weak, gear] {
        if (auto it = weak.lock()) settings(it, gear);
    });
    line->addWidget(play);
    line->addWidget(title, 1);
    line->addWidget(hotKey);
    line->addWidget(gear);
    mOutline->setItemWidget(row, 0, cell);
}

QToolButton* SoundsWindowController::playButton(const HVOutlineItemRef& item) const {
    QTreeWidgetItem* row = rowFor(item);
    QWidget* cell = row ? mOutline->itemWidget(row, 0) : nullptr;
    return cell ? cell->findChild<QToolButton*>("actionButton") : nullptr;
}

QToolButton* SoundsWindowController::gearButton(const HVOutlineItemRef& item) const {
    QTreeWidgetItem* row = rowFor(item);
    QWidget* cell = row ? mOutline->itemWidget(row, 0) : nullptr;
    return cell ? cell->findChild<QToolButton*>("gearButton") : nullptr;
}

QLabel* SoundsWindowController::hotKeyLabel(const HVOutlineItemRef& item) const {
    QTreeWidgetItem* row = rowFor(item);
    QWidget* cell = row ? mOutline->itemWidget(row, 0) : nullptr;
    return cell ? cell->findChild<QLabel*>("hotKeyLabel") : nullptr;
}

void SoundsWindowController::update(const HVOutlineItemRef& item) {
    if (QTreeWidgetItem* row = rowFor(item)) fillRow(row, item);
    updateStopButton();
}

void SoundsWindowController::updateAll() {
    for (const auto& [row, item] : mRows) fillRow(row, item);
    updateStopButton();
}

void SoundsWindowController::updateStopButton() {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    mStopButton->setEnabled(player && player->currentSound());
}

// ---- Selection ----

HVOutlineItemList SoundsWindowController::selectedItems() const {
    HVOutlineItemList items;
    for (QTreeWidgetItem* row : mOutline->selectedItems())
        if (HVOutlineItemRef item = itemFor(row)) items.push_back(item);
    return items;
}

void SoundsWindowController::setSelectedItems(const HVOutlineItemList& items) {
    mOutline->clearSelection();
    for (const HVOutlineItemRef& item : items)
        if (QTreeWidgetItem* row = rowFor(item)) {
            row->setSelected(true);
            mOutline->scrollToItem(row);
        }
}

void SoundsWindowController::selectSoundAlone(const std::string& soundUUID) {
    populateOutline();
    for (const auto& [row, item] : mRows)
        if (item->uuid() == soundUUID) {
            setSelectedItems({item});
            return;
        }
}

// ---- Playing ----

void SoundsWindowController::playSound(const HVOutlineItemRef& item) {
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    if (!item || !player) return;
    player->playSound(item);
    updateAll();
    setSelectedItems({item});
}

void SoundsWindowController::stopSoundClicked() {
    if (auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr) player->stopCurrentSound();
    updateAll();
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
    populateOutline();
}

void SoundsWindowController::chooseSoundPicked() {
    if (!mWiring.library) return;
    QStringList patterns;
    for (const std::string& extension : AppDelegate::acceptedSoundFormats())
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
        populateOutline();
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

// ---- Copying ----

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
