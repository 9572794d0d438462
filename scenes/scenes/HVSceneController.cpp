/*
 * Holds the scene list, the scene in use and the scene being changed to, and serves their settings
 * from shared dictionaries that are written through to user defaults. A read goes through
 * currentDict() or transitionDict() to loadSettings(), which takes the cached dictionary or builds
 * one from the defaults; a write edits the dictionary and stores it whole. A scene change runs
 * beginTransitionToScene(), completeTransition() and setCurrentSceneWithID() in that order: the
 * settings switch at the second step, the scene reference at the third. Where both locks are
 * needed, mSceneLock is taken before mRefLock.
 */
#include "scenes/scenes/HVSceneController.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace {

// Plain pointers that own nothing; they are atomic because other threads, such as the render
// thread, may look a controller up while it is being registered or cleared.
std::atomic<HVSceneController*> gSceneController{nullptr};
std::atomic<SceneOverlayList*> gOverlayList{nullptr};
std::atomic<SceneSoundLibrary*> gSoundLibrary{nullptr};

// Null both for a null item and for an item that is not an HVScene, so callers test the result
// once.
HVSceneRef asScene(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVScene>(item); }

float engineAspect() {
    if (auto engine = RTMPEngine::mainEngine()) return engine->aspectValue();
    return 16.0f / 9.0f;
}

bool inputControllerHasInputs() {
    if (auto inputs = HVVideoInputController::sharedController()) return inputs->hasInputs();
    return false;
}

}  // namespace

// Null until something registers a list or library; addOverlays() and addSound() test for that.
SceneOverlayList* SceneOverlayList::sharedController() { return gOverlayList.load(); }
void SceneOverlayList::setSharedController(SceneOverlayList* list) { gOverlayList.store(list); }
SceneSoundLibrary* SceneSoundLibrary::sharedController() { return gSoundLibrary.load(); }
void SceneSoundLibrary::setSharedController(SceneSoundLibrary* library) { gSoundLibrary.store(library); }

// Construction ------------------------------------------------------------------------

HVSceneController::HVSceneController() : HVSceneController(Options{}) {}

// mDefaults is chosen from mOptions, not from the parameter, which has been moved from by then.
// This relies on mOptions being declared before mDefaults in the class.
HVSceneController::HVSceneController(Options options)
    : mOptions(std::move(options)), mDefaults(mOptions.defaults ? mOptions.defaults : &UserDefaults::standard()) {
    // Filling the empty callbacks here lets later code call them without a test; calling an empty
    // std::function throws.
    if (!mOptions.outputAspect) mOptions.outputAspect = engineAspect;
    if (!mOptions.hasInputs) mOptions.hasInputs = inputControllerHasInputs;
    const Value saved = mDefaults->objectForKey(kScenesDefault);
    // Only an absent list asks for migration. A stored empty array gives no scenes and leaves the
    // flag off.
    if (saved.is_null()) mMigrateOverlays = true;
    if (saved.is_array()) {
        for (const Value& record : saved) {
            // A record that yields no scene is dropped, and the rest of the list still loads.
            if (HVSceneRef scene = HVScene::sceneWithDict(record)) mScenes.push_back(scene);
        }
    }
    // Registration comes after the list is read, so a thread that finds this instance through a
    // shared pointer does not meet a half-filled list.
    gSceneController.store(this);
    CompositorSceneController::setSharedController(this);
    EngineSceneController::setSharedController(this);
}

HVSceneController::~HVSceneController() {
    HVSceneController* self = this;
    // The pointer is cleared only if it still names this instance; a controller registered later
    // keeps its place. The two checks below follow the same rule.
    gSceneController.compare_exchange_strong(self, nullptr);
    if (CompositorSceneController::sharedController() == this) CompositorSceneController::setSharedController(nullptr);
    if (EngineSceneController::sharedController().get() == this) EngineSceneController::setSharedController(nullptr);
}

HVSceneController* HVSceneController::sharedController() { return gSceneController.load(); }

