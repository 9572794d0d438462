/*
 * Tracks the PipeWire nodes that publish video and receives frames from a chosen one. The
 * directory turns registry announcements into records under its mutex and then tells its
 * observers; a record's serial is what a client takes as its target. A client offers the formats
 * of one table, notes the format and size the stream settles on, and from then on describes each
 * dequeued buffer as planes for its handler. Both classes run a thread loop of their own, and
 * calls from other threads into a running loop's objects are made under that loop's lock.
 */
#include "platform/avio/SharedVideo.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/dict.h>

#include <algorithm>

#include "platform/foundation/PlatformLog.h"
#include "platform/media/PixelFormat.h"

namespace hv::avio {

namespace {

// Both constructors come through here, from whatever thread; the once flag lets a single pw_init
// run, and a concurrent caller waits until it has finished.
void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A key that is absent and one whose value is not a string both give an empty string, so callers
// test only for empty.
std::string textOf(const Value& properties, const char* key) {
    const auto it = properties.find(key);
    return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A null dictionary gives an empty object, which sharedVideoRecordForNode() then rejects for lack
// of a media class. If a key occurs twice, the later value wins.
Value propertiesOf(const spa_dict* dict) {
    Value properties = Value::object();
    if (!dict) return properties;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key && item->value) properties[item->key] = item->value;
    }
    return properties;
}

// The formats we take, as the stream's format codes and ours.
struct FormatPair {
    spa_video_format spa;
    uint32_t ours;
    bool alphaUnset;  // the fourth byte of a pixel is padding
};
// start() offers these formats and onParamChanged() looks the chosen one up here, so one entry
// serves both. The first entry is also the offer's default. A new format must also suit
// planeCount() and the fallback stride in process().
constexpr FormatPair kFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, media::kPixelFormat_32BGRA, true},
    {SPA_VIDEO_FORMAT_BGRA, media::kPixelFormat_32BGRA, false},
    {SPA_VIDEO_FORMAT_RGBx, media::kPixelFormat_32RGBA, true},
    {SPA_VIDEO_FORMAT_RGBA, media::kPixelFormat_32RGBA, false},
    {SPA_VIDEO_FORMAT_NV12, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, false},
    {SPA_VIDEO_FORMAT_I420, codec::kPixelFormat_420YpCbCr8Planar, false},
    {SPA_VIDEO_FORMAT_YUY2, media::kPixelFormat_422YpCbCr8_yuvs, false},
};

// Packed formats, the 32-bit ones and YUY2, fall through to one plane.
int planeCount(uint32_t format) {
    if (format == codec::kPixelFormat_420YpCbCr8Planar) return 3;
    if (format == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange) return 2;
    return 1;
}

}  // namespace

Value sharedVideoRecordForNode(const Value& properties) {
    if (textOf(properties, PW_KEY_MEDIA_CLASS) != "Video/Source") return nullptr;
    // A device's node (the registry names its device by "device.id").
    if (properties.contains("device.api") || properties.contains("device.id")) return nullptr;
    const std::string node = textOf(properties, PW_KEY_NODE_NAME);
    if (node == kOwnVirtualCameraNode) return nullptr;
    const std::string serial = textOf(properties, "object.serial");
    // The serial is how a client addresses the stream, so a node without one could be listed but
    // never opened.
    if (serial.empty()) return nullptr;
    std::string app = textOf(properties, PW_KEY_APP_NAME);
    // The node name stands in for either missing text: a node named "cam" with neither an
    // application name nor a description is listed as "cam" under both keys.
    if (app.empty()) app = node;
    std::string name = textOf(properties, PW_KEY_NODE_DESCRIPTION);
    if (name.empty()) name = node;
    return Value{{kSharedVideoAppNameKey, app}, {kSharedVideoNameKey, name}, {kSharedVideoUUIDKey, serial}};
}

// --- The directory ---------------------------------------------------------------

struct SharedVideoDirectory::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    // PipeWire keeps pointers to this hook and to the events table rather than copies, so both
    // live here, as long as the registry does.
    spa_hook registryListener{};
    pw_registry_events events{};
};

SharedVideoDirectory& SharedVideoDirectory::shared() {
    // Lives for the whole run: observers may be called until the process ends.
    static SharedVideoDirectory* directory = new SharedVideoDirectory();
    return *directory;
}

