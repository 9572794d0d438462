/*
 * Runs HVPlayer against recording fakes and small generated movies, and checks the frames, audio,
 * scene changes and messages that come out. The fixture passes its fakes to each player as
 * services, and the tests then read the counters and lists the fakes keep. Most tests use a fake
 * clock that moves only on advance(), so positions are exact. Many also call
 * unlockWithCondition(1) to keep the frame timer away and then pull frames or tick the time
 * observer by hand. Effects that arrive through the main queue are visible only after
 * drainMainQueue().
 */
#include "video/player/HVPlayer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "tests/support/PlayerFakes.h"
#include "tests/support/PlayerMovies.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// The fakes are members and the players hold their addresses, so a player must not outlive its
// test body. The movie directory is shared by the suite, while `local` belongs to one test.
class HVPlayerTest : public ::testing::Test {
protected:
    // The fixture's movies, each made by ffmpeg the first time a test of this
    // process asks for it (every test runs in a process of its own: making
    // them all up front cost seconds per test).
    static std::map<std::string, test::PlayerMovieSpec> movieSpecs() {
        std::map<std::string, test::PlayerMovieSpec> specs;
        // One spec is changed and stored again and again, so a later entry inherits whatever an
        // earlier one set. The order of these blocks matters.
        test::PlayerMovieSpec clip;
        clip.width = 160;
        clip.height = 120;
        clip.fps = 10;
        clip.seconds = 4;
        specs["clip4.mp4"] = clip;
        clip.seconds = 2.6;
        specs["clip26.mp4"] = clip;
        clip.seconds = 0.8;
        specs["short.mp4"] = clip;
        for (int rotate : {0, 90, 180}) {
            clip.seconds = 0.5;
            clip.rotate = rotate;
            specs["rot" + std::to_string(rotate) + ".mp4"] = clip;
        }
        // Starts from a fresh spec instead of `clip`, so it has the default size, which the pace
        // test expects to be 320 × 240. At 25 fps, 2 s make 50 frames.
        test::PlayerMovieSpec paced;
        paced.seconds = 2;
        paced.fps = 25;
        specs["paced.mp4"] = paced;
        test::PlayerMovieSpec dual = clip;
        // `clip` leaves the loop above with a rotation of 180, which must not carry over into this
        // movie.
        dual.rotate = 0;
        dual.seconds = 3;
        // The two tracks differ in pitch, so the measured frequency tells which of them was
        // played.
        dual.audio = {{"aac", 440}, {"ac3", 1000}};
        specs["dual.mp4"] = dual;
        return specs;
    }
    static void SetUpTestSuite() { dir = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        // This state belongs to the class and not to a player, so a frame pulled earlier in the
        // process would otherwise change what the auto-play test sees as the first movie.
        HVPlayer::resetFramePulledSinceLaunch();
        defaults = std::make_unique<UserDefaults>(local / "defaults.json");
        vc.transitionSpeed = 0.3f;
    }

    // With `realClock` the service stays null and the player's time line runs in real time;
    // otherwise it stands until the test advances `clock`.
    std::shared_ptr<HVPlayer> makePlayer(int bus = 1, bool realClock = false) {
        HVPlayerServices services;
        services.viewController = &vc;
        services.stageView = &stage;
        services.engine = &engine;
        services.sceneController = &scenes;
        services.audioEngine = &audioEngine;
        services.defaults = defaults.get();
        services.clock = realClock ? nullptr : clock;
        return HVPlayer::initWithBus(bus, services);
    }
    // A fixture movie by name (made on first use), or any other path as given.
    static std::string movie(const std::string& name) {
        // An absolute `name` replaces the directory in this join, which is how paths outside the
        // fixture's directory come through as given.
        const auto path = *dir / name;
        const auto specs = movieSpecs();
        const auto spec = specs.find(name);
        if (spec != specs.end() && !std::filesystem::exists(path)) {
            EXPECT_EQ(test::makePlayerMovie(path, spec->second), "") << name;
        }
        return path.string();
    }
    // Loads `name` as the player's item.
    static HVPlayerItemRef load(HVPlayer& player, const std::string& name) {
        auto item = player.playerItemForPath(movie(name));
        player.setItem(item);
        return item;
    }
    // Moves the player to `seconds` and lets the time observer report it.
    static void reportAt(HVPlayer& player, double seconds) {
        // The order matters: the observer reports the position it finds, and what it posts to the
        // main queue has to run before the caller looks at the fakes.
        player.seekToSeconds(seconds, false);
        player.periodicTick();
        DispatchQueue::drainMainQueue();
    }

