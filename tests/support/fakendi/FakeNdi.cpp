// libfakendi: a stand-in for the NDI runtime, exporting the calls the studio
// and its NDI helper use with the same declarations (platform/ndi/NdiTypes.h).
// A test installs it as libndi.so.4 in a folder that NDI_RUNTIME_DIR_V4 names.
//
// The test drives it through a folder named by HV_FAKENDI_DIR:
// - script.json (written by the test, replaced whole; read again whenever it
//   changes) says what the network holds:
//     {"sources": [{"name", "url",
//                   "video": {"fourcc", "width", "height", "stride" (0: tight),
//                             "color": [r, g, b, a], "color2": [r, g, b, a] (right half)},
//                   "audio": {"rate", "channels", "samples", "value"},
//                   "metadata": text}],
//      "connections": receivers each sender reports,
//      "refuseSenders": how many sender creations fail first,
//      "stuckAudio": true holds every audio send until it turns false}
// - sent-<pid>.json (written by the fake, one file per process that loads
//   it: the studio sends, its helper receives) records every sender: its
//   name, whether it was destroyed, its video frames (count, size, FourCC,
//   the UYVY bytes at a quarter, the centre and three quarters of the
//   middle row; its first frame and every 300th after it written as
//   ndi-sent-<pid>-<sender>-<frame>.png to $HV_TEST_ARTIFACTS when set) and its audio (blocks, rate, channels, samples per block,
//   the first sample), and every receiver made (its source, colour format
//   and bandwidth).
// - inside-at-exit-<pid> (written by the fake) says that process ended while
//   one of its threads was still inside a waiting call of the fake (finding,
//   capturing or a held audio send) or entered one afterwards: the library
//   and its state were torn down under that thread.
// Received frames come every 10 ms in turn: video, audio, and the metadata
// once after connecting.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "platform/ndi/NdiTypes.h"

using nlohmann::json;

namespace {

std::mutex gLock;  // guards everything below
json gScript = json::object();
std::string gScriptText;
std::vector<json> gSenders;    // the records of this process's sent file
std::vector<json> gReceivers;  // each receiver made: its source, colour format, bandwidth
int gRefusedSenders = 0;       // sender creations refused under the current script

std::string folder() {
    const char* dir = std::getenv("HV_FAKENDI_DIR");
    return dir ? dir : "";
}

// Reads script.json again when its text changed. Under gLock.
std::string gFolder;  // the folder the records belong to

void refreshScriptLocked() {
    if (folder().empty()) return;
    if (folder() != gFolder) {  // a new network: nothing recorded yet
        gFolder = folder();
        gSenders.clear();
        gReceivers.clear();
        gScriptText.clear();
        gScript = json::object();
    }
    std::ifstream in(folder() + "/script.json");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() == gScriptText) return;
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    gScriptText = text.str();
    gScript = std::move(parsed);
    gRefusedSenders = 0;  // refusals count from the script that asks for them
}

json script() {
    std::lock_guard<std::mutex> hold(gLock);
    refreshScriptLocked();
    return gScript;
}

void writeSentLocked() {
    if (folder().empty()) return;
    const std::string path = folder() + "/sent-" + std::to_string(getpid()) + ".json", temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << json{{"senders", gSenders}, {"receivers", gReceivers}}.dump(1);
    }
    std::rename(temporary.c_str(), path.c_str());
}

json sourceNamed(const json& all, const std::string& name) {
    for (const json& source : all.value("sources", json::array()))
        if (source.value("name", "") == name) return source;
    return nullptr;
}

// ---- PNG samples of sent frames ------------------------------------------

void appendBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(v >> shift & 0xff));
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    appendBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The frame's UYVY pixels as an 8-bit RGB PNG (video-range BT.709).
void writeUYVYAsPNG(const NDIlib_video_frame_v2_t& frame, const std::string& path) {
    const int w = frame.xres, h = frame.yres;
    if (w <= 0 || h <= 0 || w % 2 != 0) return;
    std::string rows;
    rows.reserve(std::size_t(h) * (1 + std::size_t(w) * 3));
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);  // no filter
        const std::uint8_t* group = frame.p_data + std::size_t(y) * frame.line_stride_in_bytes;
        for (int x = 0; x < w; ++x, group += (x % 2 == 0) ? 4 : 0) {
            const double Y = (group[x % 2 == 0 ? 1 : 3] - 16) / 219.0, Cb = (group[0] - 128) / 224.0,
                         Cr = (group[2] - 128) / 224.0;
            for (double v : {Y + 1.5748 * Cr, Y - 0.1873 * Cb - 0.4681 * Cr, Y + 1.8556 * Cb})
                rows.push_back(char(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
        }
    }
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                 uLong(rows.size())) != Z_OK)
        return;
    packed.resize(packedSize);
    std::string header;
    appendBigEndian(header, std::uint32_t(w));
    appendBigEndian(header, std::uint32_t(h));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// Writes a sample of a sender's frames to the artifacts folder.
