/*
 * Keeps an ordered overlay list: a heading, the pinned items, a second heading with top padding,
 * then the scene's own items. setupOverlays builds it from the settings, the program list's pinned
 * objects and a cache of scene sections. While the overlays window shows this list, its tree is
 * the working copy, and saveOverlays writes that back to settings and cache. The playback methods
 * walk the list and its groups to reset, start, pause or shut down items. mLock guards the list, a
 * separate lock the cache, and mFieldsLock the renderer and sound player.
 */
#include "scenes/overlays/OverlayController.h"

#include <algorithm>
#include <cmath>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/model/ScenesStage.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/scenes/HVSceneController.h"

namespace hv {

namespace {

// Not owned: the destructor clears it, but only if it still names the controller being destroyed.
std::atomic<OverlayController*> gProgramOverlayController{nullptr};

// The scene overlay cache: its own lock, taken for single look-ups and stores.
std::mutex gSceneCacheLock;
// Maps a scene's uuid to its section of the list, the padded heading first. The entries share
// their objects with the lists, so a scene found here comes back with the same overlays, not with
// fresh ones.
std::map<std::string, HVOutlineItemList> gSceneOverlayCache;

// Gives null for a null item as well as for an item that is not an overlay, so the walks below
// test the result.
HVOverlayRef overlayOf(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVOverlay>(item); }

// Drops the fraction, so 12.9 becomes 12.
double wholeSecondsNow() { return std::trunc(HVOverlay::timeIntervalSinceReferenceDate()); }

bool isGroupWithChildren(const HVOutlineItemRef& item) { return item->group() && !item->children().empty(); }

HVSceneController* sceneController() { return HVSceneController::sharedController(); }

// None without a scene controller, without a scene, or when the scene's uuid is empty; the callers
// then leave the cache alone.
std::optional<std::string> sceneUUID(bool transition) {
    HVSceneController* scenes = sceneController();
    if (!scenes) return std::nullopt;
    HVSceneRef scene = transition ? scenes->transitionScene() : scenes->currentScene();
    if (!scene || scene->uuid().empty()) return std::nullopt;
    return scene->uuid();
}

// Whether the item lies in the pinned section: found from the second item of
// the top level on, descending into groups, before any heading.
bool findBeforeHeading(const HVOutlineItemList& items, const std::string& uuid, bool& headingMet,
                       HVOutlineItemRef& found) {
    for (const HVOutlineItemRef& item : items) {
        if (item->isHeading()) {
            headingMet = true;
            return false;
        }
        if (item->uuid() == uuid) {
            found = item;
            return true;
        }
        if (item->group() && findBeforeHeading(item->children(), uuid, headingMet, found)) return true;
        // headingMet is shared by all levels of the recursion. Without this check, a heading met
        // inside a group would end only that group's walk, and the search would run on into items
        // beyond the pinned section.
        if (headingMet) return false;
    }
    return false;
}

HVOutlineItemRef pinnedItem(const HVOutlineItemList& list, const std::string& uuid) {
    // The first item is the pinned section's own heading and would end the search at once, so the
    // walk starts at the second; a list of fewer than two items has nothing to search.
    if (list.size() < 2 || uuid.empty()) return nullptr;
    bool headingMet = false;
    HVOutlineItemRef found;
    findBeforeHeading(HVOutlineItemList(list.begin() + 1, list.end()), uuid, headingMet, found);
    return found;
}

// The visibility walk: headings skipped, hidden groups not entered.
// 0: not found, 1: found and visible, -1: found hidden.
int visibilityOf(const HVOutlineItemList& items, const std::string& uuid, bool parentsOnly) {
    for (const HVOutlineItemRef& item : items) {
        if (item->isHeading()) continue;
        HVOverlayRef overlay = overlayOf(item);
        // With parentsOnly the item's own flag does not matter: getting here already proves that
        // the groups around it are visible, since hidden ones are not entered.
        if (item->uuid() == uuid) return parentsOnly || (overlay && overlay->visible()) ? 1 : -1;
        if (item->group() && overlay && overlay->visible()) {
            // Zero means the item is not in this group and the walk goes on; 1 and -1 both end it.
            // An item inside a hidden group ends as 0, just like a missing one.
            if (const int inner = visibilityOf(item->children(), uuid, parentsOnly)) return inner;
        }
    }
    return 0;
}

// Searches depth first in list order. A hidden group hides the PDFs within it, and a visible group
// without a match lets the search move on to the next item.
HVOverlayRef firstVisiblePDF(const HVOutlineItemList& items) {
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        if (!overlay || !overlay->visible()) continue;
        if (overlay->group()) {
            if (HVOverlayRef inner = firstVisiblePDF(overlay->children())) return inner;
        } else if (overlay->isPDF()) {
            return overlay;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

OverlayController::OverlayController() : OverlayController(Options{}) {}

OverlayController::OverlayController(Options options)
    : mOptions(options), mDefaults(options.defaults ? options.defaults : &UserDefaults::standard()) {
    if (OverlaysViewController* main = OverlaysViewController::sharedController()) {
        const float scale = main->renderDestinationScaleFactor();
        if (scale > 0) mScale = scale;
    }
    // The first controller takes the program role if nobody holds it; one made later leaves the
    // role where it is until setProgramOverlayController hands it over.
    if (!programOverlayController()) setProgramOverlayController(this);
    setupLayers();
    // Both layers get the same clock reading, so their start times are equal.
    const auto now = std::chrono::system_clock::now();
    mLayer->setStartTime(now);
    mLayer2->setStartTime(now);
    mStartSeconds = HVOverlay::timeIntervalSinceReferenceDate();
    // A shared cell that points back here. The destructor stores null in it, so a holder that
    // outlives the controller can tell that it is gone.
    mSelf = std::make_shared<std::atomic<OverlayController*>>(this);
}

OverlayController::~OverlayController() {
    mSelf->store(nullptr);
    OverlayTimerRef gif, web;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        // The timers are moved out under the lock but invalidated after its release, so the
        // destructor does not hold mLock while it calls into them.
        gif = std::move(mGIFTimer);
        web = std::move(mWebTimer);
    }
    if (gif) gif->invalidate();
    if (web) web->invalidate();
    if (programOverlayController() == this) setProgramOverlayController(nullptr);
}

OverlayController* OverlayController::programOverlayController() { return gProgramOverlayController.load(); }

// Registers the controller in three places: the pointer here and the shared instances of
// OverlayProgramController and SceneOverlayList. They must change together, or users of the
// different interfaces would reach different lists. Null clears the role in all three.
void OverlayController::setProgramOverlayController(OverlayController* controller) {
    gProgramOverlayController.store(controller);
    OverlayProgramController::setProgramOverlayController(controller);
    SceneOverlayList::setSharedController(controller);
}

void OverlayController::resetSceneOverlayCache() {
    std::lock_guard<std::mutex> lock(gSceneCacheLock);
    gSceneOverlayCache.clear();
}

// The keys are copied under the lock, so the caller can go through them without holding it.
std::vector<std::string> OverlayController::sceneOverlayCacheKeys() {
    std::lock_guard<std::mutex> lock(gSceneCacheLock);
    std::vector<std::string> keys;
    for (const auto& [key, items] : gSceneOverlayCache) keys.push_back(key);
    return keys;
}

// A scene that is not cached gives an empty list, whereas an entry made by _setupOverlays holds at
// least its heading.
HVOutlineItemList OverlayController::sceneOverlayCacheEntry(const std::string& sceneUUID) {
    std::lock_guard<std::mutex> lock(gSceneCacheLock);
    auto it = gSceneOverlayCache.find(sceneUUID);
    return it == gSceneOverlayCache.end() ? HVOutlineItemList{} : it->second;
}

// The returned pointer shares ownership, so the renderer stays alive for the caller even if
// setRenderer replaces it meanwhile.
std::shared_ptr<HVRenderer> OverlayController::renderer() const {
    std::lock_guard<std::mutex> lock(mFieldsLock);
    return mRenderer;
}
void OverlayController::setRenderer(std::shared_ptr<HVRenderer> renderer) {
    std::lock_guard<std::mutex> lock(mFieldsLock);
    mRenderer = std::move(renderer);
}
std::shared_ptr<HVSoundEffectPlayer> OverlayController::soundEffectPlayer() const {
    std::lock_guard<std::mutex> lock(mFieldsLock);
    return mSoundEffectPlayer;
}
void OverlayController::setSoundEffectPlayer(std::shared_ptr<HVSoundEffectPlayer> player) {
    std::lock_guard<std::mutex> lock(mFieldsLock);
    mSoundEffectPlayer = std::move(player);
}

ScenesOverlayWindow* OverlayController::overlayWindow() const {
    ScenesViewController* main = ScenesViewController::sharedController();
    ScenesOverlayWindow* window = main ? main->overlayWindow() : nullptr;
    // The window shows one list at a time (the program's): a list being
    // prepared for the next scene keeps its own.
    return window && window->showsModel(this) ? window : nullptr;
}

// ---------------------------------------------------------------------------
// Building the list

HVOutlineItemList OverlayController::itemsOfRecords(const Value& records) {
    // Reads leniently: anything but an array gives no items, and a record that is no object, has
    // no uuid or yields no overlay is left out. The remaining items keep their stored order.
    HVOutlineItemList items;
    if (!records.is_array()) return items;
    for (const Value& record : records) {
        if (!record.is_object() || !record.contains(kOutlineUUIDKey)) continue;
        if (HVOverlayRef overlay = HVOverlay::initWithDictionary(record)) items.push_back(overlay);
    }
    return items;
}

HVOverlayRef OverlayController::heading(const char* title, bool topPadding) {
    HVOverlayRef item = HVOverlay::initWithHeadingNamed(title);
    // The padding is more than looks: saveOverlays takes the first item that has it as the start
    // of the scene's section.
    item->setHasTopPadding(topPadding);
    return item;
}

// Answers true only when the scene's section came from the cache; a fresh read and a migration
// both give false. The reset at the end matters most for cached objects, which can still carry
// playback state from their last showing.
bool OverlayController::setupOverlays(bool transition) {
    mStartedTransitionToNextScene = false;
    // Nothing of the other list is read, and no overlay is made, while this
    // list's lock is held: the two lists swap roles at every change, and a new
    // overlay asks the program list whether it shows it, under that list's
    // lock. Holding one lock while taking the other would take them in both
    // orders. The program list's pinned objects are read first.
    std::optional<HVOutlineItemList> programPinned;
    OverlayController* program = transition ? programOverlayController() : nullptr;
    // When this controller is itself the program one, _setupOverlays reads the pinned items from
    // its own list later, under its own lock.
    if (program && program != this) {
        std::lock_guard<std::recursive_mutex> programLock(program->lock());
        programPinned = getPinnedOverlays(program->mOverlays);
    }
    bool migrate = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        HVSceneController* scenes = sceneController();
        if (scenes && scenes->migrateOverlays()) {
            // The request is cleared before the work starts, so the next call takes the normal
            // path.
            scenes->setMigrateOverlays(false);
            migrate = true;
        }
    }
    bool cached = false;
    if (migrate) {
        migrateOldStores();
    } else {
        cached = _setupOverlays(transition, programPinned);
    }
    resetMovies();
    return cached;
}

// The stores of older versions: dictionaries of records, each store newest first.
void OverlayController::migrateOldStores() {
    // Both headings come first and the converted overlays follow the second, so they all land in
    // the scene's section and none is pinned.
    HVOutlineItemList list{heading(kShowInAllScenes, false), heading(kShowInCurrentScene, true)};
    for (const SettingKey& store : {kOldTextOverlaysDefault, kOverlaysKey}) {
        const Value records = defaults().objectForKey(store);
        if (!records.is_object()) continue;
        std::vector<HVOverlayRef> items;
        for (const auto& [key, record] : records.items()) {
            if (HVOverlayRef overlay = HVOverlay::initWithDictionary(record)) items.push_back(overlay);
        }
        // Sorting is done store by store, so the first store's items precede the second's whatever
        // their dates. An overlay without a date counts as 0, and equal dates keep the order of
        // the records.
        std::stable_sort(items.begin(), items.end(), [](const HVOverlayRef& a, const HVOverlayRef& b) {
            return a->dateAdded().value_or(0) > b->dateAdded().value_or(0);
        });
        list.insert(list.end(), items.begin(), items.end());
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mOverlays = std::move(list);
    }
    saveOverlays();
}

bool OverlayController::_setupOverlays(bool transition, const std::optional<HVOutlineItemList>& programPinned) {
    HVSceneController* scenes = sceneController();
    const std::optional<std::string> uuid = sceneUUID(transition);

    HVOutlineItemList pinned;
    // Outside a transition the pinned section is made anew from the settings. In a transition it
    // stays empty here and is taken over from the shown list further down, heading included.
    if (!transition) {
        pinned.push_back(heading(kShowInAllScenes, false));
        const HVOutlineItemList stored = itemsOfRecords(defaults().objectForKey(kPinnedOverlaysDefault));
        pinned.insert(pinned.end(), stored.begin(), stored.end());
    }

    HVOutlineItemList section;
    bool cached = false;
    if (uuid) {
        std::lock_guard<std::mutex> lock(gSceneCacheLock);
        auto it = gSceneOverlayCache.find(*uuid);
        if (it != gSceneOverlayCache.end()) {
            section = it->second;
            cached = true;
        }
    }
    // Reading the records and making the overlays happens between two short holds of the cache
    // lock, not under it.
    if (!cached) {
        section.push_back(heading(kShowInCurrentScene, true));
        const Value records = scenes ? scenes->settingForCurrentScene(kOverlaysKey, transition) : Value();
        const HVOutlineItemList stored = itemsOfRecords(records);
        section.insert(section.end(), stored.begin(), stored.end());
        if (uuid) {
            std::lock_guard<std::mutex> lock(gSceneCacheLock);
            // Stored with its heading, because a later hit takes the entry as the complete
            // section.
            gSceneOverlayCache[*uuid] = section;
        }
    }
    // The pinned objects of the shown list pass to the next scene as they are;
    // when this list is the shown one, they are read before it is emptied.
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // sortedOverlays may take mLock again here, which works because the mutex is recursive.
    if (transition) pinned = programPinned ? *programPinned : getPinnedOverlays(sortedOverlays());
    mOverlays.clear();
    mOverlays.insert(mOverlays.end(), pinned.begin(), pinned.end());
    mOverlays.insert(mOverlays.end(), section.begin(), section.end());
    return cached;
}

// The window is called after the lock is released. On another thread a window that shows this list
// keeps its old tree, so sortedOverlays goes on answering that tree while savedItems already
// answers the new list.
void OverlayController::setOverlays(const HVOutlineItemList& overlays) {
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mOverlays = overlays;
    }
    // The overlays window showing this list is what `sortedOverlays` and a
    // save read back: on the main thread it takes the new items at once.
    if (DispatchQueue::main().isCurrent())
        if (ScenesOverlayWindow* window = overlayWindow()) window->setContents(overlays);
}

// Brings the stored list up to date with the tree. savedItems and the pinned and visibility
// queries read the stored list, so they do not see the tree's changes before this.
void OverlayController::updateArrayFromTreeContents() {
    HVOutlineItemList items = treeItems();
    std::lock_guard<std::recursive_mutex> lock(mLock);
    mOverlays = std::move(items);
}

// ---------------------------------------------------------------------------
// Queries

HVOutlineItemList OverlayController::sortedOverlays() {
    // The window's tree takes precedence while the window shows this list. savedItems does not ask
    // the window and answers the stored list.
    if (ScenesOverlayWindow* window = overlayWindow()) return window->treeContent();
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mOverlays;
}

HVOutlineItemList OverlayController::savedItems() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mOverlays;
}

