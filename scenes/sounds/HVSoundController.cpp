/*
 * Keeps the sound library: loads it from the user defaults, adds sounds with undo, warns about
 * unsuitable ones, and saves the tree together with its shortcuts. While a window is set, its tree
 * is what gets saved and bound; without one the controller's own list is. Saving is also the point
 * where shortcuts are renewed, so a changed shortcut takes effect with the next saveSounds. Work
 * that comes back later from the player, alerts or key grabs first checks a lifetime token,
 * because the controller may be gone by then.
 */
#include "scenes/sounds/HVSoundController.h"

#include <atomic>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UndoManager.h"
#include "scenes/model/SettingsKeys.h"

namespace hv {

namespace {

// The controller built last, or null. Atomic, so it can be read from any thread, but that does not
// keep the controller alive.
std::atomic<HVSoundController*> gShared{nullptr};

const SoundAlert& musicReminder() {
    static const SoundAlert alert{"Don't Stream Copyrighted Music",
                                  "Just a reminder, ensure that you have the proper license for any music included "
                                  "in your broadcast. Streaming copyrighted music can result in a broadcast being "
                                  "removed.",
                                  "OK", true};
    return alert;
}

const SoundAlert& soundError() {
    static const SoundAlert alert{"This Sound Can't Be Played",
                                  "Ensure that this is a valid sound file and that it's not a DRM protected file.",
                                  "OK", false};
    return alert;
}

// Lengths above this many whole seconds bring the music reminder.
constexpr int kMusicReminderSeconds = 10;

}  // namespace

HVSoundController* HVSoundController::sharedController() { return gShared.load(); }

// Each name serves both as the sound's title and as its resource's file name, so changing one here
// needs a resource of the same name.
const std::vector<std::string>& HVSoundController::preloadedSoundNames() {
    static const std::vector<std::string> names = {"Applause",     "Bicycle Horn",      "DJ Air Horn",
                                                   "Glockenspiel", "Party Noise Maker", "Triangle"};
    return names;
}

HVSoundController::HVSoundController() : HVSoundController(Options{}) {}

HVSoundController::HVSoundController(Options options)
    : mOptions(std::move(options)), mDefaults(mOptions.defaults ? mOptions.defaults : &UserDefaults::standard()) {
    if (!mOptions.alerts) mOptions.alerts = std::make_shared<QtSoundAlerts>();
    if (!mOptions.shortcuts) mOptions.shortcuts = std::make_shared<X11ShortcutBinder>();
    HVSoundEffectPlayerServices services = mOptions.playerServices;
    // Set after copying the caller's services, so the player works with this controller whatever
    // the options named.
    services.library = this;
    mSoundEffectPlayer = HVSoundEffectPlayer::initForBus(kSoundEffectsBus, std::move(services));
    // Tells "never saved" from "saved empty": a user who deleted every sound keeps an empty
    // library, and the built-in sounds come in only when nothing is stored. A stored value that is
    // not an array also gives an empty library.
    if (mDefaults->hasStoredValue(kSoundsDefault)) {
        const Value records = mDefaults->objectForKey(kSoundsDefault);
        if (records.is_array()) {
            for (const Value& record : records) {
                if (HVSoundRef sound = HVSound::soundWithDict(record)) mSounds.push_back(sound);
            }
        }
    } else {
        mSounds = getPreloadedSounds();
    }
    // Published last, when the sounds are loaded. No shortcuts are bound here; that takes
    // bindHotKeys or saveSounds.
    gShared = this;
    SceneSoundLibrary::setSharedController(this);
}

HVSoundController::~HVSoundController() {
    // compare_exchange_strong overwrites its first argument on a mismatch, hence the local copy.
    // If a newer controller has taken over, its pointer stays.
    HVSoundController* self = this;
    gShared.compare_exchange_strong(self, nullptr);
    if (SceneSoundLibrary::sharedController() == this) SceneSoundLibrary::setSharedController(nullptr);
    // The player was given a plain pointer to this controller and may be held elsewhere, so the
    // pointer is cleared.
    mSoundEffectPlayer->setLibrary(nullptr);
    // The binder can be shared through the options and outlive this controller, so the actions
    // bound for it are taken out.
    unbindHotKeys();
}

HVOutlineItemList HVSoundController::getPreloadedSounds() {
    HVOutlineItemList list;
    for (const std::string& name : preloadedSoundNames()) {
        // A resource that is missing or cannot be copied is left out, which makes the list shorter
        // but does not fail the load.
        if (HVSoundRef sound = HVSound::soundWithPreloadedMP3(name)) list.push_back(sound);
    }
    return list;
}

HVOutlineItemList HVSoundController::treeItems() { return mWindow ? mWindow->treeContent() : mSounds; }

HVOutlineItemList HVSoundController::sounds() const { return mSounds; }

std::map<std::string, std::string> HVSoundController::soundKeys() const {
    std::lock_guard<std::mutex> guard(mKeysLock);
    return mSoundKeys;
}

void HVSoundController::clearSoundCache() {
    std::lock_guard<std::recursive_mutex> guard(mSoundLock);
    mSoundCache = Value::object();
}

// ---- adding -----------------------------------------------------------------------------

HVSoundRef HVSoundController::addSound(const std::string& path, bool atTop, bool atSelection) {
    // The info is shared, not copied: the undo and redo actions registered later see the sound
    // that the first run stores in it.
    auto info = std::make_shared<HVSoundAddInfo>();
    info->atTop = atTop;
    info->inserting = !atTop;
    info->atSel = atSelection;
    info->notSel = !atSelection;
    info->path = path;
    return addSoundWithInfo(info);
}

// One method serves the first add, its undo and its redo, told apart by the undo manager's state.
// An undo returns null even when it removed the sound, so null does not always mean failure.
HVSoundRef HVSoundController::addSoundWithInfo(const HVSoundAddInfoRef& info) {
    ScenesSoundWindow* window = mWindow;
    UndoManager* undo = window ? &window->undoManager() : nullptr;
    if (undo) {
        // Every return from here on must go through registerInverse, which closes this group. An
        // early return without it would leave the group open and draw later edits into it.
        undo->beginUndoGrouping();
        undo->setActionName("Add Sound");
    }
    // In every case the same info is registered again: undo removes, redo re-adds
    // the very same sound.
    auto registerInverse = [this, undo, info] {
        if (!undo) return;
        undo->registerUndo([this, info] { addSoundWithInfo(info); }, this);
        undo->endUndoGrouping();
    };
    if (undo && undo->isUndoing()) {
        if (info->sound) window->doRemoveItems({info->sound->uuid()});
        registerInverse();
        return nullptr;
    }
    // A sound given without a redo (the built-in sounds added again) is appended.
    const bool redoing = undo && undo->isRedoing() && info->sound != nullptr;
    HVSoundRef sound = info->sound;
    if (!sound && info->path) {
        sound = HVSound::initWithFile(*info->path);
        // Remembered so that a redo brings back the same object with its uuid and cache file,
        // instead of copying the file a second time.
        info->sound = sound;
    }
    if (!sound) {
        HalvoLog("nil sound");
        registerInverse();
        return nullptr;
    }
    if (!window) {
        // Without a window there is no undo manager either. The sound joins the controller's own
        // list at the end, unless the caller asked for inserting.
        if (!info->inserting || redoing) mSounds.push_back(sound);
        updateItemsForNewArrangement();
    } else if (redoing) {
        // A redo comes before the placement flags, so the sound returns to its cached place and
        // not to whatever is selected now. When inserting without atSel, no branch applies and the
        // caller places the returned sound.
        window->addItemAtCachedIndexPath(sound);
    } else if (info->atSel) {
        window->addItemAtCurrentSelection(sound);
    } else if (!info->inserting) {
        window->addItemAtBottom(sound);
    }
    registerInverse();
    return sound;
}

// ---- warnings ---------------------------------------------------------------------------

void HVSoundController::maybeShowSoundWarningFor(const HVSoundRef& sound, QWidget* window) {
    if (!sound) return;
    std::weak_ptr<int> alive = mLifetime;
    // The callback gets the length in whole seconds, or -1 for a sound that cannot be played: 11
    // brings the reminder, 10 brings nothing. Alerts and tree changes are moved to the main queue.
    mSoundEffectPlayer->checkSound(sound, [this, alive, sound, window](int seconds) {
        if (seconds > kMusicReminderSeconds) {
            DispatchQueue::main().async([this, alive, window] {
                if (alive.lock()) showMusicReminder(window);
            });
        } else if (seconds == -1) {
            DispatchQueue::main().async([this, alive, sound, window] {
                // Must come before any use of a member, since `this` may already be destroyed when
                // the block runs.
                if (!alive.lock()) return;
                if (mWindow) mWindow->removeItems({sound});
                showSoundError(window);
            });
        }
    });
}

void HVSoundController::showMusicReminder(QWidget* window) {
    // mMusicAlert also marks an alert as open, for the reminder and the error alike, so a batch of
    // added sounds does not stack up alerts.
    if (mDefaults->boolForKey(kDontWarnAboutMusicDefault) || mMusicAlert) return;
    HalvoLog("showing music message");
    // Set before showAlert, so that an answer given during that call clears it properly. Set
    // afterwards, it would stay and block later alerts.
    mMusicAlert = std::make_shared<SoundAlert>(musicReminder());
    std::weak_ptr<int> alive = mLifetime;
    mOptions.alerts->showAlert(window, *mMusicAlert, [this, alive](bool suppressed) {
        if (!alive.lock()) return;
        if (suppressed) {
            mDefaults->setBool(kDontWarnAboutMusicDefault, true);
            HalvoLog("music message don't warn");
        } else {
            HalvoLog("music message don't warn not picked");
        }
        mMusicAlert.reset();
    });
}

void HVSoundController::showSoundError(QWidget* window) {
    // With another alert open the error is not shown or queued, although the caller has already
    // taken the sound out of the window.
    if (mMusicAlert) return;
    HalvoLog("showing music error");
    mMusicAlert = std::make_shared<SoundAlert>(soundError());
    std::weak_ptr<int> alive = mLifetime;
    mOptions.alerts->showAlert(window, *mMusicAlert, [this, alive](bool) {
        if (alive.lock()) mMusicAlert.reset();
    });
}

// ---- saving and shortcuts -----------------------------------------------------------------

void HVSoundController::saveSounds() {
    Value records = Value::array();
    for (const HVOutlineItemRef& item : treeItems()) {
        Value record = item->dictionary(false, false);
        if (!record.is_null()) records.push_back(std::move(record));
    }
    mDefaults->setObject(kSoundsDefault, records);
    unbindHotKeys();
    bindHotKeys();
}

void HVSoundController::unbindHotKeys() {
    // A key that is both stored and bound lands in the list twice, so releasing a key that is no
    // longer bound has to be harmless.
    std::vector<std::string> keys = mDefaults->storedKeys();
    // A shortcut removed from the settings since it was bound is released too.
    for (const std::string& key : mOptions.shortcuts->boundKeys()) keys.push_back(key);
    for (const std::string& key : keys) {
        // rfind with position 0 is a "starts with" test. Shortcuts of other features under other
        // keys stay bound.
        if (key.rfind(kSoundHotKeyPrefix, 0) == 0) mOptions.shortcuts->breakBindingWithDefaultsKey(key);
    }
    std::lock_guard<std::mutex> guard(mKeysLock);
    mSoundKeys.clear();
}

void HVSoundController::bindHotKeys() { _bindHotKeys(treeItems()); }

// Sorts each stored shortcut into one of two ways: with no modifier or Shift alone it becomes a
// key of the window, with anything else a system-wide grab. A bare letter grabbed system-wide
// would be lost to typing in every program.
void HVSoundController::_bindHotKeys(const HVOutlineItemList& items) {
    for (const HVOutlineItemRef& item : items) {
        const std::string key = kSoundHotKeyPrefix + item->uuid();
        const Value stored = mDefaults->objectForKey(key);
        if (!stored.is_null()) {
            const std::optional<HVShortcut> shortcut = shortcutFromValue(stored);
            const std::uint64_t flags = shortcut ? shortcut->modifierFlags : 0;
            // A stored value that cannot be read goes to the binder too, which refuses it and logs
            // the key. The other branch reads the shortcut and so needs a valid one.
            if (!shortcut || (flags != 0 && flags != kShortcutShiftFlag)) {
                std::weak_ptr<int> alive = mLifetime;
                // Held weakly, so a binding does not keep a deleted sound alive. The window is
                // looked up at the key press, so one set after binding works too.
                std::weak_ptr<HVOutlineItem> weakItem = item;
                mOptions.shortcuts->bindShortcutWithDefaultsKey(key, stored, [this, alive, weakItem] {
                    DispatchQueue::main().async([this, alive, weakItem] {
                        HVOutlineItemRef sound = weakItem.lock();
                        if (alive.lock() && sound && mWindow) mWindow->playSound(sound);
                    });
                });
            } else {
                // Key code 18 gives "18", and with Shift "shift18". If two sounds share a key, the
                // one later in the tree replaces the earlier.
                const std::string plain =
                    (flags == kShortcutShiftFlag ? "shift" : "") + std::to_string(shortcut->keyCode);
                std::lock_guard<std::mutex> guard(mKeysLock);
                mSoundKeys[plain] = item->uuid();
            }
        }
        // A group can have a shortcut of its own, so its members are visited in addition to it.
        if (item->group()) _bindHotKeys(item->children());
    }
}

}  // namespace hv
