/*
 * Finds out whether an audio file plays by decoding it until one frame with samples comes out. The
 * steps build on each other: open the file, read the stream information, choose an audio stream,
 * open its decoder, decode, and settle the length. A step that fails sets the error text and
 * returns the probe with what earlier steps found. The library's objects sit in unique pointers,
 * so each early return frees them.
 */
#include "platform/avio/AudioFileProbe.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/encryption_info.h>
}

#include "platform/avio/OpenMediaFile.h"

namespace hv::avio {

namespace {

// The library's free functions take the address of a pointer and null it, so each deleter passes
// the address of its own parameter.
struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// How many packets are read to find the first decodable frame.
constexpr int kMaxPacketsToFirstFrame = 64;

// Either sign is enough: encryption setup data attached to the stream, or the "enca" sample entry
// tag.
bool streamIsEncrypted(const AVStream* stream) {
    size_t size = 0;
    if (av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size) && size > 0) return true;
    // Encrypted MP4 audio is stored under the protected sample entry.
    const AVCodecParameters* par = stream->codecpar;
    return par->codec_tag == MKTAG('e', 'n', 'c', 'a');
}

// Unset, zero and negative values all become 0, which the probe uses for an unknown length. A
// value of 1500000 in a base of 1/1000000 gives 1.5.
double seconds(int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || value <= 0) return 0;
    return double(value) * av_q2d(base);
}

}  // namespace

AudioFileProbe probeAudioFile(const std::string& path) {
    AudioFileProbe probe;
    AVFormatContext* raw = nullptr;
    if (openMediaFile(&raw, path) < 0) {
        probe.error = "not a media file";
        return probe;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        probe.error = "no stream information";
        return probe;
    }
    // Set before a stream is chosen, so a file with only video is reported as readable but not
    // playable.
    probe.readable = true;
    // No particular stream is asked for, and no decoder is looked up here; a missing decoder shows
    // up further down.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        probe.error = "no audio stream";
        return probe;
    }
    AVStream* stream = format->streams[index];
    // Recorded before any decoding, so an encrypted file that then fails to decode still reports
    // its protection.
    probe.hasProtectedContent = streamIsEncrypted(stream);
    // The container's length is in microseconds. When it is unknown, the stream's own length is
    // used, in the stream's time base.
    probe.duration = seconds(format->duration, AVRational{1, AV_TIME_BASE});
    if (probe.duration == 0) probe.duration = seconds(stream->duration, stream->time_base);

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec leaves the context null and so ends in the same error as a decoder that
    // fails to open.
    std::unique_ptr<AVCodecContext, CodecFreer> context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        probe.error = "the audio decoder does not open";
        return probe;
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    int64_t lastEnd = 0;
    // The counter advances for packets of the chosen stream only, so a file with much interleaved
    // video does not use up the limit before its audio is reached.
    for (int read = 0; read < kMaxPacketsToFirstFrame && !probe.playable;) {
        if (av_read_frame(format.get(), packet.get()) < 0) break;
        if (packet->stream_index == index) {
            ++read;
            // Tracked here too, because the later scan continues from this point and does not
            // rewind. A packet at 1024 lasting 1024 ends at 2048, about 0.043 seconds in a base of
            // 1/48000.
            if (packet->pts != AV_NOPTS_VALUE) lastEnd = std::max(lastEnd, packet->pts + packet->duration);
            // A decoder may need several packets before it gives a frame, so a failure here moves
            // on to the next packet and is not yet an error.
            if (avcodec_send_packet(context.get(), packet.get()) >= 0 &&
                avcodec_receive_frame(context.get(), frame.get()) >= 0 && frame->nb_samples > 0) {
                probe.playable = true;
            }
        }
        // Releases the data of packets from other streams as well, before the packet object is
        // used again.
        av_packet_unref(packet.get());
    }
    if (!probe.playable) {
        probe.error = "no audio frame decodes";
        return probe;
    }
    if (probe.duration == 0) {
        // The header does not say: read the stream through to its last packet.
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE)
                lastEnd = std::max(lastEnd, packet->pts + packet->duration);
            av_packet_unref(packet.get());
        }
        // If no packet had a timestamp, lastEnd is still 0 and the length stays unknown.
        probe.duration = seconds(lastEnd, stream->time_base);
    }
    // A time base with a zero denominator would give infinity or NaN; both are turned into the
    // unknown length.
    if (!std::isfinite(probe.duration)) probe.duration = 0;
    return probe;
}

}  // namespace hv::avio
