/*
 * Reads the video track of a movie as BGRA pixel buffers, using libav to demux and decode and
 * swscale to convert. Opening sets up the whole chain, and a reader is handed out only if each
 * step succeeds. Reading and skipping share one decoding loop, which leaves a single picture in
 * the demuxer's frame for the caller to convert or drop. Restarting and seeking move the file
 * position, then flush the decoder and clear the end flags, so that a finished reader can deliver
 * frames again.
 */
#include "platform/avio/MovieFileReader.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/PlatformLog.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelFormat.h"
#include "platform/avio/OpenMediaFile.h"
#include "platform/codec/LibavSupport.h"

namespace hv::avio {

namespace {}  // namespace

// Owns the libav objects. The pointers start out null and the free functions accept null, so a
// reader abandoned halfway through open() is cleaned up by the same destructor.
struct MovieFileReader::Demuxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    // Set once the file has no more packets and the decoder has been told to hand out the pictures
    // it still holds.
    bool draining = false;
    std::shared_ptr<media::PixelBufferPool> pool;

    ~Demuxer() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

MovieFileReader::MovieFileReader(std::string path) : mPath(std::move(path)), mDemuxer(std::make_unique<Demuxer>()) {}

// Defaulted here because destroying the Demuxer needs its full definition.
MovieFileReader::~MovieFileReader() = default;

std::unique_ptr<MovieFileReader> MovieFileReader::open(const std::string& path, std::string* error) {
    // Returning null also destroys the local reader, which releases whatever was opened so far.
    auto fail = [&](const std::string& why) -> std::unique_ptr<MovieFileReader> {
        if (error) *error = why;
        return nullptr;
    };
    std::unique_ptr<MovieFileReader> reader(new MovieFileReader(path));
    Demuxer& d = *reader->mDemuxer;
    int rc = openMediaFile(&d.format, path);
    if (rc < 0) return fail("cannot open the movie: " + libavErrorText(rc));
    rc = avformat_find_stream_info(d.format, nullptr);
    if (rc < 0) return fail("cannot read the movie's streams: " + libavErrorText(rc));
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) return fail("the movie has no decodable video track");
    AVStream* stream = d.format->streams[d.stream];
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec) return fail("out of memory");
    if (avcodec_parameters_to_context(d.codec, stream->codecpar) < 0) return fail("bad video parameters");
    rc = avcodec_open2(d.codec, decoder, nullptr);
    if (rc < 0) return fail("cannot open the video decoder: " + libavErrorText(rc));
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) return fail("out of memory");

    reader->mWidth = d.codec->width;
    reader->mHeight = d.codec->height;
    if (reader->mWidth <= 0 || reader->mHeight <= 0) return fail("the video track has no size");
    // Prefers the average rate and falls back to libav's guessed base rate. A rate of 30000/1001
    // gives about 29.97; 0 stands for unknown.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    reader->mFrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        // A matrix without a valid rotation yields NaN, which is ignored. Negative zero compares
        // equal to 0, so the conditional stores a plain 0 for it.
        if (std::isfinite(degrees)) reader->mRotationDegrees = degrees == 0 ? 0 : degrees;
    }
    // The container duration counts microseconds: 2500000 becomes 2.5 seconds.
    if (d.format->duration > 0) reader->mDuration = double(d.format->duration) / AV_TIME_BASE;

    media::PixelBufferAttributes attributes;
    attributes.width = reader->mWidth;
    attributes.height = reader->mHeight;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.surfaceBacked = true;
    d.pool = media::PixelBufferPool::create({}, attributes);
    if (!d.pool) return fail("cannot make a pool of the movie's size");
    return reader;
}

// Leaves the next picture in d.frame and returns true; the caller must unref the frame when done.
// The end of the movie and a decoding error both set mAtEnd, after which calls return false until
// restart() or seekTo() succeeds.
bool MovieFileReader::decodeNext() {
    Demuxer& d = *mDemuxer;
    if (mAtEnd) return false;
    for (;;) {
        // Asks for a picture before feeding more data, since one packet may yield several pictures
        // or none. EAGAIN means that the decoder wants another packet.
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) return true;
        if (rc == AVERROR_EOF) break;
        if (rc != AVERROR(EAGAIN)) {
            platformLog("MovieFileReader: decoding failed in %s: %s", mPath.c_str(), libavErrorText(rc).c_str());
            break;
        }
        if (d.draining) break;
        rc = av_read_frame(d.format, d.packet);
        if (rc < 0) {
            d.draining = true;
            // A null packet starts draining: pictures the decoder held back for reordering still
            // come out before it reports the end.
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (d.packet->stream_index == d.stream) {
            rc = avcodec_send_packet(d.codec, d.packet);
            // A refused packet is logged and the loop moves on, so one damaged packet does not end
            // the movie.
            if (rc < 0 && rc != AVERROR(EAGAIN))
                platformLog("MovieFileReader: a packet of %s was refused: %s", mPath.c_str(),
                            libavErrorText(rc).c_str());
        }
        // Packets of other streams, such as audio, hold references too and are released here as
        // well.
        av_packet_unref(d.packet);
    }
    mAtEnd = true;
    return false;
}

