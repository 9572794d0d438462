/*
 * Turns scenes and groups into bundle files and reads such files back as new scenes. Export
 * gathers, for each chosen scene, its dictionary, its stored settings and the bytes of the files
 * those settings name, then archives the three together. Import unarchives, checks the whole
 * structure, writes the assets into the overlay import folder, points the settings at those
 * copies, and only then creates scenes. Both directions derive an asset's name from its record
 * with the same function, which is how a record finds its file again. The scene controller, window
 * and view controller come from the options, and the code copes with each being null.
 */
#include "scenes/bundles/HVSceneBundles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/model/HVOverlay.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotImportedTitle = "Scenes Not Imported";
constexpr const char* kCachePathKey = "CachePath";
constexpr const char* kOrigPathKey = "OrigPath";

// A missing key and a value that is not text both give an empty string, so callers need only test
// for empty.
std::string textOf(const Value& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

HVSceneRef asScene(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVScene>(item); }

// The leaf scenes of a scene or group, in order.
std::vector<HVSceneRef> leafScenes(const HVSceneRef& scene) {
    // A null scene gives an empty list, and a scene that is not a group gives a list of itself, so
    // callers can loop without telling the cases apart.
    std::vector<HVSceneRef> leaves;
    if (!scene) return leaves;
    if (!scene->group()) {
        leaves.push_back(scene);
        return leaves;
    }
    for (const HVOutlineItemRef& item : scene->allChildLeafs()) {
        if (HVSceneRef leaf = asScene(item)) leaves.push_back(leaf);
    }
    return leaves;
}

// The contents of a regular file; none when it cannot be read.
std::optional<Value> fileData(const std::string& path) {
    // The type is checked before opening, so a folder or a pipe is turned away; opening a pipe for
    // reading could block until something writes to it. An empty file still counts as data and
    // gives an empty binary value, not none.
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return Value::binary(std::move(bytes));
}

// Writes `bytes` as folder/name: a new file beside it, renamed over the name, so
// that whatever stood there (a link included) is replaced, never written through.
bool replaceFileInFolder(const fs::path& folder, const std::string& name, const Value::binary_t& bytes) {
    // The process id keeps two processes apart and the counter keeps calls within one process
    // apart. The temporary file sits in the target folder so that the rename stays on one file
    // system, where it replaces the name in one step.
    static std::atomic<unsigned> sequence{0};
    const fs::path temporary = folder / (".import-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    // A write may take only part of the bytes: with 10 to write and 4 taken, the next call starts
    // at offset 4 and asks for 6. An interrupted call is repeated; any other result of zero or
    // less ends the loop as a failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The close stands on the left of the && so that it runs even after a failed write. A close
    // that fails also counts as failure, and then the rename is skipped and the temporary file
    // removed.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), (folder / name).c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

HVSceneBundles::HVSceneBundles(Options options) : mOptions(std::move(options)) {}

// The controller from the options wins over the shared one. Callers test the result for null
// before using it.
SceneBundlesViewController* HVSceneBundles::viewController() const {
    return mOptions.viewController ? mOptions.viewController : SceneBundlesViewController::sharedController();
}

// The name must stay inside the folder it is joined to, so separators and the two dot entries are
// out. A NUL is refused because the C calls that take the path would stop reading there. Thus
// "logo.png" passes, while "a/b", ".." and "" do not.
bool HVSceneBundles::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The name is the last part of CachePath, with the extension of OrigPath added when the cached
// name has none: "/c/ab12" with "/d/logo.png" gives "ab12.png". A record without a CachePath has
// no asset name, even if it has an OrigPath. Export and import both rely on this result being the
// same for the same record.
std::optional<std::string> HVSceneBundles::assetNameForRecord(const Value& record) {
    const std::string cache = textOf(record, kCachePathKey);
    if (cache.empty()) return std::nullopt;
    std::string name = fs::path(cache).filename().string();
    const fs::path orig = textOf(record, kOrigPathKey);
    if (!fs::path(name).has_extension() && orig.has_extension()) name += orig.extension().string();
    if (!isPlainFileName(name)) return std::nullopt;
    return name;
}

// Colons are dropped and slashes become underscores, then dots are trimmed from both ends of the
// stem, so the file is not hidden. With the extension "x", "..Intro/A: 2.x" becomes "Intro_A 2.x";
// if the folder already has that, "Intro_A 2-1.x" is tried next. Without a folder no check is made
// and the cleaned name is returned.
std::string HVSceneBundles::createUniqueNameForFile(const std::string& name, const std::optional<fs::path>& folder) {
    std::string cleaned;
    for (char c : name) {
        if (c == ':') continue;
        cleaned.push_back(c == '/' ? '_' : c);
    }
    const std::size_t dot = cleaned.rfind('.');
    std::string stem = dot == std::string::npos ? cleaned : cleaned.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : cleaned.substr(dot + 1);
    const std::size_t first = stem.find_first_not_of('.');
    stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of('.') - first + 1);
    const auto candidate = [&](int n) {
        std::string out = stem;
        if (n > 0) out += "-" + std::to_string(n);
        if (!extension.empty()) out += "." + extension;
        return out;
    };
    if (!folder) return candidate(0);
    for (int n = 0; n < 10000; ++n) {
        std::error_code ec;
        // The status is that of the entry itself, so a link whose target is gone still counts as a
        // taken name.
        if (!fs::exists(fs::symlink_status(*folder / candidate(n), ec))) return candidate(n);
    }
    return candidate(9999);
}

// ---- writing ----------------------------------------------------------------------------

Value HVSceneBundles::allSettingsForScene(const HVSceneRef& scene) {
    // Without a scene controller the settings are empty, so a bundle can still be put together.
    return mOptions.scenes ? mOptions.scenes->allSettingsForScene(scene) : Value::object();
}

// Walks the overlay records, going down into groups that have children, and adds file contents to
// the shared map. Two records with the same asset name share one entry, and the later one read
// stands.
void HVSceneBundles::collectAssets(const Value& records, Value& assets) {
    if (!records.is_array()) return;
    for (const Value& record : records) {
        if (!record.is_object()) continue;
        auto children = record.find("Children");
        if (record.contains("Group") && children != record.end() && children->is_array() && !children->empty()) {
            collectAssets(*children, assets);
            continue;
        }
        const std::optional<std::string> name = assetNameForRecord(record);
        if (!name) continue;
        // The cached copy is preferred and the original file is the fallback. Either way the bytes
        // go under the name from assetNameForRecord, because import looks them up by that. When
        // neither can be read, the record simply has no asset.
        std::optional<Value> data = fileData(textOf(record, kCachePathKey));
        if (!data) data = fileData(textOf(record, kOrigPathKey));
        if (data) assets[*name] = std::move(*data);
    }
}

Value HVSceneBundles::allAssetsForScene(const HVSceneRef& scene) {
    const std::vector<HVSceneRef> leaves = leafScenes(scene);
    // The current scene's thumbnail first, and not under the scene lock: the
    // render it waits for may need that lock.
    if (mOptions.scenes) {
        const HVSceneRef current = mOptions.scenes->currentScene();
        for (const HVSceneRef& leaf : leaves) {
            if (leaf == current) {
                if (SceneBundlesViewController* vc = viewController()) vc->thumbImageForScene(leaf);
            }
        }
    }
    // Read after the thumbnail loop, so the settings are fetched once that work has been asked
    // for.
    const Value settings = allSettingsForScene(scene);
    Value assets = Value::object();
    for (const HVSceneRef& leaf : leaves) {
        auto stored = settings.find(std::string(kScenePrefix) + leaf->uuid());
        if (stored != settings.end() && stored->is_object()) {
            auto overlays = stored->find(kSceneOverlaysKey);
            if (overlays != stored->end()) collectAssets(*overlays, assets);
        }
        // The thumbnail goes into the same map as the overlay files, under its own file name. A
        // scene whose thumbnail cannot be read is exported without one.
        const fs::path thumb = leaf->cachePath();
        if (std::optional<Value> data = fileData(thumb.string())) assets[thumb.filename().string()] = std::move(*data);
    }
    return assets;
}

std::vector<std::string> HVSceneBundles::exportScenes(const HVOutlineItemList& items, const fs::path& folder,
                                                      const std::optional<std::string>& singleFileNamed) {
    std::vector<HVSceneRef> kept;
    for (const HVOutlineItemRef& item : items) {
        HVSceneRef scene = asScene(item);
        // An item below another chosen item is left out, since exporting the ancestor already
        // carries it; choosing a group and a scene inside it would otherwise export that scene
        // twice. The null test comes first because the item is dereferenced after it.
        if (scene && !item->isDescendantOfNodes(items)) kept.push_back(scene);
    }
    const auto bundleOf = [this](const std::vector<HVSceneRef>& scenes) {
        Value bundle = {{kBundleScenesKey, Value::array()},
                        {kBundleSettingsKey, Value::object()},
                        {kBundleAssetsKey, Value::object()}};
        for (const HVSceneRef& scene : scenes) {
            bundle[kBundleScenesKey].push_back(scene->dictionary());
            // Merging works by key, so scenes sharing an asset name end up with one entry in the
            // bundle.
            bundle[kBundleSettingsKey].update(allSettingsForScene(scene));
            bundle[kBundleAssetsKey].update(allAssetsForScene(scene));
        }
        return bundle;
    };
    const auto write = [](const Value& bundle, const fs::path& target) {
        std::string error;
        if (KeyedArchiver::archiveRootObject(bundle, target, &error)) return true;
        HalvoLog("exportScenes: cannot write %s: %s", target.c_str(), error.c_str());
        return false;
    };
    std::vector<std::string> written;
    if (singleFileNamed) {
        const fs::path target = folder / *singleFileNamed;
        std::error_code ec;
        // A folder at the path is never replaced; a file there is replaced only
        // once the new bundle is complete (written beside it, then renamed).
        if (fs::is_directory(fs::symlink_status(target, ec))) {
            HalvoLog("exportScenes: %s is a folder; nothing written", target.c_str());
            return written;
        }
        if (write(bundleOf(kept), target)) written.push_back(*singleFileNamed);
        return written;
    }
    for (const HVSceneRef& scene : kept) {
        // The name is picked just before each write, not for all scenes up front, because it
        // depends on what is on disk. Two scenes titled "Intro" thus become "Intro" and "Intro-1",
        // each with the bundle extension.
        const std::string name = createUniqueNameForFile(scene->title() + "." + kBundleExtension, folder);
        if (write(bundleOf({scene}), folder / name)) written.push_back(name);
    }
    return written;
}

// ---- reading ----------------------------------------------------------------------------

std::optional<std::string> HVSceneBundles::checkBundle(const Value& bundle) {
    if (!bundle.is_object()) return "its root is not a dictionary";
    auto scenes = bundle.find(kBundleScenesKey);
    if (scenes != bundle.end() && !scenes->is_array()) return "SCENES is not a list";
    auto settings = bundle.find(kBundleSettingsKey);
    if (settings != bundle.end() && !settings->is_object()) return "SETTINGS is not a dictionary";
    auto assets = bundle.find(kBundleAssetsKey);
    if (assets == bundle.end()) return std::nullopt;
    if (!assets->is_object()) return "ASSETS is not a dictionary";
    for (auto it = assets->begin(); it != assets->end(); ++it) {
        if (!isPlainFileName(it.key())) return "an asset is named \"" + it.key() + "\", not one plain file name";
        if (!it.value().is_binary()) return "the asset \"" + it.key() + "\" holds no data";
    }
    return std::nullopt;
}

// The exact reason goes to the log only; the user sees a general message with the file's name.
void HVSceneBundles::refuse(const fs::path& file, const std::string& why) {
    HalvoLog("importFile: %s refused: %s", file.c_str(), why.c_str());
    if (SceneBundlesViewController* vc = viewController()) {
        vc->generalErrorHappened(kNotImportedTitle, "The file \"" + file.filename().string() +
                                                        "\" is not a scene bundle this studio can read.");
    }
}

Value HVSceneBundles::settingsTakingFilesFromBundle(const Value& settings, const Value& assets) {
    const fs::path importFolder = HVOverlay::importDirectoryPath();
    const std::function<Value(const Value&)> rewrite = [&](const Value& records) {
        Value out = Value::array();
        // Each record is taken as a copy because it is edited below while the input stays as it
        // was. Entries that are not dictionaries are left out of the result.
        for (Value record : records) {
            if (!record.is_object()) continue;
            if (record.contains("Group")) {
                auto children = record.find("Children");
                if (children != record.end() && children->is_array()) *children = rewrite(*children);
            } else {
                // The name has to be worked out before OrigPath is erased, since the extension may
                // come from there. For "/c/ab12" with "/d/logo.png" the asset "ab12.png" is looked
                // up, and CachePath becomes that name in the import folder.
                const std::optional<std::string> name = assetNameForRecord(record);
                record.erase(kOrigPathKey);  // the copy's origin becomes its own cache file
                if (name && assets.contains(*name)) {
                    record[kCachePathKey] = (importFolder / *name).string();
                } else {
                    record.erase(kCachePathKey);  // a file the bundle does not carry is not taken from here
                }
            }
            out.push_back(std::move(record));
        }
        return out;
    };
    Value out = settings.is_object() ? settings : Value::object();
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (!it.value().is_object()) continue;
        auto overlays = it.value().find(kSceneOverlaysKey);
        if (overlays != it.value().end() && overlays->is_array()) *overlays = rewrite(*overlays);
    }
    return out;
}

void HVSceneBundles::importFile(const fs::path& file) {
    std::string why;
    const std::optional<Value> bundle = KeyedUnarchiver::unarchiveObjectWithFile(file, &why, mOptions.limits);
    if (!bundle) return refuse(file, why);
    // Both checks come before the first write, so a refused file leaves no assets and no scenes
    // behind.
    if (std::optional<std::string> problem = checkBundle(*bundle)) return refuse(file, *problem);

    const Value assets = bundle->value(kBundleAssetsKey, Value::object());
    if (bundle->contains(kBundleAssetsKey)) {
        const fs::path folder = HVOverlay::importDirectoryPath();
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (auto it = assets.begin(); it != assets.end(); ++it) {
            // An asset that cannot be written is logged and the import carries on with the rest.
            if (!replaceFileInFolder(folder, it.key(), it.value().get_binary())) {
                HalvoLog("importFile: cannot write %s: %s", it.key().c_str(), std::strerror(errno));
            }
        }
    }
    const Value settings = settingsTakingFilesFromBundle(bundle->value(kBundleSettingsKey, Value::object()), assets);
    HVSceneRef first = _importScenes(bundle->value(kBundleScenesKey, Value::array()), settings);
    if (!first) return;
    SceneBundlesViewController* vc = viewController();
    if (!vc) return;
    // The scene is picked on the main queue after the delay from the options. The closure shares
    // ownership of the scene but holds the view controller as a plain pointer, so that object has
    // to outlive the delay.
    DispatchQueue::main().asyncAfter(mOptions.pickDelaySeconds, [vc, first] { vc->pickScene(first); });
}

// Creates scenes for the records in order, calling itself for the children of a group, and returns
// the first scene added at this level, or null. Records without a text title are skipped. The
// window is optional: without it the scenes are still made, only the folders are not.
HVSceneRef HVSceneBundles::_importScenes(const Value& records, const Value& settings) {
    HVSceneController* scenes = mOptions.scenes;
    ScenesBundleWindow* window = mOptions.window;
    HVSceneRef first;
    if (!scenes || !records.is_array()) return first;
    for (const Value& record : records) {
        if (!record.is_object() || !record.contains("title") || !record["title"].is_string()) continue;
        const std::string title = record["title"].get<std::string>();
        if (record.contains("Group")) {
            if (window) window->addNewFolderWithInfo(title);
            _importScenes(record.value("Children", Value::array()), settings);
            if (window) {
                const HVOutlineItemList selected = window->selectedItems();
                // Leaves the folder again so that the next record lands beside it, not in it. If a
                // scene is selected, the first step goes up to its folder and the second to what
                // holds the folder. If the folder itself is selected, as when it has no children,
                // one step is enough.
                if (!selected.empty() && !selected.front()->group()) window->selectParentFromSelection();
                window->selectParentFromSelection();
            }
            continue;
        }
        HVSceneRef scene = HVScene::newSceneNamed(title, *scenes);
        const std::string oldUUID = textOf(record, "UUID");
        // The new scene has a UUID of its own, so settings stored under the old one are copied to
        // the new key: prefix plus "A" becomes prefix plus "B". They are in the defaults before
        // importScene is called. A record without a UUID skips the lookup and the thumbnail.
        auto stored = oldUUID.empty() ? settings.end() : settings.find(std::string(kScenePrefix) + oldUUID);
        if (stored != settings.end() && stored->is_object()) {
            scenes->defaults().setObject(std::string(kScenePrefix) + scene->uuid(), *stored);
        }
        HVSceneRef added = scenes->importScene(scene);
        if (!added) continue;
        if (!oldUUID.empty()) added->importSceneThumbnailFrom(oldUUID);
        if (window) window->update(added);
        if (!first) first = added;
    }
    return first;
}

}  // namespace hv