    static test::TempDir* dir;
    test::TempDir local;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<test::PlayerFakeClock> clock = std::make_shared<test::PlayerFakeClock>();
    test::PlayerRecordingController vc;
    test::PlayerRecordingStage stage;
    test::PlayerFakeEngine engine;
    test::PlayerFakeScenes scenes;
    test::PlayerRecordingAudioEngine audioEngine;
};
test::TempDir* HVPlayerTest::dir = nullptr;

// The movie's frames as the ffmpeg tool decodes them: BGRA, `width` × `height`,
// one after the other.
std::vector<std::string> toolFrames(const std::string& path, int width, int height) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const auto decoded =
        runProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}, options);
    std::vector<std::string> frames;
    // Four bytes per pixel without row padding: 320 × 240 makes 307200 bytes per frame.
    const size_t size = size_t(width) * size_t(height) * 4;
    for (size_t at = 0; decoded.exitStatus == 0 && at + size <= decoded.standardOutput.size(); at += size)
        frames.push_back(decoded.standardOutput.substr(at, size));
    return frames;
}

// The mean difference per channel between a frame and a frame of the tool.
double difference(media::PixelBuffer& frame, const std::string& expected) {
    frame.lockBaseAddress(true);
    const int width = int(frame.width()), height = int(frame.height());
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        // The buffer's rows can be longer than their pixels, so they are found through
        // bytesPerRow(), while the tool's rows follow each other directly.
        const uint8_t* row = frame.baseAddress() + size_t(y) * frame.bytesPerRow();
        const auto* other = reinterpret_cast<const uint8_t*>(expected.data()) + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width * 4; ++x) sum += std::abs(int(row[x]) - int(other[x]));
    }
    frame.unlockBaseAddress(true);
    return sum / (double(width) * height * 4);
}

