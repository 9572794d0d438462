#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "app/controller/SpectrumMeter.h"
#include "tests/support/AppAudioFakes.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

class Levels : public AppAudioFixture {};

TEST_F(Levels, GainRuleAndMovieSilenceThreshold) {
    makeWired();
    struct Case {
        float level, movieGain;
    };
    for (const Case& c :
         {Case{0.06f, 0.0146969f}, Case{0.05f, 0.0f}, Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.353553f}}) {
        SCOPED_TRACE(c.level);
        controller->setMovieVolumeFromSliderLevel(c.level);
        EXPECT_NEAR(engine.gains[1], c.movieGain, 1e-5);
        EXPECT_FLOAT_EQ(controller->movieVolume(), c.level);
    }
    controller->setVolume(0.25f, 3);
    EXPECT_NEAR(engine.gains[3], 0.125, 1e-6);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("volumebus_3"), 0.25);
    // The microphone's gain is the level's; a mute never changes it.
    controller->setMuteMic(true);
    controller->doSetVolume(0.81f, 0);
    EXPECT_NEAR(engine.gains[0], 0.729, 1e-6);
    EXPECT_NEAR(engine.gains[2], 0.729, 1e-6);
    // The call bus and the system-audio bus take 0 while muted.
    controller->setMuteSkype(true);
    controller->doSetVolume(0.25f, 3);
    EXPECT_EQ(engine.gains[3], 0.0f);
    for (int bus : {2, 7, 8}) {
        EXPECT_EQ(controller->volumeForBus(bus), 0.0f) << bus;
        services.clear();
        controller->doSetVolume(0.5f, bus);
        EXPECT_TRUE(services.calls().empty()) << bus;
    }
}

TEST_F(Levels, MutesAreSavedInTheSceneExceptWhenAutomaticOrInATransition) {
    makeWired();
    controller->setMuteMic(true);  // the settings observer applies and saves it
    EXPECT_EQ(services.scene["mutebus_0"], Value(true));

    transitionRunning = true;
    controller->setMuteMic(false);
    EXPECT_EQ(services.scene["mutebus_0"], Value(true));
    transitionRunning = false;

    // A device mute of system audio is not the user's.
    controller->setAppAudioDeviceMuted(true);
    loop.drain();
    EXPECT_TRUE(controller->muteSystemAudio());
    EXPECT_EQ(services.scene.count("mutebus_4"), 0u);
    EXPECT_EQ(engine.gains[4], 0.0f);
    EXPECT_EQ(stage.notes, (std::vector<std::string>{"Muted System Audio"}));
    controller->setAppAudioDeviceMuted(false);
    loop.drain();
    EXPECT_FALSE(controller->muteSystemAudio());
    EXPECT_EQ(stage.notes.back(), "Unmuted System Audio");
}

// The mixer window is made when first shown and closed at quit, both while the
// render thread hands mixed blocks to the controller: attaching it changes
// nothing the render thread reads.
TEST_F(Levels, TheMixerComesAndGoesWhileMixedBlocksArriveAndEveryBlockReachesTheEncoder) {
    makeWired();
    std::atomic<int> delivered{0};
    auto wiring = controller->audioWiring();
    wiring.captureAudio = [&](const void*, std::uint32_t, const audio::AudioStreamBasicDescription&, std::uint64_t) {
        ++delivered;
    };
    controller->setAudioWiring(wiring);

    audio::AudioStreamBasicDescription format;
    format.mSampleRate = 48000;
    format.mFormatID = audio::kAudioFormatLinearPCM;
    format.mFormatFlags = audio::kAudioFormatFlagsNativeFloatPacked;
    format.mBytesPerPacket = format.mBytesPerFrame = 8;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    const std::vector<float> block(2 * 1024, 0.25f);
    std::atomic<bool> stop{false};
    int sent = 0;
    std::thread render([&] {
        while (!stop) {
            controller->outputAudioData(block.data(), 1024, format, 0);
            ++sent;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return delivered > 0; }));
    AppFakeAudioControlsWindow mixer;
    for (int i = 0; i < 50; ++i) {
        controller->setAudioMixer(&mixer);
        controller->setAudioMixer(nullptr);
    }
    controller->setAudioMixer(&mixer);
    const int before = delivered;
    EXPECT_TRUE(waitUntil([&] { return delivered > before; })) << "blocks stopped reaching the encoder";
    stop = true;
    render.join();
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(controller->audioWiring().mixer, &mixer);
    controller->setAudioMixer(nullptr);
}