// Settings store --------------------------------------------------------------------------

HVSceneController::Dict HVSceneController::loadSettings(const std::string& uuid) {
    // Hands out the cached pointer itself, not a copy, so an edit made through one holder is seen
    // by the others that share it. If a scene is both current and target, both fields can hold the
    // same dictionary.
    if (auto it = mSceneCache.find(uuid); it != mSceneCache.end()) return it->second;
    const Value stored = mDefaults->objectForKey(settingsKey(uuid));
    // A stored value that is not an object counts as empty settings, which keeps the key lookups
    // in the callers valid.
    Dict dict = std::make_shared<Value>(stored.is_object() ? stored : Value::object());
    mSceneCache[uuid] = dict;
    return dict;
}

HVSceneController::Dict HVSceneController::currentDict() {
    // A dictionary already held wins over currentScene(), because after completeTransition() it
    // belongs to the target while currentScene() still answers the scene being left.
    if (mCurrentSceneDict) return mCurrentSceneDict;
    HVSceneRef scene = currentScene();
    if (!scene || scene->uuid().empty()) {
        HalvoLog("nil currentScene");
        return nullptr;
    }
    // The dictionary and its scene are set as a pair; setObject() and
    // removeObjectForCurrentScene() use the scene half to decide where a write goes.
    mCurrentSceneDict = loadSettings(scene->uuid());
    mCurrentDictScene = scene;
    return mCurrentSceneDict;
}

HVSceneController::Dict HVSceneController::transitionDict() {
    if (mTransitionSceneDict) return mTransitionSceneDict;
    HVSceneRef scene = transitionScene();
    if (!scene || scene->uuid().empty()) {
        HalvoLog("nil transitionScene");
        return nullptr;
    }
    mTransitionSceneDict = loadSettings(scene->uuid());
    mTransitionDictScene = scene;
    return mTransitionSceneDict;
}

HVSceneRef HVSceneController::currentSettingsScene() const {
    // When going from A to B, this answers B once completeTransition() has run, although
    // mCurrentScene stays A until setCurrentSceneWithID(). A write by the render thread in that
    // gap therefore lands in B.
    if (mCurrentSceneDict && mCurrentDictScene) return mCurrentDictScene;
    return currentScene();
}

Value HVSceneController::settingForCurrentScene(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    Dict dict = currentDict();
    if (!dict) return Value();
    auto it = dict->find(key);
    // The value is copied out while the lock is held, so the caller can keep using it after
    // another thread changes the dictionary.
    return it == dict->end() ? Value() : *it;
}

Value HVSceneController::settingForNewScene(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    Dict dict = transitionDict();
    if (!dict) return Value();
    auto it = dict->find(key);
    return it == dict->end() ? Value() : *it;
}

Value HVSceneController::settingForCurrentScene(const std::string& key, bool transition) {
    return transition ? settingForNewScene(key) : settingForCurrentScene(key);
}