// The player's time line runs on the test's clock: each step of one frame
// period brings exactly the next frame of the movie, and while the clock stands
// the pull (running at 60 fps) finds nothing new. No count against wall time: a
// busy machine only makes the steps slower.
TEST_F(HVPlayerTest, FramesReachTheControllerAtTheMoviesPace) {
    const auto expected = toolFrames(movie("paced.mp4"), 320, 240);
    // Also guards the comparisons below, which index up to expected[25].
    ASSERT_EQ(expected.size(), 50u);
    engine.fpsValue = 60;  // the pull runs faster than the 25 fps movie
    auto player = makePlayer();
    load(*player, "paced.mp4");
    EXPECT_TRUE(player->frameTimerRunning());
    player->startPlaying();
    // Frame 0 shows from 0 to 0.04 s. Starting at 0.02 and moving by 0.04 keeps each step in the
    // middle of a frame, so rounding cannot select a neighbour: frame 24 is taken at 0.98 s.
    clock->advance(0.02);  // the middle of frame 0
    // Waits for `count` further passes of the pull, measured by its questions about the current
    // source. This gives a repeated frame the chance to show up before the frames are counted.
    auto pullsFromNow = [&](int count) {
        const int from = vc.sourceQueries;
        return test::waitUntil([&] { return vc.sourceQueries >= from + count; });
    };
    for (size_t n = 0; n < 25; ++n) {
        ASSERT_TRUE(test::waitUntil([&] { return vc.frameCount() > 0; })) << "frame " << n << " never came";
        ASSERT_TRUE(pullsFromNow(3));
        const auto frames = vc.takeFrames();
        ASSERT_EQ(frames.size(), 1u) << "frame " << n << " came more than once";
        const auto& f = frames[0];
        ASSERT_NE(f.buffer, engine.black);
        EXPECT_FALSE(f.forTransition);
        EXPECT_EQ(f.buffer->pixelFormat(), media::kPixelFormat_32BGRA);
        ASSERT_EQ(f.buffer->width(), 320);
        EXPECT_TRUE(f.buffer->surface());
        EXPECT_FALSE(f.buffer->attachment(kMovieRotationDegreesAttachment));
        // The movie's own frame n, not one before or after it.
        const double here = difference(*f.buffer, expected[n]);
        if (n > 0) {
            EXPECT_LT(here, difference(*f.buffer, expected[n - 1])) << "frame " << n;
        }
        EXPECT_LT(here, difference(*f.buffer, expected[n + 1])) << "frame " << n;
        if (n + 1 < 25) clock->advance(1.0 / 25);
    }
    // Paused: the pull finds nothing new, however far the clock moves.
    player->pausePlayback();
    // Drops what was recorded before the pause, so the count below covers only the time after it.
    vc.takeFrames();
    clock->advance(1.0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(vc.frameCount(), 0u);
}

// The first two rows differ only in the source. Each of the last three changes one value of the
// third row, and each such change alone is enough to let the pull go ahead.
TEST_F(HVPlayerTest, FramePullFollowsSourceAndPictureInPicture) {
    struct Case {
        const char* name;
        int source;
        PlayerPIPState pip;
        bool inputs, engineReady;
        bool pulled;
    } cases[] = {
        {"movie not on program", 0, {}, false, false, false},
        {"movie on program", 2, {}, false, false, true},
        {"pip waits for the engine", 2, {false, true}, true, false, false},
        {"pip ready", 2, {false, true}, true, true, true},
        {"pip swapped", 2, {true, true}, true, false, true},
        {"pip without inputs", 2, {false, true}, false, false, true},
    };
    for (const Case& c : cases) {
        vc.takeFrames();
        vc.currentSourceValue = c.source;
        vc.pip = c.pip;
        vc.inputs = c.inputs;
        engine.pipReady = c.engineReady;
        auto player = makePlayer();
        player->unlockWithCondition(1);  // the timer stays out of the way
        EXPECT_FALSE(player->playing());
        load(*player, "clip4.mp4");
        // One pass by hand gives at most one frame. The item is paused at 0, but its first frame
        // has not been handed out yet and so counts as new.
        player->doLoop();
        EXPECT_EQ(vc.frameCount(), c.pulled ? 1u : 0u) << c.name;
    }
}

// An unrotated movie carries no attachment at all, so a reader of the buffer has to take its
// absence as 0 degrees.
TEST_F(HVPlayerTest, FramesCarryTheTracksRotation) {
    for (int rotate : {0, 90, 180}) {
        vc.takeFrames();
        auto player = makePlayer();
        player->unlockWithCondition(1);
        load(*player, "rot" + std::to_string(rotate) + ".mp4");
        EXPECT_EQ(player->movieRotation(), rotate);
        player->getAMovieFrame(false);
        const auto frames = vc.takeFrames();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_NE(frames[0].buffer, engine.black);
        const auto value = frames[0].buffer->attachment(kMovieRotationDegreesAttachment);
        if (rotate == 0) {
            EXPECT_FALSE(value);
        } else {
            ASSERT_TRUE(value);
            EXPECT_EQ(value->get<int>(), rotate);
            media::AttachmentMode mode;
            // Looked up again only to receive the mode. The rotation describes this buffer alone
            // and must not be passed on to buffers made from it.
            frames[0].buffer->attachment(kMovieRotationDegreesAttachment, &mode);
            EXPECT_EQ(mode, media::AttachmentMode::ShouldNotPropagate);
        }
    }
}

// A pull made by hand delivers a buffer each time. The output gives each frame once and the fake
// clock stands, so the second pull has nothing to show and delivers the engine's black buffer.
TEST_F(HVPlayerTest, NoFrameGivesTheBlackBuffer) {
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    player->getAMovieFrame(false);  // the frame at 0
    player->getAMovieFrame(false);  // nothing new while the time stands
    const auto frames = vc.takeFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].buffer, engine.black);
    EXPECT_EQ(frames[1].buffer, engine.black);
}

