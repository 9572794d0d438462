#include "platform/avio/MovieFileWriter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/foundation/PlatformLog.h"
#include "platform/codec/LibavSupport.h"

namespace hv::avio {
namespace {

// A timed-text sample description: no display flags, left/top justification, clear
// background, an empty box, one style (font 1, 18 pt, white) and a font table
// naming font 1 "Serif".
std::vector<std::uint8_t> textSampleDescription() {
    return {0, 0,    0, 0,                                               // display flags
            1, 0xFF,                                                     // horizontal, vertical justification
            0, 0,    0, 0,                                               // background colour
            0, 0,    0, 0,  0,   0,   0,   0,                            // default text box
            0, 0,    0, 0,  0,   1,   0,   18,  0xFF, 0xFF, 0xFF, 0xFF,  // style record
            0, 0,    0, 18, 'f', 't', 'a', 'b', 0,    1,    0,    1,    5, 'S', 'e', 'r', 'i', 'f'};
}

}  // namespace

struct MovieFileWriter::Muxer {
    AVFormatContext* context = nullptr;
    AVDictionary* metadata = nullptr;  // kept until finishing
    bool fileOpen = false;
    ~Muxer() {
        av_dict_free(&metadata);
        if (context) {
            if (fileOpen) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

MovieFileWriter::MovieFileWriter(std::string path) : mPath(std::move(path)), mMuxer(std::make_unique<Muxer>()) {}

MovieFileWriter::~MovieFileWriter() = default;

std::unique_ptr<MovieFileWriter> MovieFileWriter::create(const std::string& path, std::string* error) {
    std::unique_ptr<MovieFileWriter> writer(new MovieFileWriter(path));
    int rc = avformat_alloc_output_context2(&writer->mMuxer->context, nullptr, "mov", path.c_str());
    if (rc < 0 || !writer->mMuxer->context) {
        if (error) *error = "avformat_alloc_output_context2: " + libavErrorText(rc);
        return nullptr;
    }
    return writer;
}

int MovieFileWriter::addAACTrack(const AACTrackSettings& settings) {
    if (mStarted || settings.audioSpecificConfig.empty()) return -1;
    AVStream* stream = avformat_new_stream(mMuxer->context, nullptr);
    if (!stream) return -1;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = settings.sampleRate;
    av_channel_layout_default(&par->ch_layout, settings.channels);
    par->bit_rate = settings.bitRate;
    par->frame_size = settings.framesPerPacket;
    if (!setCodecExtradata(par, settings.audioSpecificConfig)) return -1;
    stream->time_base = AVRational{1, settings.sampleRate};
    mPendingText.emplace_back();
    mSampleRates.push_back(settings.sampleRate);
    return stream->index;
}

int MovieFileWriter::addTextTrack(const std::string& handlerName) {
    if (mStarted) return -1;
    AVStream* stream = avformat_new_stream(mMuxer->context, nullptr);
    if (!stream) return -1;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_MOV_TEXT;
    if (!setCodecExtradata(par, textSampleDescription())) return -1;
    stream->time_base = AVRational{1, 1000};
    av_dict_set(&stream->metadata, "handler_name", handlerName.c_str(), 0);
    mPendingText.emplace_back();
    mSampleRates.push_back(0);
    return stream->index;
}

void MovieFileWriter::setMetadata(const std::string& key, const std::string& value) {
    av_dict_set(&mMuxer->metadata, key.c_str(), value.c_str(), 0);
}

bool MovieFileWriter::startWriting(std::string* error) {
    if (mStarted) return !mFinished;
    AVFormatContext* ctx = mMuxer->context;
    int rc = avio_open(&ctx->pb, mPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (error) *error = "cannot create " + mPath + ": " + libavErrorText(rc);
        return false;
    }
    mMuxer->fileOpen = true;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "use_metadata_tags", 0);
    rc = avformat_write_header(ctx, &options);
    av_dict_free(&options);
    if (rc < 0) {
        if (error) *error = "avformat_write_header: " + libavErrorText(rc);
        return false;
    }
    mStarted = true;
    return true;
}

bool MovieFileWriter::appendAAC(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                std::int64_t duration) {
    if (!isWriting() || track < 0 || track >= int(mSampleRates.size()) || mSampleRates[std::size_t(track)] == 0) {
        mLastError = "not writing that track";
        return false;
    }
    AVStream* stream = mMuxer->context->streams[track];
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(size)) < 0) {
        av_packet_free(&packet);
        mLastError = "out of memory";
        return false;
    }
    std::memcpy(packet->data, data, size);
    const AVRational frames{1, mSampleRates[std::size_t(track)]};
    packet->stream_index = track;
    packet->pts = packet->dts = av_rescale_q(pts, frames, stream->time_base);
    packet->duration = av_rescale_q(duration, frames, stream->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    int rc = av_write_frame(mMuxer->context, packet);
    av_packet_free(&packet);
    if (rc < 0) {
        mLastError = "av_write_frame: " + libavErrorText(rc);
        return false;
    }
    return true;
}

bool MovieFileWriter::writeText(int track, const PendingText& text, std::int64_t endMs) {
    if (endMs <= text.startMs) return true;  // replaced before it began: nothing to show
    AVStream* stream = mMuxer->context->streams[track];
    const std::size_t length = std::min<std::size_t>(text.text.size(), 0xFFFF);
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(length + 2)) < 0) {
        av_packet_free(&packet);
        mLastError = "out of memory";
        return false;
    }
    packet->data[0] = std::uint8_t(length >> 8);
    packet->data[1] = std::uint8_t(length & 0xFF);
    std::memcpy(packet->data + 2, text.text.data(), length);
    const AVRational ms{1, 1000};
    packet->stream_index = track;
    packet->pts = packet->dts = av_rescale_q(text.startMs, ms, stream->time_base);
    packet->duration = av_rescale_q(endMs - text.startMs, ms, stream->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    int rc = av_write_frame(mMuxer->context, packet);
    av_packet_free(&packet);
    if (rc < 0) {
        mLastError = "av_write_frame: " + libavErrorText(rc);
        return false;
    }
    return true;
}

bool MovieFileWriter::appendTimedText(int track, const std::string& text, std::int64_t startMs) {
    if (!isWriting() || track < 0 || track >= int(mSampleRates.size()) || mSampleRates[std::size_t(track)] != 0) {
        mLastError = "not writing that track";
        return false;
    }
    auto& pending = mPendingText[std::size_t(track)];
    if (pending && startMs < pending->startMs) {
        mLastError = "text out of order";
        return false;
    }
    if (pending && !writeText(track, *pending, startMs)) return false;
    pending = PendingText{text, startMs};
    return true;
}

bool MovieFileWriter::endTimedText(int track, std::int64_t endMs) {
    if (!isWriting() || track < 0 || track >= int(mPendingText.size())) return false;
    auto& pending = mPendingText[std::size_t(track)];
    if (!pending) return true;
    bool ok = writeText(track, *pending, endMs);
    pending.reset();
    return ok;
}

bool MovieFileWriter::finishWriting(std::string* error) {
    if (!mStarted || mFinished) {
        if (error) *error = mFinished ? "already finished" : "never started";
        return false;
    }
    for (std::size_t t = 0; t < mPendingText.size(); ++t) {
        if (mPendingText[t]) endTimedText(int(t), mPendingText[t]->startMs + 1);
    }
    AVFormatContext* ctx = mMuxer->context;
    av_dict_copy(&ctx->metadata, mMuxer->metadata, 0);
    int rc = av_write_trailer(ctx);
    mFinished = true;
    int closed = avio_closep(&ctx->pb);
    mMuxer->fileOpen = false;
    if (rc < 0 || closed < 0) {
        if (error) *error = "av_write_trailer: " + libavErrorText(rc < 0 ? rc : closed);
        return false;
    }
    return true;
}

}  // namespace hv::avio
