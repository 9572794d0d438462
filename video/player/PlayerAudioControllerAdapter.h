#pragma once
// The audio engine as the players see it: an adapter over AudioController for
// the application to hand to its players (HVPlayerServices::audioEngine).
// Header only, so the player library itself does not depend on the engine.
#include "engine/audio/AudioController.h"
#include "video/player/PlayerAudioEngine.h"

namespace hv {

class PlayerAudioControllerAdapter : public PlayerAudioEngine {
public:
    explicit PlayerAudioControllerAdapter(AudioController& controller) : mController(controller) {}

    bool running() const override { return mController.running(); }

    std::int32_t processMovieTapAudio(const PlayerTapSourcePull& getSourceAudio, std::uint32_t numberFrames,
                                      audio::AudioBufferList* bufferListInOut, std::uint32_t* numberFramesOut, int bus,
                                      const audio::AudioStreamBasicDescription& processingFormat) override {
        const MovieTapSourcePull pull = [&getSourceAudio](std::uint32_t frames, audio::AudioBufferList* ioData,
                                                          std::uint32_t* framesOut, MovieTapTimeRange* range) {
            PlayerTapTimeRange playerRange;
            const std::int32_t error = getSourceAudio(frames, ioData, framesOut, &playerRange);
            if (range) *range = MovieTapTimeRange{playerRange.start, playerRange.duration, playerRange.valid};
            return error;
        };
        return mController.processMovieTapAudio(pull, numberFrames, bufferListInOut, numberFramesOut, bus,
                                                processingFormat);
    }

private:
    AudioController& mController;
};

}  // namespace hv