std::vector<std::string> HVSceneController::allKeysForCurrentSceneForTransition(bool transition) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    Dict dict = transition ? transitionDict() : currentDict();
    std::vector<std::string> keys;
    if (!dict) return keys;
    for (auto it = dict->begin(); it != dict->end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

void HVSceneController::setObject(const Value& value, const std::string& key, const HVSceneRef& scene) {
    // The lock is recursive because setObjectForCurrentScene() and setObjectForTransitionScene()
    // already hold it when they call this.
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    const std::string uuid = scene ? scene->uuid() : std::string();
    if (uuid.empty()) {
        HalvoLog("nil scene");
        return;
    }
    Dict dict = loadSettings(uuid);
    if (value.is_null()) {
        dict->erase(key);
    } else {
        (*dict)[key] = value;
    }
    // Stored before the lock is released, so two threads writing the same scene cannot leave the
    // older dictionary in the defaults.
    mDefaults->setObject(settingsKey(uuid), *dict);
    // The current and transition fields follow the scene their dictionary
    // belongs to; a write to the scene being left (after completeTransition)
    // does not take the current settings back from the target.
    const bool ownsCurrent = mCurrentSceneDict ? scene == mCurrentDictScene : scene == currentScene();
    // After clearSceneCache() the dictionary loaded above can be a new object, so the field is
    // pointed at it; otherwise current reads would keep using the one without this write.
    if (ownsCurrent) {
        mCurrentSceneDict = dict;
        mCurrentDictScene = scene;
    }
    if (scene == transitionScene()) {
        mTransitionSceneDict = dict;
        mTransitionDictScene = scene;
    }
}

void HVSceneController::setObjectForCurrentScene(const Value& value, const std::string& key) {
    // Held across both choosing the scene and writing to it, so completeTransition() cannot switch
    // the settings between the two steps.
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    setObject(value, key, currentSettingsScene());
}

void HVSceneController::setObjectForTransitionScene(const Value& value, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    setObject(value, key, transitionScene());
}

void HVSceneController::removeObjectForCurrentScene(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    Dict dict = currentDict();
    if (!dict) return;
    // A non-null result from currentDict() means mCurrentDictScene is set too, so it can be used
    // here without a test.
    const std::string uuid = mCurrentDictScene->uuid();
    dict->erase(key);
    mDefaults->setObject(settingsKey(uuid), *dict);
    // The cache may have been cleared while this dictionary was held; putting it back keeps later
    // loads on the same object.
    mSceneCache[uuid] = dict;
}

void HVSceneController::collectSettings(const HVSceneRef& scene, Value& out) {
    if (!scene) return;
    if (scene->group()) {
        // A group adds no entry of its own, only those of the scenes below it at any depth. A
        // child that is not a scene becomes null in asScene() and is skipped on entry.
        for (const HVOutlineItemRef& member : scene->children()) collectSettings(asScene(member), out);
        return;
    }
    const std::string key = settingsKey(scene->uuid());
    const Value stored = mDefaults->objectForKey(key);
    if (stored.is_object()) out[key] = stored;
}

Value HVSceneController::allSettingsForScene(const HVSceneRef& scene) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    Value out = Value::object();
    collectSettings(scene, out);
    return out;
}

void HVSceneController::addOverlays(const std::vector<std::string>& overlayUUIDs, const HVSceneRef& scene) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    const std::string uuid = scene ? scene->uuid() : std::string();
    if (uuid.empty()) {
        HalvoLog("nil scene");
        return;
    }
    // Works on a new dictionary built from the defaults instead of editing the shared one, which
    // is why the cache and the current and transition fields must be pointed at it further down.
    const Value stored = mDefaults->objectForKey(settingsKey(uuid));
    Dict dict = std::make_shared<Value>(stored.is_object() ? stored : Value::object());
    Value list = dict->contains(kSceneOverlaysKey) && (*dict)[kSceneOverlaysKey].is_array() ? (*dict)[kSceneOverlaysKey]
                                                                                            : Value::array();
    SceneOverlayList* overlays = SceneOverlayList::sharedController();
    // Walks backwards because each record is inserted at the front, which keeps the given order:
    // adding A, B to a list holding X inserts B, then A, and ends as A, B, X. Unknown uuids are
    // skipped, and without an overlay list nothing is added.
    for (auto it = overlayUUIDs.rbegin(); it != overlayUUIDs.rend() && overlays; ++it) {
        HVOutlineItemRef overlay = overlays->itemWithUUID(*it);
        if (!overlay) continue;
        Value record = overlay->dictionary(true, false);
        if (!record.is_null()) list.insert(list.begin(), std::move(record));
    }
    (*dict)[kSceneOverlaysKey] = std::move(list);
    mDefaults->setObject(settingsKey(uuid), *dict);
    mSceneCache[uuid] = dict;
    // A scene whose settings are current (or being changed to) reads the new
    // dictionary too; otherwise its next overlay-list save would write the
    // copies away again.
    if (mCurrentSceneDict && mCurrentDictScene == scene) mCurrentSceneDict = dict;
    if (mTransitionSceneDict && mTransitionDictScene == scene) mTransitionSceneDict = dict;
    // Cleared last, so a list rebuilt from now on reads the settings just stored.
    if (overlays) overlays->clearOverlayCacheForSceneID(uuid);
}

