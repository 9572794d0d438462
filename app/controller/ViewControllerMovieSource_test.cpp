// The movie source end to end without a display: a movie of ffmpeg's lavfi
// "testsrc2" pattern plays in a real player, its frames pass the controller's movie frame
// provider into the real engine, and the program picture is the movie's own
// frame as ffmpeg decodes it; swapped, the movie becomes the inset.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/controller/EngineCapture.h"
#include "app/controller/ViewController.h"
#include "platform/foundation/Process.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/PlayerFakes.h"
#include "tests/support/PlayerMovies.h"
#include "tests/support/Wait.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/player/HVPlayer.h"

namespace hv {
namespace {

constexpr int kMovieWidth = 320, kMovieHeight = 180;

// The movie's frames as the ffmpeg tool decodes them, BGRA, one after the other.
std::vector<std::string> decodedFrames(const std::string& path) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const auto decoded =
        runProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}, options);
    std::vector<std::string> frames;
    const size_t size = size_t(kMovieWidth) * kMovieHeight * 4;
    for (size_t at = 0; decoded.exitStatus == 0 && at + size <= decoded.standardOutput.size(); at += size)
        frames.push_back(decoded.standardOutput.substr(at, size));
    return frames;
}

// Mean difference per channel between the program (1280 x 720) and a decoded
// frame, sampled at the centres of the movie's own pixels.
double difference(const test::CompositorPixels& program, const std::string& frame) {
    double sum = 0;
    int count = 0;
    for (int y = 1; y < kMovieHeight - 1; y += 3)
        for (int x = 1; x < kMovieWidth - 1; x += 3) {
            const test::CompositorColour p = program.at(x * 4 + 2, y * 4 + 2);
            const auto* f = reinterpret_cast<const uint8_t*>(frame.data()) + (size_t(y) * kMovieWidth + x) * 4;
            sum += std::abs(int(p.b) - f[0]) + std::abs(int(p.g) - f[1]) + std::abs(int(p.r) - f[2]);
            count += 3;
        }
    return sum / count;
}

class ViewControllerMovieSource : public test::RTMPEngineTest {
protected:
    void SetUp() override {
        RTMPEngineTest::SetUp();
        makeEngine();
        test::PlayerMovieSpec spec;
        spec.width = kMovieWidth, spec.height = kMovieHeight, spec.fps = 10, spec.seconds = 3;
        spec.pattern = "testsrc2";
        ASSERT_EQ(test::makePlayerMovie(dir / "pattern.mp4", spec), "");
        expected = decodedFrames((dir / "pattern.mp4").string());
        ASSERT_EQ(expected.size(), 30u);

        EngineCapture::Objects objects;
        objects.engine = engine.get();
        objects.defaults = defaults.get();
        capture = std::make_unique<EngineCapture>(objects);
        services = std::make_unique<test::AppFakeServices>(*defaults);
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = services.get();
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.capture = capture.get();
        vc = std::make_unique<ViewController>(env);
        vc->setPipSettings(pip);
        CompositorViewController::setSharedController(vc.get());  // the inset's size follows the render size

        HVPlayer::resetFramePulledSinceLaunch();
        HVPlayerServices services;
        services.viewController = vc.get();
        services.stageView = &stage;
        services.engine = &playerEngine;
        services.sceneController = &scenes;
        services.audioEngine = &audioEngine;
        services.defaults = defaults.get();
        services.clock = clock;
        player = HVPlayer::initWithBus(1, services);
        capture->setMoviePlayers(player, nullptr);
    }
    void TearDown() override {
        capture->setMoviePlayers(nullptr, nullptr);
        player.reset();
        CompositorViewController::setSharedController(nullptr);
        vc.reset();
        capture.reset();
        RTMPEngineTest::TearDown();
    }
    // Renders until the program is closer to decoded frame `n` than to `other`.
    bool programShowsFrame(size_t n, size_t other) {
        return test::waitUntil([&] {
            engine->render();
            const test::CompositorPixels p = lastShown();
            return p.width == 1280 && difference(p, expected[n]) < 12 &&
                   difference(p, expected[n]) < difference(p, expected[other]);
        });
    }

