// The sound-effect player over a real movie player (no audio engine): what it
// plays, at which level, in which order, how it fades and stops, how it
// restores a lost file, and the check of new files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "platform/foundation/Dispatch.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs sound-effect players against a fake view controller that records the gains sent to each
// bus, and compares those records with the player's own state. A `Rig` holds one player with its
// fake and replaces the pause between fade steps by a counter and a hook, so fades finish quickly
// and can be held at a chosen step. Ends of items and of fades arrive from other threads, so tests
// wait with `pumpUntil`, which runs the main queue until the condition holds or the time is up,
// and then evaluates the condition once more for its result.
bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    DispatchQueue::runMainQueueFor(seconds, done);
    return done();
}

struct Rig {
    test::TempDir dir;
    test::SoundsFakeViewController vc;
    std::atomic<int> fadeSteps{0};
    std::function<void(int)> onFadeStep;  // called with the step number before it sleeps
    // Declared last, so the rig lets go of the player before the fake and the fade hook that the
    // player's services point to are destroyed.
    std::shared_ptr<HVSoundEffectPlayer> player;

    explicit Rig(int bus = 6) {
        HVSoundEffectPlayerServices services;
        services.viewController = &vc;
        // Runs on the fade's thread, hence the atomic counter; `onFadeStep` itself has no lock and
        // must be set before a fade starts. The captured `this` means the rig has to outlive its
        // fades.
        services.sleep = [this](std::chrono::microseconds) {
            // Counts from 0: the hook sees 40 on the 41st pause, when `fadeSteps` already reads
            // 41.
            const int step = fadeSteps++;
            if (onFadeStep) onFadeStep(step);
        };
        player = HVSoundEffectPlayer::initForBus(bus, services);
    }
    HVSoundRef sound(const std::string& name, double frequency, double seconds, float volume = 1.0f,
                     const std::string& action = "stop") {
        const fs::path file = dir / name;
        test::writeToneWav(file, frequency, seconds);
        HVSoundRef s = HVSound::initWithFile(file.string());
        s->setVolume(volume);
        s->setAction(action);
        return s;
    }
    // Asks the movie player's rate, not the current sound, so tests can check separately that the
    // audio stopped and that the sound was forgotten.
    bool playing() const { return player->player()->rate() != 0; }
};

TEST(HVSoundEffectPlayer, PlaysAtTheEffectiveVolumeOnItsBus) {
    for (int bus : {6, 7}) {
        Rig rig(bus);
        rig.vc.effects = 0.8f;
        HVSoundRef sound = rig.sound("tone.wav", 1000, 2, 0.5f);
        rig.player->playSound(sound);
        // (0.8 × 0.5)^1.5 is about 0.253. The same value is expected twice below, as the gain sent
        // for the bus and as the movie player's volume.
        const float v = std::pow(0.8f * 0.5f, 1.5f);
        EXPECT_NEAR(rig.vc.lastGain(bus), v, 1e-6) << bus;
        EXPECT_NEAR(rig.player->player()->volume(), v, 1e-6);
        EXPECT_TRUE(rig.playing());
        EXPECT_EQ(rig.player->currentSound(), sound);
        EXPECT_EQ(rig.player->currentPath(), sound->cachePath());
        EXPECT_EQ(rig.player->player()->busNum(), bus);
        EXPECT_TRUE(rig.vc.gotPlayed);
        EXPECT_EQ(rig.vc.audioWarningUpdates, 1);

        // Muted effects play at 0, on either bus.
        rig.player->stopCurrentSound(true);
        rig.vc.muted = true;
        // The stop above is needed: with the sound still current, this call would fade it out
        // instead of starting it again.
        rig.player->playSound(sound);
        EXPECT_EQ(rig.vc.lastGain(bus), 0.0f);
        EXPECT_EQ(rig.vc.audioWarningUpdates, 1);  // only the first sound of the run
        rig.player->stopCurrentSound(true);
    }
}

TEST(HVSoundEffectPlayer, SetVolumeActsOnlyWhilePlaying) {
    Rig rig;
    rig.player->setVolume(0.5f);
    // With no sound playing the call has to send no gain at all, not even 0.
    EXPECT_TRUE(rig.vc.gainsOf(6).empty());
    HVSoundRef sound = rig.sound("tone.wav", 500, 2, 1.0f);
    rig.player->playSound(sound);
    EXPECT_NEAR(rig.vc.lastGain(6), 1.0f, 1e-6);  // its own volume, not the one set before
    rig.player->setVolume(0.25f);
    // 0.25^1.5 = 0.125: the factor takes the place of the sound's own volume of 1 and is not
    // multiplied by it.
    EXPECT_NEAR(rig.vc.lastGain(6), 0.125f, 1e-6);
}

