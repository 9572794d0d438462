#pragma once
// The program audio's AAC encoder. The output engine makes one per stream, hands
// it every mixed block (1024 frames of 44,100 Hz float stereo) with
// `addSampleBuffer`, and its audio thread takes one encoded packet per call of
// `getNextAACSample`.
//
// Incoming blocks get a continuous time line that starts at 0 with the first
// block; overlapping blocks are dropped and holes are filled with silence when the
// encoder is fed. Output packets follow `basePTS`, which advances by 1024 / 44,100 s
// per packet. The encoder's own priming packets (the frames libavcodec's encoder
// emits before the first input frame, its initial padding) are dropped, so the
// first packet handed out starts exactly at the first input frame, at time 0.
//
// More than 10 s of queued input posts "AACBufferFull" and empties the queue.
#include <atomic>
#include <cstdint>
#include <limits>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/audio/AACSampleBuffers.h"
#include "platform/audio/AudioTypes.h"
#include "platform/codec/AacAudioEncoder.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace hv {

class UserDefaults;

class HVAACEncoder {
public:
    // `destinationUsesHQAudio` answers the current destination's `useHQAudio`
    // (none: NO); `defaults` null means the standard user defaults.
    explicit HVAACEncoder(std::function<bool()> destinationUsesHQAudio = {}, UserDefaults* defaults = nullptr);
    ~HVAACEncoder();
    HVAACEncoder(const HVAACEncoder&) = delete;
    HVAACEncoder& operator=(const HVAACEncoder&) = delete;

    // Thread handing over the mixed audio.
    void addSampleBuffer(const media::SampleBufferRef& sampleBuffer);
    void addSampleBufferSilence(const media::SampleBufferRef& sampleBuffer);
    // Output engine's audio thread: one AAC packet (presentation time `basePTS`), or null.
    media::SampleBufferRef getNextAACSample();
    // No more audio comes (the stream stops): blocks handed over later are
    // dropped, and `getNextAACSample` gives out the rest of what it holds, the
    // last packet possibly short, until `finished` answers YES.
    void finishInput();
    bool finished() const;

    bool receivedAudio() const;
    // The presentation time of the first block handed over (less its host
    // clock offset): where the time line's 0 lies on the clock that stamps
    // the blocks. None before the first block.
    std::optional<double> startTime() const;
    double dataRate() const;  // bytes per second
    double sampleRate() const;
    int channelCount() const;

    void emptyBuffer();
    void resetNextExpectedPTS();
    void audioDeviceChanged() {}

    // The magic cookie of the current converter (an MPEG-4 elementary-stream descriptor).
    std::vector<std::uint8_t> magicCookie() const;
    // Seconds of input queued and not yet encoded.
    double durationInBuffer() const;
    std::uint64_t totalSamplesCompressed() const;

private:
    bool setupEncoderFromSampleBuffer(const media::SampleBuffer& sampleBuffer);
    // `takeRest`: fewer frames than a packet are taken too (the input has ended).
    std::size_t inputProc(const float** data, bool takeRest);
    media::SampleBufferRef giveOutPacket(codec::AacPacket& packet);
    std::size_t framesInQueue();
    bool shouldUseHighQualityAudio() const;

    audio::AudioStreamBasicDescription minputStreamBasicDescription{};
    // The AAC output format: sample rate, channels and frames per packet.
    double mOutputSampleRate = 44100;
    std::uint32_t mOutputChannels = 0;
    std::uint32_t mOutputFramesPerPacket = 0;
    std::uint32_t mSizeOfAACPacket = 1024;
    std::unique_ptr<codec::AacAudioEncoder> mAudioConverter;
    std::vector<std::uint8_t> mDataBuffer;  // scratch that feeds the converter
    std::uint64_t mDataBufferLen = 0;
    std::vector<std::uint8_t> mMagicCookie;
    media::FormatDescriptionRef mOutputFormat;
    std::uint32_t mBitRate = 0;

    std::deque<media::SampleBufferRef> uncompressedSampleBuffers;
    mutable std::mutex mQueueMonitor;
    bool mQueueOpen = true;

    media::MediaTime basePTS = media::MediaTime::zero();
    media::MediaTime nextExpectedPTS = media::MediaTime::zero();
    double mDurationInBuffer = 0;  // guarded by mQueueMonitor
    double mStartPTS = 0;
    double mStartElapsed = 0;
    bool mHaveStartPTS = false;
    std::atomic<double> mStartBlockTime{std::numeric_limits<double>::quiet_NaN()};  // read by other threads
    std::uint64_t mTotalSamplesCompressed = 0;
    double mLastTimeExtent = 0;
    // Priming frames of the current converter's first packet that a movie writer
    // must still trim (packets made only of priming are dropped here).
    int mRemainingPriming = 0;
    bool mFirstPacket = true;  // the current converter has handed out nothing yet
    bool mInputFinished = false;        // under mAudioConverterLock
    std::atomic<bool> mFinished{false};  // everything handed over has been given out

    mutable std::mutex mAudioConverterLock;

    std::function<bool()> mDestinationUsesHQAudio;
    UserDefaults* mDefaults;
};

}  // namespace hv
