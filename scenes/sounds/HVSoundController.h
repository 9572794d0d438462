#pragma once
// The sound library: the tree of sound effects in the user default "sounds",
// the Sounds folder every sound file is copied into, the six built-in sounds of
// a first run, the check of a new file with the music reminder or the error,
// adding sounds with undo, each sound's keyboard shortcut, and the
// sound-effect player of audio bus 6.
//
// Shortcuts: "MASHOTKEY_" + a sound's uuid holds its shortcut. One with
// Command, Option or Control is bound system-wide and plays the sound through
// the sounds window; a bare key or Shift plus a key goes into `soundKeys`
// ("shift" or nothing, then the key code in decimal → uuid), which only the
// main window's key handling reads.
//
// Everything runs on the main thread except a check's answer, which comes on a
// global queue and hands its user-interface work to the main queue. The one
// instance registers itself app-wide (sharedController, and as the scene
// model's sound library).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "scenes/sounds/GlobalShortcuts.h"
#include "scenes/sounds/HVSound.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "scenes/sounds/ScenesSoundWindow.h"
#include "scenes/sounds/SoundAlerts.h"

namespace hv {

// User defaults of the sound library.
inline constexpr const char* kSoundHotKeyPrefix = "MASHOTKEY_";
// The sound effects bus.
inline constexpr int kSoundEffectsBus = 6;
// The bus of the sounds web-widget pages play.
inline constexpr int kWidgetSoundsBus = 7;

// What an "Add Sound" carries; the same object is registered for undo and
// redo, so that redo puts back the very sound that undo removed.
struct HVSoundAddInfo {
    std::optional<std::string> path;
    bool atTop = false;  // present but not consulted: such a sound goes to the bottom
    bool atSel = false;  // place it at the sounds window's selection
    bool notSel = false;
    bool inserting = false;  // the caller places it
    HVSoundRef sound;        // the sound added (kept for redo)
};
using HVSoundAddInfoRef = std::shared_ptr<HVSoundAddInfo>;

class HVSoundController : public HVOutlineObjectController, public SceneSoundLibrary {
public:
    struct Options {
        UserDefaults* defaults = nullptr;                 // null: the standard defaults
        HVSoundEffectPlayerServices playerServices;       // for the bus-6 player (its library is this)
        std::shared_ptr<SoundAlerts> alerts;              // null: window-modal message boxes
        std::shared_ptr<GlobalShortcutBinder> shortcuts;  // null: key grabs on the X display
    };

    // Reads "sounds" (the six built-in sounds when it was never written).
    HVSoundController();
    explicit HVSoundController(Options options);
    ~HVSoundController() override;
    HVSoundController(const HVSoundController&) = delete;
    HVSoundController& operator=(const HVSoundController&) = delete;

    // The app-wide sound library, or null.
    static HVSoundController* sharedController();

    // The built-in sounds, in their order; names of those missing are left out.
    static const std::vector<std::string>& preloadedSoundNames();
    HVOutlineItemList getPreloadedSounds();

    // Checks the sound: a length above 10 s shows the music reminder (unless
    // DONT_WARN_ABOUT_MUSIC), one that cannot be played is removed again and
    // the error shown. Only one of the library's alerts is on screen at a time.
    void maybeShowSoundWarningFor(const HVSoundRef& sound, QWidget* window);
    // addSoundWithInfo with {"atTop" or "inserting", "atSel" or "notSel", "path"}.
    HVSoundRef addSound(const std::string& path, bool atTop, bool atSelection);
    // Adds (or, while undoing, removes) the sound of `info`; registers itself for
    // undo under "Add Sound" in every case.
    HVSoundRef addSoundWithInfo(const HVSoundAddInfoRef& info);

    // Writes "sounds" (the records of the top-level items), then re-binds every
    // shortcut.
    void saveSounds();
    void saveItems() override { saveSounds(); }
    void updateItemsForNewArrangement() override { saveSounds(); }
    void updateRecentsMenu() override {}
    void bindHotKeys();
    // Releases every shortcut binding of a "MASHOTKEY_" key, also of keys no
    // longer stored, and empties soundKeys.
    void unbindHotKeys();

    // The sounds window (not owned); its tree controller holds the live tree.
    void setSoundsWindow(ScenesSoundWindow* window) { mWindow = window; }
    ScenesSoundWindow* soundsWindow() const { return mWindow; }
    // The player refreshes a sound's row through it when a sound starts or ends.
    ScenesOutlineWindow* windowController() override { return mWindow; }
    // The window's tree when there is a window, else the sounds read at start.
    HVOutlineItemList treeItems() override;
    HVOutlineItemList savedItems() override { return sounds(); }
    HVOutlineItemList sounds() const;

    // The scene model's look-up of a scene's sound.
    HVOutlineItemRef itemWithUUID(const std::string& uuid) override {
        return HVOutlineObjectController::itemWithUUID(uuid);
    }

    const std::shared_ptr<HVSoundEffectPlayer>& soundEffectPlayer() const { return mSoundEffectPlayer; }
    std::map<std::string, std::string> soundKeys() const;
    // Whether one of the library's alerts is on screen.
    bool musicAlertShown() const { return mMusicAlert != nullptr; }
    void clearSoundCache();

    UserDefaults& defaults() const { return *mDefaults; }

private:
    void _bindHotKeys(const HVOutlineItemList& items);
    void showMusicReminder(QWidget* window);
    void showSoundError(QWidget* window);

    Options mOptions;
    UserDefaults* mDefaults;
    ScenesSoundWindow* mWindow = nullptr;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);  // answers that arrive later check it

    mutable std::recursive_mutex mSoundLock;  // soundLock: soundCache
    Value mSoundCache = Value::object();
    std::shared_ptr<SoundAlert> mMusicAlert;
    std::shared_ptr<HVSoundEffectPlayer> mSoundEffectPlayer;
    HVOutlineItemList mSounds;
    mutable std::mutex mKeysLock;
    std::map<std::string, std::string> mSoundKeys;
};

}  // namespace hv
