// Going live and stopping: the connection with its retries, the reset of the
// stream state, the four engine threads (started by the first stream, parked
// between streams), the packing of AAC packets, the interleaving of audio and
// video into RTMP messages (or into the movie writer of a recording without a
// stream), the watchdogs and the stop with its drain.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/audio/AACSampleBuffers.h"
#include "engine/encoding/RTMPEngine.h"
#include "engine/rtmp/BandwidthController.h"
#include "engine/rtmp/libRTMPUtil.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpError.h"
#include "platform/rtmp/RtmpUrl.h"

namespace hv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAudioPassPeriod = 1.0 / 120.0;
constexpr double kSendPassPeriod = 1.0 / 144.0;
constexpr int kEmptyAudioPassesBeforeFailure = 360;  // 3 s of audio passes
// A stopping stream takes sound this far past the end of its pictures, so
// that the sending thread can cut it exactly there.
constexpr double kAudioPastVideoEndMicros = 100000;
constexpr int kConnectAttemptsWithRetry = 4;
constexpr auto kThreadParkWait = std::chrono::seconds(10);
constexpr auto kSendRingDrainWait = std::chrono::seconds(30);
constexpr auto kWaitForFinishWait = std::chrono::seconds(15);

Clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The audio thread must keep pace with the mixer: one 1024-frame block every
// 23.22 ms. It asks for the real-time class; a system that refuses (no
// privilege, no real-time budget) gets a log line and the thread runs at normal
// priority.
void askForRealTimeScheduling() {
    sched_param param{};
    param.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0)
        HalvoLog("thread_policy_set: %s (the audio thread runs without real-time scheduling)", std::strerror(error));
}

// A descriptor's size: up to four groups of 7 bits, high bit set while more follow.
bool readDescriptorSize(const std::vector<std::uint8_t>& bytes, size_t& p, size_t& size) {
    size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= bytes.size()) return false;
        const std::uint8_t b = bytes[p++];
        size = (size << 7) | (b & 0x7f);
        if (!(b & 0x80)) return true;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Peers: sender, bandwidth monitor, movie writer

void RTMPEngine::setBandwidthController(std::shared_ptr<BandwidthController> controller) {
    // The monitor reaches the engine only while the engine lives.
    if (controller) controller->setEngine(std::shared_ptr<BandwidthControlledEngine>(mAlive, this));
    {
        std::lock_guard<std::mutex> lock(mPeersLock);
        mBandwidthController = controller;
    }
    mRTMPUtil->setBwidth(std::move(controller));
}

std::shared_ptr<BandwidthController> RTMPEngine::bandwidthController() const {
    std::lock_guard<std::mutex> lock(mPeersLock);
    return mBandwidthController;
}

void RTMPEngine::setMovieWriter(std::shared_ptr<EngineMovieWriter> writer) {
    std::lock_guard<std::mutex> lock(mPeersLock);
    mMovieWriter = std::move(writer);
}

std::shared_ptr<EngineMovieWriter> RTMPEngine::movieWriter() const {
    std::lock_guard<std::mutex> lock(mPeersLock);
    return mMovieWriter;
}

bool RTMPEngine::recordVideoSample(const media::SampleBufferRef& sample) {
    auto writer = movieWriter();
    return sample && writer && writer->isRecording() && writer->recordVideoSample(sample);
}

bool RTMPEngine::recordAudioSample(const media::SampleBufferRef& sample) {
    auto writer = movieWriter();
    return sample && writer && writer->isRecording() && writer->recordAudioSample(sample);
}

void RTMPEngine::setConnector(Connector connector) {
    std::lock_guard<std::mutex> lock(mPeersLock);
    mConnector = std::move(connector);
}

void RTMPEngine::setExtraTrustedCAFile(const std::string& path) {
    HalvoLog("rtmps: %s", path.empty() ? "trusting the system's certificate authorities only"
                                       : "also trusting the certificate authorities of a configured file");
    rtmp::RtmpConnection::setDefaultExtraCaFile(path);
}

size_t RTMPEngine::audioSamplesQueued() const {
    std::lock_guard<std::mutex> lock(mAudioSamplesLock);
    return audioSamplesBuffer.size();
}

size_t RTMPEngine::videoSamplesQueued() const {
    std::lock_guard<std::mutex> lock(mVideoSamplesLock);
    return videoSamplesBuffer.size();
}

