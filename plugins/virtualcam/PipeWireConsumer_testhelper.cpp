// A PipeWire camera client for the tests, in a process of its own, as a
// conferencing program would be: it connects to the node named on its command
// line, asks for NV12 at any size and rate, and prints what it gets, one line
// each, until it has `frames` frames or `seconds` have passed:
//
//   PipeWireConsumer_testhelper <node name> <frames> <seconds>
//
// prints "format <name> <w>x<h> <num>/<den> matrix=<m> transfer=<t> primaries=<p> range=<r>"
// once the format is fixed, then per frame
// "frame seq=<n> pts=<ns> rgb=<r>,<g>,<b> number=<n>": the header's sequence
// number and time, the picture's centre as BT.709 video-range RGB, and the
// number the test's frames carry in eight black or white bands across the
// middle row (the leftmost band the highest bit); "done <frames>" at the end.
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// State the stream and timer callbacks share through their user-data pointer. They run on the main
// loop that main() drives, so there is no lock.
struct Consumer {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw format{};
    bool haveFormat = false;
    int wanted = 0;
    int received = 0;
};

const char* formatName(std::uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_NV12: return "NV12";
    case SPA_VIDEO_FORMAT_I420: return "I420";
    case SPA_VIDEO_FORMAT_YUY2: return "YUY2";
    default: return "other";
    }
}

const char* bt709(std::uint32_t value, std::uint32_t expected) { return value == expected ? "bt709" : "other"; }

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* consumer = static_cast<Consumer*>(data);
    // A null param means the format was taken away; the last parsed format then stays in use.
    if (id != SPA_PARAM_Format || !param) return;
    if (spa_format_video_raw_parse(param, &consumer->format) < 0) return;
    consumer->haveFormat = true;
    const spa_video_info_raw& f = consumer->format;
    std::printf("format %s %ux%u %u/%u matrix=%s transfer=%s primaries=%s range=%s\n", formatName(f.format),
                f.size.width, f.size.height, f.framerate.num, f.framerate.denom,
                bt709(f.color_matrix, SPA_VIDEO_COLOR_MATRIX_BT709),
                bt709(f.transfer_function, SPA_VIDEO_TRANSFER_BT709),
                bt709(f.color_primaries, SPA_VIDEO_COLOR_PRIMARIES_BT709),
                f.color_range == SPA_VIDEO_COLOR_RANGE_16_235 ? "16-235" : "other");
    // Flushed line by line so that a test reading through a pipe sees each line at once.
    std::fflush(stdout);
    // The header carries the frame's time and sequence number.
    std::uint8_t buffer[256];
    // Asks for a header on each buffer. If a buffer comes without one, printFrame() prints seq=0
    // and pts=-1.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))))};
    pw_stream_update_params(consumer->stream, params, 1);
}

// Rounds to the nearest integer for positive values, then limits: 254.6 gives 255, 271 gives 255
// and -20 gives 0.
int clampByte(double v) { return std::clamp(int(v + 0.5), 0, 255); }