TEST_F(HVPlayerTest, TheAC3TrackFeedsTheBus) {
    for (int bus : {1, 6}) {
        auto player = makePlayer(bus);
        load(*player, "dual.mp4");
        player->startPlaying();
        // The time line moves on in steps once the bus has the audio up to it
        // (the audio thread runs a little ahead of the time line).
        auto audioReaches = [&](double t) {
            std::lock_guard<std::mutex> lock(audioEngine.lock);
            return !audioEngine.ranges.empty() &&
                   audioEngine.ranges.back().start + audioEngine.ranges.back().duration >= t;
        };
        // Waiting before each advance keeps the time line from running ahead of the audio on a
        // slow machine, which could leave gaps between the ranges.
        for (double t = 0; t <= 0.55; t += 0.05) {
            ASSERT_TRUE(test::waitUntil([&] { return audioReaches(t); })) << "bus " << bus << " at " << t << " s";
            clock->advance(0.05);
        }
        // The player is released before anything is measured.
        player.reset();
        // Half a second at 44100 Hz. The loop has waited for audio up to about 0.55 s, so this
        // leaves some margin.
        ASSERT_GE(audioEngine.sampleCount(bus), 22050u) << bus;
        EXPECT_NEAR(audioEngine.frequency(bus, 44100), 1000, 30) << bus;  // not the AAC track's 440 Hz
        std::lock_guard<std::mutex> lock(audioEngine.lock);
        EXPECT_EQ(audioEngine.format.mSampleRate, 44100);
        EXPECT_EQ(audioEngine.format.mChannelsPerFrame, 2u);
        EXPECT_TRUE(audioEngine.format.isNonInterleaved());
        EXPECT_TRUE(audioEngine.format.isFloat());
        // Consecutive, valid ranges from the start of the clip.
        ASSERT_FALSE(audioEngine.ranges.empty());
        EXPECT_NEAR(audioEngine.ranges.front().start, 0, 0.05);
        for (size_t i = 1; i < audioEngine.ranges.size(); ++i) {
            const auto& a = audioEngine.ranges[i - 1];
            const auto& b = audioEngine.ranges[i];
            ASSERT_TRUE(b.valid);
            // Each range must begin where the one before it ended; a gap or an overlap of more
            // than a microsecond fails.
            EXPECT_NEAR(b.start, a.start + a.duration, 1e-6) << i;
        }
        // The second bus uses the same fake. Ranges left from the first would satisfy
        // audioReaches() at once and break the check that the ranges start at 0.
        audioEngine.ranges.clear();
    }
}

// The stopped engine gets no samples, yet the time line moves on, since it follows the clock and
// not the audio.
TEST_F(HVPlayerTest, NothingReachesAStoppedAudioEngine) {
    audioEngine.runningValue = false;
    auto player = makePlayer(1, /*realClock=*/true);
    load(*player, "dual.mp4");
    player->startPlaying();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(audioEngine.sampleCount(1), 0u);
    // Only a lower bound, because the sleep may last longer than 300 ms on a busy machine.
    EXPECT_GT(player->currentItemTime(), 0.2);
}

TEST_F(HVPlayerTest, AnEndedPlayerNoLongerCallsItsServices) {
    // The studio ends its players before the engines they call go away.
    auto player = makePlayer(1, /*realClock=*/true);
    load(*player, "dual.mp4");
    player->startPlaying();
    // Shows that both the frame pull and the audio were running; otherwise the unchanged counters
    // below would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return vc.sourceQueries > 3 && audioEngine.sampleCount(1) > 0; }));
    player->endPlayback();
    EXPECT_FALSE(player->frameTimerRunning());
    // Read right after endPlayback() returns, so both activities must have stopped by then and not
    // merely been told to stop.
    const int queries = vc.sourceQueries;
    const size_t samples = audioEngine.sampleCount(1);
    std::this_thread::sleep_for(300ms);
    // Work that was already queued for the main thread counts as well and is run before the
    // counters are compared.
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(vc.sourceQueries, queries) << "no frame pull after the end";
    EXPECT_EQ(audioEngine.sampleCount(1), samples) << "no audio after the end";
    // A new item does not start them again.
    load(*player, "clip4.mp4");
    player->startPlaying();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(vc.sourceQueries, queries);
    EXPECT_FALSE(player->frameTimerRunning());
}

