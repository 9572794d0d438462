#pragma once
// Where the engine's sending thread hands the encoded samples of a recording:
// the program movie writer. The sending thread calls the record operations in
// the order the samples leave (decode order, audio and video interleaved), also
// for video frames the stream drops; a recording without a stream ("nowhere")
// gets every sample this way and nothing goes to a server.
#include <functional>

#include "platform/media/SampleBuffer.h"

namespace hv {

class EngineMovieWriter {
public:
    virtual ~EngineMovieWriter() = default;
    // A recording is open and takes samples.
    virtual bool isRecording() const = 0;
    // The encoder's H.264 sample (with its decoder configuration) and an AAC
    // packet's sample buffer (with its magic cookie). False: not written.
    virtual bool recordVideoSample(const media::SampleBufferRef& sample) = 0;
    virtual bool recordAudioSample(const media::SampleBufferRef& sample) = 0;
    // Finishes the movie file; `finished` runs once it is complete (any thread).
    virtual void stopRecording(std::function<void()> finished) = 0;
};

}  // namespace hv
