// A scene bundle the user opens: a keyed archive of scenes, their settings and
// the files they use. Either it is refused, with the one message and nothing
// written at all, or its scenes are added and every file it brings lands in
// the overlay folder's "import" folder; no overlay record it leaves behind
// names a file of this computer outside that folder.
//
// Input: a mode byte, then (even) the bundle file as it is, or (odd) the bundle
// as JSON text, archived by our own writer first ({"$data": "text"} stands for
// data), which lets the fuzzer reach the bundle's records and names directly.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QGuiApplication>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KeyedArchive.h"
#include "scenes/bundles/HVSceneBundles.h"
#include "tests/fuzz/FuzzStudio.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/SceneBundlesFakes.h"
#include "tests/support/ScenesFakeViewController.h"

namespace {

namespace fs = std::filesystem;
using hv::Value;
using hv::fuzz::brokenPromise;

fs::path gHome;
// Lives as long as the process: Qt cannot take it apart once its own statics are gone.

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under the scratch home, with its contents.
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(gHome, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink() || it->is_regular_file()) files[it->path().string()] = contents(it->path());
    }
    return files;
}

bool inside(const fs::path& file, const fs::path& folder) {
    const fs::path relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

// {"$data": "text"} → data, everywhere in `value`.
Value withData(const Value& value) {
    if (value.is_object()) {
        if (value.size() == 1 && value.contains("$data") && value["$data"].is_string()) {
            const std::string& text = value["$data"].get_ref<const std::string&>();
            return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        Value out = Value::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = withData(it.value());
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        for (const Value& member : value) out.push_back(withData(member));
        return out;
    }
    return value;
}

// The overlay records of a scene as the overlay model reads them: a group's
// members are its "Children"; the "Children" of any other record are never read.
void overlayRecords(const Value& records, std::vector<Value>& out) {
    if (!records.is_array()) return;
    for (const Value& record : records) {
        if (!record.is_object()) continue;
        out.push_back(record);
        auto children = record.find("Children");
        if (record.contains("Group") && children != record.end()) overlayRecords(*children, out);
    }
}

hv::test::SceneBundlesFakeViewController& mainController() {
    static auto* controller = new hv::test::SceneBundlesFakeViewController;
    return *controller;
}

// What is already there before the bundle comes: a scene of the user's, a file of the user's.
struct Studio {
    hv::UserDefaults defaults{gHome / "config" / "defaults.json"};
    hv::test::ScenesFakeViewController scenesMain;
    // The app-wide one: a pick still on its way from an earlier input reaches it.
    hv::test::SceneBundlesFakeViewController& main = mainController();
    hv::test::ScenesFakeBundleWindow window;
    hv::test::BundleOverlayList overlays;
    std::unique_ptr<hv::HVSceneController> scenes;
    std::unique_ptr<hv::HVSceneBundles> bundles;

    Studio() {
        {
            std::lock_guard<std::mutex> guard(main.lock);
            main.picked.clear();
            main.errors.clear();
        }
        hv::HVSceneController::Options options;
        options.defaults = &defaults;
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [] { return false; };
        scenes = std::make_unique<hv::HVSceneController>(options);
        window.setObjectController(scenes.get());
        window.setObjectName("Scene");
        window.populateOutline();
        scenes->setWindowController(&window);
        hv::HVSceneBundles::Options bundleOptions;
        bundleOptions.scenes = scenes.get();
        bundleOptions.window = &window;
        bundleOptions.viewController = &main;
        bundleOptions.limits.maxEntryBytes = 1 << 20;
        bundleOptions.limits.maxObjects = 100'000;
        bundleOptions.limits.maxValues = 100'000;
        bundleOptions.pickDelaySeconds = 0;
        bundles = std::make_unique<hv::HVSceneBundles>(bundleOptions);
        hv::HVSceneRef mine = hv::HVScene::newSceneNamed("Mine", *scenes);
        window.content.push_back(mine);
        scenes->saveScenes();
        defaults.synchronize();
    }
};

// {"$data": text} for data, everywhere in `value`.
Value withDataAsText(const Value& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        return {{"$data", std::string(bytes.begin(), bytes.end())}};
    }
    if (value.is_object()) {
        Value out = Value::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = withDataAsText(it.value());
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        for (const Value& member : value) out.push_back(withDataAsText(member));
        return out;
    }
    return value;
}

// A bundle exported by the studio: a group with a scene, a scene of its own,
// image overlays with their files and thumbnails; as it is, and as JSON.
hv::fuzz::Seeds seeds() {
    std::error_code ec;
    fs::create_directories(gHome / "config", ec);
    Studio studio;
    const auto picture = [](const fs::path& file, Qt::GlobalColor colour) {
        QImage image(8, 4, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(QString::fromStdString(file.string()), "PNG");
    };
    const fs::path logo = hv::HVOverlay::cachePath("logo.png");
    const fs::path badge = hv::HVOverlay::cachePath("badge.png");
    picture(logo, Qt::red);
    picture(badge, Qt::green);
    const auto record = [](const std::string& uuid, const fs::path& cache) {
        return Value{{"UUID", uuid},
                     {"title", cache.filename().string()},
                     {"CachePath", cache.string()},
                     {"OrigPath", "/home/someone/Pictures/" + cache.filename().string()},
                     {"Point", "{100, 50}"},
                     {"Scale", 1},
                     {"Visible", true},
                     {"Alpha", 1},
                     {"Children", Value::array()}};
    };
    hv::HVSceneRef group = hv::HVScene::folderNamed("Set");
    studio.window.content.push_back(group);
    hv::HVSceneRef inner = hv::HVScene::newSceneNamed("Inner", *studio.scenes);
    studio.scenes->setObject(Value::array({record("O-1", logo)}), "OVERLAYS", inner);
    group->childrenArray()->append(inner);
    hv::HVSceneRef outer = hv::HVScene::newSceneNamed("Outer", *studio.scenes);
    studio.scenes->setObject(
        Value::array({record("O-2", badge),
                      {{"title", "Folder"}, {"Group", true}, {"Children", Value::array({record("O-3", logo)})}}}),
        "OVERLAYS", outer);
    studio.window.content.push_back(outer);
    for (const hv::HVSceneRef& scene : {inner, outer}) {
        QImage thumb(16, 9, QImage::Format_ARGB32);
        thumb.fill(Qt::blue);
        scene->savePreviewImage(thumb);
    }
    studio.bundles->exportScenes({group, outer}, hv::fuzz::scratchFolder(), std::string("seed.halvolive"));
    const std::string exported = contents(hv::fuzz::scratchFolder() / "seed.halvolive");
    const auto bundle = hv::KeyedUnarchiver::unarchiveObjectWithData(
        {reinterpret_cast<const std::uint8_t*>(exported.data()), exported.size()});
    if (!bundle) brokenPromise("the studio's own bundle does not read");
    return {{"seed-export", std::string(1, '\0') + exported},
            {"seed-export-json",
             std::string(1, '\1') + withDataAsText(*bundle).dump(-1, ' ', false, Value::error_handler_t::replace)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gHome = hv::fuzz::startQuietStudio("scene_bundle_fuzz");
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const bool asJSON = input.byte() & 1;
    std::vector<std::uint8_t> bytes;
    if (asJSON) {
        const auto rest = input.rest();
        const Value parsed = Value::parse(rest.begin(), rest.end(), nullptr, false);
        if (parsed.is_discarded()) return 0;
        const auto archived = hv::KeyedArchiver::archivedDataWithRootObject(withData(parsed));
        if (!archived) return 0;
        bytes = *archived;
    } else {
        bytes.assign(input.rest().begin(), input.rest().end());
    }

    std::error_code ec;
    fs::remove_all(gHome, ec);
    fs::create_directories(hv::HVOverlay::cacheDirectoryPath(), ec);
    fs::create_directories(hv::HVScene::cacheDirectoryPath(), ec);
    fs::create_directories(gHome / "config", ec);
    std::ofstream(hv::HVOverlay::cacheDirectoryPath() / "mine.png") << "the user's own picture";
    const fs::path file = hv::fuzz::scratchFolder() / "in.halvolive";
    hv::fuzz::writeFile(file, bytes);

    Studio studio;
    const std::size_t scenesBefore = studio.window.content.size();
    const auto before = snapshot();
    studio.bundles->importFile(file);
    if (studio.window.content.size() != scenesBefore)
        hv::DispatchQueue::runMainQueueFor(0.02, [&] { return !studio.main.picked.empty(); });
    studio.defaults.synchronize();
    const auto after = snapshot();

    if (studio.main.errors.size() > 1) brokenPromise("%zu messages for one bundle", studio.main.errors.size());
    if (studio.main.errors.size() == 1) {
        if (studio.main.errors[0] !=
            "Scenes Not Imported / The file \"in.halvolive\" is not a scene bundle this studio can read.")
            brokenPromise("a refusal said: %s", studio.main.errors[0].c_str());
        if (after != before) brokenPromise("a refused bundle changed the files");
        if (studio.window.content.size() != scenesBefore) brokenPromise("a refused bundle added scenes");
        return 0;
    }
    // Accepted: files are added to the overlay and scene folders (what the
    // bundle brings, the copies the new scenes make of it, their thumbnails);
    // nothing that was there changes but the settings.
    const fs::path overlays = hv::HVOverlay::cacheDirectoryPath();
    for (const auto& [path, text] : after) {
        auto was = before.find(path);
        if (was != before.end()) {
            if (was->second != text && path != studio.defaults.file().string())
                brokenPromise("an import changed %s", path.c_str());
        } else if (!inside(path, overlays) && !inside(path, hv::HVScene::cacheDirectoryPath())) {
            brokenPromise("an import wrote %s", path.c_str());
        }
    }
    for (const auto& [path, text] : before) {
        if (!after.contains(path)) brokenPromise("an import removed %s", path.c_str());
    }
    // Imported overlays take their files from the bundle alone: never a file
    // that was on this computer before.
    for (const std::string& key : studio.defaults.storedKeys()) {
        if (key.rfind("SCENE_", 0) != 0) continue;
        const Value stored = studio.defaults.objectForKey(key);
        if (!stored.is_object() || !stored.contains("OVERLAYS")) continue;
        std::vector<Value> records;
        overlayRecords(stored["OVERLAYS"], records);
        for (const Value& record : records) {
            if (record.contains("Group")) continue;
            for (const char* pathKey : {"CachePath", "OrigPath"}) {
                auto it = record.find(pathKey);
                if (it == record.end() || !it->is_string()) continue;
                const std::string named = it->get<std::string>();
                if (!inside(named, overlays) || before.contains(fs::path(named).lexically_normal().string()))
                    brokenPromise("an imported overlay's %s names %s:\n%s", pathKey, named.c_str(),
                                  stored.dump(1, ' ', false, Value::error_handler_t::replace).c_str());
            }
        }
    }
    return 0;
}