TEST_F(HVPlayerTest, AutoNextSceneOnceWithinTheTransitionOfTheEnd) {
    vc.autoNext = true;
    // The scene change is due at the transition's 1.5 s plus 0.1 s before the end: 1.7 s remaining
    // is too early, 1.59 s is within it.
    vc.transitionSpeed = 1.5f;
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    const double length = player->movieTimeLength();
    ASSERT_NEAR(length, 4.0, 0.05);
    EXPECT_FLOAT_EQ(player->fadeTransitionDuration(), 1.5f);
    reportAt(*player, length - 1.7);
    EXPECT_EQ(vc.nextScenes, 0);
    reportAt(*player, length - 1.59);
    EXPECT_EQ(vc.nextScenes, 1);
    // Both positions are still within the 1.6 s, so these reports check that the request is made
    // once per clip and not once per report.
    reportAt(*player, length - 1.0);
    reportAt(*player, length);
    EXPECT_EQ(vc.nextScenes, 1);
    EXPECT_NEAR(stage.lastPosition, length, 1e-3);
    EXPECT_NEAR(stage.lastRemaining, 0, 1e-3);

    // A clip no longer than 1 + 1.6 s never asks.
    auto shortPlayer = makePlayer();
    shortPlayer->unlockWithCondition(1);
    load(*shortPlayer, "clip26.mp4");
    for (double p = 0; p <= shortPlayer->movieTimeLength() + 0.01; p += 0.2) reportAt(*shortPlayer, p);
    // The steps of 0.2 s need not hit the end exactly, so it is reported separately.
    reportAt(*shortPlayer, shortPlayer->movieTimeLength());
    // Still the one request of the first player, as both players share the recording controller.
    EXPECT_EQ(vc.nextScenes, 1);
}

// With FADE_OUT the stop comes when the remaining time falls below the destination's 2 s fade: not
// at 2.1 s, but at 1.99 s. Without it the clip has to reach its end. Each row reports one position
// that must not stop and then the one that decides.
TEST_F(HVPlayerTest, AutoStopHonoursTheEndFade) {
    struct Case {
        bool fadeOut;
        bool forTransition;
        double earlyRemaining, stopRemaining;
        int stops;
    } cases[] = {
        {false, false, 0.5, 0.0, 1},  // only at the very end
        {true, false, 2.1, 1.99, 1},  // the destination's 2 s fade before the end
        {true, true, 2.1, 0.0, 0},    // never from the transition-target player
    };
    for (const Case& c : cases) {
        vc.startStops = 0;
        vc.autoStopValue = true;
        vc.runningValue = true;
        vc.destinationFade = 2.0f;
        // Fresh defaults: setting FADE_OUT below is a change the player observes.
        defaults = std::make_unique<UserDefaults>(local / ("defaults" + std::to_string(&c - cases) + ".json"));
        auto player = makePlayer();
        player->unlockWithCondition(1);
        player->setForTransition(c.forTransition);
        // Set after the player exists, so the value can only arrive through its observation of the
        // defaults.
        defaults->setBool("FADE_OUT", c.fadeOut);  // observed: the end fade follows
        EXPECT_FLOAT_EQ(player->endFadeDuration(), c.fadeOut ? 2.0f : 0.0f);
        load(*player, "clip4.mp4");
        const double length = player->movieTimeLength();
        reportAt(*player, length - c.earlyRemaining);
        EXPECT_EQ(vc.startStops, 0) << c.fadeOut;
        reportAt(*player, length - c.stopRemaining);
        EXPECT_EQ(vc.startStops, c.stops) << c.fadeOut;
    }
}

// At the end of the clip a looping player at rate 1 goes back to 0 and keeps playing, and the
// stage hears nothing. In the other cases it stays at the end with rate 0 and the stage updates
// its play button state once.
TEST_F(HVPlayerTest, ClipEndLoopsOnlyAtNormalSpeed) {
    struct Case {
        bool loop;
        float rate;
        bool restarts;
    } cases[] = {{true, 1.0f, true}, {true, 2.0f, false}, {false, 1.0f, false}};
    for (const Case& c : cases) {
        scenes.settings["LOOP_VIDEO"] = c.loop;
        stage.playPauseUpdates = 0;
        auto player = makePlayer();
        player->unlockWithCondition(1);
        load(*player, "clip4.mp4");
        player->startPlayback(c.rate);
        // Far more than the 4 s clip at either rate; the position is held at the duration. The
        // clock then stands, so a restarted clip is still at 0 when checked.
        clock->advance(10);
        player->periodicTick();  // reaches the end
        if (c.restarts) {
            EXPECT_EQ(player->rate(), 1.0f);
            EXPECT_NEAR(player->currentItemTime(), 0, 1e-6);
            EXPECT_EQ(stage.playPauseUpdates, 0);
        } else {
            EXPECT_EQ(player->rate(), 0.0f) << c.loop << " " << c.rate;
            EXPECT_EQ(player->myRateValue(), 0.0f);
            EXPECT_NEAR(player->currentItemTime(), player->movieTimeLength(), 1e-6);
            EXPECT_EQ(stage.playPauseUpdates, 1);
        }
    }
}

