#pragma once
// Scene bundles: one file ("halvolive") that carries scenes and scene groups
// from one installation to another — a keyed archive of the dictionary
//
//   "SCENES"   the scene records (groups with their members)
//   "SETTINGS" "SCENE_" + uuid → that scene's stored settings
//   "ASSETS"   file name → contents: the overlay files and thumbnails
//
// Export collects and writes them (behind the scenes window's Export and its
// dragged rows); import reads a bundle and adds its scenes (the scene model's
// importFile:).
//
// Import trusts nothing in the file. A bundle that cannot be read, that names
// an asset by anything but one plain file name, or that holds an entry larger
// than the reader allows is refused, with a message, before anything is
// written; assets are only ever written into the overlay folder's "import"
// folder. Imported overlays take their files from the bundle alone: a record
// that names a file the bundle does not carry is imported without it, and the
// copy's origin is its own new cache file, never a file of this computer that
// the bundle names.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Value.h"
#include "scenes/bundles/SceneBundlesViewController.h"
#include "scenes/bundles/ScenesBundleWindow.h"
#include "scenes/scenes/HVSceneController.h"

namespace hv {

// Keys of the bundle and its file extension.
inline constexpr const char* kBundleScenesKey = "SCENES";
inline constexpr const char* kBundleSettingsKey = "SETTINGS";
inline constexpr const char* kBundleAssetsKey = "ASSETS";
inline constexpr const char* kBundleExtension = "halvolive";

class HVSceneBundles {
public:
    struct Options {
        HVSceneController* scenes = nullptr;                   // the scene model (required)
        ScenesBundleWindow* window = nullptr;                  // the scenes window
        SceneBundlesViewController* viewController = nullptr;  // null: the app-wide one
        KeyedArchiveLimits limits;                             // what a bundle may hold
        double pickDelaySeconds = 1.0;                         // the first imported scene is picked this much later
    };

    explicit HVSceneBundles(Options options);

    // Reading a bundle (importFile:): refused with "Scenes Not Imported" when it
    // is not a bundle this studio can read; otherwise its assets go to the
    // import folder, its scenes are added at the scenes window's selection and
    // the first scene of its top level is picked a moment later.
    void importFile(const std::filesystem::path& file);
    // Adds the records (groups with their members, scenes with their settings
    // from `settings`); the first scene added at this level, or none.
    HVSceneRef _importScenes(const Value& records, const Value& settings);

    // Writing: "SCENE_" + uuid → stored settings of the scene or of every scene
    // below the group; file name → contents of the overlay files and
    // thumbnails. The current scene's thumbnail is rendered afresh first.
    Value allSettingsForScene(const HVSceneRef& scene);
    Value allAssetsForScene(const HVSceneRef& scene);
    // Items inside another of the items are dropped. With a file name, one
    // bundle of all items at folder/name (written beside it and renamed over
    // an existing file, so a failed write keeps the old file; a folder at the
    // path is refused and nothing is written); without, one bundle per
    // item named by its title, made unique in the folder. The names of the
    // bundles written.
    std::vector<std::string> exportScenes(const HVOutlineItemList& items, const std::filesystem::path& folder,
                                          const std::optional<std::string>& singleFileNamed);

    // Cleans a file name (":" removed, "/" → "_", dots trimmed around the name)
    // and, with a folder, makes it unique there with "-1", "-2" …
    static std::string createUniqueNameForFile(const std::string& name,
                                               const std::optional<std::filesystem::path>& folder);
    // The bundle name of an overlay record's file: the last path component of
    // "CachePath", with the extension of "OrigPath" when it has none; none
    // without a usable "CachePath".
    static std::optional<std::string> assetNameForRecord(const Value& record);
    // One plain file name: not empty, not "." or "..", no "/" and no NUL.
    static bool isPlainFileName(const std::string& name);

private:
    // Why the bundle cannot be imported; none when it can.
    static std::optional<std::string> checkBundle(const Value& bundle);
    void refuse(const std::filesystem::path& file, const std::string& why);
    // The settings with every overlay record pointed at the bundle's own files.
    static Value settingsTakingFilesFromBundle(const Value& settings, const Value& assets);
    void collectAssets(const Value& records, Value& assets);
    SceneBundlesViewController* viewController() const;

    Options mOptions;
};

}  // namespace hv
