#pragma once
// SoundsWindowController: the list window of the sound library. Each row is a
// sound or a group with its play button (the play state shows which sound or
// group plays), its keyboard shortcut and a gear button opening the sound's
// options popover; Return or Space plays the first selected row, the stop
// button stops the playing sound. Keys go to the studio's hot keys first.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "scenes/model/HVOutlineItem.h"
#include "scenes/sounds/HVSound.h"
#include "ui/keys/HVKeyHandlingWindowController.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace hv {

class HVSoundController;
class HVSoundPopoverViewController;
class KeyHandlingViewController;
class SoundsViewController;

// What a row's action button shows: the group that plays ("smallpause"), the
// sound that plays ("speaker3", its button and title pulsing), else "playscene".
struct SoundRowState {
    std::string image;
    bool pulse = false;
    bool operator==(const SoundRowState&) const = default;
};
SoundRowState soundRowState(const HVOutlineItemRef& item, const HVSoundRef& currentSound,
                            const HVSoundRef& currentGroup);

// The drag operation the list offers: 4 (generic, a move) for its own rows, 1
// (copy) for files that are all accepted sounds (judged by lower-cased
// extension; no files count as accepted), else 0.
int soundDragOperation(bool ownRows, const std::optional<std::vector<std::string>>& files,
                       const std::function<bool(const std::string& extension)>& acceptedSoundFormat);

class SoundsWindowController : public HVKeyHandlingWindowController {
public:
    struct Wiring {
        HVSoundController* library = nullptr;
        // Effects level and mute, engine gains (null: the app-wide one).
        SoundsViewController* viewController = nullptr;
        // The studio's hot keys (null: the app-wide main window controller).
        KeyHandlingViewController* hotKeys = nullptr;
        // The main window controller's addSceneSound and its power-saver exit.
        std::function<void(const std::string& soundUUID)> addSceneSound;
        std::function<void()> leavePowerSave;
        // A file name that does not collide in a folder (createUniqueNameForFile).
        std::function<std::string(const std::string& name, const std::string& folder)> uniqueName;
    };

    explicit SoundsWindowController(Wiring wiring, UserDefaults& defaults = UserDefaults::standard());
    ~SoundsWindowController() override;

    void windowDidLoad() override;
    // Rows from the library's tree, their selection kept.
    void populateOutline();
    void update(const HVOutlineItemRef& item);
    void updateAll();
    // Origin 25 right of and 25 below the screen's available area, 250 × 311.
    void setToDefaultPosition() override;

    void playSound(const HVOutlineItemRef& item);
    void runSound(const HVOutlineItemRef& item) { playSound(item); }
    void settings(const HVOutlineItemRef& item, QWidget* gearButton);
    void stopSoundClicked();
    // The add button: with Alt held the six built-in sounds are appended again,
    // otherwise a sound file is chosen.
    void newSound(bool optionHeld);
    void chooseSoundPicked();
    void reloadPreloadedSounds();
    // Return and Space play the first selected row; answers whether the key was used.
    bool soundKeyDown(const QKeyEvent& event);
    // A bare or Shift shortcut of the library: plays its sound; answers whether it was one.
    bool playSoundBoundToKey(const QKeyEvent& event);
    // Copies of the sounds' cache files in `folder` named after their titles;
    // answers the names written.
    std::vector<std::string> saveFiles(const HVOutlineItemList& items, const std::string& folder);

    // Selection (issue: a dropped sound becomes the only selected row).
    HVOutlineItemList selectedItems() const;
    void setSelectedItems(const HVOutlineItemList& items);
    void selectSoundAlone(const std::string& soundUUID);

    // Parts, for the shell and tests.
    QTreeWidget* outlineView() const { return mOutline; }
    QPushButton* stopButton() const { return mStopButton; }
    QPushButton* newButton() const { return mNewButton; }
    QToolButton* playButton(const HVOutlineItemRef& item) const;
    QToolButton* gearButton(const HVOutlineItemRef& item) const;
    QLabel* hotKeyLabel(const HVOutlineItemRef& item) const;
    SoundRowState rowState(const HVOutlineItemRef& item) const;
    HVSoundPopoverViewController& optionsPopover() const { return *mOptionsPopover; }

private:
    class Window;
    class NewButton;
    struct Row;
    void addRows(const HVOutlineItemList& items, QTreeWidgetItem* parent);
    QTreeWidgetItem* rowFor(const HVOutlineItemRef& item) const;
    HVOutlineItemRef itemFor(QTreeWidgetItem* row) const;
    void fillRow(QTreeWidgetItem* row, const HVOutlineItemRef& item);
    void updateStopButton();

    Wiring mWiring;
    UserDefaults& mDefaults;
    QTreeWidget* mOutline = nullptr;
    QPushButton* mStopButton = nullptr;
    QPushButton* mNewButton = nullptr;
    std::unique_ptr<HVSoundPopoverViewController> mOptionsPopover;
    std::vector<std::pair<QTreeWidgetItem*, HVOutlineItemRef>> mRows;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
};

}  // namespace hv
