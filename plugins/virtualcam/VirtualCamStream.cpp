/*
 * Publishes a PipeWire video source and feeds it the frames handed in. publish() starts a loop
 * thread, connects the stream with three formats on offer and starts a 30 Hz timer. While a client
 * streams, each timer shot triggers a graph cycle, whose process callback runs tick(): it takes a
 * frame from the clock, converts it into a PipeWire buffer and queues it. The client's choice of
 * format must arrive through onParamChanged() before pictures can go out. Calls into PipeWire from
 * outside the loop thread need the thread loop's lock once that thread runs.
 */
#include "plugins/virtualcam/VirtualCamStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cmath>
#include <ctime>

#include "platform/foundation/PlatformLog.h"

namespace hv {

namespace {

// The monotonic clock is unaffected by changes to the time of day, which would otherwise upset the
// elapsed times CameraTick computes.
std::uint64_t nowNanos() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

// Whatever is neither of the two 4:2:0 formats becomes YUY2, so a caller must pass one of the
// three offered codes.
spa_video_format spaFormat(std::uint32_t fourCC) {
    if (fourCC == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange) return SPA_VIDEO_FORMAT_NV12;
    if (fourCC == codec::kPixelFormat_420YpCbCr8Planar) return SPA_VIDEO_FORMAT_I420;
    return SPA_VIDEO_FORMAT_YUY2;
}

// The reverse of spaFormat(), except that an unknown format gives 0, on which tick() sends
// nothing.
std::uint32_t fourCCOf(spa_video_format format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_NV12: return media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
    case SPA_VIDEO_FORMAT_I420: return codec::kPixelFormat_420YpCbCr8Planar;
    case SPA_VIDEO_FORMAT_YUY2: return media::kPixelFormat_422YpCbCr8_yuvs;
    default: return 0;
    }
}

// One format the camera offers: BT.709, video range, 4:2:0 siting for the 4:2:0 formats.
const spa_pod* offer(spa_pod_builder& builder, std::uint32_t fourCC, int width, int height) {
    spa_video_info_raw info{};
    info.format = spaFormat(fourCC);
    info.size = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
    info.framerate = SPA_FRACTION(30, 1);
    info.color_range = SPA_VIDEO_COLOR_RANGE_16_235;
    info.color_matrix = SPA_VIDEO_COLOR_MATRIX_BT709;
    info.transfer_function = SPA_VIDEO_TRANSFER_BT709;
    info.color_primaries = SPA_VIDEO_COLOR_PRIMARIES_BT709;
    if (fourCC != media::kPixelFormat_422YpCbCr8_yuvs) info.chroma_site = SPA_VIDEO_CHROMA_SITE_MPEG2;
    // The pod lies in the builder's buffer, so the result is valid only as long as the caller's
    // buffer is.
    return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

// The bytes of one row of plane 0, and of the whole picture.
int strideOf(std::uint32_t fourCC, int width) {
    // Width 1920 gives 3840 bytes for YUY2, which packs luma and chroma together, and 1920 for the
    // luma plane of the other two.
    return fourCC == media::kPixelFormat_422YpCbCr8_yuvs ? width * 2 : width;
}
int frameBytes(std::uint32_t fourCC, int width, int height) {
    // For 1920x1080 this is 4,147,200 bytes in YUY2 and 3,110,400 in the 4:2:0 formats.
    return fourCC == media::kPixelFormat_422YpCbCr8_yuvs ? width * height * 2 : width * height * 3 / 2;
}

}  // namespace

// The PipeWire objects behind the stream. The listener and events table are kept here because
// PipeWire holds pointers to them for as long as the stream listens.
struct VirtualCamStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    spa_source* timer = nullptr;
};