void sampleSentFrame(const NDIlib_video_frame_v2_t& frame, std::size_t sender, int count) {
    const char* artifacts = std::getenv("HV_TEST_ARTIFACTS");
    if (!artifacts || !*artifacts || frame.FourCC != hv::ndi::kFourCC_UYVY || (count - 1) % 300 != 0) return;
    writeUYVYAsPNG(frame, std::string(artifacts) + "/ndi-sent-" + std::to_string(getpid()) + "-" +
                              std::to_string(sender) + "-" + std::to_string(count) + ".png");
}

// Calls in progress that wait (finding, capturing, a held audio send), and
// whether the process's teardown has begun (both stay usable through it).
std::atomic<int> gCallsInside{0};
std::atomic<bool> gTornDown{false};
void noteInsideAtExit() {
    if (!folder().empty())
        std::ofstream(folder() + "/inside-at-exit-" + std::to_string(getpid())) << gCallsInside.load() << "\n";
}
struct InsideCall {
    InsideCall() {
        ++gCallsInside;
        if (gTornDown.load()) noteInsideAtExit();
    }
    ~InsideCall() { --gCallsInside; }
    InsideCall(const InsideCall&) = delete;
    InsideCall& operator=(const InsideCall&) = delete;
};

// ---- discovery ------------------------------------------------------------

struct Finder {
    std::list<std::string> texts;  // keeps the names and addresses alive
    std::vector<NDIlib_source_t> current;
    std::string lastListed;
};

// ---- receiving ------------------------------------------------------------

struct Receiver {
    std::string sourceName;  // connected source, "" for none
    bool metadataSent = false;
    int turn = 0;
    std::vector<std::vector<std::uint8_t>> videoMemory;
    std::vector<std::vector<float>> audioMemory;
    std::vector<std::string> metadataMemory;
};

struct YCbCr {
    std::uint8_t y, cb, cr;
};
YCbCr toVideoRange(int r, int g, int b) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const double Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748;
    auto clamp = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clamp(16 + 219 * Y), clamp(128 + 224 * Cb), clamp(128 + 224 * Cr)};
}

std::vector<int> colour(const json& video, const char* key, std::vector<int> fallback) {
    if (!video.contains(key) || !video[key].is_array() || video[key].size() < 3) return fallback;
    std::vector<int> c = video[key].get<std::vector<int>>();
    if (c.size() == 3) c.push_back(255);
    return c;
}