// ---------------------------------------------------------------------------
// Going live

int RTMPEngine::startStream(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                            bool retry, bool seamless) {
    // The address may carry a token in its query, and the key is a secret: only
    // the address's masked form is logged.
    const auto parsed = rtmp::parseRtmpUrl(url);
    const std::string shown = url == "nowhere" ? url : parsed ? rtmp::maskedUrl(*parsed) : "(not an rtmp address)";
    HalvoLog("startStream url: %s retry: %d seamless: %d", shown.c_str(), retry ? 1 : 0, seamless ? 1 : 0);
    if (!seamless && mRunning) {
        HalvoLog("PROBLEM: startStream while running and not seamless!");
        return 2;
    }
    mRecordOnly = url == "nowhere";
    mRTMPUtil->ClearPacketTrace();
    mRTMPUtil->startWriterThread();

    if (!mRecordOnly) {
        Connector connect;
        {
            std::lock_guard<std::mutex> lock(mPeersLock);
            connect = mConnector;
        }
        if (!connect) {
            connect = [this](const std::string& u, const std::string& k, const std::optional<std::string>& l,
                             Error& error) {
                const int result = mRTMPUtil->RTMPConnectToURL(u, k, l);
                error = mRTMPUtil->lastError();
                return result;
            };
        }
        const int attempts = retry ? kConnectAttemptsWithRetry : 1;
        for (int left = attempts; left > 0;) {
            if (loginPass) HalvoLog("Using a login/pass!");
            Error error;
            const int result = connect(url, key, loginPass, error);
            --left;
            if (result == 0) break;
            HalvoLog(result == 2 ? "RTMPConnectToURL timed out. retries %d" : "RTMPConnectToURL failed. retries %d",
                     left);
            if (left == 0) {
                HalvoLog("Did not connect to RTMP after %d retries", attempts);
                if (error.code == 0)
                    error = rtmp::makeError(rtmp::ErrorCode::ConnectionFailed, "could not connect to the server");
                error.post("RTMPFailed");
                return result;
            }
        }
    }

    if (seamless && mRunning) {
        // The stream time goes on; the next pass sends the metadata and both
        // sequence headers on the new connection.
        setStartTime(timeElapsedDontStart());
        mSendFLVMetadata = true;
        mSentSPS = false;
        mSentAACCookie = false;
        mStreamingErrorHappened = false;
        return 0;
    }
    setStartTime(0);
    mStreamingErrorHappened = false;
    startStreaming();
    return 0;
}

void RTMPEngine::startStreaming() {
    HalvoLog("RTMPEngine startStreaming");
    _recordingPaused = false;
    mFadedOut = false;
    resetLastVideoTime();
    lastVideoTimeFromMixer = -1;
    mTheLastTime = -1;
    {
        std::lock_guard<std::mutex> lock(mFrameTimingsLock);
        mFrameTimings.clear();
    }
    mTotalDur = 0;
    mDroppedVideoFrame = false;
    mFirstVideoTimeStamped = true;
    mStopping = false;
    mSetupSPS = false;
    mSentSPS = false;
    mSentAACCookie = false;
    mSendFLVMetadata = true;
    mEncoderFlushedForStop = false;
    mAudioFinishedForStop = false;
    mVideoEndMicros = std::numeric_limits<std::int64_t>::max();
    mLastDTS = 0;
    mNumFramesOutToCompressor = 0;
    mTotalDurPlayedOut = 0;
    changeProfileTo(qualityProfile(), false);
    if (auto audio = EngineAudio::shared()) setAACEncoder(audio->makeAACEncoder());
    {
        std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
        mComSess.reset();
    }
    performHWCheck(false);
    {
        std::lock_guard<std::mutex> lock(mAudioSamplesLock);
        audioSamplesBuffer.clear();
        aacHeader.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mVideoSamplesLock);
        videoSamplesBuffer.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
        compressedImageQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mAVCConfigLock);
        mAVCDecoderConfiguration.clear();
    }
    mRunning = true;
    startThreads();
    HalvoLog("starting audio compression thread");
    mAudioCompressing = true;
    releaseThreads(1, 1);
}