VirtualCamStream::VirtualCamStream() : mImpl(std::make_unique<Impl>()) {
    // pw_init() runs once in the process, however many streams are made.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

VirtualCamStream::~VirtualCamStream() {
    if (!mImpl->loop) return;
    // The loop thread holds this lock while it runs callbacks, so neither the timer nor the stream
    // is destroyed in the middle of one.
    pw_thread_loop_lock(mImpl->loop);
    if (mImpl->timer) pw_loop_destroy_source(pw_thread_loop_get_loop(mImpl->loop), mImpl->timer);
    if (mStream) pw_stream_destroy(mStream);
    mStream = nullptr;
    if (mImpl->core) pw_core_disconnect(mImpl->core);
    // Released before stopping: the stop waits for the loop thread, which may need the lock to
    // finish.
    pw_thread_loop_unlock(mImpl->loop);
    // Joins the stream's thread: nothing of it runs once the records below go.
    pw_thread_loop_stop(mImpl->loop);
    if (mImpl->context) pw_context_destroy(mImpl->context);
    pw_thread_loop_destroy(mImpl->loop);
}

bool VirtualCamStream::publish(int width, int height) {
    // Once published, later calls succeed without doing anything, and a new size is ignored.
    if (mStream) return true;
    // If either dimension is unusable, both are replaced: 0x720 becomes 1920x1080.
    if (width <= 0 || height <= 0) width = 1920, height = 1080;
    mWidth = width;
    mHeight = height;
    if (!mImpl->loop) {
        mImpl->loop = pw_thread_loop_new("halvovida-virtualcam", nullptr);
        mImpl->context = pw_context_new(pw_thread_loop_get_loop(mImpl->loop), nullptr, 0);
        if (!mImpl->context || pw_thread_loop_start(mImpl->loop) != 0) {
            platformLog("VirtualCamStream: no PipeWire loop");
            return false;
        }
    }
    // From here the loop thread may be running, so the PipeWire calls need its lock, and each
    // early return has to release it.
    pw_thread_loop_lock(mImpl->loop);
    // A core left by an attempt that failed later on is used again.
    if (!mImpl->core) mImpl->core = pw_context_connect(mImpl->context, nullptr, 0);
    if (!mImpl->core) {
        pw_thread_loop_unlock(mImpl->loop);
        platformLog("VirtualCamStream: PipeWire does not answer");
        return false;
    }
    // The Video/Source class is what lets clients list the node as a camera. pw_stream_new() takes
    // over the properties, so they are not freed here.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, "halvovida-virtualcam", PW_KEY_NODE_DESCRIPTION,
                                             "Halvo Vida Virtual Cam", PW_KEY_MEDIA_NAME, "Halvo Vida", nullptr);
    mStream = pw_stream_new(mImpl->core, "Halvo Vida", props);
    if (!mStream) {
        pw_thread_loop_unlock(mImpl->loop);
        platformLog("VirtualCamStream: the stream could not be made");
        return false;
    }
    mImpl->events.version = PW_VERSION_STREAM_EVENTS;
    // Lambdas without captures serve as C callbacks and pass PipeWire's enums on as the plain ints
    // onStateChanged() takes.
    mImpl->events.state_changed = [](void* self, pw_stream_state old, pw_stream_state state, const char* error) {
        onStateChanged(self, int(old), int(state), error);
    };
    mImpl->events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
        onParamChanged(self, id, param);
    };
    mImpl->events.process = &VirtualCamStream::onProcess;
    // Added before connecting, so the first state and format changes are heard.
    pw_stream_add_listener(mStream, &mImpl->listener, &mImpl->events, this);
    std::uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3] = {
        offer(builder, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, width, height),
        offer(builder, codec::kPixelFormat_420YpCbCr8Planar, width, height),
        offer(builder, media::kPixelFormat_422YpCbCr8_yuvs, width, height),
    };
    // As the driver, this stream sets the pace of the graph through onTimer(). It does not ask to
    // be autoconnected; clients link to it. Mapped buffers give tick() a pointer to write through.
    const int connected =
        pw_stream_connect(mStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 3);
    if (connected < 0) {
        // Clearing mStream matters: the check at the top of publish() would otherwise report a
        // failed camera as published.
        pw_stream_destroy(mStream);
        mStream = nullptr;
        pw_thread_loop_unlock(mImpl->loop);
        platformLog("VirtualCamStream: publishing failed (%d)", connected);
        return false;
    }
    pw_loop* loop = pw_thread_loop_get_loop(mImpl->loop);
    mImpl->timer = pw_loop_add_timer(loop, &VirtualCamStream::onTimer, this);
    // The first shot and the repeats are both about 1/30 s. The timer's jitter does not reach the
    // frame times, which CameraTick rounds to whole frames.
    timespec interval{0, 33333333};
    pw_loop_update_timer(loop, mImpl->timer, &interval, &interval, false);
    pw_thread_loop_unlock(mImpl->loop);
    platformLog("DeviceArrived");
    return true;
}

void VirtualCamStream::handOff(media::PixelBufferRef frame) {
    // With no client streaming, the frame is dropped instead of waiting in a slot.
    if (mStreaming) mClock.handOff(std::move(frame));
}

void VirtualCamStream::onStreamingChanged(std::function<void(bool)> heard) {
    // onStateChanged() holds this lock while calling the listener, so the old listener has
    // finished once this returns. A listener that called this method itself would deadlock.
    std::lock_guard<std::mutex> hold(mHeardLock);
    mHeard = std::move(heard);
}

void VirtualCamStream::onTimer(void* self, std::uint64_t) {
    auto* stream = static_cast<VirtualCamStream*>(self);
    // Asks for a graph cycle; PipeWire then calls onProcess(), which does the work.
    if (stream->mStream && stream->mStreaming) pw_stream_trigger_process(stream->mStream);
}

