#pragma once
// The scene model: the scene tree, the current scene and the scene a change is
// heading to, and the per-scene settings store (one dictionary per scene, kept
// in the user default "SCENE_" + uuid). Every per-scene value is read and
// written here under one recursive lock, from the main thread, the scene-change
// preparation queue and the render thread alike.
//
// The one instance registers itself as the app-wide scene controller of the
// compositor and of the engine (CompositorSceneController,
// EngineSceneController) and as HVSceneController::sharedController().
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
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/scenes/HVScene.h"
#include "video/compositor/CompositorSceneController.h"

namespace hv {

// User defaults of the scene model.
inline constexpr const char* kScenePrefix = "SCENE_";
// Settings keys the model itself touches.
inline constexpr const char* kSceneOverlaysKey = "OVERLAYS";
inline constexpr const char* kLastPromotedCommentKey = "lastPromotedComment";

// What an "Add Scene" carries; the same object is registered for undo and redo,
// so that redo puts back the very scene that undo removed.
struct HVSceneAddInfo {
    std::optional<std::string> name;
    bool atSel = false;
    HVSceneRef src;          // duplicate this scene
    HVSceneRef importOf;     // add a copy of this imported scene (title kept, not picked)
    HVSceneRef scene;        // the scene added (kept for redo)
    bool inserting = false;  // the caller places the scene
};
using HVSceneAddInfoRef = std::shared_ptr<HVSceneAddInfo>;

class HVSceneController : public HVOutlineObjectController,
                          public CompositorSceneController,
                          public EngineSceneController {
public:
    struct Options {
        // The settings (UserDefaults::standard() when null).
        UserDefaults* defaults = nullptr;
        // The output engine's current aspect ratio (the engine's when unset).
        std::function<float()> outputAspect;
        // Whether the video input controller has inputs (its answer when unset).
        std::function<bool()> hasInputs;
    };

    // Reads the scene tree from "SCENES" (sets migrateOverlays when absent) and
    // registers the instance app-wide.
    HVSceneController();
    explicit HVSceneController(Options options);
    ~HVSceneController() override;
    HVSceneController(const HVSceneController&) = delete;
    HVSceneController& operator=(const HVSceneController&) = delete;

    // The app-wide scene model, or null.
    static HVSceneController* sharedController();

    UserDefaults& defaults() const { return *mDefaults; }

    // Settings store (all under sceneLock) ------------------------------------------
    // A copy of the current scene's value (the transition scene's with
    // `transition`); null when absent or without a scene.
    Value settingForCurrentScene(const std::string& key);
    Value settingForNewScene(const std::string& key);
    Value settingForCurrentScene(const std::string& key, bool transition) override;
    // The keys of the transition (or current) scene's settings, sorted.
    std::vector<std::string> allKeysForCurrentSceneForTransition(bool transition);
    // Stores `value` under `key` in the scene's settings (null removes the key)
    // and writes the whole dictionary to "SCENE_" + uuid.
    void setObject(const Value& value, const std::string& key, const HVSceneRef& scene);
    // The same for the scene whose settings are current, and for the transition scene.
    void setObjectForCurrentScene(const Value& value, const std::string& key) override;
    void setObjectForTransitionScene(const Value& value, const std::string& key) override;
    void removeObjectForCurrentScene(const std::string& key);
    // "SCENE_" + uuid → stored settings, for the scene or every scene below a group.
    Value allSettingsForScene(const HVSceneRef& scene);
    // Copies of those program overlays (new uuids) go first into the scene's "OVERLAYS".
    void addOverlays(const std::vector<std::string>& overlayUUIDs, const HVSceneRef& scene);
    // The library's sound with that uuid becomes the scene's sound (none when
    // the library has none); the scene list is not saved.
    void addSound(const std::string& soundUUID, const HVSceneRef& scene);
    void clearSceneCache();

    // Scene change -----------------------------------------------------------------
    // Heads for the scene with that uuid (nothing for a group or an unknown uuid).
    void beginTransitionToScene(const std::string& uuid);
    // Render thread, at the swap of the renderers: the current and transition
    // settings are exchanged and the transition scene is cleared.
    void completeTransition() override;
    // Makes the scene current (the uuid is stored in "CURRENT_SCENE" even when no
    // scene has it); gives it an undo manager and hands that to the main window.
    void setCurrentSceneWithID(const std::string& uuid);
    bool transitioning() const { return mTransitioning; }
    void setTransitioning(bool transitioning) { mTransitioning = transitioning; }
    HVSceneRef currentScene() const;
    HVSceneRef transitionScene() const;
    // Cleared by the main window controller when a change fails.
    void setTransitionScene(HVSceneRef scene);
    std::optional<std::string> currentSceneUUID() override;
    std::optional<std::string> transitionSceneUUID() override;

    // List and tree ---------------------------------------------------------------------
    // The scenes window (not owned); its tree controller holds the live tree.
    void setWindowController(ScenesSceneWindow* window) { mWindow = window; }
    ScenesOutlineWindow* windowController() override { return mWindow; }
    ScenesSceneWindow* sceneWindow() const { return mWindow; }
    // The window's tree when there is a window, else the scenes read at start.
    HVOutlineItemList treeItems() override;
    HVOutlineItemList savedItems() override { return scenes(); }
    // The scene tree as read at start (plus what start-up appended).
    HVOutlineItemList scenes() const;
    void appendScene(const HVSceneRef& scene);

    // Restores the current scene ("CURRENT_SCENE", else the first leaf) and the hot keys.
    void setupScenes();
    HVSceneRef newSceneNamed(const std::optional<std::string>& title, bool atSel);
    HVSceneRef duplicateScene(const HVSceneRef& scene);
    HVSceneRef importScene(const HVSceneRef& scene);
    // Adds (or, while undoing, removes) the scene of `info`; registers itself for
    // undo under "Add Scene" in every case.
    HVSceneRef addSceneWithInfo(const HVSceneAddInfoRef& info);
    // Asks the main window controller to pick a scene drawn uniformly from
    // arrayOfAllItems (`draw(n)` answers an index below n; random when unset).
    void pickRandomScene(const std::function<std::size_t(std::size_t)>& draw = nullptr);

    // Writes "SCENES": the records of the top-level items.
    void saveScenes();
    void saveItems() override { saveScenes(); }
    // Hot keys "1" … "9" for the first nine leaf scenes in tree order.
    void setupHotKeys();
    std::map<std::string, std::string> sceneHotKeys() const;
    void updateItemsForNewArrangement() override;
    void updateRecentsMenu() override;

    // Set when "SCENES" was absent at start; read and cleared by the overlay list.
    bool migrateOverlays() const { return mMigrateOverlays; }
    void setMigrateOverlays(bool migrate) { mMigrateOverlays = migrate; }

    // The value the "source" setting of a new scene gets from DEFAULT_SOURCE_MODE.
    int defaultSourceMode();

private:
    using Dict = std::shared_ptr<Value>;
    static std::string settingsKey(const std::string& uuid) { return kScenePrefix + uuid; }

    // The settings dictionary of the scene: the cache entry, else a copy of its
    // user default, else a new one (either becomes the cache entry). Called
    // with sceneLock held.
    Dict loadSettings(const std::string& uuid);
    // The current (transition) scene's dictionary, loaded on first use; null and
    // logged without a scene. Called with sceneLock held.
    Dict currentDict();
    Dict transitionDict();
    // The scene whose dictionary the current settings are: between
    // completeTransition and setCurrentSceneWithID that is the target, not the
    // scene being left. Called with sceneLock held.
    HVSceneRef currentSettingsScene() const;
    void collectSettings(const HVSceneRef& scene, Value& out);

    Options mOptions;
    UserDefaults* mDefaults;
    ScenesSceneWindow* mWindow = nullptr;

    mutable std::recursive_mutex mSceneLock;  // sceneLock: settings store, dictionaries, transition scene
    Dict mCurrentSceneDict;
    Dict mTransitionSceneDict;
    HVSceneRef mCurrentDictScene;     // the scene mCurrentSceneDict belongs to
    HVSceneRef mTransitionDictScene;  // the scene mTransitionSceneDict belongs to
    std::map<std::string, Dict> mSceneCache;

    mutable std::mutex mRefLock;  // the scene references below (atomic accessors)
    HVSceneRef mCurrentScene;
    HVSceneRef mTransitionScene;
    HVOutlineItemList mScenes;
    std::map<std::string, std::string> mSceneHotKeys;

    std::atomic<bool> mTransitioning{false};
    std::atomic<bool> mMigrateOverlays{false};
};

}  // namespace hv
