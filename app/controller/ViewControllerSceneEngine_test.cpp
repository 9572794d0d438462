// Source changes with the real output engine rendering offscreen and two
// pattern cameras registered in-process: the program picture follows camera →
// blank → camera, passing through the transition's picture.
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/encoding/RTMPEngine.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/Wait.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "video/compositor/HVRenderer.h"

#include <QColor>
#include <QImage>

namespace hv::test {
namespace {

using avio::CaptureTestDevice;

// The green level at the centre of a program frame (-1: no picture).
int centreGreenOf(const media::SampleBufferRef& sample) {
    if (!sample || !sample->imageBuffer()) return -1;
    media::PixelBuffer& buffer = *sample->imageBuffer();
    buffer.lockBaseAddress(true);
    const int x = buffer.width() / 2, y = buffer.height() * 3 / 4;
    const uint8_t* px = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
    const int green = px[1];
    buffer.unlockBaseAddress(true);
    return green;
}

// The program view, keeping the centre level of every frame it is given: a
// picture the engine shows for a single tick is there however late the test
// gets round to looking.
class CentreRecordingView : public EngineFakeFrameView {
public:
    void enqueueSampleBuffer(const media::SampleBufferRef& sample) override {
        EngineFakeFrameView::enqueueSampleBuffer(sample);
        const int green = centreGreenOf(sample);
        std::lock_guard<std::mutex> lock(mLevelsLock);
        mLevels.push_back(green);
    }
    std::size_t levelCount() {
        std::lock_guard<std::mutex> lock(mLevelsLock);
        return mLevels.size();
    }
    std::vector<int> levelsFrom(std::size_t first) {
        std::lock_guard<std::mutex> lock(mLevelsLock);
        return {mLevels.begin() + std::ptrdiff_t(std::min(first, mLevels.size())), mLevels.end()};
    }

private:
    std::mutex mLevelsLock;
    std::vector<int> mLevels;
};

class SceneEngine : public AppSceneSwitchFixture {
protected:
    void SetUp() override {
        defaults->setInteger("FPS", 30);
        defaults->setInteger("TRANSITION_EFFECT", 7);  // a 1 s sweep: time to catch it on the way
        RTMPEngine::setStartTime(0);
        for (const char* id : {"test:left", "test:right"}) {
            avio::CaptureTestDeviceConfiguration config;
            config.identity.uniqueID = id;
            config.identity.localizedName = "Pattern";
            config.modes = {{media::fourCC("yuvs"), 640, 360, 30}};
            cameras.push_back(CaptureTestDevice::create(config));
            discovery->registerTestDevice(cameras.back());
        }
        realEngine = std::make_unique<RTMPEngine>(defaults.get());
        realEngine->setMaxEncoderWidth(3840);
        realEngine->setMaxEncoderHeight(3840);
        realEngine->setupScreenView(frames);
        realEngine->setAspect(16.0f / 9.0f);
        // The engine's clock is its tick count (a tick every 33 ms), so the
        // transition shows the same frames however slowly the machine renders.
        realEngine->setDateSource([this] { return kRenderBase + std::chrono::milliseconds(33) * renderTicks.load(); });
        switchEngine = makeSwitchEngine(*realEngine);
    }
    void TearDown() override {
        stopRendering();
        stage.loadsItems = false;
        stage.makePlayers({});  // none of them may call the controller any more
        if (controller) controller->unregisterSlices();
        controller.reset();
        engineInputs.reset();
        inputs.reset();
        realEngine.reset();
        RTMPEngine::setStartTime(0);
        DispatchQueue::drainMainQueue();
    }

