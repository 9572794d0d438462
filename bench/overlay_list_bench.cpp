// What saving the overlay list costs the caller (the main thread after every
// edit): 20 scenes of 10 overlays each are stored, the current scene's list
// is written back (its records, the pinned records, the scene's settings),
// with the settings file written by the caller (0) and off it, coalesced (1,
// the application's way). The aim is 1 ms on the caller's thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/BenchOverlaysViewController.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVSceneController.h"

namespace {

using namespace hv;

// The main window controller's answers the list needs, nothing else.
class BenchViewController : public bench::QuietOverlaysViewController, public ScenesViewController {
public:
    BenchViewController() : QuietOverlaysViewController({1920, 1080}, 1.5f) {}
    void pickScene(const HVOutlineItemRef&) override {}
    void setupSceneMenu() override {}
    void setUndoManager(UndoManager*) override {}
    ScenesPlayerLayer* playerLayer() override { return nullptr; }
    ScenesSceneWindow* sceneWindow() override { return nullptr; }
    ScenesOverlayWindow* overlayWindow() override { return nullptr; }
    ScenesSoundsWindow* soundsWindow() override { return nullptr; }
    ScenesAudioControlsWindow* audioControlsWindow() override { return nullptr; }
};

// Ten overlays as a scene typically has them: texts with their RTF, pictures.
Value sceneOverlays(int scene) {
    Value records = Value::array();
    for (int i = 0; i < 10; ++i) {
        HVOverlayRef overlay;
        if (i % 2 == 0) {
            TextAttributes a;
            a.fontSize = 36;
            overlay = HVOverlay::initWithText(
                AttributedText::fromUtf8("Scene " + std::to_string(scene) + " caption " + std::to_string(i), a),
                image::Color{0, 0, 0, 0.5}, 2);
        } else {
            overlay = HVOverlay::create();
            overlay->setCachePath("/overlays/picture-" + std::to_string(scene) + "-" + std::to_string(i) + ".png");
            overlay->setTitle("picture " + std::to_string(i));
        }
        overlay->setStoredPoint({double(40 * i), double(30 * i)});
        records.push_back(overlay->dictionary());
    }
    return records;
}

void BM_OverlayListSave(benchmark::State& state) {
    bench::startGuiApplication();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("overlay-list-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    BenchViewController main;
    OverlaysViewController::setSharedController(&main);
    ScenesViewController::setSharedController(&main);
    {
        UserDefaults settings(folder / "defaults.json");
        settings.setWritesCoalesced(true);  // quick set-up
        HVSceneController::Options options;
        options.defaults = &settings;
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [] { return true; };
        HVSceneController scenes(options);
        for (int i = 0; i < 20; ++i) {
            HVSceneRef scene = HVScene::newSceneNamed("Scene " + std::to_string(i), scenes);
            scenes.appendScene(scene);
            scenes.setObject(sceneOverlays(i), kOverlaysKey, scene);
        }
        scenes.setupScenes();
        scenes.saveScenes();
        scenes.setMigrateOverlays(false);
        OverlayController::Options overlayOptions;
        overlayOptions.defaults = &settings;
        auto program = std::make_shared<OverlayController>(overlayOptions);
        program->setupOverlays(false);
        settings.synchronize();
        settings.setWritesCoalesced(state.range(0) != 0);
        state.counters["file_kB"] = double(std::filesystem::file_size(settings.file())) / 1024;
        // Each save follows an edit: one overlay moved.
        HVOverlayRef moved = std::dynamic_pointer_cast<HVOverlay>(program->savedItems().back());
        double x = 0;
        for (auto _ : state) {
            moved->setStoredPoint({x, 30});
            x = x > 1000 ? 0 : x + 1;
            program->saveOverlays();
        }
        settings.synchronize();
    }
    OverlaysViewController::setSharedController(nullptr);
    ScenesViewController::setSharedController(nullptr);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OverlayListSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
