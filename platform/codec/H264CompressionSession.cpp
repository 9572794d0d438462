/*
 * Encodes pictures to H.264 with x264 through libavcodec, on one thread per session. encodeFrame
 * and completeFrames queue jobs under a lock; run takes them in order, opens the encoder at the
 * first frame, and passes finished packets to the output callback as length-prefixed samples.
 * Settings are copied under the same lock for each frame, though an open encoder picks up just the
 * rates. A flush drains and closes the encoder, so the next frame opens a new one. invalidate ends
 * the thread, and the destructor calls it.
 */
#include "platform/codec/H264CompressionSession.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/codec/AvcFormat.h"
#include "platform/codec/LibavSupport.h"
#include "platform/foundation/FreedMemory.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::codec {
namespace {

using media::MediaTime;
using media::PixelBuffer;
using media::PixelBufferRef;

// Time scale of the encoder: time stamps and durations are converted to it on the way in and
// labelled with it on the way out.
constexpr int kMicroseconds = 1000000;
// Frames waiting for the encoder beyond this are dropped rather than queued:
// a late frame is worth less than a steady render loop.
constexpr size_t kMaxQueuedFrames = 8;

// Written by the setters and copied by the encoder thread, both under the lock. Zero in the bit
// rate or the limits means not set, and applyRates then leaves the codec's value alone. Except for
// the rates, a change waits until an encoder is next opened.
struct Settings {
    bool realTime = true;
    bool temporalCompression = true;
    bool frameReordering = true;
    int maxKeyFrameInterval = 60;
    double maxKeyFrameIntervalDuration = 2.0;
    double expectedFrameRate = 30.0;
    std::string profile = "high";
    int64_t averageBitRate = 0;
    double limitBytes = 0;
    double limitSeconds = 0;
};

// Holds its own references to the picture and the caller's context, so both outlive the
// encodeFrame call that queued them.
struct FrameJob {
    PixelBufferRef frame;
    int64_t ptsUs;
    int64_t durationUs;
    bool forceKeyFrame;
    std::shared_ptr<void> context;
};

// The promise is shared between the waiting completeFrames and whoever answers it, which is the
// encoder thread or invalidate.
struct FlushJob {
    std::shared_ptr<std::promise<int32_t>> done;
};

using Job = std::variant<FrameJob, FlushJob>;

// Looked up by name, because asking for any H.264 encoder could give a different one, and the
// options set in openEncoder are x264's.
const AVCodec* findX264() { return avcodec_find_encoder_by_name("libx264"); }

}  // namespace

struct H264CompressionSession::Impl {
    // Size and callback are set before the thread starts and not changed afterwards, so they are
    // read without the lock.
    int width = 0;
    int height = 0;
    OutputCallback output;

    std::mutex lock;  // guards everything below up to the thread
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Counts frame jobs only; a waiting flush takes no place in the limit.
    size_t queuedFrames = 0;
    bool invalid = false;
    Settings settings;
    // The lowest value, so that the first frame passes the rising-time check in encodeFrame.
    int64_t lastQueuedPts = INT64_MIN;

    // Encoder thread only.
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    // The scaler is kept while format and size of the source stay the same; -1 matches none of the
    // formats convert accepts.
    int scalerSourceFormat = -1;
    int scalerSourceWidth = 0;
    int scalerSourceHeight = 0;
    AVFrame* picture = nullptr;
    media::FormatDescriptionRef format;
    // With reordering, packets leave in decoding order, not in the order frames came in, so a
    // context is found by its time stamp and not by its position.
    std::deque<std::pair<int64_t, std::shared_ptr<void>>> contexts;  // by pts, for the callback
    std::thread thread;

    // The encoder thread must have ended by now, since this touches the fields that belong to it.
    ~Impl() { closeEncoder(); }

    void run();
    void handle(FrameJob& job);
    void handle(FlushJob& job);
    bool openEncoder(const Settings& s);
    void closeEncoder();
    void applyRates(const Settings& s);
    bool convert(const PixelBuffer& frame);
    bool takesAsItIs(const PixelBuffer& frame) const;
    AVFrame* wrap(const PixelBufferRef& buffer);
    int32_t drainPackets();
    void emit(const AVPacket& packet);
    std::shared_ptr<void> takeContext(int64_t pts);
};

// ---- encoder thread ----

