#pragma once
// A main window controller whose scene and source changes run against the
// real scene model (HVSceneController on the test's settings file, with the
// scenes window double) and the real video input controller (inputs the test
// registers), with an output engine double that finishes a transition the
// moment it is started, the stage view's recording double (owning the two
// movie players) and a sound-effect player double.
// First: the screen grabber's header uses a name Qt defines as a macro.
#include "app/controller/ViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/controller/SceneOverlays.h"
#include "app/controller/SceneSwitching.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "scenes/scenes/HVSceneController.h"
#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppFakeNeighbours.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/player/HVPlayer.h"

namespace hv::test {

// The engine's transition side: a started transition ends at once, as the
// render queue would end it (the input and scene controllers, then the main
// window controller), unless `holdTransitions` keeps it running.
class AppFakeSwitchEngine : public SwitchEngine {
public:
    void primeTransitionForSource(int source, float length, bool sourceTransition) override {
        std::lock_guard<std::mutex> guard(lock);
        primes.push_back({source, length, sourceTransition});
        mTransition = true;
        mPrimed = false;
    }
    void startTransition() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!mTransition || mPrimed) return;
            mPrimed = true;
            ++starts;
        }
        if (!holdTransitions) finish();
    }
    // Ends the running transition as the render queue does.
    void finish() {
        if (onComplete) onComplete();
        mTransition = false;
    }
    bool transition() override { return mTransition; }
    void setTransition(bool transition) override { mTransition = transition; }
    void setPIPSettings(const std::shared_ptr<HVPIPSettings>& settings, bool forTransition) override {
        (forTransition ? previewPIP : programPIP) = settings;
    }
    void setSourceMode(int source) override { sourceMode = source; }
    float aspect() override { return 16.0f / 9.0f; }
    void renderUpdate() override { grab = false; }
    void setGrabThumbOnNextRender(bool g) override { grab = g; }
    bool grabThumbOnNextRender() override { return grab; }
    QImage thumbImage() override { return thumb; }
    bool videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool) override {
        programFrames += int(inputs.size());
        return true;
    }
    bool videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool) override {
        pipFrames += int(inputs.size());
        return true;
    }
    bool videoPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool) override {
        previewFrames += int(inputs.size());
        return true;
    }
    bool videoPIPPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool) override {
        previewPIPFrames += int(inputs.size());
        return true;
    }
    void getNDITitles(const std::vector<CompositorInputRef>&, bool) override {}
    double pipAspect() override { return 16.0 / 9.0; }
    bool previewPipIsReady() override { return pipReady; }

    struct Prime {
        int source;
        float length;
        bool sourceTransition;
    };
    std::vector<Prime> primesTaken() {
        std::lock_guard<std::mutex> guard(lock);
        return primes;
    }

    std::function<void()> onComplete;
    std::atomic<bool> holdTransitions{false}, pipReady{false};
    std::atomic<int> starts{0}, sourceMode{-9}, programFrames{0}, pipFrames{0}, previewFrames{0}, previewPIPFrames{0};
    std::shared_ptr<HVPIPSettings> programPIP, previewPIP;
    QImage thumb;

private:
    std::mutex lock;
    std::vector<Prime> primes;
    std::atomic<bool> mTransition{false}, mPrimed{false}, grab{false};
};

// The stage view's recording double with its two real movie players (bus 1).
class AppFakeStage : public AppFakePlayerLayer {
public:
    AppFakeStage() { makePlayers({}); }
    // Players that report to these services (the controller, the scene model).
    void makePlayers(const HVPlayerServices& services) {
        mPlayer = HVPlayer::initWithBus(1, services);
        mPlayer2 = HVPlayer::initWithBus(1, services);
        if (mPlayer2) mPlayer2->setForTransition(true);
    }
    // A file for the transition player, as the stage view loads one.
    void setTransitionItemForPath(const std::optional<std::string>& path) override {
        AppFakePlayerLayer::setTransitionItemForPath(path);
        if (loadsItems && mPlayer2) mPlayer2->setItem(mPlayer2->playerItemForPath(path));
    }
    bool loadsItems = false;
    int inputPreviewCount() override { return previews; }
    void screenMenuClickedForView() override { record("screenMenuClickedForView"); }
    std::shared_ptr<HVPlayer> player() override { return mPlayer; }
    std::shared_ptr<HVPlayer> player2() override { return mPlayer2; }
    // The transition player becomes the current one.
    void completeTransition() override {
        AppFakePlayerLayer::completeTransition();
        std::swap(mPlayer, mPlayer2);
        if (mPlayer) mPlayer->setForTransition(false);
        if (mPlayer2) mPlayer2->setForTransition(true);
    }
    int previews = 0;

private:
    std::shared_ptr<HVPlayer> mPlayer, mPlayer2;
};