// Fills one frame of the source's script into `memory`.
void makeVideo(const json& video, NDIlib_video_frame_v2_t& frame, std::vector<std::uint8_t>& memory) {
    const std::string code = video.value("fourcc", "UYVY");
    const int w = video.value("width", 320), h = video.value("height", 180);
    const std::vector<int> left = colour(video, "color", {255, 0, 0, 255});
    const std::vector<int> right = colour(video, "color2", left);
    char c[5] = {0, 0, 0, 0, 0};
    std::memcpy(c, code.c_str(), std::min<std::size_t>(4, code.size()));
    frame = {};
    frame.xres = w;
    frame.yres = h;
    frame.FourCC = hv::ndi::fourCC(c);
    frame.frame_rate_N = 30000;
    frame.frame_rate_D = 1001;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    const bool packed4 = code == "BGRA" || code == "BGRX" || code == "RGBA" || code == "RGBX";
    const bool planar = code == "I420" || code == "YV12" || code == "NV12";
    const int tight = packed4 ? w * 4 : planar ? w : w * 2;
    const int stride = video.value("stride", 0) > 0 ? video.value("stride", 0) : tight;
    frame.line_stride_in_bytes = stride;
    const std::size_t lumaBytes = std::size_t(stride) * h;
    const std::size_t total = planar ? lumaBytes + lumaBytes / 2 : lumaBytes;
    const std::size_t cut = video.value("dataBytes", std::size_t(0));
    memory.assign(std::max(total, cut), 0);
    // Every row is the same (the colour changes across the width only): the
    // first is made and copied to the others.
    const YCbCr leftVideo = toVideoRange(left[0], left[1], left[2]);
    const YCbCr rightVideo = toVideoRange(right[0], right[1], right[2]);
    auto pick = [&](int x) -> const std::vector<int>& { return x < w / 2 ? left : right; };
    auto pickVideo = [&](int x) -> const YCbCr& { return x < w / 2 ? leftVideo : rightVideo; };
    std::uint8_t* first = memory.data();
    for (int x = 0; x < w; ++x) {
        if (packed4) {
            const std::vector<int>& px = pick(x);
            const bool bgr = code[0] == 'B';
            first[x * 4 + 0] = std::uint8_t(bgr ? px[2] : px[0]);
            first[x * 4 + 1] = std::uint8_t(px[1]);
            first[x * 4 + 2] = std::uint8_t(bgr ? px[0] : px[2]);
            first[x * 4 + 3] = std::uint8_t(code[3] == 'A' ? px[3] : 255);
        } else if (planar) {
            first[x] = pickVideo(x).y;
        } else if (x % 2 == 0) {  // UYVY, two pixels a group
            const YCbCr& v = pickVideo(x);
            first[x * 2 + 0] = v.cb;
            first[x * 2 + 1] = v.y;
            first[x * 2 + 2] = v.cr;
            first[x * 2 + 3] = v.y;
        }
    }
    for (int y = 1; y < h; ++y) std::memcpy(memory.data() + std::size_t(y) * stride, first, std::size_t(tight));
    if (planar) {
        // Chroma rows of `stride` bytes for NV12 (interleaved), `stride / 2` for the three-plane kinds.
        std::uint8_t* chroma = memory.data() + lumaBytes;
        const std::size_t quarter = lumaBytes / 4;
        const bool nv12 = code == "NV12", i420 = code == "I420";
        for (int x = 0; x < w / 2; ++x) {
            const YCbCr& v = pickVideo(x * 2);
            if (nv12) {
                chroma[x * 2] = v.cb;
                chroma[x * 2 + 1] = v.cr;
            } else {
                chroma[x] = i420 ? v.cb : v.cr;
                chroma[quarter + x] = i420 ? v.cr : v.cb;
            }
        }
        for (int y = 1; y < h / 2; ++y) {
            if (nv12) {
                std::memcpy(chroma + std::size_t(y) * stride, chroma, std::size_t(w / 2 * 2));
            } else {
                std::memcpy(chroma + std::size_t(y) * (stride / 2), chroma, std::size_t(w / 2));
                std::memcpy(chroma + quarter + std::size_t(y) * (stride / 2), chroma + quarter, std::size_t(w / 2));
            }
        }
    }
    frame.p_data = memory.data();
}

void makeAudio(const json& audio, NDIlib_audio_frame_v2_t& frame, std::vector<float>& memory) {
    frame = {};
    frame.sample_rate = audio.value("rate", 48000);
    frame.no_channels = audio.value("channels", 2);
    frame.no_samples = audio.value("samples", 480);
    const float value = audio.value("value", 0.25f);
    memory.assign(std::size_t(std::max(0, frame.no_channels)) * std::max(0, frame.no_samples), 0.f);
    for (int c = 0; c < frame.no_channels; ++c)
        for (int s = 0; s < frame.no_samples; ++s)
            memory[std::size_t(c) * frame.no_samples + s] = (c % 2 == 0 ? value : -value) * ((s % 2) ? 1 : -1);
    frame.p_data = memory.data();
    frame.channel_stride_in_bytes = frame.no_samples * 4;
}

// ---- sending ---------------------------------------------------------------

struct Sender {
    std::size_t record;  // index in gSenders
};

// The sender's record; a scratch record once the records were started anew
// (another test's network). Under gLock.
json& recordOf(const Sender* sender) {
    static json scratch;
    if (sender->record < gSenders.size() && gSenders[sender->record].is_object()) return gSenders[sender->record];
    scratch = json::object();
    return scratch;
}

// Defined after every other object of this file, so it is destroyed first
// when the process ends, while they are still whole.
struct ExitWatch {
    ~ExitWatch() {
        gTornDown.store(true);
        if (gCallsInside.load() > 0) noteInsideAtExit();
    }
} gExitWatch;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool NDIlib_initialize() { return true; }

__attribute__((visibility("default"))) NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
    return new Finder;
}