void RTMPEngine::startThreads() {
    if (!mRunsOwnThreads || mQuitThreads) return;
    std::lock_guard<std::mutex> lock(mThreadsLock);
    // A loop returns only when the engine goes away; it then counts as parked.
    if (!mWriteVideoThreadRunning.exchange(true))
        mVideoThread = std::thread([this] {
            infiniteVideoLoop();
            mVideoCompressingStopped = true;
        });
    if (!mWriteAudioThreadRunning.exchange(true))
        mAudioThread = std::thread([this] {
            infiniteAudioLoop();
            mAudioCompressingStopped = true;
        });
    if (!mSendDataThreadRunning.exchange(true))
        mSendThread = std::thread([this] {
            infiniteSendLoop();
            mDataSendingStopped = true;
        });
    if (!mCheckBandwidthThreadRunning.exchange(true))
        mBandwidthThread = std::thread([this] { checkBandwidthThread(); });
}

// ---------------------------------------------------------------------------
// Thread loops

bool RTMPEngine::parkOn(ConditionLock& lock, bool setBackToOne) {
    lock.lockWhenCondition(0);
    lock.unlockWithCondition(setBackToOne ? 1 : 0);
    return !mQuitThreads;
}

void RTMPEngine::sleepUntil(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mSleepLock);
    mSleepChanged.wait_until(lock, until, [this] { return mQuitThreads.load(); });
}

void RTMPEngine::infiniteVideoLoop() {
    while (!mQuitThreads) {
        const int fps = std::max(1, mFPS.load());
        if (mVideoCompressing) {
            mVideoCompressingStopped = false;
            const auto start = Clock::now();
            writeVideoFrames();
            sleepUntil(start + secondsDuration(1.0 / fps));
        } else {
            mVideoCompressingStopped = true;
            if (!parkOn(mLoopCondLock, false)) return;
        }
    }
}

void RTMPEngine::infiniteAudioLoop() {
    askForRealTimeScheduling();
    int emptyPasses = 0;
    while (!mQuitThreads) {
        while (!mAudioCompressing) {
            mAudioCompressingStopped = true;
            if (!parkOn(mLoopCondLock2, false)) return;
        }
        const auto encoder = aacEncoder();  // held for the pass
        mAudioCompressingStopped = false;
        const auto start = Clock::now();
        const bool produced = compressAudioSamples();
        emptyPasses = produced || mStopping ? 0 : emptyPasses + 1;
        sleepUntil(start + secondsDuration(kAudioPassPeriod));
        if (emptyPasses > kEmptyAudioPassesBeforeFailure && !mStopping) {
            HalvoLog("didn't get any audio in %f seconds", 3.0);
            const Error noAudio{kEngineErrorDomain, int(EngineErrorCode::NoAudio),
                                "no sound reached the stream for 3 seconds"};
            noAudio.post("AudioFailed");
            emptyPasses = 0;
        }
    }
}

void RTMPEngine::infiniteSendLoop() {
    while (!mQuitThreads) {
        if (!mRTMPStreaming) {
            mDataSendingStopped = true;
            if (!parkOn(mLoopCondLock3, true)) return;
            continue;
        }
        mDataSendingStopped = false;
        const auto start = Clock::now();
        sendNextPackets();
        sleepUntil(start + secondsDuration(kSendPassPeriod));
    }
}

void RTMPEngine::checkBandwidthThread() {
    while (!mQuitThreads) {
        for (int count = 0; mRTMPStreaming && !mQuitThreads; ++count) {
            const auto start = Clock::now();
            if (!_recordingPaused) {
                if (count % 20 == 5) logStats(true);
                if (!mStreamingErrorHappened && !mRecordOnly) mRTMPUtil->RTMPBufferCheck(count % 10 == 5);
            }
            sleepUntil(start + secondsDuration(1.0));
        }
        if (!parkOn(mLoopCondLock4, true)) return;
    }
}

// ---------------------------------------------------------------------------
// AAC packing (audio thread)

bool RTMPEngine::takesAudioBlock(const media::SampleBufferRef& block) {
    if (_recordingPaused || !mAudioCompressing) return false;
    if (!mStopping) return true;
    mAudioSinceStop = true;
    // The sound goes on until the pictures end (the last one rendered before
    // the cut-off), and a little past it: the sending thread cuts it where
    // the pictures end. The first block after that ends the encoder's input.
    if (mAudioFinishedForStop) return false;
    const std::int64_t videoEnd = mVideoEndMicros;
    if (videoEnd == std::numeric_limits<std::int64_t>::max()) return true;
    const double start = block ? block->presentationTimeStamp().seconds() - clockOrigin() + startOffset() + pausedOffset()
                               : 0;
    if (std::isfinite(start) && start * 1e6 < double(videoEnd) + kAudioPastVideoEndMicros) return true;
    if (!mAudioFinishedForStop.exchange(true))
        if (auto encoder = aacEncoder()) encoder->finishInput();
    return false;
}

