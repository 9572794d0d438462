// Sound effects in the program's audio: the real audio engine on the peers'
// PulseAudio server mixes what the sound-effect players put on buses 6 and 7.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/audio/AudioController.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"
#include "tests/support/TestEnv.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays generated tones through sound-effect players into a running AudioController and judges the
// recorded mix by its level and its strongest tone. The fixture starts the engine, waits for audio
// to flow, and joins player and engine in two places: the adapter carries the sound, the fake view
// controller carries the bus gain. Work handed to the main queue runs while a test pumps it, so
// each test pumps before it measures. Expected levels follow from a sine's RMS, its amplitude over
// √2: 0.5 gives 0.354 at full gain.
constexpr double kToneAmplitude = 0.5;

// Members are declared in order of dependence, since C++ destroys them in reverse: the controller
// is given plain pointers to the delegate and the defaults, and the adapter is built on the
// controller.
class SoundEffectsInTheMix : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        // Has to be set before startAudio, as the PulseAudio client library takes its server from
        // this variable when it connects.
        setenv("PULSE_SERVER", test::peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        controller = std::make_unique<AudioController>(&delegate, defaults.get());
        controller->startAudio();
        // A failure leaves SetUp here with no adapter made; the test body is then skipped, but
        // TearDown still runs.
        ASSERT_TRUE(delegate.waitForBlocks(1, 10s));
        adapter = std::make_unique<PlayerAudioControllerAdapter>(*controller);
        // Without this the fake would merely record the gains, and the engine's buses would not
        // follow them.
        vc.forward = [this](float gain, int bus) { controller->setVolume(gain, bus); };
    }
    void TearDown() override {
        players.clear();
        if (controller) controller->stopAudio();
    }

    // Keeps a second reference in `players`, so a test's own pointer makes a use count of 2 once
    // no fade thread holds the player.
    std::shared_ptr<HVSoundEffectPlayer> makePlayer(int bus,
                                                    std::function<void(std::chrono::microseconds)> sleep = {}) {
        HVSoundEffectPlayerServices services;
        services.player.audioEngine = adapter.get();
        services.viewController = &vc;
        services.sleep = std::move(sleep);
        players.push_back(HVSoundEffectPlayer::initForBus(bus, services));
        return players.back();
    }
    HVSoundRef tone(const std::string& name, const std::vector<std::pair<double, double>>& tones, float volume) {
        test::writeToneWav(dir / name, tones, kToneAmplitude);
        HVSoundRef sound = HVSound::initWithFile((dir / name).string());
        sound->setVolume(volume);
        return sound;
    }

    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    test::RecordingAudioDelegate delegate;
    std::unique_ptr<AudioController> controller;
    std::unique_ptr<PlayerAudioControllerAdapter> adapter;
    test::SoundsFakeViewController vc;
    std::vector<std::shared_ptr<HVSoundEffectPlayer>> players;
};

TEST_F(SoundEffectsInTheMix, ASoundIsMixedOnceAtItsEffectiveGain) {
    vc.effects = 0.8f;
    for (int bus : {6, 7}) {
        auto player = makePlayer(bus);
        player->playSound(tone("kHz.wav", {{1000, 6}}, 0.75f));
        DispatchQueue::runMainQueueFor(0.5);
        const std::vector<float> mix = delegate.listen(1.0);
        // Samples are interleaved stereo, so this asks for 20000 frames, a little under half a
        // second at 44.1 kHz.
        ASSERT_GT(mix.size(), 2u * 20000) << bus;
        const double v = std::pow(0.8 * 0.75, 1.5);  // 0.465; applied twice it would be 0.216
        // Expects 0.5 × 0.465 / √2 = 0.164, give or take 0.023. A gain applied twice would give
        // 0.076, and a missing one 0.354.
        EXPECT_NEAR(test::leftRms(mix), kToneAmplitude * v / std::sqrt(2.0), 0.1 * kToneAmplitude * v) << bus;
        EXPECT_GT(test::toneShareOfSoundingBlocks(mix, 0, 1000), 0.4) << bus;
        EXPECT_NEAR(controller->busVolume(bus), v, 1e-6);
        // The tone lasts 6 s and would otherwise sound on into the next bus's measurement.
        player->stopCurrentSound(true);
    }
}

TEST_F(SoundEffectsInTheMix, MutedEffectsAreSilentOnBothBuses) {
    vc.muted = true;
    auto six = makePlayer(6);
    auto seven = makePlayer(7);
    six->playSound(tone("a.wav", {{1000, 4}}, 1.0f));
    seven->playSound(tone("b.wav", {{700, 4}}, 1.0f));
    DispatchQueue::runMainQueueFor(0.5);
    const std::vector<float> mix = delegate.listen(1.0);
    ASSERT_GT(mix.size(), 2u * 20000);
    EXPECT_LT(test::leftRms(mix), 1e-4);
    EXPECT_TRUE(six->player()->rate() != 0 && seven->player()->rate() != 0);  // playing, at level 0
}