__attribute__((visibility("default"))) bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t instance,
                                                                         std::uint32_t timeoutMs) {
    const InsideCall inside;
    auto* finder = static_cast<Finder*>(instance);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const json all = script();
        const std::string listed = all.value("sources", json::array()).dump();
        if (listed != finder->lastListed) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

__attribute__((visibility("default"))) const NDIlib_source_t* NDIlib_find_get_current_sources(
    NDIlib_find_instance_t instance, std::uint32_t* count) {
    auto* finder = static_cast<Finder*>(instance);
    const json all = script();
    const json sources = all.value("sources", json::array());
    finder->lastListed = sources.dump();
    finder->current.clear();
    // Earlier arrays stay valid until the finder goes, as a caller copying
    // the names a moment later expects.
    for (const json& source : sources) {
        const std::string& name = finder->texts.emplace_back(source.value("name", ""));
        const std::string& url = finder->texts.emplace_back(source.value("url", ""));
        finder->current.push_back({name.c_str(), url.c_str()});
    }
    if (count) *count = std::uint32_t(finder->current.size());
    return finder->current.data();
}

__attribute__((visibility("default"))) void NDIlib_find_destroy(NDIlib_find_instance_t instance) {
    delete static_cast<Finder*>(instance);
}

__attribute__((visibility("default"))) NDIlib_recv_instance_t NDIlib_recv_create_v3(
    const NDIlib_recv_create_v3_t* settings) {
    auto* receiver = new Receiver;
    if (settings && settings->source_to_connect_to.p_ndi_name)
        receiver->sourceName = settings->source_to_connect_to.p_ndi_name;
    {
        std::lock_guard<std::mutex> hold(gLock);
        gReceivers.push_back({{"source", receiver->sourceName},
                              {"colorFormat", settings ? int(settings->color_format) : -1},
                              {"bandwidth", settings ? int(settings->bandwidth) : -1}});
        writeSentLocked();
    }
    return receiver;
}

__attribute__((visibility("default"))) void NDIlib_recv_connect(NDIlib_recv_instance_t instance,
                                                                const NDIlib_source_t* source) {
    auto* receiver = static_cast<Receiver*>(instance);
    receiver->sourceName = source && source->p_ndi_name ? source->p_ndi_name : "";
    receiver->metadataSent = false;
}

__attribute__((visibility("default"))) NDIlib_frame_type_e NDIlib_recv_capture_v2(
    NDIlib_recv_instance_t instance, NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio,
    NDIlib_metadata_frame_t* metadata, std::uint32_t timeoutMs) {
    const InsideCall inside;
    auto* receiver = static_cast<Receiver*>(instance);
    const json source = receiver->sourceName.empty() ? json(nullptr) : sourceNamed(script(), receiver->sourceName);
    if (source.is_null()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return NDIlib_frame_type_none;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(timeoutMs, 10)));
    if (metadata && !receiver->metadataSent && source.contains("metadata")) {
        receiver->metadataSent = true;
        std::string& text = receiver->metadataMemory.emplace_back(source.value("metadata", ""));
        *metadata = {};
        metadata->length = int(text.size() + 1);
        metadata->p_data = text.data();
        return NDIlib_frame_type_metadata;
    }
    const int turn = receiver->turn++ % 2;
    if (turn == 0 && video && source.contains("video")) {
        makeVideo(source["video"], *video, receiver->videoMemory.emplace_back());
        return NDIlib_frame_type_video;
    }
    if (audio && source.contains("audio")) {
        makeAudio(source["audio"], *audio, receiver->audioMemory.emplace_back());
        return NDIlib_frame_type_audio;
    }
    return NDIlib_frame_type_none;
}

__attribute__((visibility("default"))) void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t instance,
                                                                      const NDIlib_video_frame_v2_t* frame) {
    auto* receiver = static_cast<Receiver*>(instance);
    auto& memory = receiver->videoMemory;
    memory.erase(std::remove_if(memory.begin(), memory.end(),
                                [&](const std::vector<std::uint8_t>& m) { return m.data() == frame->p_data; }),
                 memory.end());
}

__attribute__((visibility("default"))) void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t instance,
                                                                      const NDIlib_audio_frame_v2_t* frame) {
    auto* receiver = static_cast<Receiver*>(instance);
    auto& memory = receiver->audioMemory;
    memory.erase(std::remove_if(memory.begin(), memory.end(),
                                [&](const std::vector<float>& m) { return m.data() == frame->p_data; }),
                 memory.end());
}

__attribute__((visibility("default"))) void NDIlib_recv_free_metadata(NDIlib_recv_instance_t instance,
                                                                      const NDIlib_metadata_frame_t* frame) {
    auto* receiver = static_cast<Receiver*>(instance);
    auto& memory = receiver->metadataMemory;
    memory.erase(std::remove_if(memory.begin(), memory.end(),
                                [&](const std::string& m) { return m.data() == frame->p_data; }),
                 memory.end());
}