void RTMPEngine::audioSampleBuffer(const media::SampleBufferRef& block) {
    if (!takesAudioBlock(block)) return;
    if (auto encoder = aacEncoder()) encoder->addSampleBuffer(block);
}

void RTMPEngine::audioSampleBufferOfSilence(const media::SampleBufferRef& block) {
    if (!takesAudioBlock(block)) return;
    if (auto encoder = aacEncoder()) encoder->addSampleBufferSilence(block);
}

bool RTMPEngine::compressAudioSamples() {
    if (_recordingPaused) return true;  // a paused recording counts as fed
    auto encoder = aacEncoder();
    if (!encoder) return false;
    media::SampleBufferRef buffer = encoder->getNextAACSample();
    if (!buffer) return false;
    if (buffer->formatDescription()) {
        std::lock_guard<std::mutex> lock(mAudioSamplesLock);
        if (aacHeader.empty()) aacHeader = magicCookieForFormatDescription(*buffer->formatDescription());
    }
    return dealWithAudioSamples(buffer);
}

std::vector<std::uint8_t> RTMPEngine::magicCookieForFormatDescription(const media::FormatDescription& format) {
    return audioSpecificConfigFromESDescriptor(magicCookieOf(format));
}

std::vector<std::uint8_t> RTMPEngine::audioSpecificConfigFromESDescriptor(const std::vector<std::uint8_t>& cookie) {
    size_t p = 0;
    size_t size = 0;
    // ES descriptor: tag 3, size, stream identifier (2 bytes), flags (1 byte).
    if (p >= cookie.size() || cookie[p++] != 3 || !readDescriptorSize(cookie, p, size)) return {};
    p += 3;
    // Decoder configuration: tag 4, size, 13 bytes (object type, stream type,
    // buffer size, maximum and average bit rate).
    if (p >= cookie.size() || cookie[p++] != 4 || !readDescriptorSize(cookie, p, size)) return {};
    p += 13;
    // Decoder-specific information: tag 5, size, the AudioSpecificConfig.
    if (p >= cookie.size() || cookie[p++] != 5 || !readDescriptorSize(cookie, p, size)) return {};
    if (size > cookie.size() - std::min(p, cookie.size())) return {};
    return std::vector<std::uint8_t>(cookie.begin() + long(p), cookie.begin() + long(p + size));
}

bool RTMPEngine::dealWithAudioSamples(const media::SampleBufferRef& buffer) {
    // Our encoder's buffers hold one packet each, with one timing entry.
    const media::SampleTiming& timing = buffer->timing();
    if (!timing.presentationTimeStamp.isValid()) {
        HalvoLog("CMSampleBufferGetOutputSampleTimingInfoArray %d", -1);
        return false;
    }
    if (buffer->sampleCount() > 1) {
        HalvoLog("CMSampleBufferGetSampleSizeArray %d", buffer->sampleCount());
        return false;
    }
    if (buffer->dataBytes().empty()) return false;
    const double duration = timing.duration.isValid() ? timing.duration.seconds() : 1024.0 / 44100.0;
    const std::int64_t time = std::int64_t(timing.presentationTimeStamp.seconds() * 1e6);
    auto sample = AACSample::make(buffer, {time, time, duration}, false);
    mTotalDur.fetch_add(duration);  // the audio thread adds, the sending thread subtracts
    std::lock_guard<std::mutex> lock(mAudioSamplesLock);
    audioSamplesBuffer.push_back(std::move(sample));
    return true;
}

// ---------------------------------------------------------------------------
// Interleaving (sending thread)

std::shared_ptr<AACSample> RTMPEngine::headAudioSample() {
    std::lock_guard<std::mutex> lock(mAudioSamplesLock);
    return audioSamplesBuffer.empty() ? nullptr : audioSamplesBuffer.front();
}

