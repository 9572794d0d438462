/*
 * Turns interleaved float audio into raw AAC packets through libavcodec. Appended samples gather
 * in one vector, and receivePacket does the driving: it asks the codec for a packet first and
 * moves gathered frames into it only when the codec wants input. produceOnePacket wraps that in a
 * loop that calls the input callback when the vector has too little. flush merely sets a flag;
 * later receivePacket calls then send the short rest and the end-of-stream mark, and go on until
 * the codec is drained.
 */
#include "platform/codec/AacAudioEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/ByteOrder.h"
#include "platform/codec/LibavSupport.h"

namespace hv::codec {
namespace {

// A descriptor header: tag, then the size in four 7-bit groups.
void putDescriptor(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t size) {
    out.push_back(tag);
    // The top bit says that another size byte follows. Size 200 is 1 * 128 + 72 and becomes 80 80
    // 81 48. Small sizes are padded to four bytes too, so a header takes 5 bytes, which
    // elementaryStreamDescriptor counts on.
    out.push_back(std::uint8_t(0x80 | ((size >> 21) & 0x7F)));
    out.push_back(std::uint8_t(0x80 | ((size >> 14) & 0x7F)));
    out.push_back(std::uint8_t(0x80 | ((size >> 7) & 0x7F)));
    out.push_back(std::uint8_t(size & 0x7F));
}

}  // namespace

// Owns the three libav objects. The free functions accept pointers that are still null, so create
// can give up halfway and leave the release to this destructor.
struct AacAudioEncoder::Codec {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

AacAudioEncoder::AacAudioEncoder(const AacEncoderSettings& settings)
    : mSettings(settings), mCodec(std::make_unique<Codec>()) {}

// Defaulted here, not in the header, because unique_ptr needs the complete Codec type to delete
// it.
AacAudioEncoder::~AacAudioEncoder() = default;

std::unique_ptr<AacAudioEncoder> AacAudioEncoder::create(const AacEncoderSettings& settings, std::string* error) {
    // Returning nullptr from create also destroys the half-built encoder, if there is one by then.
    auto fail = [&](const std::string& why) -> std::unique_ptr<AacAudioEncoder> {
        if (error) *error = why;
        return nullptr;
    };
    if (settings.channels < 1 || settings.channels > 2) return fail("only mono and stereo are encoded");
    if (settings.sampleRate <= 0) return fail("no sample rate");
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return fail("libavcodec has no aac encoder");

    std::unique_ptr<AacAudioEncoder> encoder(new AacAudioEncoder(settings));
    Codec& c = *encoder->mCodec;
    c.context = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    if (!c.context || !c.frame || !c.packet) return fail("out of memory");

    // The native encoder takes planar float, which is why sendGathered splits the interleaved
    // samples by channel.
    c.context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c.context->ch_layout, settings.channels);
    c.context->bit_rate = settings.bitRate;
    // One tick is one sample frame, so packet time stamps and durations need no conversion.
    c.context->time_base = AVRational{1, settings.sampleRate};
    c.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the AudioSpecificConfig goes to extradata
    int rc = avcodec_open2(c.context, codec, nullptr);
    if (rc < 0) return fail("avcodec_open2: " + libavErrorText(rc));
    if (c.context->extradata_size <= 0) return fail("the encoder gave no AudioSpecificConfig");
    // Copied, because the extradata belongs to the context.
    encoder->mAudioSpecificConfig.assign(c.context->extradata, c.context->extradata + c.context->extradata_size);
    return encoder;
}

// Read from the opened context, not from the settings, so it tells the rate the codec holds.
std::int64_t AacAudioEncoder::bitRate() const { return mCodec->context->bit_rate; }

// The fallback also keeps sendGathered from working with a packet size of zero.
int AacAudioEncoder::framesPerPacket() const {
    return mCodec->context->frame_size > 0 ? mCodec->context->frame_size : 1024;
}

int AacAudioEncoder::primingFrames() const { return mCodec->context->initial_padding; }

// 6144 bits are 768 bytes, so stereo gives 1536.
int AacAudioEncoder::maximumPacketSize() const {
    // An AAC raw data block holds at most 6144 bits per channel.
    return 768 * mSettings.channels;
}

// Sizes are worked out from the inside outwards, since a header comes before its content and
// counts the 5-byte headers nested in it. A 2-byte config gives 7, 20 and 34, and 39 bytes in all
// with the outer header.
std::vector<std::uint8_t> AacAudioEncoder::elementaryStreamDescriptor() const {
    const std::size_t ascSize = mAudioSpecificConfig.size();
    const std::size_t decoderSpecificSize = 5 + ascSize;
    // The 13 bytes are object type 1, stream type 1, buffer size 3 and two bit rates of 4.
    const std::size_t decoderConfigSize = 13 + decoderSpecificSize;
    const std::size_t slConfigSize = 5 + 1;
    const std::size_t esSize = 3 + 5 + decoderConfigSize + slConfigSize;

    std::vector<std::uint8_t> out;
    putDescriptor(out, 0x03, esSize);
    appendBigEndian(out, 0, 2);  // ES_ID
    out.push_back(0);            // flags
    putDescriptor(out, 0x04, decoderConfigSize);
    out.push_back(0x40);                                          // object type: ISO/IEC 14496-3 audio
    out.push_back(0x15);                                          // stream type audio (5 << 2), reserved bit set
    appendBigEndian(out, std::uint32_t(maximumPacketSize()), 3);  // buffer size
    appendBigEndian(out, std::uint32_t(bitRate()), 4);            // maximum bit rate
    appendBigEndian(out, std::uint32_t(bitRate()), 4);            // average bit rate
    putDescriptor(out, 0x05, ascSize);
    out.insert(out.end(), mAudioSpecificConfig.begin(), mAudioSpecificConfig.end());
    putDescriptor(out, 0x06, 1);
    out.push_back(0x02);
    return out;
}

std::size_t AacAudioEncoder::pendingFrames() const { return mGathered.size() / std::size_t(mSettings.channels); }

// Copies the samples, so the caller may reuse its buffer at once. Nothing is encoded here; the
// vector grows until receivePacket takes from it.
AacAudioEncoder::Status AacAudioEncoder::appendInterleaved(const float* data, std::size_t frames) {
    if (mFlushed) return Status::failed;
    mGathered.insert(mGathered.end(), data, data + frames * std::size_t(mSettings.channels));
    return Status::ok;
}

// Hands the codec one packet's worth of gathered frames (or, with `allowShort`, what
// is left). needMoreInput when not enough is gathered, and when the codec is full
// (it must give out a packet first).
AacAudioEncoder::Status AacAudioEncoder::sendGathered(bool allowShort) {
    const std::size_t channels = std::size_t(mSettings.channels);
    const std::size_t fpp = std::size_t(framesPerPacket());
    std::size_t frames = std::min(pendingFrames(), fpp);
    // With 777 frames gathered and 1024 wanted, this sends nothing unless a short frame is
    // allowed.
    if (frames == 0 || (frames < fpp && !allowShort)) return Status::needMoreInput;

    Codec& c = *mCodec;
    // Drops the last buffer, which the codec may still reference, and resets the fields, so
    // format, rate, count and layout must be set again before a new buffer is allocated.
    av_frame_unref(c.frame);
    c.frame->format = AV_SAMPLE_FMT_FLTP;
    c.frame->sample_rate = mSettings.sampleRate;
    c.frame->nb_samples = int(frames);
    av_channel_layout_copy(&c.frame->ch_layout, &c.context->ch_layout);
    int rc = av_frame_get_buffer(c.frame, 0);
    if (rc < 0) {
        platformLog("AacAudioEncoder: av_frame_get_buffer: %s", libavErrorText(rc).c_str());
        return Status::failed;
    }
    for (std::size_t ch = 0; ch < channels; ++ch) {
        float* plane = reinterpret_cast<float*>(c.frame->extended_data[ch]);
        for (std::size_t i = 0; i < frames; ++i) plane[i] = mGathered[i * channels + ch];
    }
    c.frame->pts = mNextInputPts;
    rc = avcodec_send_frame(c.context, c.frame);
    // The codec took nothing, so samples and time stamp stay as they are for the next try.
    if (rc == AVERROR(EAGAIN)) return Status::needMoreInput;
    if (rc < 0) {
        platformLog("AacAudioEncoder: avcodec_send_frame: %s", libavErrorText(rc).c_str());
        return Status::failed;
    }
    // The clock and the vector move on only once the codec has accepted the frame.
    mNextInputPts += std::int64_t(frames);
    mGathered.erase(mGathered.begin(), mGathered.begin() + std::ptrdiff_t(frames * channels));
    return Status::ok;
}

AacAudioEncoder::Status AacAudioEncoder::receivePacket(AacPacket& packet) {
    Codec& c = *mCodec;
    for (;;) {
        int rc = avcodec_receive_packet(c.context, c.packet);
        if (rc == 0) {
            // Copied before the unref below releases the codec's data.
            packet.data.assign(c.packet->data, c.packet->data + c.packet->size);
            packet.pts = c.packet->pts;
            packet.duration = c.packet->duration > 0 ? c.packet->duration : framesPerPacket();
            av_packet_unref(c.packet);
            return Status::ok;
        }
        if (rc == AVERROR_EOF) return Status::endOfStream;
        if (rc != AVERROR(EAGAIN)) {
            platformLog("AacAudioEncoder: avcodec_receive_packet: %s", libavErrorText(rc).c_str());
            return Status::failed;
        }
        // The codec wants input.
        if (pendingFrames() > 0) {
            // A short frame may go in only after flush, because the codec accepts one only as the
            // last.
            Status sent = sendGathered(mFlushed);
            if (sent == Status::ok) continue;
            if (sent == Status::failed) return sent;
            if (!mFlushed) return Status::needMoreInput;
        }
        if (!mFlushed) return Status::needMoreInput;
        if (mSentEndOfStream) return Status::endOfStream;
        // A null frame starts draining. The loop then collects the delayed packets until the codec
        // answers AVERROR_EOF.
        rc = avcodec_send_frame(c.context, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
            platformLog("AacAudioEncoder: flush: %s", libavErrorText(rc).c_str());
            return Status::failed;
        }
        mSentEndOfStream = true;
    }
}

AacAudioEncoder::Status AacAudioEncoder::flush() {
    mFlushed = true;
    return Status::ok;
}

AacAudioEncoder::Status AacAudioEncoder::produceOnePacket(const InputProc& input, AacPacket& packet) {
    for (;;) {
        // Asking for a packet first means the callback runs only when the gathered audio is not
        // enough. After flush this does not answer needMoreInput, so the callback is not called
        // again.
        Status got = receivePacket(packet);
        if (got != Status::needMoreInput) return got;
        const float* data = nullptr;
        std::size_t frames = input(&data);
        // Frames gathered so far stay, and a later call goes on from them.
        if (frames == 0 || !data) return Status::needMoreInput;
        appendInterleaved(data, frames);
    }
}

}  // namespace hv::codec