// Null for items after the second heading, for unknown uuids and for the first heading itself.
HVOverlayRef OverlayController::itemIsPinned(const std::string& uuid) {
    return overlayOf(pinnedItem(savedItems(), uuid));
}

// Hidden (-1) and not found (0) both answer false, as does an item whose own flag is on but whose
// group is hidden.
bool OverlayController::itemVisibleWithUUID(const std::string& uuid) {
    return visibilityOf(savedItems(), uuid, false) > 0;
}

bool OverlayController::itemVisible(const HVOutlineItemRef& item) { return item && itemVisibleWithUUID(item->uuid()); }

// Leaves the item's own flag out, so a hidden overlay at the top level still answers true;
// headings and missing items answer false.
bool OverlayController::itemParentVisible(const HVOutlineItemRef& item) {
    return item && visibilityOf(savedItems(), item->uuid(), true) > 0;
}

// With no lock on the scene the uuids come back unchanged, unknown ones included. In a locked
// scene only those of pinned items remain, in the order given.
std::vector<std::string> OverlayController::deletableUUIDs(const std::vector<std::string>& uuids) {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    if (!main || !main->sceneLocked()) return uuids;
    const HVOutlineItemList tree = treeItems();
    std::vector<std::string> kept;
    for (const std::string& uuid : uuids) {
        if (pinnedItem(tree, uuid)) kept.push_back(uuid);
    }
    return kept;
}

