// Another program sharing its video on PipeWire, for the tests: a "Video/Source"
// node that drives the graph itself and publishes one colour in one raw format
// until it is ended (SIGTERM or SIGINT):
//
//   SharedVideoPublisher_testhelper <application name> <0xAARRGGBB> <format> <width>x<height> [key=value ...]
//
// <format> is BGRx, BGRA, RGBx, RGBA, NV12, I420 or YUY2 (Y'CbCr as BT.709,
// video range); each key=value is added to the node's properties (after ours,
// so "node.name=..." replaces our name). Thirty times a second it takes a free
// buffer and sends it; when none is free (a consumer holds them, or none is
// linked) it lets that tick pass instead of waiting for one, so consumers may
// come and go at any moment. A buffer is painted once, when first used.
// Problems go to standard error; it exits 2 on bad arguments, 1 when PipeWire
// refuses or drops the stream.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    int width = 0, height = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

struct FormatName {
    const char* name;
    spa_video_format format;
};
constexpr FormatName kFormats[] = {
    {"BGRx", SPA_VIDEO_FORMAT_BGRx}, {"BGRA", SPA_VIDEO_FORMAT_BGRA}, {"RGBx", SPA_VIDEO_FORMAT_RGBx},
    {"RGBA", SPA_VIDEO_FORMAT_RGBA}, {"NV12", SPA_VIDEO_FORMAT_NV12}, {"I420", SPA_VIDEO_FORMAT_I420},
    {"YUY2", SPA_VIDEO_FORMAT_YUY2},
};

bool isYCbCr(spa_video_format format) {
    return format == SPA_VIDEO_FORMAT_NV12 || format == SPA_VIDEO_FORMAT_I420 || format == SPA_VIDEO_FORMAT_YUY2;
}

// --- The picture's memory: one block, the planes one after another -------------------

int rowBytes(const Picture& p) {
    if (p.format == SPA_VIDEO_FORMAT_YUY2) return p.width * 2;
    if (isYCbCr(p.format)) return p.width;  // the luma plane's
    return p.width * 4;
}

std::size_t frameBytes(const Picture& p) {
    const std::size_t luma = std::size_t(rowBytes(p)) * p.height;
    if (p.format == SPA_VIDEO_FORMAT_NV12 || p.format == SPA_VIDEO_FORMAT_I420)
        return luma + 2 * std::size_t((p.width + 1) / 2) * ((p.height + 1) / 2);
    return luma;
}

struct YCbCr {
    std::uint8_t y, cb, cr;
};

// BT.709, video range.
YCbCr toYCbCr(const Picture& p) {
    const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
    const auto byte = [](double v) { return std::uint8_t(std::clamp(int(v + 0.5), 0, 255)); };
    return {byte(16 + 219 * y), byte(128 + 224 * cb), byte(128 + 224 * cr)};
}

void paint(const Picture& p, std::uint8_t* frame) {
    const int stride = rowBytes(p);
    if (!isYCbCr(p.format)) {
        const bool rgb = p.format == SPA_VIDEO_FORMAT_RGBx || p.format == SPA_VIDEO_FORMAT_RGBA;
        const std::uint8_t pixel[4] = {rgb ? p.r : p.b, p.g, rgb ? p.b : p.r, p.a};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) std::memcpy(frame + std::size_t(y) * stride + x * 4, pixel, 4);
        return;
    }
    const YCbCr c = toYCbCr(p);
    if (p.format == SPA_VIDEO_FORMAT_YUY2) {
        const std::uint8_t pair[4] = {c.y, c.cb, c.y, c.cr};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x + 1 < p.width; x += 2) std::memcpy(frame + std::size_t(y) * stride + x * 2, pair, 4);
        return;
    }
    const std::size_t luma = std::size_t(stride) * p.height;
    std::memset(frame, c.y, luma);
    const std::size_t chroma = std::size_t((p.width + 1) / 2) * ((p.height + 1) / 2);
    if (p.format == SPA_VIDEO_FORMAT_I420) {
        std::memset(frame + luma, c.cb, chroma);
        std::memset(frame + luma + chroma, c.cr, chroma);
        return;
    }
    for (std::size_t i = 0; i < chroma; ++i) {  // NV12: Cb and Cr side by side
        frame[luma + 2 * i] = c.cb;
        frame[luma + 2 * i + 1] = c.cr;
    }
}

// --- The stream -------------------------------------------------------------------

struct Publisher {
    Picture picture;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    int exitCode = 0;
    bool ending = false;  // asked to end: the stream's end that follows is ours
};

// Marks a buffer that holds the picture already.
char gPainted;