__attribute__((visibility("default"))) void NDIlib_recv_destroy(NDIlib_recv_instance_t instance) {
    delete static_cast<Receiver*>(instance);
}

__attribute__((visibility("default"))) void NDIlib_util_audio_to_interleaved_32f_v2(
    const NDIlib_audio_frame_v2_t* from, NDIlib_audio_frame_interleaved_32f_t* to) {
    to->sample_rate = from->sample_rate;
    to->no_channels = from->no_channels;
    to->no_samples = from->no_samples;
    to->timecode = from->timecode;
    const int stride = from->channel_stride_in_bytes / 4;
    for (int s = 0; s < from->no_samples; ++s)
        for (int c = 0; c < from->no_channels; ++c)
            to->p_data[s * from->no_channels + c] = from->p_data[c * stride + s];
}

__attribute__((visibility("default"))) NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* settings) {
    const json all = script();
    std::lock_guard<std::mutex> hold(gLock);
    const std::string name = settings && settings->p_ndi_name ? settings->p_ndi_name : "";
    if (gRefusedSenders < all.value("refuseSenders", 0)) {
        ++gRefusedSenders;
        gSenders.push_back({{"name", name}, {"refused", true}});
        writeSentLocked();
        return nullptr;
    }
    gSenders.push_back({{"name", name},
                        {"refused", false},
                        {"destroyed", false},
                        {"clockVideo", settings && settings->clock_video},
                        {"clockAudio", settings && settings->clock_audio},
                        {"videoFrames", 0},
                        {"audioBlocks", 0}});
    writeSentLocked();
    return new Sender{gSenders.size() - 1};
}

__attribute__((visibility("default"))) void NDIlib_send_destroy(NDIlib_send_instance_t instance) {
    auto* sender = static_cast<Sender*>(instance);
    {
        std::lock_guard<std::mutex> hold(gLock);
        recordOf(sender)["destroyed"] = true;
        writeSentLocked();
    }
    delete sender;
}

__attribute__((visibility("default"))) int NDIlib_send_get_no_connections(NDIlib_send_instance_t, std::uint32_t) {
    return script().value("connections", 0);
}

__attribute__((visibility("default"))) void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t instance,
                                                                           const NDIlib_video_frame_v2_t* frame) {
    auto* sender = static_cast<Sender*>(instance);
    std::lock_guard<std::mutex> hold(gLock);
    json& record = recordOf(sender);
    if (!frame || !frame->p_data) {
        record["emptyFrames"] = record.value("emptyFrames", 0) + 1;
        writeSentLocked();
        return;
    }
    record["videoFrames"] = record.value("videoFrames", 0) + 1;
    sampleSentFrame(*frame, sender->record, record["videoFrames"].get<int>());
    record["width"] = frame->xres;
    record["height"] = frame->yres;
    const char code[5] = {char(frame->FourCC), char(frame->FourCC >> 8), char(frame->FourCC >> 16),
                          char(frame->FourCC >> 24), 0};
    record["fourcc"] = code;
    record["stride"] = frame->line_stride_in_bytes;
    // The UYVY groups (Cb, Y, Cr, Y) of the middle row at a quarter, the
    // centre and three quarters of the width.
    const std::uint8_t* row = frame->p_data + std::size_t(frame->yres / 2) * frame->line_stride_in_bytes;
    auto groupAt = [&](int x) {
        const std::uint8_t* group = row + std::size_t(x / 2 * 4);
        return json{group[0], group[1], group[2], group[3]};
    };
    record["left"] = groupAt(frame->xres / 4);
    record["centre"] = groupAt(frame->xres / 2);
    record["right"] = groupAt(frame->xres * 3 / 4);
    writeSentLocked();
}

__attribute__((visibility("default"))) void NDIlib_util_send_send_audio_interleaved_32f(
    NDIlib_send_instance_t instance, const NDIlib_audio_frame_interleaved_32f_t* frame) {
    const InsideCall inside;
    auto* sender = static_cast<Sender*>(instance);
    while (script().value("stuckAudio", false)) {
        {
            std::lock_guard<std::mutex> hold(gLock);
            recordOf(sender)["stuck"] = true;
            writeSentLocked();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> hold(gLock);
    json& record = recordOf(sender);
    record["stuck"] = false;
    record["audioBlocks"] = record.value("audioBlocks", 0) + 1;
    record["sampleRate"] = frame->sample_rate;
    record["channels"] = frame->no_channels;
    record["samples"] = frame->no_samples;
    record["firstSample"] = frame->no_samples > 0 && frame->p_data ? frame->p_data[0] : 0.f;
    writeSentLocked();
}

}  // extern "C"