// Decides item by item. A pinned item that is not locked is kept in either case; the rest, locked
// pinned items among them, are kept only while the scene is unlocked.
HVOutlineItemList OverlayController::deletableItems(const HVOutlineItemList& items) {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    const bool sceneLocked = main && main->sceneLocked();
    const HVOutlineItemList tree = treeItems();
    HVOutlineItemList kept;
    for (const HVOutlineItemRef& item : items) {
        HVOutlineItemRef pinned = pinnedItem(tree, item->uuid());
        if (pinned && !pinned->locked()) {
            // Keeps the tree's own object, as the one passed in may be a different object with the
            // same uuid.
            kept.push_back(pinned);
        } else if (!sceneLocked) {
            kept.push_back(item);
        }
    }
    return kept;
}

HVOverlayRef OverlayController::anyPDF() { return firstVisiblePDF(treeItems()); }

// Ends at the first heading, so a list that begins with one gives nothing; pass the items that
// follow it.
HVOutlineItemList OverlayController::sceneItems(const HVOutlineItemList& items) {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& item : items) {
        if (item->isHeading()) break;
        result.push_back(item);
    }
    return result;
}

// Gives the leaves in tree order: a group is replaced by its contents, so an empty group
// disappears. Headings are not filtered out unless they are groups.
HVOutlineItemList OverlayController::getAllOverlays(const HVOutlineItemList& items) {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& item : items) {
        if (item->group()) {
            const HVOutlineItemList inner = getAllOverlays(item->children());
            result.insert(result.end(), inner.begin(), inner.end());
        } else {
            result.push_back(item);
        }
    }
    return result;
}