void HVSceneController::addSound(const std::string& soundUUID, const HVSceneRef& scene) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    if (!scene) return;
    SceneSoundLibrary* sounds = SceneSoundLibrary::sharedController();
    scene->setSceneSound(sounds ? sounds->itemWithUUID(soundUUID) : nullptr);
}

void HVSceneController::clearSceneCache() {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    // Empties only the map. Dictionaries held as current or transition settings stay alive through
    // their own pointers.
    mSceneCache.clear();
}

// Scene change ----------------------------------------------------------------------------

void HVSceneController::beginTransitionToScene(const std::string& uuid) {
    HVSceneRef scene = asScene(itemWithUUID(uuid));
    if (!scene || scene->group()) return;
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    {
        std::lock_guard<std::mutex> refs(mRefLock);
        mTransitionScene = scene;
    }
    // Dropping the old pair makes the next transitionDict() load the new target's settings instead
    // of those left from the previous change.
    mTransitionSceneDict = nullptr;
    mTransitionDictScene = nullptr;
}

void HVSceneController::completeTransition() {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    // The target's settings become the current ones even when nothing read
    // them during the change.
    if (!mTransitionSceneDict && transitionScene()) transitionDict();
    // With A current and B the target, B's dictionary becomes current and A's moves to the
    // transition fields, where it stays until the next beginTransitionToScene() drops it.
    std::swap(mCurrentSceneDict, mTransitionSceneDict);
    std::swap(mCurrentDictScene, mTransitionDictScene);
    // Taken only now because transitionScene() above locks mRefLock itself, and that mutex is not
    // recursive.
    std::lock_guard<std::mutex> refs(mRefLock);
    mTransitionScene = nullptr;
}

void HVSceneController::setCurrentSceneWithID(const std::string& uuid) {
    mDefaults->setString(kCurrentSceneDefault, uuid);
    HVSceneRef scene = asScene(itemWithUUID(uuid));
    if (!scene || scene->group()) return;
    // Asked before the locks are taken, so the callback does not run while other threads wait for
    // the settings.
    const float aspect = mOptions.outputAspect();
    {
        std::lock_guard<std::recursive_mutex> guard(mSceneLock);
        {
            std::lock_guard<std::mutex> refs(mRefLock);
            mCurrentScene = scene;
        }
        scene->setLastAspect(aspect);
        // The new scene and the reset of the dictionary happen under one hold of mSceneLock, so a
        // reader cannot see the new scene with the old settings. The next read finds the
        // dictionary again through the cache.
        mCurrentSceneDict = nullptr;
        mCurrentDictScene = nullptr;
    }
    // An existing undo manager is kept, so a scene's undo history survives leaving it and coming
    // back. The scene owns it; the view controller gets a plain pointer.
    if (!scene->undo()) scene->setUndo(std::make_shared<UndoManager>());
    if (ScenesViewController* vc = ScenesViewController::sharedController()) vc->setUndoManager(scene->undo().get());
}

HVSceneRef HVSceneController::currentScene() const {
    std::lock_guard<std::mutex> refs(mRefLock);
    // The returned copy keeps the scene alive for the caller even if the reference is replaced
    // right after the lock is released.
    return mCurrentScene;
}

HVSceneRef HVSceneController::transitionScene() const {
    std::lock_guard<std::mutex> refs(mRefLock);
    return mTransitionScene;
}

void HVSceneController::setTransitionScene(HVSceneRef scene) {
    std::lock_guard<std::recursive_mutex> guard(mSceneLock);
    std::lock_guard<std::mutex> refs(mRefLock);
    mTransitionScene = std::move(scene);
}