std::shared_ptr<VideoSample> RTMPEngine::headVideoSample() {
    std::lock_guard<std::mutex> lock(mVideoSamplesLock);
    return videoSamplesBuffer.empty() ? nullptr : videoSamplesBuffer.front();
}

void RTMPEngine::popAudioSample() {
    std::lock_guard<std::mutex> lock(mAudioSamplesLock);
    if (!audioSamplesBuffer.empty()) audioSamplesBuffer.pop_front();
}

void RTMPEngine::popVideoSample() {
    std::lock_guard<std::mutex> lock(mVideoSamplesLock);
    if (!videoSamplesBuffer.empty()) videoSamplesBuffer.pop_front();
}

bool RTMPEngine::streamingFailed(const char* message) {
    HalvoLog("%s", message);
    mStreamingErrorHappened = true;
    if (mRTMPStreaming) streamingError(0);
    return false;
}

void RTMPEngine::sendNextPackets() {
    if (mStreamingErrorHappened) return;

    if (mSendFLVMetadata && mCurrentVideoDataRate != 0 && !mRecordOnly) {
        auto encoder = aacEncoder();
        const int audioRate = encoder ? int(encoder->dataRate()) : 0;
        const int sampleRate = encoder ? int(encoder->sampleRate()) : 44100;
        const int channels = encoder ? encoder->channelCount() : 2;
        const StreamSize size = streamSize();
        mRTMPUtil->RTMPSendFLVMetadata(mFPS, mCurrentVideoDataRate * 8, size.width, size.height, audioRate * 8,
                                       sampleRate, 16, channels, channels > 1);
        mSendFLVMetadata = false;
    }

    // A stopping stream drains once both encoders have given out their last
    // packet: until then the queues keep their usual second of audio, so that
    // the frames the encoders still hold go out with the audio of their time.
    // The drain then sends everything queued, in time order, to the end.
    const bool draining = mStopping && videoEncodingDrained() && audioEncodingDrained();
    if (!mSetupSPS || !(mTotalDur > 1.0 || draining)) return;

    std::shared_ptr<AACSample> audio = headAudioSample();
    if (!audio && !(draining && videoSamplesQueued() > 0)) {
        if (draining) {
            HalvoLog("audio queue emptied.");
            mDataSendingStopped = true;
            stopStream();
        }
        return;
    }

    if (!mSentAACCookie) {
        mSentAACCookie = true;
        if (!mRecordOnly) {
            std::vector<std::uint8_t> header;
            {
                std::lock_guard<std::mutex> lock(mAudioSamplesLock);
                header = aacHeader;
            }
            if (!mRTMPUtil->sendAACPacket(header.data(), header.size(), true, 0)) {
                streamingFailed("SendAACPacket of header failed");
                return;
            }
        }
    }
    if (!mSentSPS && !mRecordOnly) {
        mSentSPS = true;
        if (!mRTMPUtil->sendMetadata()) {
            streamingFailed("sendMetadata failed");
            return;
        }
    }

    // Every queued video frame older than the head audio packet, in decode
    // order (all of them once a drain has sent the last audio packet).
    std::int64_t audioTime = audio ? audio->sampleTimestamp() : std::numeric_limits<std::int64_t>::max();
    const size_t queued = videoSamplesQueued();
    for (size_t i = 0; i < queued; ++i) {
        std::shared_ptr<VideoSample> video = headVideoSample();
        if (!video) break;
        const std::int64_t t = video->sampleDecodeTimestamp();
        if (t < mLastDTS) {
            HalvoLog("dropping video frame with timestamp: %lld (mLastDTS was %lld)", (long long)t,
                     (long long)mLastDTS.load());
            recordVideoSample(video->origVideoSample());
            popVideoSample();
            // The frames after it depend on it: none is sent until a key frame.
            // Ask the encoder for one now, so a late frame costs a few frames
            // of the stream and not a whole key-frame interval (at a low frame
            // rate long enough for the frame-rate check to end the broadcast).
            if (!mDroppedVideoFrame) mForceKeyFrame = true;
            mDroppedVideoFrame = true;
            continue;
        }
        if (t >= audioTime && t != 0) break;
        if (!video->sampleIsSync() && mDroppedVideoFrame) {
            HalvoLog("not sending VIDEO:\t%lld", (long long)t);
            recordVideoSample(video->origVideoSample());
        } else {
            if (mDroppedVideoFrame) {
                HalvoLog("got I frame. starting sending frames again");
                mDroppedVideoFrame = false;
            }
            if (!mRecordOnly &&
                !mRTMPUtil->sendVideoPacket(video->sampleData(), size_t(video->sampleSize()), video->sampleIsSync(),
                                            std::uint32_t(video->samplePresentationTimestamp() / 1000),
                                            std::uint32_t(t / 1000))) {
                streamingFailed("SendVideoPacket failed");
                return;
            }
            const bool recorded = recordVideoSample(video->origVideoSample());
            if (recorded || !mRecordOnly) {
                std::lock_guard<std::mutex> lock(mFrameTimingsLock);
                mFrameTimings.push_back(video->samplePresentationTimestamp() / 1000);
            }
            mLastDTS = t;
        }
        popVideoSample();
    }

    // Then the head audio packet; while video is being dropped, audio is pushed
    // out until at most 1.2 s is queued.
    while (audio) {
        // A stopping stream's sound ends with its pictures.
        const bool pastPictures = mStopping && mEncoderFlushedForStop && audioTime >= mVideoEndMicros;
        if (mRTMPStreaming && !pastPictures) {
            if (mRecordOnly) {
                recordAudioSample(audio->origAACSample());
            } else {
                if (!mRTMPUtil->sendAACPacket(audio->sampleData(), size_t(audio->sampleSize()), false,
                                              std::uint32_t(audioTime / 1000))) {
                    streamingFailed("SendAACPacket failed");
                    return;
                }
                recordAudioSample(audio->origAACSample());
            }
            mLastDTS = audioTime;
        }
        mTotalDur.fetch_sub(audio->sampleDuration());
        mTotalDurPlayedOut.fetch_add(audio->sampleDuration());
        popAudioSample();
        audio = headAudioSample();
        if (!audio) break;
        audioTime = audio->sampleTimestamp();
        if (!mDroppedVideoFrame) break;
        if (mTotalDur <= 1.2) {
            HalvoLog("pushed out all audio up to sample %lld", (long long)audioTime);
            break;
        }
    }

    if (draining && videoSamplesQueued() == 0 && !headAudioSample()) {
        HalvoLog("video buffer emptied");
        mDataSendingStopped = true;
        stopStream();
    }
}