void onProcess(void* data) {
    auto* publisher = static_cast<Publisher*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(publisher->stream);
    if (!b) return;  // none free: this tick passes
    spa_data& d = b->buffer->datas[0];
    const std::size_t size = frameBytes(publisher->picture);
    if (!d.data || d.maxsize < size) {
        static bool told = false;
        if (!told) std::fprintf(stderr, "publisher: a buffer of %u bytes for a frame of %zu\n", d.maxsize, size);
        told = true;
        pw_stream_queue_buffer(publisher->stream, b);
        return;
    }
    if (b->user_data != &gPainted) {
        paint(publisher->picture, static_cast<std::uint8_t*>(d.data));
        b->user_data = &gPainted;
    }
    d.chunk->offset = 0;
    d.chunk->size = std::uint32_t(size);
    d.chunk->stride = rowBytes(publisher->picture);
    d.chunk->flags = 0;
    pw_stream_queue_buffer(publisher->stream, b);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* publisher = static_cast<Publisher*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    const Picture& p = publisher->picture;
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(int(frameBytes(p))), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(rowBytes(p)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(publisher->stream, params, 1);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* publisher = static_cast<Publisher*>(data);
    if (publisher->ending) return;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        std::fprintf(stderr, "publisher: the stream ended (%s)\n", error ? error : "unconnected");
        publisher->exitCode = 1;
        pw_main_loop_quit(publisher->loop);
    }
}

// Each tick asks for one cycle of the graph; the cycle calls onProcess. A
// stream that is not streaming, or not the graph's driver, lets it pass.
void onTick(void* data, std::uint64_t) {
    auto* publisher = static_cast<Publisher*>(data);
    if (pw_stream_get_state(publisher->stream, nullptr) != PW_STREAM_STATE_STREAMING) return;
    if (pw_stream_is_driving(publisher->stream)) pw_stream_trigger_process(publisher->stream);
}

void onSignal(void* data, int) {
    auto* publisher = static_cast<Publisher*>(data);
    publisher->ending = true;
    pw_main_loop_quit(publisher->loop);
}

bool parseArguments(int argc, char** argv, Picture& picture) {
    if (argc < 5) return false;
    char* end = nullptr;
    const unsigned long argb = std::strtoul(argv[2], &end, 16);
    if (!end || *end) return false;
    picture.a = std::uint8_t(argb >> 24), picture.r = std::uint8_t(argb >> 16);
    picture.g = std::uint8_t(argb >> 8), picture.b = std::uint8_t(argb);
    for (const FormatName& f : kFormats)
        if (std::strcmp(argv[3], f.name) == 0) picture.format = f.format;
    if (picture.format == SPA_VIDEO_FORMAT_UNKNOWN) return false;
    if (std::sscanf(argv[4], "%dx%d", &picture.width, &picture.height) != 2) return false;
    if (picture.width < 2 || picture.height < 2 || picture.width > 8192 || picture.height > 8192) return false;
    for (int i = 5; i < argc; ++i)
        if (!std::strchr(argv[i], '=')) return false;
    return true;
}

pw_properties* nodeProperties(int argc, char** argv) {
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                          "Source", PW_KEY_APP_NAME, argv[1], PW_KEY_NODE_NAME, "hv-test-publisher", nullptr);
    for (int i = 5; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t equals = pair.find('=');
        pw_properties_set(props, pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str());
    }
    return props;
}

const spa_pod* offeredFormat(spa_pod_builder& builder, const Picture& p) {
    spa_video_info_raw info{};
    info.format = p.format;
    info.size = SPA_RECTANGLE(std::uint32_t(p.width), std::uint32_t(p.height));
    info.framerate = SPA_FRACTION(30, 1);
    if (isYCbCr(p.format)) {
        info.color_range = SPA_VIDEO_COLOR_RANGE_16_235;
        info.color_matrix = SPA_VIDEO_COLOR_MATRIX_BT709;
    }
    return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

int main(int argc, char** argv) {
    Publisher publisher;
    if (!parseArguments(argc, argv, publisher.picture)) {
        std::fprintf(stderr, "usage: %s <application name> <0xAARRGGBB> <format> <width>x<height> [key=value ...]\n",
                     argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    publisher.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(publisher.loop);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &publisher);
    pw_loop_add_signal(loop, SIGINT, onSignal, &publisher);

    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    publisher.stream = pw_stream_new_simple(loop, argv[1], nodeProperties(argc, argv), &events, &publisher);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {offeredFormat(builder, publisher.picture)};
    const int connected =
        pw_stream_connect(publisher.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) {
        std::fprintf(stderr, "publisher: PipeWire refused the stream (%d)\n", connected);
        return 1;
    }
    spa_source* timer = pw_loop_add_timer(loop, onTick, &publisher);
    timespec period{0, 1000000000L / 30};
    pw_loop_update_timer(loop, timer, &period, &period, false);

    pw_main_loop_run(publisher.loop);
    publisher.ending = true;

    pw_loop_destroy_source(loop, timer);
    pw_stream_destroy(publisher.stream);
    pw_main_loop_destroy(publisher.loop);
    pw_deinit();
    return publisher.exitCode;
}
