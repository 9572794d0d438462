#pragma once
// The overlay list of one renderer: the heading "SHOW IN ALL SCENES", the
// pinned overlays (shown in every scene), the heading "SHOW IN CURRENT SCENE"
// and the current scene's overlays, as a tree of HVOverlay items with groups.
// It reads the list from the user defaults ("PINNED_OVERLAYS") and the scene's
// settings ("OVERLAYS"), writes it back, keeps the live objects of each
// visited scene in the app-wide scene overlay cache, answers the rest of the
// studio's questions about the list, and starts and stops the list's movies,
// countdowns and tickers.
//
// There are two instances, one per renderer of the engine; the one whose
// renderer is the program renderer is the app-wide program overlay controller
// (the overlays window and every overlay command use it). While a scene change
// is prepared the other instance builds the target scene's list on the
// preparation queue; the two swap roles with the renderers at its end.
//
// Locks: the controller's own lock guards the list (`lock()`, recursive); the
// scene overlay cache has its own and nothing else is taken while it is held.
// Never both lists' locks at once (the two swap roles at every change): the
// preview instance reads the program's pinned section before taking its own lock
// and makes no overlay under it (a new overlay asks the program whether it shows it).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoding/EngineViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "video/compositor/HVBufferCALayer.h"

namespace hv {

class HVRenderer;
class HVSoundEffectPlayer;
class ScenesOverlayWindow;

// Stored forms of the list.
// Titles of the two headings.
inline constexpr const char* kShowInAllScenes = "SHOW IN ALL SCENES";
inline constexpr const char* kShowInCurrentScene = "SHOW IN CURRENT SCENE";

// A timer of the overlay animation; invalidating it stops its ticks.
class OverlayTimer {
public:
    virtual ~OverlayTimer() = default;
    virtual void invalidate() = 0;
    // Seconds between ticks.
    virtual double interval() const = 0;
};
using OverlayTimerRef = std::shared_ptr<OverlayTimer>;

// Where the animation runs: by default dispatch timers on the serial queue
// "com.halvo.gifqueue" and on the main queue; tests hand in a manual one.
class OverlayTimerScheduler {
public:
    virtual ~OverlayTimerScheduler() = default;
    // A repeating timer on "com.halvo.gifqueue" whose first tick comes at once.
    virtual OverlayTimerRef animationTimer(std::chrono::nanoseconds period, std::chrono::nanoseconds leeway,
                                           std::function<void()> tick) = 0;
    // A repeating timer on the main queue, first tick one interval from now.
    virtual OverlayTimerRef webTimer(double interval, std::function<void()> tick) = 0;
    // Runs the block on the main queue.
    virtual void onMain(std::function<void()> block) = 0;