// A failure at any step is logged and leaves an empty directory that can still be used: servers()
// returns nothing and observers are not called. A null core marks that state for removeObserver().
SharedVideoDirectory::SharedVideoDirectory() : mImpl(std::make_unique<Impl>()) {
    initPipeWire();
    mImpl->loop = pw_thread_loop_new("halvovida-sharing", nullptr);
    mImpl->context = mImpl->loop ? pw_context_new(pw_thread_loop_get_loop(mImpl->loop), nullptr, 0) : nullptr;
    if (!mImpl->context || pw_thread_loop_start(mImpl->loop) != 0) {
        platformLog("SharedVideoDirectory: no PipeWire loop");
        return;
    }
    // The loop's thread is running from here on, so the connection and the listener are set up
    // under its lock.
    pw_thread_loop_lock(mImpl->loop);
    mImpl->core = pw_context_connect(mImpl->context, nullptr, 0);
    if (!mImpl->core) {
        pw_thread_loop_unlock(mImpl->loop);
        platformLog("SharedVideoDirectory: PipeWire does not answer; no shared video");
        return;
    }
    mImpl->registry = pw_core_get_registry(mImpl->core, PW_VERSION_REGISTRY, 0);
    mImpl->events.version = PW_VERSION_REGISTRY_EVENTS;
    mImpl->events.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        // The registry announces objects of every kind, such as ports, links and clients; just the
        // nodes can carry a stream.
        if (std::string(type) != PW_TYPE_INTERFACE_Node) return;
        const Value record = sharedVideoRecordForNode(propertiesOf(props));
        if (!record.is_null()) static_cast<SharedVideoDirectory*>(self)->nodeAdded(id, record);
    };
    mImpl->events.global_remove = [](void* self, uint32_t id) {
        static_cast<SharedVideoDirectory*>(self)->nodeRemoved(id);
    };
    // The registry also announces the nodes that exist already, so streams older than the
    // directory get listed too. They arrive on the loop's thread, so servers() may still be empty
    // just after construction.
    pw_registry_add_listener(mImpl->registry, &mImpl->registryListener, &mImpl->events, this);
    pw_thread_loop_unlock(mImpl->loop);
}

// The hook goes before the registry it listens to, and the registry before its core, all under the
// lock. The lock is released before the loop is stopped, because stopping joins a thread that may
// need it to finish. The context goes after the thread and before the loop it was built on.
SharedVideoDirectory::~SharedVideoDirectory() {
    if (!mImpl->loop) return;
    pw_thread_loop_lock(mImpl->loop);
    if (mImpl->registry) {
        spa_hook_remove(&mImpl->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(mImpl->registry));
    }
    if (mImpl->core) pw_core_disconnect(mImpl->core);
    pw_thread_loop_unlock(mImpl->loop);
    pw_thread_loop_stop(mImpl->loop);
    if (mImpl->context) pw_context_destroy(mImpl->context);
    pw_thread_loop_destroy(mImpl->loop);
}

std::vector<Value> SharedVideoDirectory::servers() {
    std::lock_guard<std::mutex> hold(mMutex);
    std::vector<Value> records;
    for (const auto& [id, record] : mServers) records.push_back(record);
    return records;
}

// The observer hears of later changes only; streams already listed must be read through servers().
// Tokens start at 1, so 0 is never handed out.
uint64_t SharedVideoDirectory::addObserver(Observer observer) {
    std::lock_guard<std::mutex> hold(mMutex);
    mObservers.emplace_back(mNextToken, std::move(observer));
    return mNextToken++;
}

void SharedVideoDirectory::removeObserver(uint64_t token) {
    // Under the loop's lock, so the observer is not running when this returns.
    if (mImpl->core) pw_thread_loop_lock(mImpl->loop);
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mObservers.erase(std::remove_if(mObservers.begin(), mObservers.end(),
                                        [&](const auto& entry) { return entry.first == token; }),
                         mObservers.end());
    }
    if (mImpl->core) pw_thread_loop_unlock(mImpl->loop);
}

// Runs on the loop's thread. The observers are copied and called after the mutex is released, so
// an observer may itself call servers() or addObserver() without deadlock. The list is already
// updated when they hear of the change.
void SharedVideoDirectory::nodeAdded(uint32_t id, const Value& record) {
    std::vector<std::pair<uint64_t, Observer>> observers;
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mServers.emplace_back(id, record);
        observers = mObservers;
    }
    for (const auto& [token, observer] : observers) observer({record}, {});
}