std::optional<std::string> HVSceneController::currentSceneUUID() {
    if (HVSceneRef scene = currentScene()) return scene->uuid();
    return std::nullopt;
}

std::optional<std::string> HVSceneController::transitionSceneUUID() {
    if (HVSceneRef scene = transitionScene()) return scene->uuid();
    return std::nullopt;
}

// List and tree ------------------------------------------------------------------------------

HVOutlineItemList HVSceneController::treeItems() {
    // With a window attached, mScenes is no longer the live list; scenes added through the window
    // do not reach it here.
    if (mWindow) return mWindow->treeContent();
    return scenes();
}

HVOutlineItemList HVSceneController::scenes() const {
    std::lock_guard<std::mutex> refs(mRefLock);
    return mScenes;
}

void HVSceneController::appendScene(const HVSceneRef& scene) {
    std::lock_guard<std::mutex> refs(mRefLock);
    mScenes.push_back(scene);
}

void HVSceneController::setupScenes() {
    if (mDefaults->hasStoredValue(kCurrentSceneDefault)) {
        setCurrentSceneWithID(mDefaults->stringForKey(kCurrentSceneDefault));
    }
    // Covers both no stored uuid and one that matches no scene or names a group. The fallback also
    // overwrites the stored uuid; with an empty tree there is still no current scene.
    if (!currentScene()) {
        if (HVSceneRef first = asScene(firstLeaf())) setCurrentSceneWithID(first->uuid());
    }
    setupHotKeys();
}

HVSceneRef HVSceneController::newSceneNamed(const std::optional<std::string>& title, bool atSel) {
    auto info = std::make_shared<HVSceneAddInfo>();
    info->name = title;
    info->atSel = atSel;
    return addSceneWithInfo(info);
}

HVSceneRef HVSceneController::duplicateScene(const HVSceneRef& scene) {
    auto info = std::make_shared<HVSceneAddInfo>();
    info->name = "New Scene";
    info->atSel = true;
    info->src = scene;
    return addSceneWithInfo(info);
}

HVSceneRef HVSceneController::importScene(const HVSceneRef& scene) {
    auto info = std::make_shared<HVSceneAddInfo>();
    info->name = "New Scene";
    info->atSel = true;
    info->importOf = scene;
    return addSceneWithInfo(info);
}

HVSceneRef HVSceneController::addSceneWithInfo(const HVSceneAddInfoRef& info) {
    ScenesSceneWindow* window = mWindow;
    UndoManager* undo = window ? &window->undoManager() : nullptr;
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName("Add Scene");
    }
    // In every case the same info is registered again: undo removes, redo re-adds
    // the very same scene.
    auto registerInverse = [this, undo, info] {
        if (!undo) return;
        // The captured info shares ownership of the scene, which keeps a removed scene alive for
        // redo. This step also closes the undo group opened at the top, so every return path must
        // run it once.
        undo->registerUndo([this, info] { addSceneWithInfo(info); }, this);
        undo->endUndoGrouping();
    };

    if (undo && undo->isUndoing()) {
        // The scene is null if creating it failed earlier; then there is nothing to remove, but
        // the inverse is still registered.
        if (info->scene) window->doRemoveItems({info->scene->uuid()});
        window->makeSureSomethingsPicked();
        registerInverse();
        return nullptr;
    }

    // Must be read before info->scene is filled in below, or a first add would be taken for a
    // redo.
    const bool redoing = info->scene != nullptr;
    HVSceneRef scene = info->scene;
    if (!scene) {
        if (info->src) {
            scene = HVScene::duplicateOfScene(info->src, *this);
            scene->setTitle("Copy of " + info->src->title());
        } else if (info->importOf) {
            scene = HVScene::duplicateOfScene(info->importOf, *this);
        } else {
            scene = HVScene::newSceneNamed(info->name.value_or("New Scene"), *this);
        }
        info->scene = scene;
    }
    if (!scene) {
        HalvoLog("nil scene");
        registerInverse();
        return nullptr;
    }

    // Without a window the scene goes into mScenes and the list is saved at once. With one, a redo
    // returns to the remembered position, and atSel is tested before inserting, so a call with
    // both set is still placed at the selection.
    if (!window) {
        if (!info->inserting) appendScene(scene);
        updateItemsForNewArrangement();
    } else if (redoing) {
        window->addItemAtCachedIndexPath(scene);
    } else if (info->atSel) {
        window->addItemAtCurrentSelection(scene);
    } else if (!info->inserting) {
        window->addItemAtBottom(scene);
    }

    // A redo normally leaves the selection alone, but when the restored scene is the only item it
    // is picked, since no other could be.
    if (!redoing || arrayOfAllItems().size() == 1) {
        if (!info->importOf) {
            if (ScenesViewController* vc = ScenesViewController::sharedController()) vc->pickScene(scene);
            if (window && scene->title() != "Default Scene") window->editSelectedItem();
        }
    }
    registerInverse();
    return scene;
}