// Puts a group directly before its own contents, so G holding x and y gives G, x, y.
HVOutlineItemList OverlayController::getAllOverlaysAndGroups(const HVOutlineItemList& items) {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& item : items) {
        result.push_back(item);
        if (item->group()) {
            const HVOutlineItemList inner = getAllOverlaysAndGroups(item->children());
            result.insert(result.end(), inner.begin(), inner.end());
        }
    }
    return result;
}

// Only the second heading stops the copy, so the first heading is part of the result. Without a
// second heading the whole list counts as pinned, and getUnpinnedOverlays then gives nothing.
HVOutlineItemList OverlayController::getPinnedOverlays(const HVOutlineItemList& items) {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& item : items) {
        if (item->isHeading() && item->title() == kShowInCurrentScene) break;
        result.push_back(item);
    }
    return result;
}

HVOutlineItemList OverlayController::getUnpinnedOverlays(const HVOutlineItemList& items) {
    auto second = std::find_if(items.begin(), items.end(), [](const HVOutlineItemRef& item) {
        return item->isHeading() && item->title() == kShowInCurrentScene;
    });
    if (second == items.end()) return {};
    // The heading is skipped, so callers get just the scene's own items.
    return HVOutlineItemList(second + 1, items.end());
}

HVOutlineItemList OverlayController::recentOverlays() {
    HVOutlineItemList all = getAllOverlays(sortedOverlays());
    // Newest first; items without a date count as 0, and equal dates keep their list order.
    std::stable_sort(all.begin(), all.end(), [](const HVOutlineItemRef& a, const HVOutlineItemRef& b) {
        HVOverlayRef x = overlayOf(a), y = overlayOf(b);
        const double da = x ? x->dateAdded().value_or(0) : 0, db = y ? y->dateAdded().value_or(0) : 0;
        return da > db;
    });
    // At most 15 are returned: a list of 15 stays as it is, and one of 16 or more is cut to its
    // first 15.
    if (all.size() >= 16) all.resize(15);
    return all;
}