TEST_F(Levels, AutoMuteForAMovieLeavesTheScenesMutesAlone) {
    defaults->setBool("AUTO_MUTE", true);
    AppFakeAudioControlsWindow mixer;
    mixer.answers["hasSkypeControls"] = true;
    makeWired();
    auto wiring = controller->audioWiring();
    wiring.mixer = &mixer;
    controller->setAudioWiring(wiring);
    services.scene["mutebus_0"] = false;
    controller->setMuteMic2(true);  // muted by the user before the movie

    controller->maybeMuteMicForMovie();
    EXPECT_TRUE(controller->muteMic());
    EXPECT_TRUE(controller->muteSkype());
    EXPECT_TRUE(controller->micMutedForVideo());
    EXPECT_FALSE(controller->mic2MutedForVideo());
    EXPECT_EQ(services.scene["mutebus_0"], Value(false));
    EXPECT_EQ(stage.notes.back(), "Muted Microphone and Skype Audio");

    controller->maybeUnmuteMic();
    EXPECT_FALSE(controller->muteMic());
    EXPECT_FALSE(controller->muteSkype());
    EXPECT_TRUE(controller->muteMic2());  // the user's own mute stays
    EXPECT_FALSE(controller->micMutedForVideo());
    EXPECT_EQ(stage.notes.back(), "Unmuted Microphone and Skype Audio");
    EXPECT_EQ(ViewController::joinedMuteNames({"Microphone", "Movie Audio", "Skype Audio"}),
              "Microphone, Movie Audio and Skype Audio");

    // No automatic mute with the picture-in-picture shown over the movie.
    controller->setMuteMic2(false);
    defaults->setBool("AUTO_MUTE", false);
    controller->maybeMuteMicForMovie();
    EXPECT_FALSE(controller->muteMic());
}

TEST_F(Levels, SceneMutesAtTheStartOfAChange) {
    makeWired();
    controller->setCurrentSource(2);
    controller->setMuteMovie(true);
    targetScene = {{"mutebus_0", true}, {"mutebus_1", false}, {"mutebus_6", true}};
    controller->loadAudioSettingsForScene(true);
    EXPECT_TRUE(controller->muteMic());
    EXPECT_TRUE(controller->muteEffects());
    EXPECT_TRUE(controller->muteMovie());  // the playing movie is not unmuted at the start
    targetScene["mutebus_1"] = true;
    controller->setMuteMovie(false);
    controller->loadAudioSettingsForScene(true);
    EXPECT_TRUE(controller->muteMovie());
}

TEST_F(Levels, AnInterruptedFadeStopsAtOnceAndLeavesTheNewMovie) {
    makeWired();
    controller->setMovieVolume(1.0f);
    int itemA = 0, itemB = 0;
    const void* current = &itemA;
    int steps = 0;
    std::vector<float> playerGains;
    auto wiring = controller->audioWiring();
    wiring.sleep = [&](double seconds) {
        EXPECT_DOUBLE_EQ(seconds, 0.007);
        if (++steps == 10) current = &itemB;  // another movie starts
    };
    controller->setAudioWiring(wiring);
    controller->setFadingOutMovie(true);
    controller->fadeMovie([&] { return current; }, [&](float g) { playerGains.push_back(g); }, &itemA);
    ASSERT_EQ(playerGains.size(), 10u);
    EXPECT_FLOAT_EQ(playerGains[0], 1.0f);
    EXPECT_NEAR(playerGains[9], std::pow(0.91, 1.5), 1e-6);
    EXPECT_FALSE(controller->fadingOutMovie());

    // A whole fade ends at 0 after 101 steps.
    playerGains.clear();
    steps = -1000;
    current = &itemA;
    controller->fadeMovie([&] { return current; }, [&](float g) { playerGains.push_back(g); }, &itemA);
    ASSERT_EQ(playerGains.size(), 101u);
    EXPECT_EQ(playerGains.back(), 0.0f);
    EXPECT_EQ(engine.movieGains.back(), 0.0f);
}