void H264CompressionSession::Impl::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return invalid || !jobs.empty(); });
            // Checked before the queue, so invalidation does not wait for queued frames to be
            // encoded. What remains is left to invalidate.
            if (invalid) return;
            job = std::move(jobs.front());
            jobs.pop_front();
            // Lowered when the job is taken, so the frame being encoded no longer counts as
            // queued.
            if (std::holds_alternative<FrameJob>(job)) --queuedFrames;
        }
        // Runs without the lock: encoding takes long, and the output callback may call methods
        // that take the lock.
        std::visit([this](auto& j) { handle(j); }, job);
    }
}

// Builds an encoder from a copy of the settings. On failure codec is null again, so the next frame
// makes a new attempt.
bool H264CompressionSession::Impl::openEncoder(const Settings& s) {
    const AVCodec* x264 = findX264();
    if (!x264) return false;
    codec = avcodec_alloc_context3(x264);
    if (!codec) return false;
    codec->width = width;
    codec->height = height;
    // x264 keeps its pictures as NV12: frames in that layout go in as they are.
    codec->pix_fmt = AV_PIX_FMT_NV12;
    codec->time_base = AVRational{1, kMicroseconds};
    double fps = s.expectedFrameRate > 0 ? s.expectedFrameRate : 30.0;
    codec->framerate = av_d2q(fps, 1000000);
    int gop = s.maxKeyFrameInterval > 0 ? s.maxKeyFrameInterval : int(fps * 2);
    // The shorter of the two key frame limits wins. At 30 fps, 60 frames and 2 seconds agree on
    // 60; at 15 fps the 2 seconds bring it down to 30. The inner max keeps a very short duration
    // from giving 0.
    if (s.maxKeyFrameIntervalDuration > 0)
        gop = std::min(gop, std::max(1, int(std::floor(fps * s.maxKeyFrameIntervalDuration))));
    // Without temporal compression each picture is a key frame, and B-frames are turned off as
    // well, since they need neighbours to refer to.
    codec->gop_size = s.temporalCompression ? gop : 1;
    codec->max_b_frames = (s.frameReordering && s.temporalCompression) ? 2 : 0;
    // Puts the parameter sets in extradata, where the configuration record is built from below.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_range = AVCOL_RANGE_MPEG;
    applyRates(s);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", s.realTime ? "veryfast" : "medium", 0);
    av_dict_set(&options, "profile", s.profile.c_str(), 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    if (s.realTime) {
        // Keep the encoder's delay to a few frames. With no reordering run as
        // ffmpeg's zero-latency tuning does (no look-ahead, threads on slices
        // of one frame), so that a frame costs what it costs there; otherwise
        // look ahead little.
        if (codec->max_b_frames == 0) {
            av_dict_set(&options, "tune", "zerolatency", 0);
        } else {
            av_dict_set(&options, "rc-lookahead", "10", 0);
        }
    }
    int result = avcodec_open2(codec, x264, &options);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it has to be
    // freed on success and on failure.
    av_dict_free(&options);
    if (result < 0) {
        platformLog("H.264 encoder could not open %dx%d: %s", width, height, libavErrorText(result).c_str());
        avcodec_free_context(&codec);
        return false;
    }

    // The stream format must exist before the first packet, because emit attaches it to each
    // sample.
    auto record = makeAvcDecoderConfigurationRecord({codec->extradata, size_t(codec->extradata_size)});
    if (!record) {
        platformLog("H.264 encoder gave no parameter sets");
        avcodec_free_context(&codec);
        return false;
    }
    Value atoms = Value::object();
    atoms["avcC"] = Value::binary(std::vector<std::uint8_t>(*record));
    Value extensions = Value::object();
    extensions[media::kFormatExtensionSampleDescriptionAtoms] = atoms;
    extensions["FormatName"] = "H.264";
    format = media::FormatDescription::createVideo(media::kCodecType_H264, width, height, extensions);

    // The target of convert, reused from frame to frame. Pictures that go in through wrap do not
    // touch it.
    picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_NV12;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 64) < 0) {
        closeEncoder();
        return false;
    }
    return true;
}