    std::vector<std::string> expected;
    std::shared_ptr<HVPIPSettings> pip = std::make_shared<HVPIPSettings>();
    std::unique_ptr<EngineCapture> capture;
    std::unique_ptr<test::AppFakeServices> services;
    test::AppFakeView view;
    test::ManualRunLoop loop;
    NotificationCenter center;
    std::unique_ptr<ViewController> vc;
    std::shared_ptr<test::PlayerFakeClock> clock = std::make_shared<test::PlayerFakeClock>();
    test::PlayerRecordingStage stage;
    test::PlayerFakeEngine playerEngine;
    test::PlayerFakeScenes scenes;
    test::PlayerRecordingAudioEngine audioEngine;
    std::shared_ptr<HVPlayer> player;
};

TEST_F(ViewControllerMovieSource, TheProgramShowsTheMoviesDecodedFramesAndSwappedTheInset) {
    engine->setSourceMode(2);
    vc->setCurrentSource(2);
    vc->playMovieFile((dir / "pattern.mp4").string());  // loaded in place
    loop.drain();
    ASSERT_TRUE(player->currentItem());
    EXPECT_TRUE(capture->moviePlayerHasItem());
    player->startPlaying();
    clock->advance(0.05);  // frame 0
    ASSERT_TRUE(programShowsFrame(0, 15)) << difference(lastShown(), expected[0]);
    clock->advance(1.5);  // frame 15
    ASSERT_TRUE(programShowsFrame(15, 0)) << difference(lastShown(), expected[15]);

    // Swapped and shown: a camera fills the picture and the movie is the inset.
    pip->setPercentage(0.25f);
    pip->setAspect(16.0f / 9.0f);
    pip->setLocation({0.025f, 0.71f});
    pip->setMoviePIP(true);
    pip->setSwapped(true);
    vc->updatePIPVisibleForTransition(false);
    engine->setPIPSettings(pip, false);
    ASSERT_TRUE(test::waitUntil([&] {
        show(test::compositorSolid(64, 36, test::kCompositorRed));
        clock->advance(0.1);
        engine->render();
        const test::CompositorPixels p = lastShown();
        int red = 0;
        for (int y = 0; y < p.height; y += 8)
            for (int x = 0; x < p.width; x += 8) red += p.near(x, y, test::kCompositorRed, 8);
        const int samples = (1280 / 8) * (720 / 8);
        // All red but an inset of a sixteenth of the picture (0.25 of the height at 16:9).
        return p.near(640, 360, test::kCompositorRed, 8) && red < samples * 97 / 100 && red > samples * 88 / 100;
    })) << "the movie shows as the inset over the camera";

    // Leaving the muted movie stops it at once.
    vc->setMuteMovie(true);
    vc->setCurrentSource(0);
    vc->figureOutCaptureSessions();
    loop.drain();
    EXPECT_TRUE(test::waitUntil([&] {
        DispatchQueue::drainMainQueue();
        return !player->currentItem();
    }));
}

// The stage swaps its two players from the render queue at the end of a
// transition while the controller asks the capture services about them on the
// main thread (the thread sanitizer watches the hand-over).
TEST_F(ViewControllerMovieSource, PlayersSwappedFromTheRenderQueueAreSafeForTheMainThread) {
    vc->playMovieFile((dir / "pattern.mp4").string());
    loop.drain();
    ASSERT_TRUE(player->currentItem());
    std::atomic<bool> swapping{true};
    std::thread renderQueue([&] {
        for (int i = 0; swapping; ++i)
            capture->setMoviePlayers(i % 2 ? player : nullptr, i % 2 ? nullptr : player);
    });
    for (int i = 0; i < 2000; ++i) capture->moviePlayerHasItem();
    swapping = false;
    renderQueue.join();
    capture->setMoviePlayers(nullptr, player);
    EXPECT_FALSE(capture->moviePlayerHasItem()) << "no current player";
    capture->setMoviePlayers(player, nullptr);
    EXPECT_TRUE(capture->moviePlayerHasItem());
}

}  // namespace
}  // namespace hv
