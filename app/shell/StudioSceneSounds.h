#pragma once
// The scene sound as the running studio plays it: through the sound
// library's own effect player, on the sound-effects bus, so a scene's sound
// is heard, mixed and recorded like any sound effect.
#include "app/controller/SceneSwitching.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"

namespace hv {

class StudioSceneSounds : public SceneSoundPlayer {
public:
    explicit StudioSceneSounds(HVSoundController& library) : mLibrary(library) {}

    bool playingSceneSoundForScene(const std::shared_ptr<HVOutlineItem>& scene) override {
        return player() && player()->playingSceneSoundForScene(scene);
    }
    void stopCurrentSound(bool now) override {
        if (player()) player()->stopCurrentSound(now);
    }
    void playSound(const std::shared_ptr<HVOutlineItem>& sound) override {
        if (player()) player()->playSound(sound);
    }
    void fadeOutSoundVolume(int stepMicroseconds) override {
        if (player()) player()->fadeOutSoundVolume(stepMicroseconds);
    }
    std::shared_ptr<HVOutlineItem> currentSound() override { return player() ? player()->currentSound() : nullptr; }

private:
    HVSoundEffectPlayer* player() const { return mLibrary.soundEffectPlayer().get(); }

    HVSoundController& mLibrary;
};

}  // namespace hv
