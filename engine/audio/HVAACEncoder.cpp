/*
 * Turns timed blocks of float PCM into AAC packets on a continuous output time line. A block
 * handed in gets a start-relative time and is queued as a copy. A later request for a packet pulls
 * queued blocks through a scratch buffer into the converter, writing silence where their times
 * leave a hole, and stamps the result from a running output time. mAudioConverterLock guards the
 * converter and its formats, mQueueMonitor the queue and its duration. Where both are held, the
 * converter lock is taken first, and code holding either must not call a method that locks it
 * again.
 */
#include "engine/audio/HVAACEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "engine/SettingsKeys.h"

namespace hv {
namespace {

// Compared with what is queued before the new block is added, so the queue can pass this by up to
// one block.
constexpr double kMaxQueuedSeconds = 10.0;
// Seconds of mismatch accepted as timing jitter, both when a block is queued and when the
// converter is fed.
constexpr double kGapTolerance = 0.01;
constexpr std::uint32_t kBitRateNormal = 128000;
constexpr std::uint32_t kBitRateHigh = 320000;
constexpr double kOutputSampleRate = 44100;

// Takes the highest byte first, so 0x6661696C reads "fail"; bytes outside printable ASCII become
// '?' to keep the log line legible.
std::string fourCharText(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char c = char((code >> (24 - 8 * i)) & 0xFF);
        s[std::size_t(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// Frames a queued block holds and its duration in seconds.
double blockDuration(const media::SampleBuffer& b, double rate) { return rate > 0 ? b.sampleCount() / rate : 0; }

}  // namespace

HVAACEncoder::HVAACEncoder(std::function<bool()> destinationUsesHQAudio, UserDefaults* defaults)
    : mDestinationUsesHQAudio(std::move(destinationUsesHQAudio)), mDefaults(defaults) {
    HalvoLog("init new HVAACEncoder");
}

HVAACEncoder::~HVAACEncoder() {
    emptyBuffer();
    {
        std::lock_guard<std::mutex> monitor(mQueueMonitor);
        mQueueOpen = false;
    }
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    mAudioConverter.reset();
}

// The stored setting wins, and the callback is asked only when it is off; an empty callback counts
// as no. This runs under mAudioConverterLock while a converter is being made, so the callback must
// not call encoder methods that take that lock. A changed answer takes effect with the next
// converter.
bool HVAACEncoder::shouldUseHighQualityAudio() const {
    UserDefaults& defaults = mDefaults ? *mDefaults : UserDefaults::standard();
    if (defaults.boolForKey(kHighQualityAudioKey)) return true;
    return mDestinationUsesHQAudio && mDestinationUsesHQAudio();
}

// Under mAudioConverterLock. YES when a new converter was made.
bool HVAACEncoder::setupEncoderFromSampleBuffer(const media::SampleBuffer& sampleBuffer) {
    auto format =
        sampleBuffer.formatDescription() ? streamDescriptionOf(*sampleBuffer.formatDescription()) : std::nullopt;
    if (!format) return false;
    // A new input format makes the old converter and its output description useless, so both go
    // and the code below builds afresh.
    if (!audio::sameFormat(*format, minputStreamBasicDescription)) {
        mAudioConverter.reset();
        mOutputFormat.reset();
    }
    if (mAudioConverter) return false;

    // Stored before the format is checked. If no converter results, the next block comes through
    // here again and setup is retried.
    minputStreamBasicDescription = *format;
    mOutputSampleRate = kOutputSampleRate;
    mOutputChannels = format->mChannelsPerFrame;
    mOutputFramesPerPacket = 0;
    HalvoLog("calling AudioConverterNew with incoming audio of sample rate %f", format->mSampleRate);

    // The encoder takes float frames at its own rate, interleaved (or mono).
    const bool usable =
        format->mFormatID == audio::kAudioFormatLinearPCM && format->isFloat() && format->mBitsPerChannel == 32 &&
        std::lround(format->mSampleRate) == 44100 &&
        (format->mChannelsPerFrame == 1 || (format->mChannelsPerFrame == 2 && !format->isNonInterleaved()));
    if (!usable) {
        HalvoLog("setup setupEncoderFromSampleBuffer: %d", int(audio::fourCC("fmt?")));
        return false;
    }

    mBitRate = shouldUseHighQualityAudio() ? kBitRateHigh : kBitRateNormal;
    HalvoLog("setupEncoderFromSampleBuffer with bit rate: %ld", long(mBitRate));

    codec::AacEncoderSettings settings;
    settings.sampleRate = int(mOutputSampleRate);
    settings.channels = int(mOutputChannels);
    settings.bitRate = mBitRate;
    std::string error;
    mAudioConverter = codec::AacAudioEncoder::create(settings, &error);
    // A refused high rate is not fatal: with 320,000 refused, a second attempt is made at 128,000,
    // and mBitRate then reports the rate really in use.
    if (!mAudioConverter && mBitRate != kBitRateNormal) {
        HalvoLog("AudioConverterSetProperty kAudioConverterEncodeBitRate: %s\n", error.c_str());
        mBitRate = kBitRateNormal;
        settings.bitRate = mBitRate;
        mAudioConverter = codec::AacAudioEncoder::create(settings, &error);
        HalvoLog("AudioConverterSetProperty kAudioConverterEncodeBitRate 2: %s\n",
                 mAudioConverter ? "0" : error.c_str());
    }
    if (!mAudioConverter) {
        HalvoLog("setup setupEncoderFromSampleBuffer: %d (%s)", -1, error.c_str());
        return false;
    }
    mSizeOfAACPacket = std::uint32_t(mAudioConverter->maximumPacketSize());
    if (mSizeOfAACPacket == 0) mSizeOfAACPacket = 1024;
    mOutputFramesPerPacket = std::uint32_t(mAudioConverter->framesPerPacket());
    // Each new converter has its own priming, so the first-packet handling in giveOutPacket has to
    // start over.
    mFirstPacket = true;
    mRemainingPriming = 0;

    mMagicCookie = mAudioConverter->elementaryStreamDescriptor();
    HalvoLog("magic cookie size: %d\n", int(mMagicCookie.size()));
    return true;
}

void HVAACEncoder::addSampleBuffer(const media::SampleBufferRef& sampleBuffer) {
    if (!sampleBuffer || !sampleBuffer->formatDescription()) return;
    bool madeConverter;
    {
        std::lock_guard<std::mutex> lock(mAudioConverterLock);
        if (mInputFinished) return;
        madeConverter = setupEncoderFromSampleBuffer(*sampleBuffer);
    }
    // Blocks queued before this converter existed may have another layout, and inputProc reads the
    // queue with the current one, so they are dropped. The current block is queued further down.
    if (madeConverter) emptyBuffer();

    // Copied out under the lock so that the notification and emptyBuffer, which takes the same
    // mutex, run with it released.
    double queued;
    {
        std::lock_guard<std::mutex> monitor(mQueueMonitor);
        if (!mQueueOpen) return;
        queued = mDurationInBuffer;
    }
    // The incoming block is dropped along with the queue. The time line does not restart, so
    // unless nextExpectedPTS is reset, the lost stretch appears to inputProc as a hole and becomes
    // silence.
    if (queued > kMaxQueuedSeconds) {
        HalvoLog("audio buffer has more than 10 seconds...");
        NotificationCenter::defaultCenter().post("AACBufferFull");
        emptyBuffer();
        return;
    }

    const auto format = streamDescriptionOf(*sampleBuffer->formatDescription());
    // The rate is cast to an integer time scale below, where anything under 1 would become 0.
    if (!format || format->mSampleRate < 1) return;
    const double P = sampleBuffer->presentationTimeStamp().seconds();
    if (!std::isfinite(P)) return;
    double O = 0;
    if (auto offset = sampleBuffer->attachment(kAudioAttachmentHostClockOffset); offset && offset->is_number()) {
        O = offset->get<double>();
        if (std::isnan(O)) O = 0;
    }
    // The start values are read and written without a lock, so blocks must be handed over from one
    // thread at a time.
    if (!mHaveStartPTS) {
        mStartElapsed = 0;
        mStartPTS = P + O;
        mStartBlockTime = P;
        HalvoLog("HVAACEncoder setting mStartElapsed to %f mStartPTS to %f(offsetDouble: %f)", mStartElapsed, mStartPTS,
                 O);
        mHaveStartPTS = true;
    }
    // With a first block at P = 7.5 and O = 0.25, mStartPTS is 7.75 and T is 0; a block at P = 8.0
    // with the same offset gets T = 0.5. A later change in O shifts T by the same amount.
    const double T = O + (P - mStartPTS + mStartElapsed);
    const double D = blockDuration(*sampleBuffer, format->mSampleRate);

    std::lock_guard<std::mutex> monitor(mQueueMonitor);
    // Blocks of 1,024 frames last 0.0232 s. A second one starting 0.005 s before the first ends is
    // kept, one starting 0.02 s early is dropped. Holes pass here and are filled in inputProc.
    if (mLastTimeExtent - T > kGapTolerance) {
        HalvoLog("dropping overlapping audio by %f", T - mLastTimeExtent);
        return;
    }
    mDurationInBuffer += D;
    mLastTimeExtent = T + D;
    media::SampleTiming timing;
    timing.duration = media::MediaTime::make(1, std::int32_t(format->mSampleRate));
    // Whole milliseconds are enough here: the error stays far below kGapTolerance, so adjoining
    // blocks are not mistaken for a gap or an overlap.
    timing.presentationTimeStamp = media::MediaTime::fromSeconds(T, 1000);
    timing.decodeTimeStamp = media::MediaTime::invalid();
    // The queued copy carries T as its time with the clock offset already included, so the
    // attachment is not needed on it.
    auto copy = media::SampleBuffer::createWithBytes(sampleBuffer->dataBytes(), sampleBuffer->formatDescription(),
                                                     timing, sampleBuffer->sampleCount());
    if (copy) uncompressedSampleBuffers.push_back(std::move(copy));
}

// Keeps the block's length, format and timing but zeroes its bytes, which is 0.0 in float samples,
// so muted audio still advances the time line.
void HVAACEncoder::addSampleBufferSilence(const media::SampleBufferRef& sampleBuffer) {
    if (!sampleBuffer) return;
    std::vector<std::uint8_t> zeros(sampleBuffer->dataBytes().size(), 0);
    auto silent = media::SampleBuffer::createWithBytes(std::move(zeros), sampleBuffer->formatDescription(),
                                                       sampleBuffer->timing(), sampleBuffer->sampleCount());
    if (!silent) return;
    // addSampleBuffer adds this offset to the block's time; without it the silent block would land
    // elsewhere on the time line than the audio it replaces.
    if (auto offset = sampleBuffer->attachment(kAudioAttachmentHostClockOffset)) {
        silent->setAttachment(kAudioAttachmentHostClockOffset, *offset);
    }
    addSampleBuffer(silent);
}

std::size_t HVAACEncoder::framesInQueue() {
    std::lock_guard<std::mutex> monitor(mQueueMonitor);
    std::size_t frames = 0;
    for (const auto& b : uncompressedSampleBuffers) frames += std::size_t(b->sampleCount());
    return frames;
}

// The converter's input callback (under mAudioConverterLock): one packet's worth of
// input in the scratch buffer, silence filling holes in the time line; 0 when the
// queue cannot supply a packet now.
std::size_t HVAACEncoder::inputProc(const float** data, bool takeRest) {
    const std::uint32_t BPP = minputStreamBasicDescription.mBytesPerPacket;
    const std::uint32_t FPP = mOutputFramesPerPacket;
    const double rate = minputStreamBasicDescription.mSampleRate;
    if (BPP == 0 || FPP == 0) return 0;
    const std::size_t queued = framesInQueue();
    // With 500 frames queued and 1,024 per packet, nothing is taken while input goes on; with
    // takeRest the 500 go out as a short last packet.
    if (queued == 0 || (queued < FPP && !takeRest)) return 0;

    // For interleaved float stereo, BPP is 8, so a full packet needs 1,024 * 8 = 8,192 bytes.
    const std::uint64_t need = std::uint64_t(std::min<std::size_t>(FPP, queued)) * BPP;
    // The scratch normally holds one second of input, 352,800 bytes for stereo at 44,100 Hz. That
    // size also limits how much silence one call can write.
    if (mDataBufferLen < need) {
        mDataBufferLen = std::max<std::uint64_t>(std::uint64_t(BPP * rate), need);
        mDataBuffer.assign(mDataBufferLen, 0);
    }

    std::uint64_t filled = 0;
    std::size_t blocks;
    {
        std::lock_guard<std::mutex> monitor(mQueueMonitor);
        blocks = uncompressedSampleBuffers.size();
    }
    bool done = false;
    for (std::size_t i = 0; i < blocks && !done; ++i) {
        media::SampleBufferRef B;
        {
            std::lock_guard<std::mutex> monitor(mQueueMonitor);
            // The queue is unlocked between steps, so emptyBuffer on another thread may have
            // cleared it since the blocks were counted.
            if (uncompressedSampleBuffers.empty()) break;
            B = uncompressedSampleBuffers.front();
        }
        const media::MediaTime bTime = B->presentationTimeStamp();
        // After resetNextExpectedPTS the block's own time becomes the expected one, so no gap is
        // seen and no silence is added.
        if (!nextExpectedPTS.isValid()) nextExpectedPTS = bTime;

        bool copyBlock = true;
        for (;;) {
            const double G = (nextExpectedPTS - bTime).seconds();
            // The block starts earlier than expected. It is still copied whole, and the output
            // time moves to the block's time.
            if (G > kGapTolerance) {
                HalvoLog("detected positive gap in audio timestamps of %f. reset basePTS to %f", G, bTime.seconds());
                basePTS = bTime;
                break;
            }
            // The block starts late. Expected at 1.0 s and stamped 1.5 s, it gives G = -0.5 and S
            // = 22,050 frames * 8 = 176,400 bytes of silence. Silence that does not fit the
            // scratch is left to later calls, as the block stays queued.
            if (G < -kGapTolerance) {
                HalvoLog("detected negative gap in audio timestamps of %f.", G);
                const std::uint64_t S = std::uint64_t(float(-G * rate)) * BPP;
                const std::uint64_t A = std::min<std::uint64_t>(S, mDataBufferLen - filled);
                HalvoLog("need %d bytes of silence. adding %d", int(S), int(A));
                if (A == 0) {
                    done = true;
                    copyBlock = false;
                    break;
                }
                std::memset(mDataBuffer.data() + filled, 0, A);
                nextExpectedPTS = nextExpectedPTS + media::MediaTime::make(std::int64_t(A / BPP), std::int32_t(rate));
                HalvoLog("nextExpectedPTS: %f", nextExpectedPTS.seconds());
                filled += A;
                // A hole of 0.02 s is 882 frames, short of a packet. nextExpectedPTS has moved on,
                // so the second look finds no gap and the block is copied behind the silence. Once
                // the silence alone covers the need, the block waits for the next call.
                if (filled < need) continue;  // look at B again
                done = true;
                copyBlock = false;
            }
            break;
        }
        if (!copyBlock) break;

        // Counted from the block's own stamp, not added to the previous value, so millisecond
        // rounding does not build up.
        nextExpectedPTS = bTime + media::MediaTime::make(B->sampleCount(), std::int32_t(rate));
        const std::uint64_t bytes =
            std::min<std::uint64_t>(B->dataBytes().size(), std::uint64_t(B->sampleCount()) * BPP);
        {
            std::lock_guard<std::mutex> monitor(mQueueMonitor);
            if (!uncompressedSampleBuffers.empty()) uncompressedSampleBuffers.pop_front();
        }
        if (bytes == 0) break;
        if (filled + bytes > mDataBuffer.size()) {
            // A block larger than the scratch space left: grow rather than overrun.
            mDataBuffer.resize(filled + bytes);
            mDataBufferLen = mDataBuffer.size();
        }
        std::memcpy(mDataBuffer.data() + filled, B->dataBytes().data(), bytes);
        filled += bytes;
        // Blocks are taken whole, so more than a packet can be returned: two blocks of 700 frames
        // give 1,400 for a need of 1,024.
        if (filled >= need) done = true;
    }

    const std::uint64_t packets = filled / BPP;
    if (packets * BPP < need) {
        HalvoLog("Something wrong. inputProc requested %d packets. But we only got %d", int(FPP), int(packets));
        return 0;
    }
    {
        std::lock_guard<std::mutex> monitor(mQueueMonitor);
        mDurationInBuffer -= double(packets) / rate;
    }
    *data = reinterpret_cast<const float*>(mDataBuffer.data());
    // The pointer handed back leads into mDataBuffer, so its frames must be consumed before the
    // next call overwrites or reallocates them.
    return std::size_t(packets);
}

media::SampleBufferRef HVAACEncoder::getNextAACSample() {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    if (mFinished) return nullptr;
    // While input goes on, an empty queue means there is nothing to do. After the end the code
    // must go on regardless, because the encoder may still hold frames.
    if (!mInputFinished) {
        std::lock_guard<std::mutex> monitor(mQueueMonitor);
        if (uncompressedSampleBuffers.empty()) return nullptr;
    }
    if (!mAudioConverter) {
        // With no converter there is nothing to drain, so an ended input counts as finished at
        // once and a caller waiting for that can stop.
        mFinished = mInputFinished;
        return nullptr;
    }

    using Status = codec::AacAudioEncoder::Status;
    codec::AacPacket packet;
    Status status;
    if (mInputFinished) {
        // The end of the input: what is still queued goes in (its last packet
        // short), then the encoder gives out the frames it holds back.
        const float* data = nullptr;
        // The first call after the end drains the whole queue here; later calls find it empty and
        // go on collecting the packets still inside the encoder, one per call.
        for (std::size_t frames; (frames = inputProc(&data, true)) > 0;)
            mAudioConverter->appendInterleaved(data, frames);
        mAudioConverter->flush();
        status = mAudioConverter->receivePacket(packet);
    } else {
        status = mAudioConverter->produceOnePacket([this](const float** d) { return inputProc(d, false); }, packet);
    }
    // Null here means no packet for now, not the end; finished() tells the two apart.
    if (status == Status::needMoreInput) return nullptr;
    if (status != Status::ok) {
        if (status == Status::endOfStream) {
            mFinished = true;
            return nullptr;
        }
        const std::uint32_t code = audio::fourCC("fail");
        HalvoLog(" AudioConverterFillComplexBuffer %s %x %d", fourCharText(code).c_str(), code, int(code));
        // A failed encoder gives out nothing more.
        if (mInputFinished) mFinished = true;
        return nullptr;
    }
    return giveOutPacket(packet);
}

// Only sets the flag; the draining happens in getNextAACSample, which must still be called until
// finished() is true. A block already past the check in addSampleBuffer can still enter the queue.
void HVAACEncoder::finishInput() {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    mInputFinished = true;
}

bool HVAACEncoder::finished() const { return mFinished; }

// Under mAudioConverterLock: one encoded packet as a sample buffer on the
// output time line, or none for a packet made only of priming.
media::SampleBufferRef HVAACEncoder::giveOutPacket(codec::AacPacket& packet) {
    // Packets made only of the encoder's priming (before the first input frame) are
    // dropped; a packet that starts in the priming tells the writer what to trim.
    if (packet.pts + packet.duration <= 0) {
        // A packet with pts -1024 and duration 1024 ends at 0 and is dropped. basePTS stays put,
        // so the next packet takes its place on the time line without counting as the first.
        mFirstPacket = false;
        return nullptr;
    }
    if (mFirstPacket) {
        // A first packet at pts -312 that reaches past 0 leaves 312 frames to trim; one starting
        // at 0 or later leaves none.
        mRemainingPriming = packet.pts < 0 ? int(-packet.pts) : 0;
        mFirstPacket = false;
        mOutputFormat.reset();
    }
    // Built once and shared by the following packets until the converter changes or a first packet
    // sets a new priming count.
    if (!mOutputFormat) {
        Value extensions = Value::object();
        extensions[kAudioFormatExtensionMagicCookie] = Value::binary(mMagicCookie);
        extensions[kAudioFormatExtensionAudioSpecificConfig] = Value::binary(mAudioConverter->audioSpecificConfig());
        extensions[kAudioFormatExtensionPrimingFrames] = mRemainingPriming;
        mOutputFormat = media::FormatDescription::createAudio(media::kCodecType_AAC, mOutputSampleRate,
                                                              int(mOutputChannels), extensions);
    }
    media::SampleTiming timing;
    // The last packet of an ended input may be short.
    const std::int64_t frames = packet.duration > 0 ? packet.duration : mOutputFramesPerPacket;
    timing.duration = media::MediaTime::make(frames, std::int32_t(mOutputSampleRate));
    // Times come from basePTS, not from the encoder's pts. Adding whole frame counts over the
    // sample rate keeps them exact: the third packet after a start at 0 lies at 2048/44100 s.
    timing.presentationTimeStamp = basePTS;
    timing.decodeTimeStamp = media::MediaTime::invalid();
    auto sample = media::SampleBuffer::createWithBytes(std::move(packet.data), mOutputFormat, timing, 1);
    if (!sample) {
        HalvoLog("CMAudioSampleBufferCreateWithPacketDescriptions: %d", -1);
        return nullptr;
    }
    basePTS = basePTS + timing.duration;
    // Counts packets, each being one sample of the output buffer, not PCM frames.
    mTotalSamplesCompressed += 1;
    return sample;
}

std::optional<double> HVAACEncoder::startTime() const {
    // NaN marks that no block has come. The atomic is read once so that the test and the answer
    // use the same value.
    const double start = mStartBlockTime;
    if (std::isnan(start)) return std::nullopt;
    return start;
}

// True while a converter exists, so blocks in a format the encoder cannot take do not count as
// received audio.
bool HVAACEncoder::receivedAudio() const {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    return mAudioConverter != nullptr;
}

double HVAACEncoder::dataRate() const {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    // Bits to bytes: 128,000 gives 16,000 and 320,000 gives 40,000. It is 0 until a converter has
    // been attempted with a usable format.
    return mBitRate * 0.125;
}

double HVAACEncoder::sampleRate() const { return mOutputSampleRate; }

int HVAACEncoder::channelCount() const {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    return int(mOutputChannels);
}

// Leaves the time line as it is, so the emptied stretch is later filled with silence unless
// resetNextExpectedPTS is called too, as after a pause.
void HVAACEncoder::emptyBuffer() {
    std::lock_guard<std::mutex> monitor(mQueueMonitor);
    uncompressedSampleBuffers.clear();
    mDurationInBuffer = 0;
}

// The next block fed to the converter sets the expected time anew. basePTS is untouched, so output
// times run on without a jump even if that block comes two seconds later.
void HVAACEncoder::resetNextExpectedPTS() {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    nextExpectedPTS = media::MediaTime::invalid();
}

std::vector<std::uint8_t> HVAACEncoder::magicCookie() const {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    return mMagicCookie;
}

double HVAACEncoder::durationInBuffer() const {
    std::lock_guard<std::mutex> monitor(mQueueMonitor);
    return mDurationInBuffer;
}

std::uint64_t HVAACEncoder::totalSamplesCompressed() const {
    std::lock_guard<std::mutex> lock(mAudioConverterLock);
    return mTotalSamplesCompressed;
}

}  // namespace hv