TEST_F(Levels, VideoInputSoundIsZeroedWhenItsMicrophoneIsMuted) {
    makeWired();
    auto cam = std::make_shared<FakeSoundInput>("Cam", "HVAVC:cam");
    engine.inputs[2] = cam;
    const auto format = audio::floatFormat(44100, 1, true);
    std::vector<float> block(64, 0.5f);
    controller->inputAudioData(block.data(), 64, &format, 0, cam);
    EXPECT_EQ(engine.lastInput, std::vector<float>(64, 0.5f));
    controller->setMuteMic(true);
    controller->inputAudioData(block.data(), 64, &format, 0, cam);
    EXPECT_EQ(engine.lastInput, std::vector<float>(64, 0.0f));
    // Call audio is dropped while the engine does not run.
    engine.isRunning = false;
    controller->inputSkypeAudioData(block.data(), 64, &format, 0);
    EXPECT_EQ(engine.skypeFrames, 0u);
}

// The meter's bands of synthetic 1024-frame stereo blocks.
std::vector<float> stereoBlock(const std::function<float(int)>& sample) {
    std::vector<float> block(2048);
    for (int i = 0; i < 1024; ++i) block[2 * i] = block[2 * i + 1] = sample(i);
    return block;
}

TEST(SpectrumMeter, BandsOfSyntheticBlocks) {
    struct Case {
        const char* name;
        std::function<float(int)> sample;
        std::array<int, 7> bands;
    };
    const std::vector<Case> cases = {
        {"silence", [](int) { return 0.0f; }, {1, 1, 1, 1, 1, 1, 1}},
        {"DC 0.1: band 0 loud, spread to 1 and 2", [](int) { return 0.1f; }, {6, 3, 2, 1, 1, 1, 1}},
        {"full-scale DC", [](int) { return 1.0f; }, {15, 8, 4, 1, 1, 1, 1}},
        // The first 256 interleaved values: a tone of period 16 frames (32 values)
        // lies in bin 8, band 4, spread two bands either side.
        {"tone in bin 8", [](int i) { return 0.05f * float(std::cos(2 * M_PI * i / 16.0)); }, {1, 1, 3, 5, 9, 5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumMeter meter;
        const auto block = stereoBlock(c.sample);
        ASSERT_TRUE(meter.analyse(block.data(), 1024, audio::floatFormat(44100, 2, true)));
        EXPECT_EQ(meter.bandLevels(), c.bands);
    }
    // A block shorter than 512 bytes is not analysed; the bars keep their values.
    SpectrumMeter meter;
    const auto loud = stereoBlock([](int) { return 1.0f; });
    meter.analyse(loud.data(), 1024, audio::floatFormat(44100, 2, true));
    EXPECT_FALSE(meter.analyse(loud.data(), 63, audio::floatFormat(44100, 2, true)));
    EXPECT_EQ(meter.bandLevels()[0], 15);
    // Drawing holds a peak, then lets it fall half a point a frame.
    EXPECT_EQ(meter.drawBars()[0], 15);
    const auto quiet = stereoBlock([](int) { return 0.0f; });
    meter.analyse(quiet.data(), 1024, audio::floatFormat(44100, 2, true));
    std::vector<int> heights;
    for (int f = 0; f < 4; ++f) heights.push_back(meter.drawBars()[0]);
    EXPECT_EQ(heights, (std::vector<int>{15, 15, 15, 15}));  // 15 − 0.5·age, +2, capped at 15
    for (int f = 0; f < 16; ++f) meter.drawBars();
    EXPECT_EQ(meter.drawBars()[0], 3);  // held past the limit: the new level (1) + 2
}

}  // namespace
}  // namespace hv::test
