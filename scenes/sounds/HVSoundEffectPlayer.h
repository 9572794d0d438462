#pragma once
// Plays one sound effect at a time on one bus of the audio engine, through a
// movie player (HVPlayer) whose audio goes into that bus: a sound once or in a
// loop, a group's sounds one after another, a fade-out when a playing sound is
// fired again, and a check of whether a new file can be played at all. The
// sound library's instance plays on bus 6, the program overlay list's (sounds
// of web-widget pages) on bus 7; both follow the effects bus's level and mute.
//
// Threads: play, stop and volume calls come on the main thread; the end of an
// item arrives on the thread that reports it and hands the next step to the
// main queue (a looping single sound restarts on the reporting thread); each
// fade runs on a thread of its own; a check runs on the global queue.
//
// One lock (`mPlayLock`) makes a fade step's "is this still the sound I fade?"
// test and its volume write one step, and likewise the fade's final pause;
// starting a sound sets the current sound and its volume under the same lock,
// so a sound started during a fade never plays at the faded level and is never
// paused by the fade's end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "scenes/sounds/HVSound.h"
#include "video/player/HVPlayer.h"

namespace hv {

class HVSoundController;
class SoundsViewController;

struct HVSoundEffectPlayerServices {
    // The movie player's services; only the audio engine (and, for tests, the
    // clock and notification centre) matter on a sound bus.
    HVPlayerServices player;
    // Null: the app-wide main window controller, sound library.
    SoundsViewController* viewController = nullptr;
    HVSoundController* library = nullptr;
    // The pause between two fade steps (a real sleep when unset).
    std::function<void(std::chrono::microseconds)> sleep;
};

class HVSoundEffectPlayer : public std::enable_shared_from_this<HVSoundEffectPlayer> {
public:
    // Fade steps of a stop: 101 steps of 3000 µs (about 0.3 s).
    static constexpr int kStopFadeStepMicroseconds = 3000;

    static std::shared_ptr<HVSoundEffectPlayer> initForBus(int bus, HVSoundEffectPlayerServices services = {});
    ~HVSoundEffectPlayer();
    HVSoundEffectPlayer(const HVSoundEffectPlayer&) = delete;
    HVSoundEffectPlayer& operator=(const HVSoundEffectPlayer&) = delete;

    // Plays the sound or group, or fades it out when it is the one playing.
    void playSound(const HVOutlineItemRef& item);
    // Makes a sound of the file (copied into the Sounds folder) and plays it;
    // nothing when the file cannot be copied.
    void playSound(const std::string& path, float volume, const std::string& action);
    void stopCurrentSound() { stopCurrentSound(false); }
    // Immediate: pause and forget; otherwise fade out.
    void stopCurrentSound(bool immediate);
    // Fades the current sound out on a thread of its own, `stepMicroseconds`
    // between the 101 steps, then pauses it.
    void fadeOutSoundVolume(int stepMicroseconds);
    // While a sound plays, applies the effective volume of `factor`.
    void setVolume(float factor);
    // YES when the current sound or group is the scene's sound.
    bool playingSceneSoundForScene(const HVOutlineItemRef& scene) const;
    // Calls `completion` once with the sound's length in whole seconds, or −1
    // when it cannot be played; never when the sound has no cache file. Each
    // check answers its own completion.
    void checkSound(const HVSoundRef& sound, std::function<void(int)> completion);

    HVSoundRef currentSound() const;
    HVSoundRef currentGroup() const;
    HVSoundRef soundToFade() const;
    std::string currentPath() const;
    const std::shared_ptr<HVPlayer>& player() const { return mPlayer; }
    int bus() const { return mBus; }
    // The sound library whose window and tree the player uses (null: the
    // app-wide one). A library that goes away while a fade still holds the
    // player lets go of it first.
    void setLibrary(HVSoundController* library) { mLibrary = library; }

    // v = (E × s)^1.5 of the effects bus level E and the factor s; 0 while the
    // effects bus is muted.
    float effectiveVolume(float factor) const;

private:
    HVSoundEffectPlayer(int bus, HVSoundEffectPlayerServices services);
    void _playSound(const HVSoundRef& sound);
    // Forgets the group and the current sound, refreshing their rows.
    void clearCurrent();
    void forgetCurrentSound();
    bool restoreCacheFile(const HVSound& sound);
    void applyVolume(float v);
    void itemDidPlayToEnd(const HVPlayerItemRef& item);
    void runFade(HVSoundRef sound, int stepMicroseconds);
    void update(const HVOutlineItemRef& item);
    SoundsViewController* viewController() const;
    HVSoundController* library() const;
    NotificationCenter& notifications() const;

    const int mBus;
    HVSoundEffectPlayerServices mServices;
    std::atomic<HVSoundController*> mLibrary{nullptr};
    std::shared_ptr<HVPlayer> mPlayer;

    std::mutex mPlayLock;  // a fade step's test and write; a start's current sound and volume

    mutable std::mutex mFieldLock;  // the fields below (atomic accessors)
    HVSoundRef mCurrentSound;
    HVSoundRef mCurrentGroup;
    HVSoundRef mSoundToFade;
    std::string mCurrentPath;
    HVPlayerItemRef mObservedItem;
    NotificationCenter::ObserverToken mEndToken = 0;
};

}  // namespace hv