bool RTMPEngine::audioEncodingDrained() const {
    // No sound since the stop: the encoder holds nothing that has to wait.
    if (!mAudioFinishedForStop) return !mAudioSinceStop;
    auto encoder = aacEncoder();
    return !encoder || encoder->finished();
}

bool RTMPEngine::videoEncodingDrained() const {
    if (!mEncoderFlushedForStop) {
        std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
        if (mComSess) return false;
    }
    return compressedImageQueueLength() == 0;
}

void RTMPEngine::streamingError(int code) {
    if (!mRTMPStreaming) return;
    mStreamingErrorHappened = true;
    HalvoLog("failure in SendPacket %d", code);
    mRTMPUtil->DumpPacketTrace();
    Error error = mRTMPUtil->lastError();
    if (error.code == 0) error = rtmp::makeError(rtmp::ErrorCode::ConnectionLost, "sending to the server failed");
    error.post("RTMPFailed");
}

// ---------------------------------------------------------------------------
// Statistics (bandwidth thread)

void RTMPEngine::logStats(bool check) {
    if (!mRecordOnly) {
        size_t count;
        std::int64_t first = 0, last = 0;
        {
            std::lock_guard<std::mutex> lock(mVideoSamplesLock);
            count = videoSamplesBuffer.size();
            if (count) {
                first = videoSamplesBuffer.front()->sampleDecodeTimestamp();
                last = videoSamplesBuffer.back()->sampleDecodeTimestamp();
            }
        }
        HalvoLog(
            "%s Played %03.2f Audio in buffer: %03.12f - Video in buffer %02d frames (%09lld -> %09lld) "
            "numFramesOutToCompressor: %d",
            check ? "---" : "***", mTotalDurPlayedOut.load(), mTotalDur.load(), int(count), (long long)first,
            (long long)last, mNumFramesOutToCompressor.load());
    }
    if (check && !mStreamingErrorHappened) checkFrameRate();
}