// ---------------------------------------------------------------------------
// Factories

HVOverlayRef OverlayController::addOverlayText(const AttributedText& text, std::optional<image::Color> bkgnd,
                                               std::uint64_t alignment) {
    return HVOverlay::initWithText(text, bkgnd, alignment);
}
HVOverlayRef OverlayController::addOverlayImage(const QImage& picture) { return HVOverlay::initWithImage(picture); }
HVOverlayRef OverlayController::addOverlayFile(const std::string& path) { return HVOverlay::initWithFile(path); }
HVOverlayRef OverlayController::addOverlayMovie(const std::string& path) { return HVOverlay::initWithMovieFile(path); }
HVOverlayRef OverlayController::addOverlayWeb(const std::string& address) { return HVOverlay::initWithWebURL(address); }

// ---------------------------------------------------------------------------
// Saving

void OverlayController::saveOverlays() {
    const HVOutlineItemList list = sortedOverlays();
    // An overlay that is still loading is left out of the settings and the cache entry alike, so
    // only a save made after loading has ended takes it in.
    auto loading = [](const HVOutlineItemRef& item) {
        HVOverlayRef overlay = overlayOf(item);
        return overlay && overlay->overlayLoading();
    };
    Value pinned = Value::array();
    std::size_t i = 0;
    // The split follows the top padding, not the heading's title. The index carries on into the
    // second loop, so the padded item becomes the first of the scene's part.
    for (; i < list.size() && !list[i]->hasTopPadding(); ++i) {
        if (!list[i]->isHeading() && !loading(list[i])) pinned.push_back(list[i]->dictionary());
    }
    defaults().setObject(kPinnedOverlaysDefault, pinned);

    Value scene = Value::array();
    HVOutlineItemList objects;
    for (; i < list.size(); ++i) {
        if (loading(list[i])) continue;
        if (!list[i]->isHeading()) scene.push_back(list[i]->dictionary());
        // The cached section keeps the heading that the saved records drop: _setupOverlays uses a
        // cached section as it is, but puts a heading before stored records itself.
        objects.push_back(list[i]);
    }
    HVSceneController* scenes = sceneController();
    if (scenes) scenes->setObjectForCurrentScene(scene, kOverlaysKey);
    // Asks for the current scene, not the one a transition leads to, so the cache entry belongs to
    // the scene whose records were just written.
    if (const std::optional<std::string> uuid = sceneUUID(false)) {
        std::lock_guard<std::mutex> lock(gSceneCacheLock);
        gSceneOverlayCache[*uuid] = std::move(objects);
    }
}