// Prints one line from a few samples of the middle row. A buffer it turns down prints nothing, yet
// onProcess() still counts it, so "done" can exceed the number of frame lines.
void printFrame(const Consumer& consumer, const spa_buffer* buffer) {
    const spa_data& d = buffer->datas[0];
    const int width = int(consumer.format.size.width), height = int(consumer.format.size.height);
    if (!d.data || !d.chunk || consumer.format.format != SPA_VIDEO_FORMAT_NV12 || width < 64 || height < 2) return;
    const auto* base = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    // With no stride given, rows are taken to be packed, one luma byte per pixel.
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width;
    // The chunk must hold a whole NV12 picture, 460,800 bytes at 640x480 with packed rows. This
    // also drops the empty chunk the camera queues when its conversion failed.
    if (d.chunk->size < std::uint32_t(stride * height * 3 / 2)) return;
    const std::uint8_t* luma = base;
    // The chroma plane follows directly after stride * height bytes of luma, in the same block.
    const std::uint8_t* chroma = base + stride * height;
    const int cx = width / 2, cy = height / 2;
    // Stretches video-range luma to full range: 16 becomes 0 and 235 becomes about 254.9, which
    // clampByte() rounds to 255.
    const double y = 1.164 * (luma[cy * stride + cx] - 16);
    // Chroma has half the rows and interleaved U and V bytes. At 640x480 the centre is row 120,
    // bytes 320 and 321; halving and doubling cx keeps the offset on a U byte.
    const double u = chroma[(cy / 2) * stride + (cx / 2) * 2] - 128;
    const double v = chroma[(cy / 2) * stride + (cx / 2) * 2 + 1] - 128;
    unsigned number = 0;
    for (int band = 0; band < 8; ++band) {
        // Samples the middle of each band, away from edges blurred by scaling: at width 640 that
        // is x = 40, 120, and so on to 600. White first and last bands with black between give
        // 10000001, or 129.
        const int x = (band * 8 + 4) * width / 64;
        number = (number << 1) | (luma[cy * stride + x] > 128 ? 1u : 0u);
    }
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    std::printf("frame seq=%llu pts=%lld rgb=%d,%d,%d number=%u\n",
                header ? (unsigned long long)header->seq : 0ull, header ? (long long)header->pts : -1ll,
                clampByte(y + 1.793 * v), clampByte(y - 0.213 * u - 0.533 * v), clampByte(y + 2.112 * u), number);
    std::fflush(stdout);
}

void onProcess(void* data) {
    auto* consumer = static_cast<Consumer*>(data);
    pw_buffer* in = pw_stream_dequeue_buffer(consumer->stream);
    if (!in) return;
    // Buffers that arrive before the format is known, or after the last wanted frame while the
    // loop is winding down, go back unread.
    if (consumer->haveFormat && consumer->received < consumer->wanted) {
        printFrame(*consumer, in->buffer);
        if (++consumer->received == consumer->wanted) pw_main_loop_quit(consumer->loop);
    }
    // A buffer that is not queued again is lost to the stream, which would soon have none left to
    // fill.
    pw_stream_queue_buffer(consumer->stream, in);
}

void onTimeout(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Consumer*>(data)->loop); }

}  // namespace

// Exits with 2 for a wrong argument count and 1 when connecting fails. Running out of time still
// gives 0, so the caller has to compare the "done" count. A frame count of 0 runs until the
// timeout.
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    pw_init(&argc, &argv);
    Consumer consumer;
    consumer.wanted = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    consumer.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(consumer.loop);
    spa_source* timer = pw_loop_add_timer(loop, onTimeout, &consumer);
    // Splits the seconds into whole and fractional parts: 2.5 becomes 2 s and 500,000,000 ns.
    timespec timeout{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    // A null interval makes the timer fire once, counted from now.
    pw_loop_update_timer(loop, timer, &timeout, nullptr, false);

    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    // The simple form makes its own context and connection on this loop. The events table is a
    // local of main(), which outlives the stream destroyed below.
    consumer.stream = pw_stream_new_simple(
        loop, "hv-test-consumer",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_TARGET_OBJECT, argv[1], nullptr),
        &events, &consumer);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Each range gives the default first, then its limits. They are wide so that the camera's own
    // fixed size and rate decide the outcome.
    const spa_rectangle smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(8192, 8192),
                        usual = SPA_RECTANGLE(1920, 1080);
    const spa_fraction slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(240, 1), rate = SPA_FRACTION(30, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&usual, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    // Autoconnect makes the session manager link the stream to the named target. Mapped buffers
    // give printFrame() a readable data pointer.
    const int connected =
        pw_stream_connect(consumer.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) {
        std::printf("failed %d\n", connected);
        return 1;
    }
    pw_main_loop_run(consumer.loop);
    std::printf("done %d\n", consumer.received);
    std::fflush(stdout);
    // The stream and the timer belong to the loop, so they go before it.
    pw_stream_destroy(consumer.stream);
    pw_loop_destroy_source(loop, timer);
    pw_main_loop_destroy(consumer.loop);
    pw_deinit();
    return 0;
}
