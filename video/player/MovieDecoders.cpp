/*
 * Decodes single streams of a movie: video into pixel buffers, audio into two queues of float
 * samples. The shared stream reader owns its own open file and codec, so a picture and a sound
 * decoder on the same path can seek independently. Both measure time from the start of the file,
 * which keeps them comparable. For video, advanceTo() picks the frame that is due and takeFrame()
 * then converts it; for audio, read() decodes as much as it needs by itself.
 */
#include "video/player/MovieDecoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/avio/OpenMediaFile.h"
#include "platform/media/PixelFormat.h"
#include "video/player/MovieAsset.h"

namespace hv {

// ---- one stream ---------------------------------------------------------------

MovieStreamReader::~MovieStreamReader() {
    // These libav calls do nothing on a null pointer, so members that an early return in
    // openStream() left null need no check.
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mCodec);
    avformat_close_input(&mFormat);
}

// Returns 0 or one of the kMovieError codes. A negative streamIndex lets libav pick the best
// stream of the wanted kind.
int MovieStreamReader::openStream(const std::string& path, int streamIndex, bool video) {
    if (avio::openMediaFile(&mFormat, path) < 0) {
        mFormat = nullptr;
        // MovieAsset opens the path once more only to find out why it failed. Should that second
        // attempt succeed, the result must still be an error, hence the fallback.
        const int error = MovieAsset(path).error();
        return error ? error : kMovieErrorCannotOpen;
    }
    if (avformat_find_stream_info(mFormat, nullptr) < 0) return kMovieErrorCannotOpen;
    if (streamIndex < 0) {
        streamIndex = av_find_best_stream(mFormat, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    // Also catches a failed search above, since av_find_best_stream reports errors as negative
    // numbers.
    if (streamIndex < 0 || streamIndex >= static_cast<int>(mFormat->nb_streams)) return kMovieErrorCannotOpen;
    mStream = streamIndex;
    AVStream* stream = mFormat->streams[mStream];
    for (unsigned i = 0; i < mFormat->nb_streams; ++i) {
        // This context serves one stream only, so the demuxer may drop the packets of the others.
        if (static_cast<int>(i) != mStream) mFormat->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return kMovieErrorDecoderMissing;
    mCodec = avcodec_alloc_context3(codec);
    if (!mCodec || avcodec_parameters_to_context(mCodec, stream->codecpar) < 0) return kMovieErrorDecoderMissing;
    if (video) {
        mCodec->thread_count = 0;  // as many as the machine has
        // With frame threading the decoder holds several frames back, which is why decodeNext()
        // has to drain it at the end of the file.
        mCodec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (avcodec_open2(mCodec, codec, nullptr) < 0) return kMovieErrorDecoderMissing;
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    if (!mPacket || !mFrame) return kMovieErrorCannotOpen;
    mTimeBase = av_q2d(stream->time_base);
    // The start of the whole file, not of this stream, is taken as zero. An audio track that
    // begins 0.1 s after the picture therefore keeps that offset.
    mStartTime = mFormat->start_time != AV_NOPTS_VALUE ? static_cast<double>(mFormat->start_time) / AV_TIME_BASE : 0;
    return 0;
}

// Asks the decoder for a frame first and feeds it a packet only when it wants more, as one packet
// may yield no frame or several. The result is the reader's own mFrame, which the next call
// overwrites; callers must clone or convert it before then.
AVFrame* MovieStreamReader::decodeNext() {
    for (;;) {
        const int received = avcodec_receive_frame(mCodec, mFrame);
        if (received == 0) return mFrame;
        // EAGAIN only means that input is needed. After draining there is none left to give, so
        // any failure then ends the stream.
        if (received != AVERROR(EAGAIN) || mDrained) {
            mEnded = true;
            return nullptr;
        }
        if (av_read_frame(mFormat, mPacket) < 0) {
            avcodec_send_packet(mCodec, nullptr);  // drain what the decoder holds
            mDrained = true;
            continue;
        }
        if (mPacket->stream_index == mStream) avcodec_send_packet(mCodec, mPacket);
        // Packets of other streams must be released as well, not just those sent to the decoder.
        av_packet_unref(mPacket);
    }
}

void MovieStreamReader::seekStream(double seconds) {
    const AVStream* stream = mFormat->streams[mStream];
    // Turns movie time back into stream ticks, the reverse of frameTime(). With a time base of
    // 1/12800 and a start of 0, 0.2 s becomes 2560.
    const int64_t target = static_cast<int64_t>(std::floor((std::max(0.0, seconds) + mStartTime) / mTimeBase));
    // Lands on a key frame at or before the target, so the first frames decoded are often too
    // early; advanceTo() and the audio trimming skip them.
    if (av_seek_frame(mFormat, mStream, target, AVSEEK_FLAG_BACKWARD) < 0) {
        av_seek_frame(mFormat, mStream, stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0,
                      AVSEEK_FLAG_BACKWARD);
    }
    // Frames from the old position must go, and a decoder that was drained takes no new packets
    // until it is flushed.
    avcodec_flush_buffers(mCodec);
    mDrained = false;
    mEnded = false;
}

// Seconds from the start of the file, or -1 when the frame carries no timestamp.
double MovieStreamReader::frameTime(const AVFrame* frame) const {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) return -1;
    return pts * mTimeBase - mStartTime;
}

// ---- video --------------------------------------------------------------------

std::unique_ptr<MovieVideoDecoder> MovieVideoDecoder::open(const std::string& path, uint32_t pixelFormat, int* error) {
    std::unique_ptr<MovieVideoDecoder> decoder(new MovieVideoDecoder());
    decoder->mPixelFormat = pixelFormat;
    const int result = decoder->openStream(path, -1, true);
    if (error) *error = result;
    if (result != 0) return nullptr;
    const AVStream* stream = decoder->mFormat->streams[decoder->mStream];
    const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    // Seconds per frame: a rate of 25/1 gives 0.04. advanceTo() uses it as the tolerance for the
    // first frame after a seek.
    if (rate.num > 0 && rate.den > 0) decoder->mFrameDuration = av_q2d(av_inv_q(rate));
    return decoder;
}

MovieVideoDecoder::~MovieVideoDecoder() {
    av_frame_free(&mCandidate);
    av_frame_free(&mLookahead);
    sws_freeContext(mSws);
}

// Both held frames belong to the old position and are dropped; nothing is decoded until the next
// advanceTo().
void MovieVideoDecoder::seek(double seconds) {
    seekStream(seconds);
    av_frame_free(&mCandidate);
    av_frame_free(&mLookahead);
    mCandidateFresh = false;
    mFirstAfterSeek = true;
    mSeekTarget = seconds;
}

// Keeps two frames: mCandidate, the newest one due at `seconds`, and mLookahead, the first one
// still to come. At 25 fps and 0.5 s the frames up to 0.48 pass through mCandidate unconverted and
// 0.52 waits in mLookahead. Returns true as long as the candidate has not been taken. Time only
// moves forward here; going back needs seek().
bool MovieVideoDecoder::advanceTo(double seconds) {
    // Absorbs rounding when ticks are turned into seconds, so a frame due exactly now is not held
    // back.
    constexpr double kSlack = 1e-4;
    for (;;) {
        if (!mLookahead) {
            AVFrame* next = decodeNext();
            if (!next) break;
            // The clone holds its own reference to the picture, so it survives the reader's reuse
            // of mFrame.
            mLookahead = av_frame_clone(next);
            av_frame_unref(next);
            if (!mLookahead) break;
        }
        const double t = frameTime(mLookahead);
        // The first frame after a seek may start a little after the target
        // (no key frame exactly there): it stands for the target.
        const bool standsForTarget =
            mFirstAfterSeek && !mCandidate && seconds >= mSeekTarget && t <= seconds + mFrameDuration;
        // After a seek to 0.2 with 0.04 s frames, a first frame at 0.23 is accepted because it
        // lies within 0.24; one at 0.3 would wait.
        if (t <= seconds + kSlack || standsForTarget) {
            av_frame_free(&mCandidate);
            mCandidate = mLookahead;
            // Ownership has moved to mCandidate; without this the same frame would be freed twice.
            mLookahead = nullptr;
            mCandidateFresh = true;
            mFirstAfterSeek = false;
            continue;
        }
        break;
    }
    return mCandidate && mCandidateFresh;
}

media::PixelBufferRef MovieVideoDecoder::takeFrame(double* time) {
    if (!mCandidate || !mCandidateFresh) return nullptr;
    // Cleared before converting, so each frame is handed out once even when the conversion fails.
    mCandidateFresh = false;
    if (time) *time = frameTime(mCandidate);
    return convert(mCandidate);
}

media::PixelBufferRef MovieVideoDecoder::convert(const AVFrame* frame) {
    const int w = frame->width;
    const int h = frame->height;
    // Buffers in a pool share one size, so a stream that changes size midway gets a new pool. A
    // failed creation leaves mPool null and is tried again with the next frame.
    if (!mPool || w != mPoolWidth || h != mPoolHeight) {
        media::PixelBufferAttributes attributes;
        attributes.width = w;
        attributes.height = h;
        attributes.pixelFormat = mPixelFormat;
        attributes.surfaceBacked = true;
        media::PixelBufferPoolAttributes poolAttributes;
        poolAttributes.minimumBufferCount = 3;
        mPool = media::PixelBufferPool::create(poolAttributes, attributes);
        mPoolWidth = w;
        mPoolHeight = h;
        if (!mPool) return nullptr;
    }
    media::PixelBufferRef buffer = mPool->createPixelBuffer();
    if (!buffer) return nullptr;
    const bool nv12 = mPixelFormat == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
    const AVPixelFormat target = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
    // Returns the same context while sizes and formats stay the same and replaces it when they
    // change. Width and height are equal on both sides, so only the pixel format is converted.
    mSws = sws_getCachedContext(mSws, w, h, static_cast<AVPixelFormat>(frame->format), w, h, target, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!mSws) return nullptr;
    // The stated matrix wins; without one the height decides: 720 lines count as BT.709, 480 as
    // BT.601.
    const bool hd = frame->colorspace == AVCOL_SPC_BT709 || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && h >= 720);
    const int* coefficients = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(mSws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
        // Source and target share the coefficients, so NV12 keeps the matrix of the movie. The
        // target range is limited for NV12 and full for BGRA.
        sws_setColorspaceDetails(mSws, coefficients, fullRange, coefficients, nv12 ? 0 : 1, brightness, contrast,
                                 saturation);
    }
    buffer->lockBaseAddress();
    // NV12 has a luma plane and one interleaved chroma plane, while BGRA fills only the first
    // entry. sws_scale takes arrays of four.
    uint8_t* planes[4] = {buffer->baseAddressOfPlane(0), nv12 ? buffer->baseAddressOfPlane(1) : nullptr, nullptr,
                          nullptr};
    int strides[4] = {static_cast<int>(buffer->bytesPerRowOfPlane(0)),
                      nv12 ? static_cast<int>(buffer->bytesPerRowOfPlane(1)) : 0, 0, 0};
    sws_scale(mSws, frame->data, frame->linesize, 0, h, planes, strides);
    buffer->unlockBaseAddress();
    if (nv12) {
        // Must name the matrix chosen by `hd` above, or whoever turns the buffer into RGB gets
        // shifted colours.
        buffer->setAttachment(media::kAttachmentYCbCrMatrixKey,
                              hd ? media::kAttachmentValueITU_R_709_2 : media::kAttachmentValueITU_R_601_4,
                              media::AttachmentMode::ShouldPropagate);
    } else {
        // A movie without alpha becomes opaque BGRA: the compositor draws nothing under it.
        const AVPixFmtDescriptor* source = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        // An unknown source format is not declared opaque.
        const bool opaque = source && !(source->flags & AV_PIX_FMT_FLAG_ALPHA);
        buffer->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, opaque,
                              media::AttachmentMode::ShouldPropagate);
    }
    return buffer;
}

// ---- audio --------------------------------------------------------------------

std::unique_ptr<MovieAudioDecoder> MovieAudioDecoder::open(const std::string& path, int streamIndex, double sampleRate,
                                                           int* error) {
    std::unique_ptr<MovieAudioDecoder> decoder(new MovieAudioDecoder());
    decoder->mRate = sampleRate;
    int result = decoder->openStream(path, streamIndex, false);
    if (result == 0) {
        AVChannelLayout inLayout;
        if (decoder->mCodec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            decoder->mCodec->ch_layout.nb_channels == 0) {
            // Without a usable layout the channel count decides: one gives mono, two stereo. Zero
            // is raised to one, because there is no layout without channels.
            av_channel_layout_default(&inLayout, std::max(1, decoder->mCodec->ch_layout.nb_channels));
        } else {
            av_channel_layout_copy(&inLayout, &decoder->mCodec->ch_layout);
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // Whatever the file holds, the output is stereo in planar floats, one array per channel,
        // matching mLeft and mRight.
        if (swr_alloc_set_opts2(&decoder->mSwr, &stereo, AV_SAMPLE_FMT_FLTP, static_cast<int>(sampleRate), &inLayout,
                                decoder->mCodec->sample_fmt, decoder->mCodec->sample_rate, 0, nullptr) < 0 ||
            swr_init(decoder->mSwr) < 0) {
            result = kMovieErrorDecoderMissing;
        }
        av_channel_layout_uninit(&inLayout);
    }
    if (error) *error = result;
    if (result != 0) return nullptr;
    return decoder;
}

MovieAudioDecoder::~MovieAudioDecoder() { swr_free(&mSwr); }

void MovieAudioDecoder::seek(double seconds) {
    seekStream(seconds);
    swr_init(mSwr);  // forget the resampler's history
    mLeft.clear();
    mRight.clear();
    mFifoRead = 0;
    // Provisional: the first frame decoded after the seek replaces it with its real time.
    mFifoStart = seconds;
    mHaveTime = false;
    mTrimToTarget = true;
    mSeekTarget = seconds;
}

// Appends one decoded frame to the queues. False means the stream gives no more frames; true may
// still mean that no sample was added, so callers have to check the queue length.
bool MovieAudioDecoder::decodeMore() {
    AVFrame* frame = decodeNext();
    if (!frame) return false;
    const double time = frameTime(frame);
    // An upper bound that includes samples the resampler still holds; the queues are grown to it
    // and cut to the real count after the conversion.
    const int capacity = swr_get_out_samples(mSwr, frame->nb_samples);
    if (capacity <= 0) {
        av_frame_unref(frame);
        return true;
    }
    // Compact what was read before growing the queue.
    if (mFifoRead > 0) {
        mLeft.erase(mLeft.begin(), mLeft.begin() + static_cast<long>(mFifoRead));
        mRight.erase(mRight.begin(), mRight.begin() + static_cast<long>(mFifoRead));
        mFifoRead = 0;
    }
    const size_t old = mLeft.size();
    mLeft.resize(old + capacity);
    mRight.resize(old + capacity);
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(mLeft.data() + old), reinterpret_cast<uint8_t*>(mRight.data() + old)};
    const int converted =
        swr_convert(mSwr, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame);
    mLeft.resize(old + std::max(0, converted));
    mRight.resize(old + std::max(0, converted));
    // Only the first frame sets the clock; after that read() advances it by the samples handed
    // out.
    if (!mHaveTime && time >= -1e9) {
        mFifoStart = std::max(0.0, time);
        mHaveTime = true;
    }
    if (mTrimToTarget && mHaveTime) {
        // Drop what lies before the seek target.
        const double late = mSeekTarget - mFifoStart;
        // With a target of 0.5, a queue starting at 0.48 and a rate of 48000, 960 samples are
        // dropped. Of 1024 queued, 64 remain and start at 0.5.
        const size_t drop = late > 0 ? std::min(mLeft.size(), static_cast<size_t>(std::llround(late * mRate))) : 0;
        mFifoRead = drop;
        mFifoStart += drop / mRate;
        // If the whole chunk lay before the target, trimming goes on with the next one.
        if (mFifoRead < mLeft.size() || late <= 0) mTrimToTarget = false;
    }
    return true;
}

// Fills both channels and returns the number of samples per channel, which is below `frames` only
// when decoding has ended.
uint32_t MovieAudioDecoder::read(float* left, float* right, uint32_t frames, double* startTime) {
    while (mLeft.size() - mFifoRead < frames && decodeMore()) {}
    // Taken before the queue advances, so it is the time of the first sample returned.
    if (startTime) *startTime = mFifoStart;
    const auto count = static_cast<uint32_t>(std::min<size_t>(frames, mLeft.size() - mFifoRead));
    if (count == 0) return 0;  // nothing decoded: the queue may have no storage at all
    std::memcpy(left, mLeft.data() + mFifoRead, count * sizeof(float));
    std::memcpy(right, mRight.data() + mFifoRead, count * sizeof(float));
    mFifoRead += count;
    // Keeps mFifoStart at the time of the sample mFifoRead points to: 480 samples at 48000 move it
    // by 0.01 s.
    mFifoStart += count / mRate;
    return count;
}

}  // namespace hv