TEST_F(SoundEffectsInTheMix, FiredAgainItFadesOutAndPauses) {
    for (int bus : {6, 7}) {
        SCOPED_TRACE("bus " + std::to_string(bus));
        auto player = makePlayer(bus);
        HVSoundRef sound = tone("kHz" + std::to_string(bus) + ".wav", {{1000, 8}}, 1.0f);
        player->playSound(sound);
        DispatchQueue::runMainQueueFor(0.5);
        ASSERT_GT(test::leftRms(delegate.listen(0.3)), 0.2);
        const auto fired = std::chrono::steady_clock::now();
        player->playSound(sound);
        DispatchQueue::runMainQueueFor(10, [&] { return player->player()->rate() == 0; });
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - fired).count();
        EXPECT_EQ(player->player()->rate(), 0.0f);
        EXPECT_GE(took, 0.3);  // 101 steps of 3 ms
        EXPECT_EQ(controller->busVolume(bus), 0.0f);
        // Leaves time for audio already on its way to the server to play out before silence is
        // measured.
        DispatchQueue::runMainQueueFor(0.2);
        EXPECT_LT(test::leftRms(delegate.listen(0.5)), 1e-4);
        EXPECT_FALSE(player->currentSound());
    }
}

TEST_F(SoundEffectsInTheMix, AGroupPlaysItsTonesInOrder) {
    auto player = makePlayer(6);
    HVSoundRef group = HVSound::folderNamed("three");
    // With "stop" the group ends after its last sound and is forgotten, which is what the wait
    // below looks for.
    group->setAction("stop");
    for (double f : {500.0, 1000.0, 1500.0}) {
        group->childrenArray()->append(tone(std::to_string(int(f)) + ".wav", {{f, 0.6}}, 1.0f));
    }
    delegate.reset();
    player->playSound(group);
    DispatchQueue::runMainQueueFor(15, [&] { return !player->currentGroup(); });
    DispatchQueue::runMainQueueFor(0.2);
    const std::vector<float> mix = delegate.samples();
    // The strongest of the three tones in each tenth of a second, in order of appearance.
    std::vector<int> order;
    // A tenth of a second: 4410 frames of two samples each. A tone of 0.6 s fills about six
    // windows.
    const std::size_t window = 2 * 4410;
    for (std::size_t at = 0; at + window <= mix.size(); at += window) {
        const std::vector<float> part(mix.begin() + long(at), mix.begin() + long(at + window));
        if (test::leftRms(part) < 0.05) continue;
        int best = 0;
        // A window counts for a tone only above this share, so one without a clear tone adds
        // nothing to the order.
        double bestShare = 0.3;
        for (int f : {500, 1000, 1500}) {
            const double share = test::toneShare(part, 0, f);
            if (share > bestShare) bestShare = share, best = f;
        }
        // Neighbouring windows of one tone collapse into one entry, while a tone heard again later
        // would add a fourth and fail the test.
        if (best && (order.empty() || order.back() != best)) order.push_back(best);
    }
    EXPECT_EQ(order, (std::vector<int>{500, 1000, 1500}));
}

TEST_F(SoundEffectsInTheMix, ASoundStartedDuringAFadePlaysAtItsOwnLevel) {
    // A slow fade (20 ms a step, 2 s in all) so that the second sound starts in its middle.
    auto player = makePlayer(6, [](std::chrono::microseconds) { std::this_thread::sleep_for(20ms); });
    HVSoundRef first = tone("low.wav", {{500, 10}}, 1.0f);
    HVSoundRef second = tone("high.wav", {{1000, 10}}, 0.5f);
    player->playSound(first);
    DispatchQueue::runMainQueueFor(0.5);
    player->playSound(first);  // the fade starts
    // About 20 of the 101 steps have passed by now, so the fade still has some 80 to go when the
    // second sound starts.
    DispatchQueue::runMainQueueFor(0.4);
    player->playSound(second);
    DispatchQueue::runMainQueueFor(10, [&] { return player.use_count() == 2; });  // the fade thread ended
    ASSERT_EQ(player.use_count(), 2);
    DispatchQueue::runMainQueueFor(0.3);
    const std::vector<float> mix = delegate.listen(1.0);
    const double v = std::pow(0.5, 1.5);
    // Expects 0.5 × 0.354 / √2 = 0.125. A late fade step writing its own level to the shared bus
    // would move the mix away from this.
    EXPECT_NEAR(test::leftRms(mix), kToneAmplitude * v / std::sqrt(2.0), 0.1 * kToneAmplitude * v);
    EXPECT_GT(test::toneShareOfSoundingBlocks(mix, 0, 1000), 0.4);
    EXPECT_NE(player->player()->rate(), 0.0f);
    EXPECT_EQ(player->currentSound(), second);
}

}  // namespace
}  // namespace hv