    static OverlayTimerScheduler& dispatch();
};

class OverlayController : public HVOutlineObjectController,
                          public OverlayProgramController,
                          public SceneOverlayList,
                          public EngineOverlayController {
public:
    struct Options {
        // The settings holding "PINNED_OVERLAYS" and the older stores
        // (UserDefaults::standard() when null).
        UserDefaults* defaults = nullptr;
        // The animation and web timers (dispatch timers when null).
        OverlayTimerScheduler* timers = nullptr;
    };

    // The backing scale is the main window controller's render scale, read
    // now; the layer roots take the render size. Becomes the app-wide program
    // overlay controller when there is none yet.
    OverlayController();
    explicit OverlayController(Options options);
    ~OverlayController() override;
    OverlayController(const OverlayController&) = delete;
    OverlayController& operator=(const OverlayController&) = delete;

    // The app-wide program overlay controller, or null. Setting it also makes
    // it the overlay list the overlays and the scene model consult.
    static OverlayController* programOverlayController();
    static void setProgramOverlayController(OverlayController* controller);

    // The scene overlay cache: scene UUID → the live objects of that scene's
    // section (from its heading on). Emptied by the main window controller
    // before it makes the two controllers.
    static void resetSceneOverlayCache();
    static std::vector<std::string> sceneOverlayCacheKeys();
    static HVOutlineItemList sceneOverlayCacheEntry(const std::string& sceneUUID);

    static std::string saveName() { return kOverlaysKey; }

    // The controller's lock (the list).
    std::recursive_mutex& lock() const { return mLock; }

    // Building the list --------------------------------------------------------
    // The list of the current scene (or, with `transition`, of the scene being
    // changed to); YES when the scene's section came from the cache.
    bool setupOverlays(bool transition);
    void setOverlays(const HVOutlineItemList& overlays);
    // The list becomes the overlays window's (`treeItems`).
    void updateArrayFromTreeContents();

    // Queries ------------------------------------------------------------------
    // The shown list: the overlays window's content when there is a window,
    // else this controller's list.
    HVOutlineItemList sortedOverlays();
    HVOutlineItemList treeItems() override { return sortedOverlays(); }
    HVOutlineItemList savedItems() override;
    // The item when it lies in the pinned section of `savedItems`.
    HVOverlayRef itemIsPinned(const std::string& uuid);
    bool itemVisibleWithUUID(const std::string& uuid);
    bool itemVisible(const HVOutlineItemRef& item) override;
    bool itemParentVisible(const HVOutlineItemRef& item);
    std::vector<std::string> deletableUUIDs(const std::vector<std::string>& uuids);
    HVOutlineItemList deletableItems(const HVOutlineItemList& items);
    HVOverlayRef anyPDF();
    static HVOutlineItemList sceneItems(const HVOutlineItemList& items);
    static HVOutlineItemList getAllOverlays(const HVOutlineItemList& items);
    static HVOutlineItemList getAllOverlaysAndGroups(const HVOutlineItemList& items);
    static HVOutlineItemList getPinnedOverlays(const HVOutlineItemList& items);
    static HVOutlineItemList getUnpinnedOverlays(const HVOutlineItemList& items);
    // The newest overlays of the shown list (15 of them when there are 16 or more).
    HVOutlineItemList recentOverlays();

    // Factories (the item is made, not placed) ---------------------------------
    HVOverlayRef addOverlayText(const AttributedText& text, std::optional<image::Color> bkgnd, std::uint64_t alignment);
    HVOverlayRef addOverlayImage(const QImage& picture);
    HVOverlayRef addOverlayFile(const std::string& path);
    HVOverlayRef addOverlayMovie(const std::string& path);
    HVOverlayRef addOverlayWeb(const std::string& address);

    // Changes and saving --------------------------------------------------------
    // Writes the shown list: the pinned section to "PINNED_OVERLAYS", the
    // scene's section to its "OVERLAYS" and its objects to the cache.
    void saveOverlays();
    void saveItems() override { saveOverlays(); }
    void updateItemsForNewArrangement() override;
    void updateRecentsMenu() override;
    void clearOverlayCacheForSceneID(const std::string& sceneUUID) override;
    // Empties the scene's overlays and the older stores, then builds the two
    // headings and the pinned section again.
    void clearAllOverlays();

    // Playback ------------------------------------------------------------------
    void resetMovies();
    void breakDownOverlays();
    void breakDownOverlays(const HVOutlineItemList& items);
    // Starts the items' overlays that play by themselves; YES when any started.
    bool autoPlay(const HVOutlineItemList& items, bool evenIfHidden, bool forSceneChange);
    // Plays or pauses the overlays inside the group; the number changed.
    int playPauseChildren(bool play, const HVOverlayRef& group);

    // Layers and animation -------------------------------------------------------
    // Reads the render size into the canvas and sizes both roots to it.
    void setupLayers();
    HVBufferCALayerRef currentLayer() const { return mLayer; }
    // Held while the shown tree is built and handed over, and while the stage hit-tests it.
    std::recursive_mutex& currentLayerLock() { return mShownRootLock; }
    // Empties the build root: no nodes, no animations, periods 100 s.
    HVBufferCALayerRef createLayerForPixelBuffer();
    // Adds the nodes of the shown items to the root, last item first (so the
    // first is drawn on top); groups pass their fade level on.
    void addOverlays(const HVOutlineItemList& items, const HVBufferCALayerRef& root, bool validate, float fadeLevel,
                     bool secondOne);
    // The shown root takes the build root's nodes and animation values.
    HVBufferCALayerRef transferLayers();
    // Builds the tree of `savedItems` and hands it to the renderer.
    void rebuildLayers(bool validate, HVRenderer& renderer);
    // Starts, restarts or stops the animation and web timers from the shown root.
    void checkAboutAnimations();
    // The animation timer's tick: a rebuild, or the timer stops.
    void updateGIFs();
    // The web timer's tick: every visible web widget takes a snapshot.
    void updateWeb();
    void stopAnimations() override;
    bool animating() const { return mGIFs; }
    // Seconds since the controller was made, on the overlays' clock.
    double secondsSinceStart() const;
    bool hasAnimationTimer() const;
    bool hasWebTimer() const;

    // The canvas.
    int mContextWidth() const override { return mWidth; }
    int mContextHeight() const override { return mHeight; }
    float mBackingScale() const override { return mScale; }

    // SceneOverlayList.
    HVOutlineItemRef itemWithUUID(const std::string& uuid) override {
        return HVOutlineObjectController::itemWithUUID(uuid);
    }
    std::string duplicateCachePath(const std::string& path) override { return HVOverlay::duplicateCachePath(path); }

    std::shared_ptr<HVRenderer> renderer() const;
    void setRenderer(std::shared_ptr<HVRenderer> renderer);
    bool startedTransitionToNextScene() const { return mStartedTransitionToNextScene; }
    void setStartedTransitionToNextScene(bool v) { mStartedTransitionToNextScene = v; }
    // The player of web widgets' sounds (audio bus 7). The studio gives each of
    // its two lists one, so whichever is the program's after a change has its
    // own; none until then.
    std::shared_ptr<HVSoundEffectPlayer> soundEffectPlayer() const;
    void setSoundEffectPlayer(std::shared_ptr<HVSoundEffectPlayer> player);

private:
    UserDefaults& defaults() const { return *mDefaults; }
    // Items of stored records; records without "UUID" are skipped.
    static HVOutlineItemList itemsOfRecords(const Value& records);
    static HVOverlayRef heading(const char* title, bool topPadding);
    // `programPinned`: the program list's pinned objects, for a transition list.
    bool _setupOverlays(bool transition, const std::optional<HVOutlineItemList>& programPinned);
    void migrateOldStores();
    void resetItems(const HVOutlineItemList& items);
    bool _autoPlay(const HVOutlineItemList& items, bool evenIfHidden, bool forSceneChange);
    int _playPauseItems(bool play, const HVOutlineItemList& items);
    ScenesOverlayWindow* overlayWindow() const;
    OverlayTimerScheduler& timers() const;
    void addNode(const HVOverlayRef& overlay, const HVBufferCALayerRef& root, bool validate, float fadeLevel,
                 bool secondOne);
    // Node contents of the kinds; false: the overlay gets no node in this build.
    bool movieContent(HVOverlay& overlay, OverlayLayer& node, const HVBufferCALayerRef& root);
    void stillContent(HVOverlay& overlay, OverlayLayer& node, const HVBufferCALayerRef& root, const QImage& picture,
                      bool secondOne);
    void countdownEnded(const HVOverlayRef& overlay);

    Options mOptions;
    UserDefaults* mDefaults;
    mutable std::recursive_mutex mLock;  // the list
    HVOutlineItemList mOverlays;
    std::atomic<int> mWidth{0}, mHeight{0};
    float mScale = 1;
    std::atomic<bool> mStartedTransitionToNextScene{false};
    std::atomic<bool> mGIFs{false};
    HVBufferCALayerRef mLayer = std::make_shared<HVBufferCALayer>();
    HVBufferCALayerRef mLayer2 = std::make_shared<HVBufferCALayer>();
    std::recursive_mutex mShownRootLock;  // the shown root while a tree is built and handed over
    double mStartSeconds = 0;             // the roots' start time, seconds since 2001
    OverlayTimerRef mGIFTimer;            // under mLock
    OverlayTimerRef mWebTimer;            // under mLock
    // Lets blocks queued for the main queue know whether the controller still lives.
    std::shared_ptr<std::atomic<OverlayController*>> mSelf;
    mutable std::mutex mFieldsLock;  // renderer, sound player
    std::shared_ptr<HVRenderer> mRenderer;
    std::shared_ptr<HVSoundEffectPlayer> mSoundEffectPlayer;
};

using OverlayControllerRef = std::shared_ptr<OverlayController>;

}  // namespace hv