// Null means the end of the movie, but also a missing buffer or converter. In those last two cases
// the decoded picture is used up, and the next call goes on with the one after it.
media::PixelBufferRef MovieFileReader::readNextFrame(double* seconds) {
    if (!decodeNext()) return nullptr;
    Demuxer& d = *mDemuxer;
    AVFrame* f = d.frame;
    media::PixelBufferRef buffer = d.pool->createPixelBuffer();
    if (!buffer) {
        av_frame_unref(f);
        return nullptr;
    }
    // Reuses the converter while the frame size and format stay the same and replaces it when they
    // change mid-stream. The output keeps the size found at opening, which is the size of the
    // pool's buffers.
    d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, AVPixelFormat(f->format), mWidth, mHeight,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.scaler) {
        platformLog("MovieFileReader: no conversion from the frames of %s", mPath.c_str());
        av_frame_unref(f);
        return nullptr;
    }
    buffer->lockBaseAddress();
    // BGRA is packed into one plane, so the other three stay empty.
    uint8_t* dst[4] = {buffer->baseAddress(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(buffer->bytesPerRow()), 0, 0, 0};
    sws_scale(d.scaler, f->data, f->linesize, 0, f->height, dst, dstStride);
    buffer->unlockBaseAddress();
    if (seconds) {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        const AVStream* stream = d.format->streams[d.stream];
        // Times count from the track's own start: with a start of 1000, a timestamp of 4000 and a
        // time base of 1/1000, the result is 3 seconds. A frame without a timestamp reports 0.
        double start = stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) : 0;
        *seconds = pts == AV_NOPTS_VALUE ? 0 : (double(pts) - start) * av_q2d(stream->time_base);
    }
    av_frame_unref(f);
    return buffer;
}

// Still decodes the picture, because later ones may be predicted from it, but saves the buffer and
// the colour conversion.
bool MovieFileReader::skipNextFrame() {
    if (!decodeNext()) return false;
    av_frame_unref(mDemuxer->frame);
    return true;
}

bool MovieFileReader::restart() {
    Demuxer& d = *mDemuxer;
    int rc = av_seek_frame(
        d.format, d.stream,
        d.format->streams[d.stream]->start_time == AV_NOPTS_VALUE ? 0 : d.format->streams[d.stream]->start_time,
        AVSEEK_FLAG_BACKWARD);
    // If the track itself cannot be sought, tries again on the whole file, at or before time 0.
    if (rc < 0) rc = avformat_seek_file(d.format, -1, INT64_MIN, 0, 0, 0);
    if (rc < 0) {
        platformLog("MovieFileReader: cannot go back to the start of %s: %s", mPath.c_str(),
                    libavErrorText(rc).c_str());
        return false;
    }
    // Drops pictures from the old position and takes a drained decoder out of its end state;
    // without this it would keep reporting the end.
    avcodec_flush_buffers(d.codec);
    d.draining = false;
    mAtEnd = false;
    return true;
}

bool MovieFileReader::seekTo(double seconds) {
    Demuxer& d = *mDemuxer;
    const AVStream* stream = d.format->streams[d.stream];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // The reverse of the calculation in readNextFrame: 2.5 seconds with a time base of 1/512 and a
    // start of 512 gives 512 + 1280 = 1792.
    const int64_t target = start + int64_t(seconds / av_q2d(stream->time_base));
    // Seeking backward lands on a keyframe at or before the target, so the next frame can be
    // earlier than asked for. The seconds from readNextFrame tell a caller how far to read on.
    const int rc = av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        platformLog("MovieFileReader: cannot seek in %s: %s", mPath.c_str(), libavErrorText(rc).c_str());
        return false;
    }
    avcodec_flush_buffers(d.codec);
    d.draining = false;
    mAtEnd = false;
    return true;
}

}  // namespace hv::avio