void OverlayController::updateItemsForNewArrangement() {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    if (main) main->overlaysChanged();
    if (main) main->setupOverlayMenu();
    // Saving does not depend on the main controller; the calls around it are skipped when there is
    // none.
    saveOverlays();
    if (main) main->hideOverlayCloseButton();
}

void OverlayController::updateRecentsMenu() {
    if (OverlaysViewController* main = OverlaysViewController::sharedController()) main->setupOverlayMenu();
}

// Makes the next setup of that scene read its stored records and build new objects. An empty uuid
// is ignored, and one that is not cached changes nothing.
void OverlayController::clearOverlayCacheForSceneID(const std::string& sceneUUID) {
    if (sceneUUID.empty()) return;
    std::lock_guard<std::mutex> lock(gSceneCacheLock);
    gSceneOverlayCache.erase(sceneUUID);
}

void OverlayController::clearAllOverlays() {
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mOverlays.clear();
    }
    // The cache entry and the stored records must both go before setupOverlays runs, or the
    // rebuild would bring the same scene items back. The pinned setting is left in place, so the
    // rebuild reads the pinned items again.
    if (const std::optional<std::string> uuid = sceneUUID(false)) clearOverlayCacheForSceneID(*uuid);
    ScenesOverlayWindow* window = overlayWindow();
    if (window) window->setContents({});
    defaults().removeObjectForKey(kOverlaysKey);
    defaults().removeObjectForKey(kOldTextOverlaysDefault);
    if (HVSceneController* scenes = sceneController()) scenes->removeObjectForCurrentScene(kOverlaysKey);
    setupOverlays(false);
    if (window) window->populateOutline();
    if (OverlaysViewController* main = OverlaysViewController::sharedController()) main->setupOverlayMenu();
}