void VirtualCamStream::onProcess(void* self) { static_cast<VirtualCamStream*>(self)->tick(); }

void VirtualCamStream::onStateChanged(void* self, int, int state, const char* error) {
    auto* stream = static_cast<VirtualCamStream*>(self);
    // Paused counts as not streaming, like the remaining states.
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    // Only the change into streaming restarts the time line; a repeated report leaves it running.
    if (streaming && !stream->mStreaming) stream->mClock.restart();  // the time line starts at the first tick
    // exchange() returns the previous value, so the listener hears real changes only: going from
    // paused to unconnected is false both times and is not reported. The flag is already updated
    // when the listener asks for the state.
    const bool changed = stream->mStreaming.exchange(streaming) != streaming;
    if (changed) {
        std::lock_guard<std::mutex> hold(stream->mHeardLock);
        if (stream->mHeard) stream->mHeard(streaming);
    }
    if (error) platformLog("VirtualCamStream: %s", error);
}

void VirtualCamStream::onParamChanged(void* self, std::uint32_t id, const spa_pod* param) {
    auto* stream = static_cast<VirtualCamStream*>(self);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // tick() lays out its buffers by these three values, which replace the size given to
    // publish().
    stream->mFormat = fourCCOf(info.format);
    stream->mWidth = int(info.size.width);
    stream->mHeight = int(info.size.height);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const int size = frameBytes(stream->mFormat, stream->mWidth, stream->mHeight);
    // Asks for four buffers, two to eight being acceptable, each a single block that holds the
    // whole picture, since tick() places the planes one after another. The header metadata carries
    // the time and sequence number.
    const spa_pod* params[2] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(strideOf(stream->mFormat, stream->mWidth)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                               SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                                               SPA_PARAM_META_size,
                                                               SPA_POD_Int(sizeof(spa_meta_header)))),
    };
    pw_stream_update_params(stream->mStream, params, 2);
}

// One tick of the camera's clock.
void VirtualCamStream::tick() {
    // The clock ticks before the other checks, so the time line starts even if nothing can be sent
    // yet. A frame taken here is gone if a later check returns.
    std::optional<CameraTick::Frame> taken = mClock.tick(nowNanos());
    if (!taken || mFormat == 0) return;
    const media::PixelBufferRef& frame = taken->picture;
    pw_buffer* out = pw_stream_dequeue_buffer(mStream);
    if (!out) return;  // the client holds every buffer: the frame is dropped
    spa_buffer* buffer = out->buffer;
    spa_data& data = buffer->datas[0];
    const int stride = strideOf(mFormat, mWidth), size = frameBytes(mFormat, mWidth, mHeight);
    if (!data.data || int(data.maxsize) < size) {
        // An unusable buffer still goes back to the stream, or the pool would shrink by one.
        pw_stream_queue_buffer(mStream, out);
        return;
    }
    auto* base = static_cast<std::uint8_t*>(data.data);
    codec::PlanarImage target;
    target.pixelFormat = mFormat;
    target.width = mWidth;
    target.height = mHeight;
    target.planes[0] = base;
    target.bytesPerRow[0] = stride;
    // Planes follow without gaps. For I420 at 640x480, U starts at byte 307,200 and V at 384,000,
    // both with 320-byte rows; NV12 has one interleaved plane at 307,200 with 640-byte rows.
    if (mFormat != media::kPixelFormat_422YpCbCr8_yuvs) {
        target.planes[1] = base + mWidth * mHeight;
        target.bytesPerRow[1] = mFormat == codec::kPixelFormat_420YpCbCr8Planar ? mWidth / 2 : mWidth;
        if (mFormat == codec::kPixelFormat_420YpCbCr8Planar) {
            target.planes[2] = target.planes[1] + (mWidth / 2) * (mHeight / 2);
            target.bytesPerRow[2] = mWidth / 2;
        }
    }
    bool converted = false;
    // The source's memory is read only between lock and unlock. A failed lock leaves converted
    // false.
    if (frame->lockBaseAddress(true) == media::kStatusSuccess) {
        converted = mTransfer.transfer(codec::PixelTransfer::imageOf(*frame), target);
        frame->unlockBaseAddress(true);
    }
    data.chunk->offset = 0;
    data.chunk->stride = stride;
    // Size 0 tells the client the buffer holds no picture; it is queued all the same.
    data.chunk->size = converted ? std::uint32_t(size) : 0;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        // The time counts from the first tick of streaming, not from the system clock. Sequence
        // numbers count buffers queued with a header, so a frame dropped earlier leaves a gap in
        // the times but not in the numbers.
        header->pts = taken->ptsNanos;
        header->seq = mSequence++;
        header->flags = 0;
        header->dts_offset = 0;
    }
    pw_stream_queue_buffer(mStream, out);
}

}  // namespace hv