void SharedVideoDirectory::nodeRemoved(uint32_t id) {
    Value record;
    std::vector<std::pair<uint64_t, Observer>> observers;
    {
        std::lock_guard<std::mutex> hold(mMutex);
        const auto it = std::find_if(mServers.begin(), mServers.end(), [&](const auto& e) { return e.first == id; });
        // Removals are announced by id for every kind of object, so an id that was never listed is
        // normal and reaches no observer.
        if (it == mServers.end()) return;
        record = it->second;
        mServers.erase(it);
        observers = mObservers;
    }
    for (const auto& [token, observer] : observers) observer({}, {record});
}

// --- One stream's client ----------------------------------------------------------------

struct SharedVideoClient::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The stream refers to this table and to the hook above, so they must stay in place until the
    // stream is destroyed.
    pw_stream_events events{};
};

SharedVideoClient::SharedVideoClient(std::string serial, FrameHandler handler)
    : mImpl(std::make_unique<Impl>()), mSerial(std::move(serial)), mHandler(std::move(handler)) {
    initPipeWire();
}

SharedVideoClient::~SharedVideoClient() { stop(); }

bool SharedVideoClient::start() {
    // A client that already has a loop is left as it is; stop() must come before a fresh start.
    if (mImpl->loop) return true;
    mImpl->loop = pw_thread_loop_new("halvovida-sharing-input", nullptr);
    mImpl->context = mImpl->loop ? pw_context_new(pw_thread_loop_get_loop(mImpl->loop), nullptr, 0) : nullptr;
    if (!mImpl->context || pw_thread_loop_start(mImpl->loop) != 0) {
        platformLog("SharedVideoClient: no PipeWire loop");
        return false;
    }
    pw_thread_loop_lock(mImpl->loop);
    mImpl->core = pw_context_connect(mImpl->context, nullptr, 0);
    if (!mImpl->core) {
        pw_thread_loop_unlock(mImpl->loop);
        platformLog("SharedVideoClient: PipeWire does not answer");
        return false;
    }
    // The target is the node's serial. With "dont reconnect" set, the stream is not moved to
    // another video source when its target goes away. The stream takes ownership of these
    // properties.
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME, "Halvo Vida",
                          PW_KEY_TARGET_OBJECT, mSerial.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    mImpl->stream = pw_stream_new(mImpl->core, "Halvo Vida", props);
    mImpl->events.version = PW_VERSION_STREAM_EVENTS;
    mImpl->events.param_changed = &SharedVideoClient::onParamChanged;
    mImpl->events.process = &SharedVideoClient::onProcess;
    // The listener is attached before connecting, so the first format change cannot be missed.
    pw_stream_add_listener(mImpl->stream, &mImpl->listener, &mImpl->events, this);

    uint8_t buffer[4096];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // In an enumerated choice the first value is the preferred one and the alternatives follow, so
    // BGRx is written twice: here and again by the loop.
    spa_pod_builder_id(&builder, kFormats[0].spa);  // the default
    for (const FormatPair& f : kFormats) spa_pod_builder_id(&builder, f.spa);
    spa_pod_builder_pop(&builder, &choice);
    const spa_rectangle defaultSize = SPA_RECTANGLE(1280, 720), minSize = SPA_RECTANGLE(1, 1),
                        maxSize = SPA_RECTANGLE(8192, 8192);
    // The minimum of 0/1 lets in streams of variable rate, which state no fixed one.
    const spa_fraction defaultRate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1),
                       maxRate = SPA_FRACTION(1000, 1);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
    // Mapping the buffers gives process() a readable pointer even when the memory comes as a file
    // descriptor. Without the realtime flag, process() runs on the loop's thread, as
    // onParamChanged() does, so the format fields they share need no lock.
    const int connected = pw_stream_connect(
        mImpl->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(mImpl->loop);
    // A result of zero or more means only that the request was taken; the format and the frames
    // come later through the callbacks.
    if (connected < 0) {
        platformLog("SharedVideoClient: connecting to %s failed (%d)", mSerial.c_str(), connected);
        return false;
    }
    return true;
}

// Takes down whatever start() got as far as making, and does nothing without a loop. The stream is
// destroyed under the lock, so no callback is in the middle of using it. The lock is given up
// before the join, which would otherwise wait for a thread waiting for the lock. It must not be
// called from the frame handler, since the loop's thread would then join itself. The reset at the
// end lets start() build everything anew.
void SharedVideoClient::stop() {
    if (!mImpl->loop) return;
    pw_thread_loop_lock(mImpl->loop);
    if (mImpl->stream) pw_stream_destroy(mImpl->stream);
    mImpl->stream = nullptr;
    if (mImpl->core) pw_core_disconnect(mImpl->core);
    mImpl->core = nullptr;
    pw_thread_loop_unlock(mImpl->loop);
    pw_thread_loop_stop(mImpl->loop);
    if (mImpl->context) pw_context_destroy(mImpl->context);
    pw_thread_loop_destroy(mImpl->loop);
    *mImpl = Impl{};
}

