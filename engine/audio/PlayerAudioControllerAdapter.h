#pragma once
// The audio engine as the players see it: an adapter over AudioController for
// the application to hand to its players (HVPlayerServices::audioEngine).
// Header only, so the player library itself does not depend on the engine.
#include <memory>
#include <mutex>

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

// The audio engine for players made before it (the sound-effect players are
// made with the sound library, ahead of the audio engine): not running until
// the application hands it the controller, and again once it takes it back.
// Taking it back waits for a tap feed under way, so the controller may go then.
class PlayerAudioControllerSlot : public PlayerAudioEngine {
public:
    void setController(AudioController* controller) {
        std::lock_guard<std::mutex> lock(mLock);
        mAdapter.reset(controller ? new PlayerAudioControllerAdapter(*controller) : nullptr);
    }

    bool running() const override {
        std::lock_guard<std::mutex> lock(mLock);
        return mAdapter && mAdapter->running();
    }

    std::int32_t processMovieTapAudio(const PlayerTapSourcePull& getSourceAudio, std::uint32_t numberFrames,
                                      audio::AudioBufferList* bufferListInOut, std::uint32_t* numberFramesOut, int bus,
                                      const audio::AudioStreamBasicDescription& processingFormat) override {
        std::lock_guard<std::mutex> lock(mLock);
        // Taken back since the player asked: the sound is pulled and dropped, as without an engine.
        if (!mAdapter) return getSourceAudio(numberFrames, bufferListInOut, numberFramesOut, nullptr);
        return mAdapter->processMovieTapAudio(getSourceAudio, numberFrames, bufferListInOut, numberFramesOut, bus,
                                              processingFormat);
    }

private:
    mutable std::mutex mLock;
    std::unique_ptr<PlayerAudioControllerAdapter> mAdapter;
};

}  // namespace hv
