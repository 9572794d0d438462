#pragma once
// SoundsWindowController: the list window of the sound library, on the list
// window base (groups, removal, renaming and reordering with undo on the main
// window controller's undo manager, drags of rows as uuids and files). Each
// row is a sound or a group with its play button (the play state shows which
// sound or group plays), its keyboard shortcut and a gear button opening the
// sound's options popover; Return or Space plays the first selected row, the
// stop button stops the playing sound. Sound files dropped between rows join
// the library there, in their dropped order. Keys go to the studio's hot keys
// first. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "scenes/sounds/HVSound.h"
#include "scenes/sounds/ScenesSoundWindow.h"
#include "ui/windows/HVOutlineWindowCalls.h"
#include "ui/windows/HVOutlineWindowController.h"

class QKeyEvent;
class QLabel;
class QPushButton;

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

class SoundsWindowController : public HVOutlineWindowController {
public:
    struct Wiring {
        HVSoundController* library = nullptr;
        // Effects level and mute, engine gains (null: the app-wide one).
        SoundsViewController* viewController = nullptr;
        // The studio's hot keys (null: the app-wide main window controller).
        KeyHandlingViewController* hotKeys = nullptr;
        // The main window controller's undo manager (unset or null: one of the window's own).
        std::function<UndoManager*()> mainUndo;
        // The main window controller's addSceneSound and its power-saver exit.
        std::function<void(const std::string& soundUUID)> addSceneSound;
        std::function<void()> leavePowerSave;
        // A file name that does not collide in a folder (createUniqueNameForFile).
        std::function<std::string(const std::string& name, const std::string& folder)> uniqueName;
    };

    explicit SoundsWindowController(Wiring wiring, UserDefaults& defaults = UserDefaults::standard());
    ~SoundsWindowController() override;

    // The interface the sound library calls.
    ScenesSoundWindow& calls() { return mCalls; }

    // Once the window is made the library reads its live tree from the window:
    // a refill then keeps that tree.
    void populateOutline() override;
    void update(const HVOutlineItemRef& item) override;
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
    // Undoable removal; the playing sound stops when it is no longer in the library.
    void removeSounds(const HVOutlineItemList& items);
    void removeItemClicked() override { removeSounds(selectedItems()); }
    int removeItemsByID(const std::vector<std::string>& uuids) override;
    // Copies of the sounds' cache files in `folder` named after their titles;
    // answers the names written.
    std::vector<std::string> saveFiles(const HVOutlineItemList& items, const std::string& folder);
    // Sound files dropped at `path`, in their order.
    void handleFileBasedDrops(const std::vector<std::string>& files, const HVIndexPath& path);
    // A dropped sound becomes the only selected row.
    void selectSoundAlone(const std::string& soundUUID);

    // Drags and drops.
    std::string pasteBoardType() const override;
    int canDrag(const HVDragInfo& info) override;
    bool acceptDrop(const HVDragInfo& info, const HVOutlineItemRef& parent, int childIndex) override;
    QMimeData* writeItems(const HVOutlineItemList& items) override;
    HVOutlineItemRef addNewFolder(const std::string& name);

    // Parts, for the shell and tests.
    QPushButton* stopButton() const { return mStopButton; }
    QPushButton* newButton() const { return mNewButton; }
    QPushButton* playButton(const HVOutlineItemRef& item) const;
    QPushButton* gearButton(const HVOutlineItemRef& item) const;
    QLabel* hotKeyLabel(const HVOutlineItemRef& item) const;
    SoundRowState rowState(const HVOutlineItemRef& item) const;
    HVSoundPopoverViewController& optionsPopover() const { return *mOptionsPopover; }

protected:
    void addNewFolderWithInfo(const std::string& name) override { addNewFolder(name); }
    HVTableCellView* makeRow(const HVOutlineItemRef& item) override;
    void addButtons(QVBoxLayout& layout) override;
    void windowDidLoad() override;
    std::string windowTitle() const override { return "Sound Effects"; }

private:
    class NewButton;
    struct FolderInfo {
        std::string name;
        HVOutlineItemRef sound;
        std::optional<HVIndexPath> indexPath;
    };
    void addFolder(const std::shared_ptr<FolderInfo>& info);
    void updateStopButton();
    bool acceptedSoundFormat(const std::string& extension) const;

    class Calls : public HVOutlineWindowCalls<ScenesSoundWindow, SoundsWindowController> {
    public:
        using HVOutlineWindowCalls::HVOutlineWindowCalls;
        void playSound(const HVOutlineItemRef& sound) override { c.playSound(sound); }
        QWidget* window() override { return c.window(); }
    };

    Wiring mWiring;
    UndoManager mOwnUndo;
    Calls mCalls{*this};
    QPushButton* mStopButton = nullptr;
    QPushButton* mNewButton = nullptr;
    std::unique_ptr<HVSoundPopoverViewController> mOptionsPopover;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
};

}  // namespace hv