// The sound-effect player as the scene sound uses it.
class AppFakeSceneSoundPlayer : public SceneSoundPlayer {
public:
    bool playingSceneSoundForScene(const std::shared_ptr<HVOutlineItem>& scene) override {
        auto s = std::dynamic_pointer_cast<HVScene>(scene);
        return current && s && s->sceneSound() == current;
    }
    void stopCurrentSound(bool now) override {
        calls.push_back(now ? "stop now" : "stop fading");
        current = nullptr;
    }
    void playSound(const std::shared_ptr<HVOutlineItem>& sound) override {
        calls.push_back("play " + sound->title());
        current = sound;
    }
    void fadeOutSoundVolume(int step) override {
        calls.push_back("fade " + std::to_string(step));
        current = nullptr;
    }
    std::shared_ptr<HVOutlineItem> currentSound() override { return current; }
    std::vector<std::string> calls;
    std::shared_ptr<HVOutlineItem> current;
};

class AppSwitchServices : public AppFakeServices {
public:
    using AppFakeServices::AppFakeServices;
    SwitchEngine* switchEngine() override { return engine; }
    HVSceneController* sceneController() override { return scenes; }
    HVVideoInputController* inputController() override { return inputs; }
    AppPlayerLayer* stage() override { return stageView; }
    SceneSoundPlayer* sceneSoundPlayer() override { return sounds; }
    // The program's scene settings are the scene model's.
    Value settingForCurrentScene(const std::string& key) override {
        return scenes ? scenes->settingForCurrentScene(key) : AppFakeServices::settingForCurrentScene(key);
    }
    void setObjectForCurrentScene(const Value& value, const std::string& key) override {
        if (!scenes) return AppFakeServices::setObjectForCurrentScene(value, key);
        note(("setObjectForCurrentScene:" + key).c_str());
        scenes->setObjectForCurrentScene(value, key);
    }
    void showCameraMenu(const MenuModel& menu) override {
        note("showCameraMenu");
        (void)menu;
    }
    // Asked on every change of the program's source, on the thread that makes it.
    void updateAudioWarnings() override {
        AppFakeServices::updateAudioWarnings();
        if (onAudioWarnings) onAudioWarnings();
    }

    // The overlay side of a change on a real engine's renderers (recorded only when null).
    void setupTargetOverlays(bool aspectChanged) override {
        if (!overlays) return AppFakeServices::setupTargetOverlays(aspectChanged);
        overlays->setupTargetOverlays(aspectChanged);
    }
    void useTheSameOverlays() override {
        if (!overlays) return AppFakeServices::useTheSameOverlays();
        overlays->useTheSameOverlays();
    }
    void programOverlayControllerSwapped() override {
        if (!overlays) return AppFakeServices::programOverlayControllerSwapped();
        overlays->programOverlayControllerSwapped();
    }
    void breakDownPreviewOverlays() override {
        if (!overlays) return AppFakeServices::breakDownPreviewOverlays();
        overlays->breakDownPreviewOverlays();
    }

    std::function<void()> onAudioWarnings;
    SwitchEngine* engine = nullptr;
    SceneOverlays* overlays = nullptr;
    HVSceneController* scenes = nullptr;
    HVVideoInputController* inputs = nullptr;
    AppPlayerLayer* stageView = nullptr;
    SceneSoundPlayer* sounds = nullptr;
};

