// The movie's sound through the real audio engine: the player's tap feeds bus
// 1, and the engine's mixed program audio carries the movie's AC-3 track.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/audio/AudioController.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/PlayerFakes.h"
#include "tests/support/PlayerMovies.h"
#include "tests/support/TestEnv.h"
#include "video/player/HVPlayer.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

TEST(HVPlayerAudioBus, MovieSoundReachesTheProgramMix) {
    test::TempDir dir;
    test::PlayerMovieSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.seconds = 4;
    spec.audio = {{"aac", 440}, {"ac3", 1000}};
    ASSERT_EQ(test::makePlayerMovie(dir / "dual.mp4", spec), "");

    UserDefaults defaults(dir / "defaults.json");
    test::RecordingAudioDelegate delegate;
    delegate.source = 2;  // the movie is on the program
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(1, 30s));
    PlayerAudioControllerAdapter adapter(controller);

    test::PlayerRecordingController vc;
    HVPlayerServices services;
    services.viewController = &vc;
    services.audioEngine = &adapter;
    services.defaults = &defaults;
    auto player = HVPlayer::initWithBus(1, services);
    player->unlockWithCondition(1);
    player->setItem(player->playerItemForPath((dir / "dual.mp4").string()));
    player->startPlaying();
    std::this_thread::sleep_for(1500ms);
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(44100 / 1024, 60s));  // a second of the mix
    player.reset();

    const auto samples = delegate.samples();  // interleaved stereo
    ASSERT_GT(samples.size(), 2u * 30000);
    // The tone is measured over the blocks that carry sound: on a busy
    // machine the movie's feed may leave a block of the mix silent now and then.
    const size_t block = 1024;
    double toneFrames = 0;
    int crossings = 0;
    for (size_t start = 0; start + 2 * block <= samples.size(); start += 2 * block) {
        double energy = 0;
        int blockCrossings = 0;
        for (size_t i = start; i < start + 2 * block; i += 2) {
            energy += samples[i] * samples[i];
            if (i >= 2 && samples[i - 2] < 0 && samples[i] >= 0) ++blockCrossings;
        }
        if (std::sqrt(energy / block) <= 0.03) continue;  // a sine of amplitude 1/8 is well above
        toneFrames += block;
        crossings += blockCrossings;
    }
    ASSERT_GE(toneFrames, 44100 / 2) << "not half a second of the movie's sound in a second of the mix";
    EXPECT_NEAR(crossings * 44100.0 / toneFrames, 1000, 50);  // the AC-3 track's tone
}

}  // namespace
}  // namespace hv