// Works from any state, including a half-opened encoder, and leaves the fields ready for
// openEncoder to run again.
void H264CompressionSession::Impl::closeEncoder() {
    const bool wasOpen = codec != nullptr;
    if (codec) avcodec_free_context(&codec);
    if (picture) av_frame_free(&picture);
    if (scaler) sws_freeContext(scaler);
    scaler = nullptr;
    scalerSourceFormat = -1;
    // Contexts whose packets did not come out are released here without a callback.
    contexts.clear();
    // x264's pictures and look-ahead are megabytes of blocks freed at once in
    // this thread's arena, where the next encoder (another thread) would not
    // find them: a long broadcast that makes a new encoder after each
    // reconnection would keep every one resident.
    if (wasOpen) returnFreedMemorySoon();
}

// Called at opening and again before each frame: the x264 wrapper compares these fields when a
// frame is sent and reconfigures the running encoder, so a new bit rate needs no new encoder.
void H264CompressionSession::Impl::applyRates(const Settings& s) {
    if (s.averageBitRate > 0) codec->bit_rate = s.averageBitRate;
    if (s.limitBytes > 0 && s.limitSeconds > 0) {
        // The limit is a window of `limitSeconds`: a buffer of that many bytes
        // drained at the limit's rate.
        codec->rc_max_rate = int64_t(s.limitBytes * 8.0 / s.limitSeconds);
        // The field is an int, so larger windows are capped to fit.
        codec->rc_buffer_size = int(std::min(s.limitBytes * 8.0, double(INT32_MAX)));
    }
}

