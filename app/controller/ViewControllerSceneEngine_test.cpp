// Source changes with the real output engine rendering offscreen and two
// pattern cameras registered in-process: the program picture follows camera →
// blank → camera, passing through the transition's picture.
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/encoding/RTMPEngine.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/EngineFakes.h"

namespace hv::test {
namespace {

using avio::CaptureTestDevice;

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
        switchEngine = makeSwitchEngine(*realEngine);
    }
    void TearDown() override {
        stopRendering();
        if (controller) controller->unregisterSlices();
        controller.reset();
        engineInputs.reset();
        inputs.reset();
        realEngine.reset();
        RTMPEngine::setStartTime(0);
        DispatchQueue::drainMainQueue();
    }

    // The controller on the real engine, the first camera picked in scene A.
    ViewController& buildOnEngine() {
        build({"A"});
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

    // The render clock: a tick every 33 ms on a thread of its own.
    void startRendering() {
        rendering = true;
        renderThread = std::thread([this] {
            while (rendering) {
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
        media::SampleBufferRef sample = frames->lastSample();
        if (!sample || !sample->imageBuffer()) return -1;
        media::PixelBuffer& buffer = *sample->imageBuffer();
        buffer.lockBaseAddress(true);
        const int x = buffer.width() / 2, y = buffer.height() * 3 / 4;
        const uint8_t* px = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
        const int green = px[1];
        buffer.unlockBaseAddress(true);
        return green;
    }
    // Pumps both main queues until `done`, noting every centre level seen.
    bool watchUntil(const std::function<bool()>& done, std::vector<int>* seen = nullptr, double seconds = 60) {
        return waitFor(
            [&] {
                DispatchQueue::drainMainQueue();
                if (seen) seen->push_back(centreGreen());
                return done();
            },
            seconds);
    }

    std::vector<std::shared_ptr<CaptureTestDevice>> cameras;
    std::unique_ptr<RTMPEngine> realEngine;
    std::unique_ptr<SwitchEngine> switchEngine;
    std::unique_ptr<EngineInputController> engineInputs;
    std::shared_ptr<EngineFakeFrameView> frames = std::make_shared<EngineFakeFrameView>();
    EngineFakeAudio audio;
    std::atomic<bool> rendering{false};
    std::thread renderThread;
};

bool grey(int g) { return g > 100 && g < 156; }  // the pattern's mid-grey background
bool dark(int g) { return g >= 0 && g < 40; }

TEST_F(SceneEngine, CameraBlankCameraChangeTheProgramPictureThroughTheTransition) {
    ViewController& c = buildOnEngine();
    ASSERT_TRUE(watchUntil([&] { return grey(centreGreen()); })) << "the camera never reached the program";

    std::vector<int> seen;
    c.blankPicked();
    ASSERT_TRUE(watchUntil([&] { return settled() && defaults->stringForKey("last_source") == "none"; }, &seen));
    ASSERT_TRUE(watchUntil([&] { return dark(centreGreen()); }, &seen)) << "last level " << centreGreen();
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

}  // namespace
}  // namespace hv::test