void SharedVideoClient::onParamChanged(void* self, uint32_t id, const spa_pod* param) {
    auto* client = static_cast<SharedVideoClient*>(self);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // Zero stays if the format is not in the table, and process() then drops the frames.
    client->mFormat = 0;
    // BGRx and BGRA both become 32BGRA here, so the flag is all that tells the handler whether the
    // fourth byte means anything.
    for (const FormatPair& f : kFormats)
        if (f.spa == info.format) client->mFormat = f.ours, client->mAlphaUnset = f.alphaUnset;
    client->mWidth = int(info.size.width);
    client->mHeight = int(info.size.height);
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Shared memory only: the frames are read on the processor.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
    // Answering the format with the buffer needs lets the stream go on to allocate: four buffers
    // by preference, between 2 and 16. The description lies in the local array, so it has to be
    // handed over before this method returns.
    pw_stream_update_params(client->mImpl->stream, params, 1);
}

void SharedVideoClient::onProcess(void* self) { static_cast<SharedVideoClient*>(self)->process(); }

void SharedVideoClient::process() {
    pw_buffer* b = pw_stream_dequeue_buffer(mImpl->stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    // A buffer that comes without a known format, a size or mapped memory is skipped, but still
    // goes back to the stream below.
    if (mFormat && mWidth > 0 && mHeight > 0 && buf->n_datas > 0 && buf->datas[0].data) {
        codec::PlanarImage image;
        image.pixelFormat = mFormat;
        image.width = mWidth;
        image.height = mHeight;
        const int planes = planeCount(mFormat);
        auto* base = static_cast<uint8_t*>(buf->datas[0].data) + buf->datas[0].chunk->offset;
        int stride = buf->datas[0].chunk->stride;
        // When the publisher gives no usable stride, rows are taken as tightly packed. For a width
        // of 1280 that is 2560 bytes for YUY2, 1280 for the first plane of NV12 or I420, and 5120
        // for the 32-bit formats.
        if (stride <= 0)
            stride = mFormat == media::kPixelFormat_422YpCbCr8_yuvs ? mWidth * 2 : planes > 1 ? mWidth : mWidth * 4;
        image.planes[0] = base;
        image.bytesPerRow[0] = stride;
        if (planes > 1 && buf->n_datas >= uint32_t(planes)) {
            // One data block per plane.
            for (int p = 1; p < planes; ++p) {
                image.planes[p] = static_cast<uint8_t*>(buf->datas[p].data) + buf->datas[p].chunk->offset;
                // A chroma row of NV12 holds interleaved pairs and is as long as a luma row, while
                // each I420 chroma row is half as long.
                image.bytesPerRow[p] = buf->datas[p].chunk->stride > 0 ? buf->datas[p].chunk->stride
                                                                       : (planes == 2 ? stride : stride / 2);
            }
        } else if (planes == 2) {
            // All planes share one block, with chroma right after the luma rows: at a stride of
            // 1280 and a height of 720 it begins 921600 bytes in.
            image.planes[1] = base + size_t(stride) * mHeight;
            image.bytesPerRow[1] = stride;
        } else if (planes == 3) {
            // The two chroma planes follow the luma in the same block. At a stride of 1280 and a
            // height of 720 the second plane begins at 921600 and the third 640 * 360 bytes later,
            // at 1152000. The height is rounded up when halved, so 721 luma rows have 361 chroma
            // rows.
            image.planes[1] = base + size_t(stride) * mHeight;
            image.bytesPerRow[1] = stride / 2;
            image.planes[2] = image.planes[1] + size_t(stride / 2) * ((mHeight + 1) / 2);
            image.bytesPerRow[2] = stride / 2;
        }
        if (image.planes[planes - 1]) mHandler(image, mAlphaUnset);
    }
    // The buffer goes back only after the handler has returned, because the planes point into its
    // memory and the publisher may then overwrite it. Skipped frames are returned too, or the
    // stream would run out of buffers.
    pw_stream_queue_buffer(mImpl->stream, b);
}

}  // namespace hv::avio