// The clip restarts when a paused player is within 0.1 s of the end: 0.5 s before it playback goes
// on from there, 0.05 s before it the clip begins again. The clock never moves here, so every
// change of position comes from the player.
TEST_F(HVPlayerTest, PlayPauseRestartsAFinishedClip) {
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    const double length = player->movieTimeLength();
    player->seekToSeconds(length - 0.5, false);
    player->playPause(false);  // paused, not near the end: plays on from there
    EXPECT_EQ(player->rate(), 1.0f);
    EXPECT_NEAR(player->currentItemTime(), length - 0.5, 1e-3);
    player->playPause(false);  // playing: pauses
    EXPECT_EQ(player->rate(), 0.0f);
    player->seekToSeconds(length - 0.05, false);
    player->playPause(true);  // YES never rewinds
    EXPECT_NEAR(player->currentItemTime(), length - 0.05, 1e-3);
    // Without this pause the next call could find a playing clip and pause it instead of starting
    // it.
    player->pausePlayback();
    player->playPause(false);  // within 0.1 s of the end: from the start
    EXPECT_EQ(player->rate(), 1.0f);
    EXPECT_NEAR(player->currentItemTime(), 0, 1e-6);
}

TEST_F(HVPlayerTest, FrameSteppingPausesOnWholeFrames) {
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");  // 10 fps
    player->startPlaying();
    // At 10 fps frame 3 covers 0.3 up to 0.4 s and frame 2 covers 0.2 up to 0.3 s. The checks
    // accept any position within the frame, since a step lands inside it and not on its edge.
    player->frame(3);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_GE(player->currentItemTime(), 0.3);
    EXPECT_LT(player->currentItemTime(), 0.4);
    player->frame(-1);
    EXPECT_GE(player->currentItemTime(), 0.2);
    EXPECT_LT(player->currentItemTime(), 0.3);
}

// A playing clip starts the transition with its second pulled frame, the 0.8 s clip and a paused
// one with their first. The later pulls check that it does not start again.
TEST_F(HVPlayerTest, TransitionStartsAtTheRightFrame) {
    struct Case {
        const char* name;
        const char* clip;
        bool playing;
        int startFrame;  // the pulled frame (1-based) that starts the transition
    } cases[] = {
        {"playing clip", "clip4.mp4", true, 2},
        {"short playing clip", "short.mp4", true, 1},
        {"paused clip", "clip4.mp4", false, 1},
    };
    for (const Case& c : cases) {
        engine.transitionsStarted = 0;
        vc.turnOffs = 0;
        vc.transitionSourceValue = 2;
        vc.currentSourceValue = 2;
        auto player = makePlayer();
        player->unlockWithCondition(1);
        player->setForTransition(true);
        load(*player, c.clip);
        if (c.playing) player->startPlaying();
        for (int pull = 1; pull <= 3; ++pull) {
            player->getAMovieFrame(true);
            EXPECT_EQ(engine.transitionsStarted, pull >= c.startFrame ? 1 : 0) << c.name << " pull " << pull;
            // One frame period at 10 fps, so each pull of a playing clip finds a new frame. For
            // the paused clip the position stays put.
            clock->advance(0.1);
        }
        // The outgoing movie is turned off through the main queue, so the count is right only
        // after this.
        DispatchQueue::drainMainQueue();
        // The outgoing movie is stopped when the movie was on the program too.
        EXPECT_EQ(vc.turnOffs, 1) << c.name;
    }
}

