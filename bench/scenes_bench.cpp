// A per-scene write on the caller's thread with 20 scenes of 10 overlays each
// stored in the settings: a changed zoom (a small value) and a scene's overlay
// list (what an overlay-list save stores), each with the settings file written
// by the caller and written off it (coalesced, the application's way). The aim
// is 1 ms per write on the caller's thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/UserDefaults.h"
#include "scenes/scenes/HVSceneController.h"

namespace {

using namespace hv;
namespace fs = std::filesystem;

// An overlay record of the size the studio stores: a text overlay with its RTF
// text, a background, a place and a cached file.
Value overlayRecord(int scene, int index) {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica-Bold;}{\\colortbl;\\red255\\green255"
        "\\blue255;}\\f0\\b\\fs96 \\cf1 ";
    rtf += "Overlay " + std::to_string(index) + " of scene " + std::to_string(scene) + std::string(900, 'x') + "}";
    return Value{{"UUID", "OVERLAY-" + std::to_string(scene) + "-" + std::to_string(index)},
                 {"title", "Lower third " + std::to_string(index)},
                 {"Locked", false},
                 {"Children", Value::array()},
                 {"IsText", true},
                 {"Visible", true},
                 {"Alpha", 1.0},
                 {"Scale", 1.5},
                 {"Width", -1},
                 {"Point", "{100, 50}"},
                 {"Bkgnd", "{0, 0, 0, 0.5}"},
                 {"TickerSpeed", 0.5},
                 {"DateAdded", 600000000.0 + index},
                 {"CachePath", "/home/user/.local/share/HalvoVida/Overlays/OVERLAY-" + std::to_string(index) + ".png"},
                 {"OrigPath", "/home/user/Pictures/overlay-" + std::to_string(index) + ".png"},
                 {"TextData", Value::binary(std::vector<std::uint8_t>(rtf.begin(), rtf.end()))}};
}

struct Studio {
    fs::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HVSceneController> scenes;
    HVSceneRef current;

    explicit Studio(bool coalesced) {
        char name[] = "/tmp/hv-scenes-bench-XXXXXX";
        folder = ::mkdtemp(name);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        defaults->setWritesCoalesced(true);  // quick set-up
        HVSceneController::Options options;
        options.defaults = defaults.get();
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [] { return false; };
        scenes = std::make_unique<HVSceneController>(options);
        for (int s = 0; s < 20; ++s) {
            HVSceneRef scene = HVScene::newSceneNamed("Scene " + std::to_string(s), *scenes);
            Value overlays = Value::array();
            for (int o = 0; o < 10; ++o) overlays.push_back(overlayRecord(s, o));
            scenes->setObject(overlays, "OVERLAYS", scene);
            scenes->appendScene(scene);
        }
        scenes->saveScenes();
        scenes->setupScenes();
        current = scenes->currentScene();
        defaults->setWritesCoalesced(coalesced);
    }
    ~Studio() {
        scenes.reset();
        defaults.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_SceneZoomWrite(benchmark::State& state) {
    Studio studio(state.range(0) != 0);
    double zoom = 1;
    for (auto _ : state) {
        zoom = zoom > 2 ? 1 : zoom + 0.01;
        studio.scenes->setObjectForCurrentScene(zoom, "SCREEN_ZOOM");
    }
    state.SetLabel(state.range(0) ? "written off the caller" : "written by the caller");
    studio.defaults->synchronize();
    state.counters["file_kB"] = double(fs::file_size(studio.defaults->file())) / 1024;
}

void BM_SceneOverlayListWrite(benchmark::State& state) {
    Studio studio(state.range(0) != 0);
    Value overlays = studio.scenes->settingForCurrentScene("OVERLAYS");
    double alpha = 1;
    for (auto _ : state) {
        alpha = alpha < 0.3 ? 1 : alpha - 0.01;
        overlays[0]["Alpha"] = alpha;
        studio.scenes->setObjectForCurrentScene(overlays, "OVERLAYS");
    }
    state.SetLabel(state.range(0) ? "written off the caller" : "written by the caller");
}

void BM_SceneSettingRead(benchmark::State& state) {
    Studio studio(true);
    studio.scenes->setObjectForCurrentScene(1.5, "SCREEN_ZOOM");
    for (auto _ : state) benchmark::DoNotOptimize(studio.scenes->settingForCurrentScene("SCREEN_ZOOM"));
}

BENCHMARK(BM_SceneZoomWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneOverlayListWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneSettingRead)->Unit(benchmark::kMicrosecond);

}  // namespace