    // The controller on the real engine, the first camera picked in scene A.
    ViewController& buildOnEngine(const std::vector<std::string>& titles = {"A"}) {
        build(titles);
        switchServices.engine = switchEngine.get();
        engineInputs = registerInputControllerWithEngine(*inputs);
        controller->registerSlices();
        inputs->getAllVideoInputs();  // with the controller there to ask
        controller->setCurrentSource(0);
        HVVideoInputList all = inputs->videoInputs();
        EXPECT_EQ(all.size(), 2u);
        inputs->toggleInput(all.at(0), false, true, false);
        auto pip = std::make_shared<HVPIPSettings>();
        pip->setupForTransition(false);
        controller->setPipSettings(pip);
        realEngine->setPIPSettings(pip, false);
        startRendering();
        return *controller;
    }

    // The render clock: a tick every 33 ms (of the engine's clock) on a thread of its own.
    virtual void startRendering() {
        rendering = true;
        renderThread = std::thread([this] {
            while (rendering) {
                ++renderTicks;
                realEngine->render();
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }
    void stopRendering() {
        rendering = false;
        if (renderThread.joinable()) renderThread.join();
    }

    // The green level at the centre of the program frame shown last (-1: none yet).
    int centreGreen() {
        DispatchQueue::drainMainQueue();
        return centreGreenOf(frames->lastSample());
    }
    // Pumps both main queues until `done`.
    bool watchUntil(const std::function<bool()>& done, double seconds = 60) {
        return waitFor(
            [&] {
                DispatchQueue::drainMainQueue();
                return done();
            },
            seconds);
    }

    std::vector<std::shared_ptr<CaptureTestDevice>> cameras;
    std::unique_ptr<RTMPEngine> realEngine;
    std::unique_ptr<SwitchEngine> switchEngine;
    std::unique_ptr<EngineInputController> engineInputs;
    std::shared_ptr<CentreRecordingView> frames = std::make_shared<CentreRecordingView>();
    EngineFakeAudio audio;
    std::atomic<bool> rendering{false};
    std::thread renderThread;
    std::atomic<std::int64_t> renderTicks{0};
    const RTMPEngine::Date kRenderBase = std::chrono::steady_clock::now();
};

bool grey(int g) { return g > 100 && g < 156; }  // the pattern's mid-grey background
bool dark(int g) { return g >= 0 && g < 40; }

TEST_F(SceneEngine, CameraBlankCameraChangeTheProgramPictureThroughTheTransition) {
    ViewController& c = buildOnEngine();
    ASSERT_TRUE(watchUntil([&] { return grey(centreGreen()); })) << "the camera never reached the program";

    const std::size_t before = frames->levelCount();
    c.blankPicked();
    ASSERT_TRUE(watchUntil([&] { return settled() && defaults->stringForKey("last_source") == "none"; }));
    ASSERT_TRUE(watchUntil([&] { return dark(centreGreen()); })) << "last level " << centreGreen();
    std::vector<int> seen = frames->levelsFrom(before);
    EXPECT_EQ(c.currentSource(), -1);
    EXPECT_EQ(scenes->settingForCurrentScene("source"), Value(-1));
    // On the way the program shows the transition's own picture, neither of the two.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int g) { return g >= 0 && !grey(g) && !dark(g); }))
        << ::testing::PrintToString(std::vector<int>(seen.begin(), std::unique(seen.begin(), seen.end())));

    c.camPicked(true);
    ASSERT_TRUE(watchUntil([&] { return settled() && defaults->stringForKey("last_source") == "camera"; }));
    ASSERT_TRUE(watchUntil([&] { return grey(centreGreen()); })) << "last level " << centreGreen();
    EXPECT_EQ(c.currentSource(), 0);
    EXPECT_EQ(scenes->settingForCurrentScene("source"), Value(0));
    EXPECT_EQ(scenes->currentScene()->title(), "A");
}

// The picture-in-picture is toggled at the moment the program turns to the
// camera, while the render thread is still finishing that change (held there
// until the toggle is made). The toggle is refused, as during the change: it
// must not take over the change's target and turn the program blank.
TEST_F(SceneEngine, AToggleAsTheLastChangeEndsLeavesTheProgramOnTheCamera) {
    ViewController& c = buildOnEngine();
    ASSERT_TRUE(watchUntil([&] { return grey(centreGreen()); })) << "the camera never reached the program";
    c.blankPicked();
    ASSERT_TRUE(watchUntil([&] { return settled() && dark(centreGreen()); })) << "last level " << centreGreen();

    std::mutex lock;
    std::condition_variable wake;
    bool inside = false, toggled = false;
    std::atomic<bool> armed{true};
    switchServices.onAudioWarnings = [&] {
        if (c.currentSource() != 0 || !armed.exchange(false)) return;
        std::unique_lock<std::mutex> guard(lock);
        inside = true;
        wake.notify_all();
        wake.wait_for(guard, std::chrono::seconds(60), [&] { return toggled; });
    };
    c.camPicked(true);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(60), [&] { return inside; }));
    }
    c.showHidePip();
    {
        std::lock_guard<std::mutex> guard(lock);
        toggled = true;
        wake.notify_all();
    }
    ASSERT_TRUE(watchUntil([&] { return settled(); })) << "a change was left half-way";
    EXPECT_EQ(c.currentSource(), 0);
    EXPECT_TRUE(watchUntil([&] { return grey(centreGreen()); })) << "last level " << centreGreen();
}

// ---- Two scenes, each with a picture on it ----

struct Rgb {
    int r = -1, g = -1, b = -1;
};

std::string describe(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool near(const Rgb& c, const Rgb& want, int tolerance = 40) {
    return c.r >= 0 && std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

// Where `c` lies on the way from `from` to `to` (0 at `from`, 1 at `to`), or
// -1 when it is off that line by more than a rounding's worth in a channel.
double wayFrom(const Rgb& c, const Rgb& from, const Rgb& to) {
    const double d[3] = {double(to.r - from.r), double(to.g - from.g), double(to.b - from.b)};
    const double p[3] = {double(c.r - from.r), double(c.g - from.g), double(c.b - from.b)};
    const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double along = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length;
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - along * d[i]) > 12) return -1;
    return along;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlack{0, 0, 0};
// The light a flash change passes through.
constexpr Rgb kFlash{73, 124, 250};

// Places in the picture, in canvas units (1280 × 720, origin at the lower left).
struct Spot {
    double x, y;
};
constexpr Spot kOnA{200, 550};       // A's red picture: 200 × 100 from (100, 500)
constexpr Spot kOnB{1000, 150};      // B's green picture: 200 × 100 from (900, 100)
constexpr Spot kOnCamera{640, 180};  // the camera's grey, under neither picture

// One program frame as the screen view got it, with the engine's tick.
struct Shot {
    std::int64_t tick;
    Rgb onA, onB, onCamera;
};

class ProbingFrameView : public EngineFrameView {
public:
    explicit ProbingFrameView(const std::atomic<std::int64_t>& ticks) : mTicks(ticks) {}
    void enqueueSampleBuffer(const media::SampleBufferRef& sample) override {
        if (!sample || !sample->imageBuffer()) return;
        media::PixelBuffer& buffer = *sample->imageBuffer();
        buffer.lockBaseAddress(true);
        const Shot shot{mTicks.load(), at(buffer, kOnA), at(buffer, kOnB), at(buffer, kOnCamera)};
        buffer.unlockBaseAddress(true);
        std::lock_guard<std::mutex> guard(mLock);
        mShots.push_back(shot);
    }
    std::vector<Shot> shots() {
        std::lock_guard<std::mutex> guard(mLock);
        return mShots;
    }
    std::optional<Shot> last() {
        std::lock_guard<std::mutex> guard(mLock);
        if (mShots.empty()) return std::nullopt;
        return mShots.back();
    }

private:
    static Rgb at(media::PixelBuffer& buffer, Spot spot) {
        const int x = int(spot.x * buffer.width() / 1280);
        const int y = buffer.height() - 1 - int(spot.y * buffer.height() / 720);
        const uint8_t* px = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
        return {px[2], px[1], px[0]};
    }
    const std::atomic<std::int64_t>& mTicks;
    std::mutex mLock;
    std::vector<Shot> mShots;
};

// The camera's grey, or the white bar that sweeps over it.
bool cameraLike(const Rgb& c) { return c.r >= 100 && std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12; }
bool showsA(const Shot& s) { return near(s.onA, kRed) && cameraLike(s.onCamera) && cameraLike(s.onB); }
bool showsB(const Shot& s) { return near(s.onB, kGreen) && near(s.onA, kBlack) && near(s.onCamera, kBlack); }

// Scene A: the camera under a red picture; scene B: the blank background under
// a green one; changes away from A flash (type 5, 0.6 s). The engine's clock
// is its tick count: every render is one tick of 10 ms later than the last.
class TwoScenesOnEngine : public SceneEngine {
protected:
    static constexpr std::chrono::nanoseconds kTick{10'000'000};

    void SetUp() override {
        SceneEngine::SetUp();
        // Thumbnails are saved under the data folder: the test's own.
        if (const char* data = std::getenv("XDG_DATA_HOME")) savedDataHome = data;
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        realEngine->setDateSource([this] { return kBase + kTick * ticks.load(); });
        realEngine->setupScreenView(probe);
        OverlayController::resetSceneOverlayCache();
    }
    void TearDown() override {
        stopRendering();
        stage.loadsItems = false;
        stage.makePlayers({});  // none of them may call the controller any more
        if (controller) controller->unregisterSlices();
        for (const auto& renderer : {realEngine->renderer(), realEngine->previewRenderer()})
            renderer->setOverlayController(nullptr);
        OverlayController::setProgramOverlayController(nullptr);
        switchServices.overlays = nullptr;
        programOverlays.reset();
        previewOverlays.reset();
        OverlayController::resetSceneOverlayCache();
        SceneEngine::TearDown();
        if (savedDataHome)
            setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    ViewController& buildScenes() {
        ViewController& c = buildOnEngine({"A", "B"});
        makeOverlayControllers();  // start-up: the older stores are migrated into the scene
        scenes->setObject(5, "SCENE_TRANSITION", scene("A"));
        scenes->setObject(-1, "source", scene("B"));
        scenes->setObject(Value::array({picture("A-PICTURE", kRed, 100, 500)}), "OVERLAYS", scene("A"));
        scenes->setObject(Value::array({picture("B-PICTURE", kGreen, 900, 100)}), "OVERLAYS", scene("B"));
        OverlayController::resetSceneOverlayCache();  // the lists were read before they had pictures
        programOverlays->setupOverlays(false);
        OverlayRebuilds::newOverlay(false, *realEngine->renderer());
        return c;
    }
    // The two overlay controllers on the engine's renderers.
    void makeOverlayControllers() {
        OverlayController::Options options;
        options.defaults = defaults.get();
        programOverlays = std::make_shared<OverlayController>(options);
        previewOverlays = std::make_shared<OverlayController>(options);
        OverlayController::setProgramOverlayController(programOverlays.get());
        const std::pair<std::shared_ptr<HVRenderer>, std::shared_ptr<OverlayController>> pairs[] = {
            {realEngine->renderer(), programOverlays}, {realEngine->previewRenderer(), previewOverlays}};
        for (const auto& [renderer, overlays] : pairs) {
            overlays->setRenderer(renderer);
            renderer->setOverlayController(overlays.get());
            realEngine->setOverlayController(renderer.get(), overlays);
        }
        sceneOverlays = std::make_unique<SceneOverlays>(*realEngine);
        switchServices.overlays = sceneOverlays.get();
        programOverlays->setupOverlays(false);
    }
    // An image overlay record: a 200 × 100 picture of one colour at (x, y).
    Value picture(const std::string& uuid, Rgb colour, int x, int y) {
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(QColor(colour.r, colour.g, colour.b));
        const std::string file = (home.path() / (uuid + ".png")).string();
        EXPECT_TRUE(image.save(QString::fromStdString(file), "PNG"));
        return Value{{"UUID", uuid},      {"Title", uuid},
                     {"CachePath", file}, {"Point", "{" + std::to_string(x) + ", " + std::to_string(y) + "}"},
                     {"Scale", 1},        {"Visible", true},
                     {"Alpha", 1}};
    }

    // Each render one tick later; `held` stops the clock (and the renders).
    void startRendering() override {
        rendering = true;
        renderThread = std::thread([this] {
            while (rendering) {
                if (!held) {
                    const bool running = realEngine->transitionPrimed();
                    ++ticks;
                    realEngine->renderUpdate();  // every tick draws, as while streaming
                    realEngine->render();
                    if (running && !realEngine->transitionPrimed()) endTick = ticks.load();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    std::int64_t tickOf(RTMPEngine::Date date) const { return (date - kBase) / kTick; }

    bool lastShows(bool (*what)(const Shot&)) {
        std::optional<Shot> s = probe->last();
        return s && what(*s);
    }
    std::string lastShot() {
        std::optional<Shot> s = probe->last();
        return s ? "A " + describe(s->onA) + " B " + describe(s->onB) + " camera " + describe(s->onCamera) : "none";
    }

    const RTMPEngine::Date kBase = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> ticks{0}, endTick{-1};
    std::atomic<bool> held{false};
    std::shared_ptr<ProbingFrameView> probe = std::make_shared<ProbingFrameView>(ticks);
    TempDir home;
    std::optional<std::string> savedDataHome;
    std::shared_ptr<OverlayController> programOverlays, previewOverlays;
    std::unique_ptr<SceneOverlays> sceneOverlays;
};

TEST_F(TwoScenesOnEngine, AFlashToBEndsSixTenthsAfterItsFirstFrameWithBsPicture) {
    ViewController& c = buildScenes();
    // A render under the sanitizers on a busy machine can take longer than
    // the 3 s a thumbnail waits for it.
    c.setThumbWaitLimit(std::chrono::milliseconds(std::int64_t(3000 * kSanitizerSlowdown)));
    ASSERT_TRUE(watchUntil([&] { return lastShows(showsA); })) << lastShot();
    const std::int64_t onAir = probe->last()->tick;

    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(watchUntil([&] { return settled() && scenes->currentScene() == scene("B") && endTick >= 0; }));
    ASSERT_TRUE(watchUntil([&] { return lastShows(showsB); })) << lastShot();
    EXPECT_EQ(defaults->stringForKey("CURRENT_SCENE"), scene("B")->uuid());
    EXPECT_EQ(c.currentSource(), -1);

    // On the engine's clock: from the target's first frame to the swap.
    const std::int64_t start = tickOf(realEngine->fadeStartTime()), end = endTick.load();
    ASSERT_GT(end, start);
    const double took = std::chrono::duration<double>(kTick * (end - start)).count();
    EXPECT_GE(took, 0.6 - 1e-9);
    EXPECT_LE(took, 0.6 + std::chrono::duration<double>(kTick).count() + 1e-9);

    const std::vector<Shot> shots = probe->shots();
    std::vector<double> ways;
    for (const Shot& s : shots) {
        if (s.tick < onAir) continue;
        if (s.tick <= start) {
            EXPECT_TRUE(showsA(s)) << "tick " << s.tick << " before the change";
        } else if (s.tick > end) {
            EXPECT_TRUE(showsB(s)) << "tick " << s.tick << " after the change";
        }
        // Late in a flash the light gives way to the target: B's picture shows through it.
        if (s.tick > start && s.tick < end) ways.push_back(wayFrom(s.onB, kFlash, kGreen));
    }
    EXPECT_TRUE(std::any_of(ways.begin(), ways.end(), [](double w) { return w > 0.15 && w < 0.85; }))
        << ::testing::PrintToString(ways);

    // The scene left keeps the program picture it showed as its thumbnail.
    const QImage thumb = scene("A")->previewImage();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(128, 72));
    const auto colourAt = [&](Spot spot) {
        const QColor c = thumb.pixelColor(int(spot.x / 10), 71 - int(spot.y / 10));
        return Rgb{c.red(), c.green(), c.blue()};
    };
    EXPECT_TRUE(near(colourAt(kOnA), kRed)) << describe(colourAt(kOnA));
    EXPECT_TRUE(cameraLike(colourAt(kOnCamera))) << describe(colourAt(kOnCamera));
}

TEST_F(TwoScenesOnEngine, AnErrorDuringTheChangeKeepsAOnAir) {
    ViewController& c = buildScenes();
    ASSERT_TRUE(watchUntil([&] { return lastShows(showsA); })) << lastShot();

    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(watchUntil([&] { return realEngine->transitionPrimed(); }));
    const std::int64_t start = tickOf(realEngine->fadeStartTime());
    ASSERT_TRUE(watchUntil([&] { return ticks.load() >= start + 10; }));
    held = true;  // a third of the way through
    c.setTransitionError(true);
    ASSERT_TRUE(watchUntil([&] { return !scenes->transitioning(); }));
    held = false;
    const std::int64_t resumed = ticks.load();
    ASSERT_TRUE(watchUntil([&] { return ticks.load() > resumed + 100; }));  // well past the change's end

    EXPECT_TRUE(lastShows(showsA)) << lastShot();
    EXPECT_EQ(scenes->currentScene(), scene("A"));
    EXPECT_FALSE(scenes->transitionScene());
    EXPECT_FALSE(realEngine->transition());
    EXPECT_EQ(c.currentSource(), 0);
    EXPECT_EQ(c.sceneMenu()[c.sceneMenu().size() - 2].state, MenuItem::State::On);  // A ticked again

    // The next change goes through.
    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(watchUntil([&] { return settled() && scenes->currentScene() == scene("B"); }));
    ASSERT_TRUE(watchUntil([&] { return lastShows(showsB); })) << lastShot();
}

TEST_F(TwoScenesOnEngine, AMovieDeletedBeforeTheChangeKeepsAOnAirAndOffersToLocateIt) {
    ViewController& c = buildScenes();
    // The stage view's players report to the controller and read the scene model.
    HVPlayerServices players;
    players.viewController = &c;
    players.sceneController = scenes.get();
    players.defaults = defaults.get();
    stage.makePlayers(players);
    stage.loadsItems = true;
    const std::filesystem::path movie = home.path() / "talk.mp4";
    std::ofstream(movie) << "a movie";
    scenes->setObject(2, "source", scene("B"));
    scenes->setObject(movie.string(), "LAST_MOVIE", scene("B"));
    std::filesystem::remove(movie);
    ASSERT_TRUE(watchUntil([&] { return lastShows(showsA); })) << lastShot();

    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(watchUntil([&] { return !view.shown.empty() && !scenes->transitioning(); }));
    EXPECT_EQ(view.shown[0].alert.title, "Video File Not Found");
    EXPECT_NE(view.shown[0].alert.details.find("\"talk.mp4\""), std::string::npos) << view.shown[0].alert.details;
    EXPECT_EQ(scenes->currentScene(), scene("A"));
    EXPECT_FALSE(scenes->transitionScene());
    EXPECT_EQ(c.currentSource(), 0);
    EXPECT_TRUE(watchUntil([&] { return !stage.player2()->currentItem(); })) << "the transition player is emptied";

    const std::int64_t failed = ticks.load();
    ASSERT_TRUE(watchUntil([&] { return ticks.load() > failed + 100; }));  // longer than any change
    EXPECT_TRUE(lastShows(showsA)) << lastShot();
    EXPECT_FALSE(realEngine->transition());
}

}  // namespace
}  // namespace hv::test