void HVSceneController::pickRandomScene(const std::function<std::size_t(std::size_t)>& draw) {
    const HVOutlineItemList items = arrayOfAllItems();
    // Also protects the size() - 1 below, which would wrap around for an empty list.
    if (items.empty()) return;
    std::size_t index;
    if (draw) {
        // An answer past the end is cut to the last item: with 5 items, a draw of 9 gives index 4.
        index = std::min(draw(items.size()), items.size() - 1);
    } else {
        // One generator per thread, seeded on first use, so no lock is needed. The distribution
        // includes both ends, hence size() - 1.
        static thread_local std::mt19937 random{std::random_device{}()};
        index = std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random);
    }
    if (ScenesViewController* vc = ScenesViewController::sharedController()) vc->pickScene(items[index]);
}

void HVSceneController::saveScenes() {
    // An empty tree is stored as an empty array, not null, so the next start does not take it for
    // an absent list.
    Value records = Value::array();
    for (const HVOutlineItemRef& item : treeItems()) records.push_back(item->dictionary(false, false));
    mDefaults->setObject(kScenesDefault, records);
}

void HVSceneController::setupHotKeys() {
    std::map<std::string, std::string> keys;
    const std::vector<std::string> uuids = arrayOfAllUUIDs();
    // Maps uuid to digit: the third leaf, i = 2, gets "3", and a tenth gets no entry.
    for (std::size_t i = 0; i < uuids.size() && i < 9; ++i) keys[uuids[i]] = std::to_string(i + 1);
    // Locked only after the uuids are gathered: without a window, treeItems() goes through
    // scenes(), which takes this non-recursive mutex itself.
    std::lock_guard<std::mutex> refs(mRefLock);
    mSceneHotKeys = std::move(keys);
}

std::map<std::string, std::string> HVSceneController::sceneHotKeys() const {
    std::lock_guard<std::mutex> refs(mRefLock);
    return mSceneHotKeys;
}

void HVSceneController::updateItemsForNewArrangement() {
    saveScenes();
    // Hot keys are replaced before the menu is rebuilt, so a menu that reads sceneHotKeys() gets
    // the new digits.
    setupHotKeys();
    if (ScenesViewController* vc = ScenesViewController::sharedController()) vc->setupSceneMenu();
}

void HVSceneController::updateRecentsMenu() {
    if (ScenesViewController* vc = ScenesViewController::sharedController()) vc->setupSceneMenu();
}

int HVSceneController::defaultSourceMode() {
    const std::int64_t v = mDefaults->integerForKey(kDefaultSourceModeDefault);
    // A stored 1 gives 0 with inputs present and -1 without. Other values just shift down by one:
    // 0 gives -1, 2 gives 1, 3 gives 2.
    if (v == 1) return mOptions.hasInputs() ? 0 : -1;
    return static_cast<int>(v - 1);
}

}  // namespace hv