// A missing file leads to an offer to locate it, an existing one that is no movie to an error
// message. In both cases the file leaves the recents and the stage is hidden once.
TEST_F(HVPlayerTest, UnplayableFilesShowTheirMessage) {
    const auto notes = local / "notes.mp4";
    std::ofstream(notes) << "not a movie";
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> current, transition;
        // `locateScene` is the scene passed along with the offer. It is set only when a change to
        // a different scene is under way: going from A to B gives B, while B to B gives none and
        // raises no transition error.
        bool locate;
        bool transitionError;
        std::optional<std::string> locateScene;
    } cases[] = {
        {"missing", (local / "gone.mp4").string(), "A", std::nullopt, true, true, std::nullopt},
        {"missing for a scene change", (local / "gone.mp4").string(), "A", "B", true, true, "B"},
        {"missing, scene already current", (local / "gone.mp4").string(), "B", "B", true, false, std::nullopt},
        {"not a movie", notes.string(), "A", std::nullopt, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // The fakes live through all rows, so whatever a row checks has to be reset first.
        vc.errors.clear();
        vc.locates.clear();
        vc.removedRecents.clear();
        vc.transitionError = false;
        vc.lastPath = c.path;
        scenes.current = c.current;
        scenes.transition = c.transition;
        stage.hidden = 0;
        auto player = makePlayer();
        load(*player, c.path);
        DispatchQueue::drainMainQueue();
        EXPECT_EQ(vc.lastPath, "") << c.name;
        EXPECT_EQ(vc.transitionError, c.transitionError) << c.name;
        EXPECT_EQ(vc.removedRecents, std::vector<std::string>{c.path}) << c.name;
        EXPECT_EQ(stage.hidden, 1) << c.name;
        if (c.locate) {
            ASSERT_EQ(vc.locates.size(), 1u) << c.name;
            EXPECT_EQ(vc.locates[0].first, c.path);
            EXPECT_EQ(vc.locates[0].second, c.locateScene) << c.name;
            EXPECT_EQ(videoFileNotFoundMessage(vc.locates[0].first),
                      "Halvo Vida can't find the video file \"gone.mp4\". Would you like to locate it now?");
            EXPECT_TRUE(vc.errors.empty()) << c.name;
        } else {
            EXPECT_TRUE(vc.locates.empty()) << c.name;
            ASSERT_EQ(vc.errors.size(), 1u) << c.name;
            EXPECT_EQ(vc.errors[0].first, "Unable To Play This Video");
            EXPECT_EQ(vc.errors[0].second, "Sorry, but this video file couldn't be played.");
        }
    }
}

// Removing the item stores its position and loading a clip starts from the stored index. The
// stored value lies 0.3 s past the position: 2.25 becomes 2.55.
TEST_F(HVPlayerTest, PositionIsRememberedAndRestored) {
    vc.lastIndex = 1.5f;
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    EXPECT_NEAR(player->currentItemTime(), 1.5, 1e-6);
    player->seekToSeconds(2.25, false);
    player->setItem(nullptr);
    EXPECT_NEAR(vc.lastIndex, 2.55, 1e-5);
    // An index past the clip's end is not used.
    vc.lastIndex = 9.0f;
    load(*player, "clip4.mp4");
    EXPECT_NEAR(player->currentItemTime(), 0, 1e-6);
}

// Playback starts with the pulled frame and not with loading, so each step loads and then pulls
// once. The first pull relies on SetUp() having reset the launch state.
TEST_F(HVPlayerTest, AutoPlayWaitsForTheFirstMovieOnTheProgram) {
    defaults->setBool("AUTO_PLAY", true);
    vc.currentSourceValue = 2;
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    player->getAMovieFrame(false);
    EXPECT_EQ(player->rate(), 0.0f);  // the first movie since launch stays paused
    load(*player, "clip4.mp4");
    player->getAMovieFrame(false);
    EXPECT_EQ(player->rate(), 1.0f);
    // With AUTO_PLAY off nothing starts by itself.
    defaults->setBool("AUTO_PLAY", false);
    load(*player, "clip4.mp4");
    player->getAMovieFrame(false);
    EXPECT_EQ(player->rate(), 0.0f);
}

// Setting no item removes the current one after a delay, and an item set within that delay must
// survive.
TEST_F(HVPlayerTest, NilItemIsRemovedShortlyUnlessReplaced) {
    auto player = makePlayer();
    player->unlockWithCondition(1);
    load(*player, "clip4.mp4");
    player->setItem(nullptr);
    auto next = load(*player, "clip26.mp4");  // within the 0.01 s
    // Sleeps in real time for well over the 0.01 s, so a removal still pending would have hit the
    // new item by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player->currentItem(), next);
    player->setItem(nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return player->currentItem() == nullptr; }));
}

}  // namespace
}  // namespace hv
