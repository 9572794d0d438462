#pragma once
// Decoding one track of a movie file with libavformat and libavcodec. Each
// decoder opens the file on its own, so the video and the audio of a movie are
// read on different threads without sharing a demuxer. Not thread-safe: each
// decoder is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace hv {

// The demuxer and decoder of one stream.
class MovieStreamReader {
public:
    ~MovieStreamReader();
    MovieStreamReader(const MovieStreamReader&) = delete;
    MovieStreamReader& operator=(const MovieStreamReader&) = delete;

protected:
    MovieStreamReader() = default;
    // Opens `path` and the decoder of stream `streamIndex` (-1: the first of `videoOrAudio`).
    // 0 or an error code of MovieAsset.h.
    int openStream(const std::string& path, int streamIndex, bool video);
    // The next decoded frame (owned by the reader until the next call), or null at the end.
    AVFrame* decodeNext();
    // Repositions at or before `seconds`; the decoder starts afresh.
    void seekStream(double seconds);
    // Seconds of a frame on the movie's time line (0 = the movie's start).
    double frameTime(const AVFrame* frame) const;

    AVFormatContext* mFormat = nullptr;
    AVCodecContext* mCodec = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    int mStream = -1;
    bool mDrained = false;
    bool mEnded = false;
    double mTimeBase = 0;
    double mStartTime = 0;
};

// Video frames as BGRA (or 4:2:0 bi-planar) surface-backed pixel buffers,
// converted once from the decoder's picture into a buffer of the decoder's pool.
class MovieVideoDecoder : public MovieStreamReader {
public:
    static std::unique_ptr<MovieVideoDecoder> open(const std::string& path, uint32_t pixelFormat, int* error);
    ~MovieVideoDecoder();

    // Repositions so that the next advanceTo() finds the frame shown at `seconds`.
    void seek(double seconds);
    // Decodes up to the last frame that shows at or before `seconds`; true when
    // such a frame is ready and was not handed out yet.
    bool advanceTo(double seconds);
    // The ready frame, converted, or nothing; it is then handed out.
    media::PixelBufferRef takeFrame(double* time = nullptr);
    // Seconds of one frame (1/30 when the file does not say).
    double frameDuration() const { return mFrameDuration; }
    uint32_t pixelFormat() const { return mPixelFormat; }

private:
    MovieVideoDecoder() = default;
    media::PixelBufferRef convert(const AVFrame* frame);

    uint32_t mPixelFormat = 0;
    double mFrameDuration = 1.0 / 30;
    AVFrame* mCandidate = nullptr;  // latest frame at or before the asked time, not yet handed out
    AVFrame* mLookahead = nullptr;  // first frame after it
    bool mCandidateFresh = false;
    bool mFirstAfterSeek = true;
    double mSeekTarget = 0;
    SwsContext* mSws = nullptr;
    std::shared_ptr<media::PixelBufferPool> mPool;
    int mPoolWidth = 0;
    int mPoolHeight = 0;
};

// Audio as 32-bit float, two channels in separate buffers, at `sampleRate`.
class MovieAudioDecoder : public MovieStreamReader {
public:
    static std::unique_ptr<MovieAudioDecoder> open(const std::string& path, int streamIndex, double sampleRate,
                                                   int* error);
    ~MovieAudioDecoder();

    void seek(double seconds);
    // Writes up to `frames` frames into `left` and `right`; answers the frames
    // written (fewer at the end of the track) and the time of the first one.
    uint32_t read(float* left, float* right, uint32_t frames, double* startTime);
    // Time of the next frame read() hands out.
    double position() const { return mFifoStart; }
    double sampleRate() const { return mRate; }

private:
    MovieAudioDecoder() = default;
    bool decodeMore();

    double mRate = 44100;
    SwrContext* mSwr = nullptr;
    std::vector<float> mLeft, mRight;  // decoded, not yet read
    size_t mFifoRead = 0;
    double mFifoStart = 0;
    bool mHaveTime = false;
    bool mTrimToTarget = false;
    double mSeekTarget = 0;
};

}  // namespace hv