// Scales and converts a picture into `picture`, as NV12 of the session's size. False means an
// unknown pixel format or a libav failure, and the frame is then reported as an invalid parameter.
bool H264CompressionSession::Impl::convert(const PixelBuffer& frame) {
    AVPixelFormat source;
    switch (frame.pixelFormat()) {
    case media::kPixelFormat_32BGRA:
        source = AV_PIX_FMT_BGRA;
        break;
    case media::kPixelFormat_32RGBA:
        source = AV_PIX_FMT_RGBA;
        break;
    case media::kPixelFormat_32ARGB:
        source = AV_PIX_FMT_ARGB;
        break;
    case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange:
        source = AV_PIX_FMT_NV12;
        break;
    case media::kPixelFormat_422YpCbCr8:
        source = AV_PIX_FMT_UYVY422;
        break;
    case media::kPixelFormat_422YpCbCr8_yuvs:
        source = AV_PIX_FMT_YUYV422;
        break;
    default:
        return false;
    }
    // Building a scaler is costly, so it happens only for the first frame and when the source's
    // format or size changes.
    if (!scaler || scalerSourceFormat != source || scalerSourceWidth != frame.width() ||
        scalerSourceHeight != frame.height()) {
        if (scaler) sws_freeContext(scaler);
        scaler = sws_getContext(frame.width(), frame.height(), source, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
        if (!scaler) return false;
        scalerSourceFormat = source;
        scalerSourceWidth = frame.width();
        scalerSourceHeight = frame.height();
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        bool sourceIsRgb = frame.planeCount() == 1 &&
                           (source == AV_PIX_FMT_BGRA || source == AV_PIX_FMT_RGBA || source == AV_PIX_FMT_ARGB);
        // RGB in full range; Y'CbCr out in video range, both BT.709.
        sws_setColorspaceDetails(scaler, bt709, sourceIsRgb ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    // The encoder may still reference the buffer of the last frame. This gives `picture` a new one
    // in that case, so the write below does not change a picture in use.
    if (av_frame_make_writable(picture) < 0) return false;
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (size_t p = 0; p < frame.planeCount(); ++p) {
        planes[p] = frame.baseAddressOfPlane(p);
        strides[p] = int(frame.bytesPerRowOfPlane(p));
    }
    sws_scale(scaler, planes, strides, 0, frame.height(), picture->data, picture->linesize);
    return true;
}

void H264CompressionSession::Impl::handle(FrameJob& job) {
    Settings s;
    {
        std::lock_guard guard(lock);
        // Copied so that setters are not held up while the frame is encoded.
        s = settings;
    }
    if (!codec && !openEncoder(s)) {
        // Failures reach the caller through the callback, with no sample but with the frame's own
        // context.
        output(kStatusEncodeFailed, nullptr, job.context);
        return;
    }
    applyRates(s);

    // The pixels are read until avcodec_send_frame returns, so each way out after this point has
    // to unlock again.
    job.frame->lockBaseAddress(true);
    // The cheap path first: a fitting NV12 picture is wrapped without a copy, others are
    // converted. Null means that the chosen path failed.
    AVFrame* frame = takesAsItIs(*job.frame) ? wrap(job.frame) : (convert(*job.frame) ? picture : nullptr);
    if (!frame) {
        job.frame->unlockBaseAddress(true);
        output(kStatusInvalidParameter, nullptr, job.context);
        return;
    }
    frame->pts = job.ptsUs;
    frame->pkt_duration = job.durationUs;
    // NONE leaves the choice of picture type to the encoder.
    frame->pict_type = job.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Stored before sending, because drainPackets below may already emit this frame's packet and
    // look for its context.
    contexts.emplace_back(job.ptsUs, job.context);
    // The encoder copies the picture in before this returns.
    const int sent = avcodec_send_frame(codec, frame);
    // A wrapped frame is made anew each time, while `picture` is kept for the next conversion.
    if (frame != picture) av_frame_free(&frame);
    job.frame->unlockBaseAddress(true);
    if (sent < 0) {
        // The entry added above is still the last one, as nothing was emitted in between.
        contexts.pop_back();
        output(kStatusEncodeFailed, nullptr, job.context);
        return;
    }
    // What comes out may belong to earlier frames, or be nothing yet, when the encoder looks ahead
    // or reorders.
    drainPackets();
}

bool H264CompressionSession::Impl::takesAsItIs(const PixelBuffer& frame) const {
    // An odd side's last column or row is cut off; a frame of another size is
    // scaled (a stream size change can meet a picture of the former size).
    const int extraWidth = frame.width() - width, extraHeight = frame.height() - height;
    // A 1280x720 session takes 1281x721 directly. A width of 1279 gives -1 and goes through the
    // scaler, because reading past the row's end must not happen.
    return frame.pixelFormat() == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange &&
           (extraWidth == 0 || extraWidth == 1) && (extraHeight == 0 || extraHeight == 1);
}

// Makes a frame that points into the pixel buffer's own memory. The caller frees the frame; the
// buffer stays alive until the last reference to buf[0] is gone.
AVFrame* H264CompressionSession::Impl::wrap(const PixelBufferRef& buffer) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_NV12;
    // A larger frame loses what lies beyond the session's size.
    frame->width = width;
    frame->height = height;
    // The frame holds the buffer while the encoder holds the frame.
    auto* holder = new PixelBufferRef(buffer);
    // The callback deletes the holder, which drops its hold on the pixel buffer. The read-only
    // flag tells libav to copy before writing.
    frame->buf[0] = av_buffer_create(
        buffer->baseAddressOfPlane(0), buffer->dataSize(),
        [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder, AV_BUFFER_FLAG_READONLY);
    // The callback does not run when no buffer was made, so the holder is deleted by hand.
    if (!frame->buf[0]) {
        delete holder;
        av_frame_free(&frame);
        return nullptr;
    }
    for (int p = 0; p < 2; ++p) {
        frame->data[p] = buffer->baseAddressOfPlane(size_t(p));
        frame->linesize[p] = int(buffer->bytesPerRowOfPlane(size_t(p)));
    }
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    return frame;
}

void H264CompressionSession::Impl::handle(FlushJob& job) {
    int32_t status = kStatusSuccess;
    // With no encoder open there is nothing to drain, and the flush succeeds at once.
    if (codec) {
        // A null frame tells the encoder that no more input comes, so it gives out the frames it
        // holds back.
        avcodec_send_frame(codec, nullptr);
        status = drainPackets();
        // A drained encoder takes no more frames: the next frame opens a new
        // one, which starts with a key frame.
        closeEncoder();
    }
    // Answered last, so the waiter in completeFrames wakes after the output calls for drained
    // packets have returned.
    job.done->set_value(status);
}

int32_t H264CompressionSession::Impl::drainPackets() {
    AVPacket* packet = av_packet_alloc();
    int32_t status = kStatusSuccess;
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        // Both are normal ends: EAGAIN means the encoder wants another frame first, EOF that it is
        // fully drained.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) {
            status = kStatusEncodeFailed;
            break;
        }
        emit(*packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return status;
}

std::shared_ptr<void> H264CompressionSession::Impl::takeContext(int64_t pts) {
    // Time stamps rise strictly in encodeFrame, so at most one entry matches. The list holds just
    // the frames inside the encoder, which keeps the search short.
    auto it = std::find_if(contexts.begin(), contexts.end(), [&](const auto& c) { return c.first == pts; });
    if (it == contexts.end()) return nullptr;
    auto context = it->second;
    contexts.erase(it);
    return context;
}

void H264CompressionSession::Impl::emit(const AVPacket& packet) {
    auto bytes = annexBToLengthPrefixed({packet.data, size_t(packet.size)});
    media::SampleTiming timing;
    timing.presentationTimeStamp = MediaTime::make(packet.pts, kMicroseconds);
    // With B-frames the decode stamp differs from the presentation stamp, so both are carried
    // along.
    timing.decodeTimeStamp = MediaTime::make(packet.dts, kMicroseconds);
    timing.duration = MediaTime::make(packet.duration, kMicroseconds);
    auto sample = media::SampleBuffer::createWithBytes(std::move(bytes), format, timing);
    bool key = packet.flags & AV_PKT_FLAG_KEY;
    sample->sampleAttachments(true);
    // Key frames are left unmarked; other frames are marked as not sync and as depending on
    // others.
    if (!key) {
        sample->setSampleAttachment(0, media::kSampleAttachmentNotSync, true);
        sample->setSampleAttachment(0, media::kSampleAttachmentDependsOnOthers, true);
    }
    output(kStatusSuccess, sample, takeContext(packet.pts));
}

// ---- public side ----

H264CompressionSession::H264CompressionSession(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

// Ends the encoder thread first, because it works on the Impl that is destroyed next.
H264CompressionSession::~H264CompressionSession() { invalidate(); }

bool H264CompressionSession::encoderAvailable() { return findX264() != nullptr; }

namespace {
// libav* report through av_log; keep its chatter (x264's statistics) out of
// standard error and let warnings and errors reach our log.
void logFromLibav(void*, int level, const char* format, va_list args) {
    // libav's levels grow as messages get less important, so a larger number than WARNING is
    // chatter.
    if (level > AV_LOG_WARNING) return;
    // Longer messages are cut, since vsnprintf writes no more than the buffer holds.
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') line[n - 1] = 0;
    platformLog("libav: %s", line);
}
}  // namespace

int32_t H264CompressionSession::create(int width, int height, const EncoderSpecification& encoderOptions,
                                       OutputCallback output, std::unique_ptr<H264CompressionSession>& session) {
    static std::once_flag logOnce;
    // The log callback belongs to the whole process, not to a session, so it is set once.
    std::call_once(logOnce, [] { av_log_set_callback(logFromLibav); });
    if (!encoderAvailable()) return kStatusEncoderNotFound;
    // 4:2:0 needs even sizes; x264 takes up to 16384 on a side.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 16384 || height > 16384 || !output)
        return kStatusInvalidParameter;
    auto impl = std::make_unique<Impl>();
    impl->width = width;
    impl->height = height;
    impl->output = std::move(output);
    Impl* raw = impl.get();
    // Started after size and callback are in place. The raw pointer stays good when the unique_ptr
    // moves into the session, as the Impl itself does not move.
    impl->thread = std::thread([raw] { raw->run(); });
    session.reset(new H264CompressionSession(std::move(impl)));
    return kStatusSuccess;
}

int H264CompressionSession::width() const { return mImpl->width; }
int H264CompressionSession::height() const { return mImpl->height; }

// Sets one field under the lock. The do-while makes the macro a single statement that takes a
// semicolon.
#define HV_SET(field, value)                \
    do {                                    \
        std::lock_guard guard(mImpl->lock); \
        mImpl->settings.field = (value);    \
    } while (0)

void H264CompressionSession::setRealTime(bool realTime) { HV_SET(realTime, realTime); }
void H264CompressionSession::setAllowTemporalCompression(bool allow) { HV_SET(temporalCompression, allow); }
void H264CompressionSession::setAllowFrameReordering(bool allow) { HV_SET(frameReordering, allow); }
void H264CompressionSession::setMaxKeyFrameInterval(int frames) { HV_SET(maxKeyFrameInterval, frames); }
void H264CompressionSession::setMaxKeyFrameIntervalDuration(double seconds) {
    HV_SET(maxKeyFrameIntervalDuration, seconds);
}
void H264CompressionSession::setExpectedFrameRate(double fps) { HV_SET(expectedFrameRate, fps); }

int32_t H264CompressionSession::setProfile(const std::string& profile) {
    std::string lower;
    // The cast matters because tolower is undefined for negative char values. "High" is thereby
    // accepted as "high".
    for (char c : profile) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "baseline" && lower != "main" && lower != "high") return kStatusInvalidParameter;
    HV_SET(profile, lower);
    return kStatusSuccess;
}

int32_t H264CompressionSession::setAverageBitRate(int64_t bitsPerSecond) {
    if (bitsPerSecond <= 0) return kStatusInvalidParameter;
    HV_SET(averageBitRate, bitsPerSecond);
    return kStatusSuccess;
}

int32_t H264CompressionSession::setDataRateLimits(double bytes, double seconds) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(bytes > 0) || !(seconds > 0)) return kStatusInvalidParameter;
    // Both values change under one lock, so the encoder thread cannot pair new bytes with old
    // seconds.
    std::lock_guard guard(mImpl->lock);
    mImpl->settings.limitBytes = bytes;
    mImpl->settings.limitSeconds = seconds;
    return kStatusSuccess;
}

#undef HV_SET

// Queues a frame and returns without waiting for it. A success status means accepted or dropped;
// the outcome of the encoding comes through the callback.
int32_t H264CompressionSession::encodeFrame(media::PixelBufferRef frame, MediaTime presentationTime, MediaTime duration,
                                            bool forceKeyFrame, std::shared_ptr<void> frameContext) {
    if (!frame || !presentationTime.isValid()) return kStatusInvalidParameter;
    int64_t pts = presentationTime.convertScale(kMicroseconds).value;
    int64_t dur = duration.isValid() ? duration.convertScale(kMicroseconds).value : 0;
    std::unique_lock guard(mImpl->lock);
    if (mImpl->invalid) return kStatusInvalidSession;
    // Stamps must rise strictly after conversion, so two frames within the same microsecond are
    // refused. takeContext relies on their being distinct.
    if (pts <= mImpl->lastQueuedPts) return kStatusInvalidParameter;
    if (mImpl->queuedFrames >= kMaxQueuedFrames) {
        // Unlocked first, so that the callback may call back into the session. It runs on the
        // caller's thread here, and success without a sample means dropped. lastQueuedPts is not
        // advanced for such a frame.
        guard.unlock();
        mImpl->output(kStatusSuccess, nullptr, std::move(frameContext));  // dropped
        return kStatusSuccess;
    }
    mImpl->lastQueuedPts = pts;
    mImpl->jobs.push_back(FrameJob{std::move(frame), pts, dur, forceKeyFrame, std::move(frameContext)});
    ++mImpl->queuedFrames;
    mImpl->wake.notify_one();
    return kStatusSuccess;
}

size_t H264CompressionSession::queuedFrameCount() const {
    std::lock_guard guard(mImpl->lock);
    return mImpl->queuedFrames;
}

// Waits until the frames queued before it are encoded and given out. The encoder thread does the
// answering, so the call has to come from a different thread.
int32_t H264CompressionSession::completeFrames() {
    auto done = std::make_shared<std::promise<int32_t>>();
    auto result = done->get_future();
    {
        std::lock_guard guard(mImpl->lock);
        // Checked under the same lock that guards the push, so a queued flush is seen either by
        // the encoder thread or by invalidate.
        if (mImpl->invalid) return kStatusInvalidSession;
        mImpl->jobs.push_back(FlushJob{done});
        mImpl->wake.notify_one();
    }
    return result.get();
}

void H264CompressionSession::invalidate() {
    {
        std::lock_guard guard(mImpl->lock);
        // Later calls, including the destructor's after an explicit invalidate, have nothing left
        // to do.
        if (mImpl->invalid) return;
        mImpl->invalid = true;
        mImpl->wake.notify_all();
    }
    if (mImpl->thread.joinable()) {
        if (mImpl->thread.get_id() == std::this_thread::get_id())
            mImpl->thread.detach();
        else
            mImpl->thread.join();
    }
    // Flush promises still queued are answered so no waiter hangs.
    for (auto& job : mImpl->jobs)
        if (auto* flush = std::get_if<FlushJob>(&job)) flush->done->set_value(kStatusInvalidSession);
    // Frames still waiting are released here without an output call.
    mImpl->jobs.clear();
}

}  // namespace hv::codec
