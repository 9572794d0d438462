#include "platform/avio/ProgramMovieWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "platform/foundation/PlatformLog.h"
#include "platform/codec/LibavSupport.h"

namespace hv::avio {
namespace {

// Held samples beyond this many mean the second track is not coming: the
// header is then written with the tracks known so far.
constexpr std::size_t kMaxHeldSamples = 2000;
constexpr int kVideoTimescale = 90000;

// `time` in units of `timebase`, rounded to the nearest unit.
std::int64_t toUnits(media::MediaTime time, AVRational timebase) {
    return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timebase,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) platformLog("ProgramMovieWriter: fsync %s failed: %s", path.c_str(), std::strerror(errno));
    ::close(fd);
}

}  // namespace

struct ProgramMovieWriter::Muxer {
    AVFormatContext* context = nullptr;
    AVPacket* packet = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    std::int64_t lastVideoDts = AV_NOPTS_VALUE;
    std::int64_t lastAudioDts = AV_NOPTS_VALUE;
    bool fileOpen = false;
    ~Muxer() {
        av_packet_free(&packet);
        if (context) {
            if (fileOpen) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

ProgramMovieWriter::ProgramMovieWriter(std::string path, Options options)
    : mPath(std::move(path)), mOptions(options), mMuxer(std::make_unique<Muxer>()) {}

ProgramMovieWriter::~ProgramMovieWriter() {
    // Whatever reached the muxer's buffer goes to the file; the movie stays
    // playable up to its last complete fragment.
    if (mMuxer->fileOpen && mMuxer->context && mMuxer->context->pb && !mWriteFailed) avio_flush(mMuxer->context->pb);
}

std::unique_ptr<ProgramMovieWriter> ProgramMovieWriter::create(const std::string& path, std::string* error) {
    return create(path, Options{}, error);
}

std::unique_ptr<ProgramMovieWriter> ProgramMovieWriter::create(const std::string& path, const Options& options,
                                                               std::string* error) {
    std::unique_ptr<ProgramMovieWriter> writer(new ProgramMovieWriter(path, options));
    int rc = avformat_alloc_output_context2(&writer->mMuxer->context, nullptr, "mov", path.c_str());
    if (rc < 0 || !writer->mMuxer->context) {
        if (error) *error = "avformat_alloc_output_context2: " + libavErrorText(rc);
        return nullptr;
    }
    writer->mMuxer->packet = av_packet_alloc();
    if (!writer->mMuxer->packet) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return writer;
}

bool ProgramMovieWriter::setVideoFormat(ProgramVideoFormat format) {
    if (mHeaderWritten || format.avcC.empty() || format.width <= 0 || format.height <= 0) return false;
    mVideoFormat = std::move(format);
    return true;
}

bool ProgramMovieWriter::setAudioFormat(ProgramAudioFormat format) {
    if (mHeaderWritten || format.audioSpecificConfig.empty() || format.sampleRate <= 0 || format.channels <= 0)
        return false;
    mAudioFormat = std::move(format);
    return true;
}

bool ProgramMovieWriter::fail(std::string text) {
    mLastError = std::move(text);
    mFailed = true;
    return false;
}

bool ProgramMovieWriter::startWriting(std::string* error) {
    if (mStarted) return isWriting();
    int rc = avio_open(&mMuxer->context->pb, mPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (error) *error = "cannot create " + mPath + ": " + libavErrorText(rc);
        return false;
    }
    mMuxer->fileOpen = true;
    mStarted = true;
    return true;
}

bool ProgramMovieWriter::writeHeaderIfReady(bool force) {
    if (mHeaderWritten) return true;
    const bool ready = mVideoFormat && mAudioFormat;
    if (!ready && !force) return true;
    if (!mVideoFormat && !mAudioFormat) return fail("no track format known");

    AVFormatContext* ctx = mMuxer->context;
    if (mVideoFormat) {
        AVStream* stream = avformat_new_stream(ctx, nullptr);
        if (!stream) return fail("out of memory");
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = mVideoFormat->width;
        par->height = mVideoFormat->height;
        if (!setCodecExtradata(par, mVideoFormat->avcC)) return fail("out of memory");
        stream->time_base = AVRational{1, kVideoTimescale};
        mMuxer->videoIndex = stream->index;
    }
    if (mAudioFormat) {
        AVStream* stream = avformat_new_stream(ctx, nullptr);
        if (!stream) return fail("out of memory");
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->sample_rate = mAudioFormat->sampleRate;
        av_channel_layout_default(&par->ch_layout, mAudioFormat->channels);
        par->bit_rate = mAudioFormat->bitRate;
        par->frame_size = mAudioFormat->framesPerPacket;
        if (!setCodecExtradata(par, mAudioFormat->audioSpecificConfig)) return fail("out of memory");
        stream->time_base = AVRational{1, mAudioFormat->sampleRate};
        mMuxer->audioIndex = stream->index;
    }

    // Fragmented: the index goes out with the first fragment (so it can carry
    // the edit lists of the first samples), then a fragment at each key frame
    // and at least every maxFragmentSeconds.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", std::int64_t(mOptions.maxFragmentSeconds * 1e6), 0);
    const int rc = avformat_write_header(ctx, &options);
    av_dict_free(&options);
    if (rc < 0) return fail("avformat_write_header: " + libavErrorText(rc));
    mHeaderWritten = true;

    std::vector<Held> held;
    held.swap(mHeld);
    for (auto& sample : held) {
        EncodedSample timing = sample.timing;
        timing.data = sample.bytes.data();
        timing.size = sample.bytes.size();
        if (!writePacket(sample.video, timing)) return false;
    }
    return true;
}

bool ProgramMovieWriter::writePacket(bool video, const EncodedSample& sample) {
    const int index = video ? mMuxer->videoIndex : mMuxer->audioIndex;
    if (index < 0) return true;  // a track the movie was made without: nothing to write it to
    AVStream* stream = mMuxer->context->streams[index];
    AVPacket* packet = mMuxer->packet;
    if (av_new_packet(packet, int(sample.size)) < 0) return fail("out of memory");
    std::memcpy(packet->data, sample.data, sample.size);
    packet->stream_index = index;

    const media::MediaTime pts = sample.presentationTime - mSessionStart;
    const media::MediaTime dts = sample.decodeTime.isValid() ? sample.decodeTime - mSessionStart : pts;
    packet->pts = toUnits(pts, stream->time_base);
    packet->dts = toUnits(dts, stream->time_base);
    if (!video && mAudioFormat) {
        // The priming frames come first in the packet: start the packet that
        // much earlier so its audible part falls at its presentation time.
        packet->pts -= mAudioFormat->primingFrames;
        packet->dts -= mAudioFormat->primingFrames;
    }
    // Decode times must rise. A first key frame retimed to the session start
    // while the encoder reorders frames can sit after the next frame's decode
    // time: that frame then decodes one tick after it.
    std::int64_t& lastDts = video ? mMuxer->lastVideoDts : mMuxer->lastAudioDts;
    if (lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts) {
        if (lastDts + 1 > packet->pts) {
            av_packet_unref(packet);
            return fail("decode times out of order");
        }
        packet->dts = lastDts + 1;
    }
    lastDts = packet->dts;
    packet->duration = sample.duration.isValid() ? toUnits(sample.duration, stream->time_base) : 0;
    if (sample.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;

    int rc = av_write_frame(mMuxer->context, packet);
    av_packet_unref(packet);
    if (rc < 0) return failWriting("av_write_frame: " + libavErrorText(rc));
    // A fragment just cut leaves the muxer's output buffer: hand it to the
    // system now rather than when the buffer happens to fill.
    AVIOContext* pb = mMuxer->context->pb;
    avio_flush(pb);
    if (pb->error < 0) return failWriting("write: " + libavErrorText(pb->error));
    // The muxer writes whole fragments in one go: the file now ends after one.
    mCompleteSize = avio_tell(pb);
    (video ? mVideoWritten : mAudioWritten) += 1;
    return true;
}

bool ProgramMovieWriter::failWriting(std::string text) {
    // A write cut short (a full disk) may have left part of a fragment: the
    // file is cut back to its last complete fragment so that it plays cleanly
    // to its end. Nothing more is written to it.
    mWriteFailed = true;
    if (mCompleteSize >= 0 && ::truncate(mPath.c_str(), off_t(mCompleteSize)) != 0)
        platformLog("ProgramMovieWriter: truncate %s failed: %s", mPath.c_str(), std::strerror(errno));
    return fail(std::move(text));
}

bool ProgramMovieWriter::append(bool video, const EncodedSample& sample) {
    if (!isWriting()) {
        if (mLastError.empty()) mLastError = "not writing";
        return false;
    }
    if (!sample.data || sample.size == 0 || !sample.presentationTime.isValid())
        return fail(video ? "video sample without data or time" : "audio sample without data or time");
    if (video ? !mVideoFormat : !mAudioFormat) return fail(video ? "no video format" : "no audio format");
    if (!writeHeaderIfReady(false)) return false;
    if (!mHeaderWritten) {
        Held held{video, std::vector<std::uint8_t>(sample.data, sample.data + sample.size), sample};
        held.timing.data = nullptr;
        mHeld.push_back(std::move(held));
        if (mHeld.size() >= kMaxHeldSamples) return writeHeaderIfReady(true);
        return true;
    }
    return writePacket(video, sample);
}

bool ProgramMovieWriter::appendVideo(const EncodedSample& sample) { return append(true, sample); }

bool ProgramMovieWriter::appendAudio(const EncodedSample& sample) { return append(false, sample); }

bool ProgramMovieWriter::finishWriting(std::string* error) {
    if (!mStarted || mFinished) {
        if (error) *error = "not writing";
        return false;
    }
    mFinished = true;
    bool ok = !mFailed;
    if (ok && !mHeaderWritten && (mVideoFormat || mAudioFormat)) ok = writeHeaderIfReady(true);
    if (mHeaderWritten && !mWriteFailed) {
        const int rc = av_write_trailer(mMuxer->context);
        AVIOContext* pb = mMuxer->context->pb;
        avio_flush(pb);
        if (rc < 0 || pb->error < 0) {
            failWriting("av_write_trailer: " + libavErrorText(rc < 0 ? rc : pb->error));
            ok = false;
        }
    }
    const int rc = avio_closep(&mMuxer->context->pb);
    mMuxer->fileOpen = false;
    if (rc < 0 && ok) {
        mLastError = "close: " + libavErrorText(rc);
        ok = false;
    }
    if (mWriteFailed && mCompleteSize >= 0) ::truncate(mPath.c_str(), off_t(mCompleteSize));
    syncFile(mPath);
    if (!ok && error) *error = mLastError;
    return ok;
}

}  // namespace hv::avio