TEST(HVSoundEffectPlayer, FiringThePlayingSoundFadesItOut) {
    Rig rig;
    HVSoundRef sound = rig.sound("tone.wav", 500, 5, 1.0f);
    // Another item imported from the same file counts as the same sound.
    auto sameFile = std::static_pointer_cast<HVSound>(sound->copy());
    // The copy has another UUID but the same cache path. Each round begins with the sound
    // forgotten, so the first call starts it and the second fades it.
    for (const HVSoundRef& fireAgain : {sound, sameFile}) {
        rig.player->playSound(sound);
        // Marks where the fade's gains begin, leaving out the one sent when the sound started.
        const std::size_t before = rig.vc.gainsOf(6).size();
        rig.player->playSound(fireAgain);
        EXPECT_TRUE(pumpUntil([&] { return !rig.player->currentSound(); }));
        EXPECT_FALSE(rig.playing());
        const std::vector<float> all = rig.vc.gainsOf(6);
        const std::vector<float> fade(all.begin() + long(before), all.end());
        ASSERT_EQ(fade.size(), 101u);
        EXPECT_NEAR(fade.front(), 1.0f, 1e-6);  // (1.0 × start)^1.5 of a start level 1
        EXPECT_EQ(fade.back(), 0.0f);
        // Sorted when read backwards means that the level never rises during the fade; equal
        // neighbours are allowed.
        EXPECT_TRUE(std::is_sorted(fade.rbegin(), fade.rend()));
    }
}

TEST(HVSoundEffectPlayer, ASoundStartedDuringAFadeKeepsItsLevel) {
    Rig rig;
    rig.vc.effects = 1.0f;
    HVSoundRef first = rig.sound("a.wav", 500, 5, 1.0f);
    HVSoundRef second = rig.sound("b.wav", 1000, 5, 0.25f);
    std::mutex m;
    std::condition_variable cv;
    bool atStep = false, released = false;
    // Holds the fade thread inside its pause at step 40, so that the second sound starts in
    // mid-fade on every run, whatever the timing.
    rig.onFadeStep = [&](int step) {
        if (step != 40) return;
        std::unique_lock<std::mutex> lock(m);
        atStep = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    rig.player->playSound(first);
    rig.player->playSound(first);  // fire again: the fade starts
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return atStep; }));
    }
    // Returns only if the fade does not hold the play lock during its pause. Were it held there,
    // this call would wait for a fade that is itself waiting for `released`.
    rig.player->playSound(second);
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    // The fade ends at its next step (its thread lets go of the player); the
    // second sound goes on at its own level.
    EXPECT_TRUE(pumpUntil([&] { return rig.player.use_count() == 1; }));
    DispatchQueue::runMainQueueFor(0.1);
    // Steps 0 to 40 paused. The next one finds another sound playing and ends the fade, so no 42nd
    // pause follows.
    EXPECT_EQ(rig.fadeSteps, 41);
    // 0.25^1.5 = 0.125, sent when the second sound started; a further fade step would have left
    // its own gain as the last one.
    EXPECT_NEAR(rig.vc.lastGain(6), std::pow(0.25f, 1.5f), 1e-6);
    EXPECT_TRUE(rig.playing());
    EXPECT_EQ(rig.player->currentSound(), second);
}

TEST(HVSoundEffectPlayer, AGroupPlaysItsSoundsInOrder) {
    for (const std::string action : {"stop", "loop"}) {
        Rig rig;
        HVSoundRef group = HVSound::folderNamed("three");
        group->setAction(action);
        group->setVolume(1.0f);
        for (int i = 0; i < 3; ++i) {
            HVSoundRef s = rig.sound("t" + std::to_string(i) + ".wav", 400 + 200 * i, 0.3);
            // A sound made from a file is titled with the full file name, "t0.wav", so the short
            // title is set here.
            s->setTitle("t" + std::to_string(i));
            group->childrenArray()->append(s);
        }
        // "-" stands for no current sound. The stopping group ends with it, while the looping one
        // goes back to its first sound.
        const std::vector<std::string> expected = action == "stop"
                                                      ? std::vector<std::string>{"t0", "t1", "t2", "-"}
                                                      : std::vector<std::string>{"t0", "t1", "t2", "t0", "t1"};
        std::vector<std::string> order;
        rig.player->playSound(group);
        EXPECT_EQ(rig.player->currentGroup(), group);
        pumpUntil([&] {
            HVSoundRef now = rig.player->currentSound();
            const std::string title = now ? now->title() : "-";
            // The condition is polled many times per sound, so only changes are noted. A moment
            // without a current sound between two members, if polled, would show as "-" and break
            // the order.
            if (order.empty() || order.back() != title) order.push_back(title);
            return order.size() >= expected.size();
        });
        ASSERT_GE(order.size(), expected.size()) << action;
        // Compares just the expected beginning, since a looping group has no last entry.
        EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + long(expected.size())), expected) << action;
        if (action == "stop") {
            EXPECT_FALSE(rig.player->currentGroup());
        }
        rig.player->stopCurrentSound(true);
    }
}