void RTMPEngine::checkFrameRate() {
    double span = 0;
    double rate = 0;
    {
        std::lock_guard<std::mutex> lock(mFrameTimingsLock);
        if (!mFrameTimings.empty())
            span = double(mFrameTimings.back()) / 1000.0 - double(mFrameTimings.front()) / 1000.0;
        rate = span > 0 ? double(mFrameTimings.size()) / span : 0;
        HalvoLog("sending FPS: %f", rate);
        mFrameTimings.clear();
    }
    if ((span < 1.0 || rate < 2.0) && !_recordingPaused) {
        HalvoLog("frame rate failing... dur %f frameRate: %f", span, rate);
        NotificationCenter::defaultCenter().post("FrameRateFail");
    }
}

// ---------------------------------------------------------------------------
// Stopping

void RTMPEngine::stop(bool finish) {
    stop(finish, [](bool) {});
}

void RTMPEngine::stop(bool finish, std::function<void(bool)> completionHandler) {
    mStopAtMillis = elapsedMillis() + 1000;
    mAudioSinceStop = false;
    HalvoLog("RTMPEngine stop: finishSending %d", finish ? 1 : 0);
    mStopping = true;
    _recordingPaused = false;
    {
        std::lock_guard<std::mutex> lock(mStopCompletionLock);
        stopCompletion = std::move(completionHandler);
    }
    if (!finish || !mRTMPStreaming) stopStream();
}

bool RTMPEngine::waitForFinish() {
    HalvoLog("RTMPEngine waitForFinish");
    mStopping.waitUntil(false, Clock::now() + kWaitForFinishWait);
    HalvoLog("RTMPEngine waitForFinish done. stopping: %d", mStopping ? 1 : 0);
    return mStopping;
}

void RTMPEngine::forceClose() { mRTMPUtil->RTMPCloseUpShop(); }

void RTMPEngine::stopStream() {
    HalvoLog("stopStream");
    if (!mRunning) {
        HalvoLog("stopStream called while not running");
        return;
    }
    // The encoder gives out what it holds while the stream still takes it.
    flushCompressionSession();
    if (!mRunning.exchange(false)) return;
    mRTMPStreaming = false;
    mVideoCompressing = false;
    mAudioCompressing = false;
    for (ConditionLock* lock : {&mLoopCondLock, &mLoopCondLock2, &mLoopCondLock3, &mLoopCondLock4}) {
        lock->lock();
        lock->unlockWithCondition(1);
    }

    const auto parkDeadline = Clock::now() + kThreadParkWait;
    bool threadsParked = true;
    for (SignalledFlag* parked : {&mVideoCompressingStopped, &mAudioCompressingStopped, &mDataSendingStopped})
        threadsParked = parked->waitUntil(true, parkDeadline) && threadsParked;
    HalvoLog("stopped RTMP threads: %d %d %d", mVideoCompressingStopped ? 1 : 0, mAudioCompressingStopped ? 1 : 0,
             mDataSendingStopped ? 1 : 0);

    mRTMPUtil->finishUp();
    const auto drainStart = Clock::now();
    const bool drained = mRTMPUtil->waitUntilDoneSending(drainStart + kSendRingDrainWait);
    if (drained)
        HalvoLog("finished sending data in %f seconds",
                 std::chrono::duration<double>(Clock::now() - drainStart).count());
    else
        HalvoLog("waited 30 seconds and still sending data.. oh well can't wait all day");

    // A stop that had to give up on its threads or on the send ring did not
    // deliver the end of the stream: the handler is told so.
    std::function<void(bool)> completion;
    {
        std::lock_guard<std::mutex> lock(mStopCompletionLock);
        completion = std::move(stopCompletion);
        stopCompletion = nullptr;
    }
    if (completion) completion(threadsParked && drained);
    HalvoLog("destination stopped.");
    if (!mRecordOnly) mRTMPUtil->RTMPShutdownConnection();
    finishStop();
}

void RTMPEngine::finishStop() {
    auto writer = movieWriter();
    if (writer && writer->isRecording()) {
        std::weak_ptr<void> alive = mAlive;
        std::shared_ptr<std::mutex> aliveLock = mAliveLock;
        writer->stopRecording([this, alive, aliveLock] {
            std::lock_guard<std::mutex> guard(*aliveLock);
            if (!alive.lock()) return;
            mStopping = false;
            fadeBackUp();
        });
        return;
    }
    mStopping = false;
    fadeBackUp();
}

}  // namespace hv