// A plain input the test sets up (name, saved name, switcher, fixed modes).
class AppTestInput : public HVVideoInput {
public:
    AppTestInput(const std::string& name, bool inSwitcher = true) {
        setName(name);
        setSaveName(name);
        setIncludeInSwitcher(inSwitcher);
    }
    void setRunning(bool running) override {
        std::lock_guard<std::mutex> guard(lock);
        runs.push_back(running);
        HVVideoInput::setRunning(running);
    }
    bool matchesIdentifier(const std::string& identifier) override { return identifier == saveName(); }
    Value getFormats() override { return formats; }
    // How often it was stopped.
    int stops() {
        std::lock_guard<std::mutex> guard(lock);
        return int(std::count(runs.begin(), runs.end(), false));
    }
    Value formats = Value::array();
    std::mutex lock;
    std::vector<bool> runs;
};

// The controller on the real scene model and input controller, with a
// settings file of its own: scenes "A" and "B" (A current), no inputs yet.
class AppSceneSwitchFixture : public AppControllerFixture {
protected:
    AppSceneSwitchFixture() : switchServices(*defaults) {
        discovery = std::make_unique<avio::CaptureDeviceDiscovery>(devDir.path().string(), sysDir.path().string());
    }
    ~AppSceneSwitchFixture() override {
        controller.reset();
        inputs.reset();
        scenes.reset();
    }

    // Builds the scene model (scenes named `titles`, the first current) and
    // the input controller, and the controller on them.
    // The capture side the controller drives (the neutral form when null).
    CaptureServices* capture = nullptr;
    // A recording capture side a test may point `capture` at: it outlives the
    // controller, so work the controller queued and ends with it finds it.
    AppFakeCapture movies;

    ViewController& build(const std::vector<std::string>& titles = {"A", "B"}) {
        HVSceneController::Options options;
        options.defaults = defaults.get();
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [this] { return inputs && inputs->hasInputs(); };
        scenes = std::make_unique<HVSceneController>(options);
        for (const std::string& title : titles) scenes->appendScene(HVScene::newSceneNamed(title, *scenes));
        window.setObjectController(scenes.get());
        window.setObjectName("Scene");
        scenes->setWindowController(&window);
        window.populateOutline();
        scenes->setupScenes();
        scenes->saveItems();
        inputs = std::make_unique<HVVideoInputController>(isolatedInputOptions(*discovery));
        switchServices.engine = &engine;
        switchServices.scenes = scenes.get();
        switchServices.inputs = inputs.get();
        switchServices.stageView = &stage;
        switchServices.sounds = &sounds;
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &switchServices;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.capture = capture;
        env.live = &liveDouble;
        env.session = &sessionDouble;
        controller = std::make_unique<ViewController>(env);
        controller->setPipSettings(std::make_shared<HVPIPSettings>());
        engine.onComplete = [this] {
            inputs->completeTransition();
            scenes->completeTransition();
            controller->completeTransition();
        };
        return *controller;
    }

    HVSceneRef scene(const std::string& title) {
        for (const HVOutlineItemRef& item : scenes->arrayOfAllItems())
            if (item->title() == title) return std::dynamic_pointer_cast<HVScene>(item);
        return nullptr;
    }
    std::shared_ptr<AppTestInput> addInput(const std::string& name, bool inSwitcher = true) {
        std::shared_ptr<AppTestInput> made;
        inputs->addInput(name, [&] {
            made = std::make_shared<AppTestInput>(name, inSwitcher);
            return made;
        });
        return made;
    }
    // Pumps the main loop until `done` holds (a generous deadline).
    bool waitFor(const std::function<bool()>& done, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        loop.drain();
        return true;
    }
    // No change is under way any more.
    bool settled() {
        return !scenes->transitioning() && !scenes->transitionScene() && !engine.transition() &&
               !(controller && controller->changeUnderWay());
    }

    TempDir devDir, sysDir;
    std::unique_ptr<avio::CaptureDeviceDiscovery> discovery;
    AppSwitchServices switchServices;
    AppFakeSwitchEngine engine;
    AppFakeStage stage;
    AppFakeSceneSoundPlayer sounds;
    ScenesFakeSceneWindow window;
    std::unique_ptr<HVSceneController> scenes;
    std::unique_ptr<HVVideoInputController> inputs;
};

}  // namespace hv::test