TEST(HVSoundEffectPlayer, ALoopingSoundStartsOverUntilStopped) {
    Rig rig;
    HVSoundRef loop = rig.sound("loop.wav", 700, 0.3, 1.0f, "loop");
    rig.player->playSound(loop);
    int restarts = 0;
    double last = 0;
    pumpUntil([&] {
        const double now = rig.player->player()->currentItemTime();
        // A restart shows as the position falling by more than 0.1 s, for example from 0.28 to
        // 0.02; smaller steps back are not counted.
        if (now + 0.1 < last) ++restarts;
        last = now;
        return restarts >= 2;
    });
    EXPECT_GE(restarts, 2);
    EXPECT_EQ(rig.player->currentSound(), loop);
    rig.player->playSound(loop);  // fired again: fades out
    EXPECT_TRUE(pumpUntil([&] { return !rig.player->currentSound(); }));
    EXPECT_FALSE(rig.playing());
}

TEST(HVSoundEffectPlayer, ALostFileIsRestoredOrReported) {
    Rig rig;
    HVSoundRef builtIn = HVSound::soundWithPreloadedMP3("Triangle");
    ASSERT_TRUE(builtIn);
    // Removes the cached copy but leaves the item's path, so playing has to put the file back at
    // that same path.
    fs::remove(builtIn->cachePath());
    rig.player->playSound(builtIn);
    EXPECT_TRUE(fs::exists(builtIn->cachePath()));
    EXPECT_TRUE(rig.playing());
    rig.player->stopCurrentSound(true);

    HVSoundRef own = rig.sound("mine.wav", 300, 1);
    fs::remove(own->cachePath());
    rig.player->playSound(own);  // restored from where it was imported
    EXPECT_TRUE(fs::exists(own->cachePath()));
    rig.player->stopCurrentSound(true);

    // With the cached copy and the imported file both gone, there is nothing left to restore from.
    fs::remove(own->cachePath());
    fs::remove(own->origPath());
    rig.player->playSound(own);
    EXPECT_FALSE(rig.player->currentSound());
    // Exactly one error also shows that the two restored plays above reported none.
    ASSERT_EQ(rig.vc.errorList().size(), 1u);
    EXPECT_EQ(rig.vc.errorList()[0], "Unable To Play This Sound / Sorry, but this sound seems to have gone missing.");
}

TEST(HVSoundEffectPlayer, PlayingTheSceneSound) {
    Rig rig;
    HVSoundRef sound = rig.sound("s.wav", 300, 2);
    HVSceneRef scene = HVScene::init();
    // Neither a scene sound nor a current sound exists here, and two missing sounds must not count
    // as a match.
    EXPECT_FALSE(rig.player->playingSceneSoundForScene(scene));
    scene->setSceneSound(sound);
    EXPECT_FALSE(rig.player->playingSceneSoundForScene(scene));
    rig.player->playSound(sound);
    EXPECT_TRUE(rig.player->playingSceneSoundForScene(scene));
}

TEST(HVSoundEffectPlayer, ChecksAnswerEachTheirOwnCompletionOnce) {
    Rig rig;
    HVSoundRef wav = rig.sound("two.wav", 440, 2.5);
    // 5.5 s has to be answered as 5, which tells cutting off from rounding.
    HVSoundRef longer = rig.sound("five.wav", 440, 5.5);
    const fs::path junkFile = rig.dir / "junk.wav";
    test::writeRandomBytes(junkFile);
    HVSoundRef junk = HVSound::initWithFile(junkFile.string());
    HVSoundRef none = HVSound::init();  // no cache file: never answered

    std::mutex m;
    std::map<std::string, std::vector<int>> answers;
    const auto record = [&](const std::string& name) {
        // `name` is captured by value because `record` has returned by the time the answer comes;
        // the mutex is there because answers may arrive on another thread.
        return [&, name](int seconds) {
            std::lock_guard<std::mutex> guard(m);
            answers[name].push_back(seconds);
        };
    };
    // Overlapping checks: all started before the first answers.
    rig.player->checkSound(wav, record("wav"));
    rig.player->checkSound(junk, record("junk"));
    rig.player->checkSound(longer, record("longer"));
    rig.player->checkSound(none, record("none"));
    pumpUntil([&] {
        std::lock_guard<std::mutex> guard(m);
        return answers.size() == 3;
    });
    // Goes on after the third answer so that a repeated one, or one for the sound without a file,
    // would still be recorded.
    DispatchQueue::runMainQueueFor(0.3);
    std::lock_guard<std::mutex> guard(m);
    EXPECT_EQ(answers["wav"], std::vector<int>{2});
    EXPECT_EQ(answers["longer"], std::vector<int>{5});
    EXPECT_EQ(answers["junk"], std::vector<int>{-1});
    // Uses `count`, as `[]` would itself insert the missing entry.
    EXPECT_EQ(answers.count("none"), 0u);
    EXPECT_EQ(wav->status(), 1);
    // The sound keeps its exact length, while the completion received whole seconds.
    EXPECT_NEAR(wav->duration(), 2.5f, 0.01);
}

}  // namespace
}  // namespace hv