// ---------------------------------------------------------------------------
// Playback

void OverlayController::resetMovies() {
    // Held for the whole walk. itemIsPinned takes the same lock again for each overlay, so the
    // mutex has to stay recursive.
    std::lock_guard<std::recursive_mutex> lock(mLock);
    resetItems(getUnpinnedOverlays(mOverlays));
}

void OverlayController::resetItems(const HVOutlineItemList& items) {
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        // Pinned overlays carry over from scene to scene, so they are passed over and keep their
        // visibility and playback state.
        if (!overlay || itemIsPinned(overlay->uuid())) continue;
        if (overlay->transient()) overlay->setVisible(false);
        if (overlay->isMovie()) {
            overlay->resetMovie(this);
        } else if (overlay->isGIF()) {
            overlay->resetGIF();
        } else if (overlay->isWeb()) {
            if (overlay->shouldStartDoingStuffForOverlay(this)) overlay->setupWebURL();
        } else if (isGroupWithChildren(overlay)) {
            resetItems(overlay->children());
        } else if (overlay->isCountdown() || overlay->isTicker()) {
            // One reading serves both times, so the span between them is exactly zero.
            const double now = wholeSecondsNow();
            overlay->setPausedTime(now);
            overlay->setStartTime(now);
        }
    }
}

void OverlayController::breakDownOverlays() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    breakDownOverlays(getUnpinnedOverlays(mOverlays));
}

// Ends web set-ups and cancels movies, in groups of any depth. Visibility is not asked, so hidden
// items are dealt with too.
void OverlayController::breakDownOverlays(const HVOutlineItemList& items) {
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        if (!overlay) continue;
        if (overlay->isWeb()) {
            overlay->unSetupWebURL();
        } else if (isGroupWithChildren(overlay)) {
            breakDownOverlays(overlay->children());
        }
        if (overlay->isMovie()) overlay->cancelMovie();
    }
}

// The recursion stays in _autoPlay, so the change notice goes out at most once for a call, however
// many groups started something. During a scene change none is sent from here.
bool OverlayController::autoPlay(const HVOutlineItemList& items, bool evenIfHidden, bool forSceneChange) {
    const bool started = _autoPlay(items, evenIfHidden, forSceneChange);
    if (started && !forSceneChange) {
        if (OverlaysViewController* main = OverlaysViewController::sharedController()) main->overlaysChanged();
    }
    return started;
}

