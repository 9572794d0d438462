#pragma once
// What the player's audio tap needs of the audio engine: whether it runs, and
// its tap feed, which pulls the player's source audio through `getSourceAudio`
// and copies it into the player's bus ring. The audio engine's
// AudioController offers exactly these two (running(), processMovieTapAudio());
// the application hands the player an adapter over it.
#include <cstdint>
#include <functional>

#include "platform/audio/AudioTypes.h"

namespace hv {

struct PlayerTapTimeRange {
    double start = 0;     // seconds on the movie's time line
    double duration = 0;  // seconds
    bool valid = false;
};

// Pulls `frames` frames into `ioData`; reports the frames pulled and their
// time range. Answers 0 or an error status.
using PlayerTapSourcePull = std::function<std::int32_t(std::uint32_t frames, audio::AudioBufferList* ioData,
                                                       std::uint32_t* framesOut, PlayerTapTimeRange* range)>;

class PlayerAudioEngine {
public:
    virtual ~PlayerAudioEngine() = default;
    virtual bool running() const = 0;
    virtual std::int32_t processMovieTapAudio(const PlayerTapSourcePull& getSourceAudio, std::uint32_t numberFrames,
                                              audio::AudioBufferList* bufferListInOut, std::uint32_t* numberFramesOut,
                                              int bus, const audio::AudioStreamBasicDescription& processingFormat) = 0;
};

}  // namespace hv
