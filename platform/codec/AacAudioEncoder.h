#pragma once
// AAC-LC encoding of 32-bit float PCM with libavcodec's native "aac" encoder.
//
// Input is interleaved float at the encoder's sample rate and channel count, in any
// frame counts: the encoder gathers it into packets of `framesPerPacket()` (1024)
// frames. Packets carry time stamps in frames on the encoder's own time line: the
// first input frame is frame 0 and, because the encoder primes itself with
// `primingFrames()` frames, the first packet starts at -primingFrames().
//
// Two ways to drive it:
//  - push: `appendInterleaved` then `receivePacket` until it answers needMoreInput;
//    `flush` at the end encodes what is left (the last packet may be short);
//  - pull: `produceOnePacket` asks an input callback for audio whenever the encoder
//    needs more to give out one packet, the way a converter's fill call does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv::codec {

struct AacEncoderSettings {
    int sampleRate = 44100;
    int channels = 2;               // 1 or 2
    std::int64_t bitRate = 128000;  // bits per second
};

struct AacPacket {
    std::vector<std::uint8_t> data;  // one raw AAC access unit (no ADTS header)
    std::int64_t pts = 0;            // in frames (1 / sample rate)
    std::int64_t duration = 0;       // in frames
};

class AacAudioEncoder {
public:
    enum class Status { ok, needMoreInput, endOfStream, failed };

    // Nothing (and a reason in `error`) when the encoder cannot be opened with these
    // settings.
    static std::unique_ptr<AacAudioEncoder> create(const AacEncoderSettings& settings, std::string* error);
    ~AacAudioEncoder();
    AacAudioEncoder(const AacAudioEncoder&) = delete;
    AacAudioEncoder& operator=(const AacAudioEncoder&) = delete;

    int sampleRate() const { return mSettings.sampleRate; }
    int channels() const { return mSettings.channels; }
    std::int64_t bitRate() const;
    int framesPerPacket() const;
    // Frames of encoder delay before the first input frame (libavcodec's initial padding).
    int primingFrames() const;
    // Upper bound of one packet's size in bytes.
    int maximumPacketSize() const;

    // The AudioSpecificConfig (ISO/IEC 14496-3), as RTMP's AAC sequence header and
    // a movie's sample description carry it.
    const std::vector<std::uint8_t>& audioSpecificConfig() const { return mAudioSpecificConfig; }
    // The same wrapped in an MPEG-4 elementary-stream descriptor (ISO/IEC 14496-1:
    // tag 3 → tag 4 with 13 bytes of decoder configuration → tag 5 holding the
    // AudioSpecificConfig → tag 6), the form a movie's "esds" atom holds.
    std::vector<std::uint8_t> elementaryStreamDescriptor() const;

    // Push side. `frames` frames of interleaved float.
    Status appendInterleaved(const float* data, std::size_t frames);
    // ok with a packet, needMoreInput when none is ready, endOfStream after a flush
    // has given out everything, failed on an encoder error.
    Status receivePacket(AacPacket& packet);
    // Ends the input: the next `receivePacket` calls give out the rest (the last
    // packet may be short), then endOfStream.
    Status flush();

    // Pull side. The callback points `*data` at interleaved float frames and answers
    // their count, or 0 when it has no audio now. Answers ok with one packet,
    // needMoreInput when the callback ran dry first, failed on an encoder error.
    using InputProc = std::function<std::size_t(const float** data)>;
    Status produceOnePacket(const InputProc& input, AacPacket& packet);

    // Frames gathered and not yet handed to the codec.
    std::size_t pendingFrames() const;

private:
    struct Codec;
    explicit AacAudioEncoder(const AacEncoderSettings& settings);
    Status sendGathered(bool allowShort);

    AacEncoderSettings mSettings;
    std::unique_ptr<Codec> mCodec;
    std::vector<std::uint8_t> mAudioSpecificConfig;
    std::vector<float> mGathered;  // interleaved frames waiting for a full packet
    std::int64_t mNextInputPts = 0;
    bool mFlushed = false;  // no more input: give out the rest
    bool mSentEndOfStream = false;
};

}  // namespace hv::codec