bool OverlayController::_autoPlay(const HVOutlineItemList& items, bool evenIfHidden, bool forSceneChange) {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    bool started = false;
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        if (!overlay) continue;
        // A pinned item may already be running when the scene changes, and restarting it would
        // interrupt it.
        if (forSceneChange && itemIsPinned(overlay->uuid())) continue;
        if (!overlay->visible() && !evenIfHidden) continue;
        if (overlay->isTicker()) {
            const double now = wholeSecondsNow();
            overlay->setPausedTime(now);
            overlay->setStartTime(now);
        } else if (overlay->isMovie()) {
            // A scene change skips the rewind here, as it skips the control refreshes and the web
            // set-up below.
            if (!forSceneChange) overlay->movieSeekToSeconds(0);
            if (overlay->movieAutoPlays()) {
                overlay->setMovieIsPlaying(true);
                started = true;
                if (!forSceneChange && main) main->updateMovieOverlayPlayPauseButton(overlay);
            }
        } else if (overlay->isCountdown()) {
            const double now = wholeSecondsNow();
            overlay->setPausedTime(now);
            overlay->setStartTime(now);
            // The times are set first, so countdownExpired is asked about the restarted countdown.
            overlay->setMovieIsPlaying(overlay->movieAutoPlays() && !overlay->countdownExpired());
            // Counts as started even when the countdown stays stopped; tickers and web overlays do
            // not set this.
            started = true;
            ScenesViewController* shell = ScenesViewController::sharedController();
            ScenesPlayerLayer* stage = shell ? shell->playerLayer() : nullptr;
            if (!forSceneChange && stage) stage->updateCountdownPlayPauseButton(overlay);
        } else if (overlay->isWeb()) {
            if (!forSceneChange) overlay->setupWebURL();
        } else if (isGroupWithChildren(overlay)) {
            // evenIfHidden is not passed down: it lets the walk enter a hidden group of the given
            // list, but hidden children in that group are still skipped.
            if (_autoPlay(overlay->children(), false, forSceneChange)) started = true;
        }
    }
    return started;
}

int OverlayController::playPauseChildren(bool play, const HVOverlayRef& group) {
    if (!group) return 0;
    return _playPauseItems(play, group->children());
}

// Answers how many items were switched, so items already in the wanted state do not count.
int OverlayController::_playPauseItems(bool play, const HVOutlineItemList& items) {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    int changed = 0;
    for (const HVOutlineItemRef& item : items) {
        HVOverlayRef overlay = overlayOf(item);
        if (!overlay) continue;
        if (overlay->isMovie() || overlay->isAudio() || overlay->isCountdown()) {
            // Starting is the stricter side: the item must be visible, set to play by itself and
            // not yet playing, and it starts from the beginning. Pausing asks only whether it
            // plays, and leaves its position alone.
            if (play && overlay->visible() && overlay->movieAutoPlays() && !overlay->movieIsPlaying()) {
                overlay->movieSeekToSeconds(0);
                overlay->setMovieIsPlaying(true);
                if (main) main->updateMovieOverlayPlayPauseButton(overlay);
                ++changed;
            } else if (!play && overlay->movieIsPlaying()) {
                overlay->setMovieIsPlaying(false);
                if (main) main->updateMovieOverlayPlayPauseButton(overlay);
                ++changed;
            }
        } else if (overlay->group() && overlay->visible()) {
            // A hidden group is not entered, for pausing as well as for playing.
            changed += _playPauseItems(play, overlay->children());
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Layers

void OverlayController::setupLayers() {
    // This size applies only without a main controller; a scale of 1.5 would make it 1920 by 1080.
    image::Size size{1280 * double(mScale), 720 * double(mScale)};
    if (OverlaysViewController* main = OverlaysViewController::sharedController()) size = main->renderDestinationSize();
    // The conversion drops fractions, and the layer bounds are built from the whole numbers, so
    // they agree with mWidth and mHeight.
    mWidth = int(size.width);
    mHeight = int(size.height);
    const image::Rect bounds{0, 0, double(mWidth.load()), double(mHeight.load())};
    mLayer->setBounds(bounds);
    mLayer2->setBounds(bounds);
}

}  // namespace hv
