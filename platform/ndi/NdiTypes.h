#pragma once
// The calls, structures and values of the NDI runtime (interface version 4,
// kept by versions 5 and 6) that the studio and its NDI helper use, declared
// here from the runtime's public documentation. The runtime itself is loaded
// at run time (NdiRuntime); nothing here links against it.
//
// Layouts are the runtime's C layouts on x86-64 (LP64): the static_asserts
// pin the sizes and the offsets of the fields we fill or read.
#include <cstddef>
#include <cstdint>

extern "C" {

using NDIlib_find_instance_t = void*;
using NDIlib_recv_instance_t = void*;
using NDIlib_send_instance_t = void*;

// A source on the network: its name ("HOST (Source)") and its address text.
struct NDIlib_source_t {
    const char* p_ndi_name;
    const char* p_url_address;
};

struct NDIlib_find_create_t {
    bool show_local_sources;
    const char* p_groups;
    const char* p_extra_ips;
};

enum NDIlib_frame_type_e : int {
    NDIlib_frame_type_none = 0,
    NDIlib_frame_type_video = 1,
    NDIlib_frame_type_audio = 2,
    NDIlib_frame_type_metadata = 3,
    NDIlib_frame_type_error = 4,
    NDIlib_frame_type_status_change = 100,
};

enum NDIlib_recv_bandwidth_e : int {
    NDIlib_recv_bandwidth_metadata_only = -10,
    NDIlib_recv_bandwidth_audio_only = 10,
    NDIlib_recv_bandwidth_lowest = 0,
    NDIlib_recv_bandwidth_highest = 100,
};

enum NDIlib_recv_color_format_e : int {
    NDIlib_recv_color_format_BGRX_BGRA = 0,
    NDIlib_recv_color_format_UYVY_BGRA = 1,
    NDIlib_recv_color_format_RGBX_RGBA = 2,
    NDIlib_recv_color_format_UYVY_RGBA = 3,
    NDIlib_recv_color_format_fastest = 100,
};

enum NDIlib_frame_format_type_e : int {
    NDIlib_frame_format_type_interleaved = 0,
    NDIlib_frame_format_type_progressive = 1,
    NDIlib_frame_format_type_field_0 = 2,
    NDIlib_frame_format_type_field_1 = 3,
};

struct NDIlib_recv_create_v3_t {
    NDIlib_source_t source_to_connect_to;
    NDIlib_recv_color_format_e color_format;
    NDIlib_recv_bandwidth_e bandwidth;
    bool allow_video_fields;
    const char* p_ndi_recv_name;
};

struct NDIlib_video_frame_v2_t {
    int xres, yres;
    std::uint32_t FourCC;  // NDIlib_FourCC_video_type_e
    int frame_rate_N, frame_rate_D;
    float picture_aspect_ratio;
    NDIlib_frame_format_type_e frame_format_type;
    std::int64_t timecode;
    std::uint8_t* p_data;
    int line_stride_in_bytes;
    const char* p_metadata;
    std::int64_t timestamp;
};

// Planar float audio: channel after channel, channel_stride_in_bytes apart.
struct NDIlib_audio_frame_v2_t {
    int sample_rate;
    int no_channels;
    int no_samples;
    std::int64_t timecode;
    float* p_data;
    int channel_stride_in_bytes;
    const char* p_metadata;
    std::int64_t timestamp;
};

struct NDIlib_audio_frame_interleaved_32f_t {
    int sample_rate;
    int no_channels;
    int no_samples;
    std::int64_t timecode;
    float* p_data;
};

struct NDIlib_metadata_frame_t {
    int length;
    std::int64_t timecode;
    char* p_data;
};

struct NDIlib_send_create_t {
    const char* p_ndi_name;
    const char* p_groups;
    bool clock_video;
    bool clock_audio;
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "the NDI layouts are declared for 64-bit builds");
static_assert(sizeof(NDIlib_source_t) == 16);
static_assert(sizeof(NDIlib_find_create_t) == 24);
static_assert(sizeof(NDIlib_recv_create_v3_t) == 40);
static_assert(offsetof(NDIlib_recv_create_v3_t, p_ndi_recv_name) == 32);
static_assert(sizeof(NDIlib_video_frame_v2_t) == 72);
static_assert(offsetof(NDIlib_video_frame_v2_t, timecode) == 32);
static_assert(offsetof(NDIlib_video_frame_v2_t, p_data) == 40);
static_assert(offsetof(NDIlib_video_frame_v2_t, line_stride_in_bytes) == 48);
static_assert(offsetof(NDIlib_video_frame_v2_t, p_metadata) == 56);
static_assert(sizeof(NDIlib_audio_frame_v2_t) == 56);
static_assert(offsetof(NDIlib_audio_frame_v2_t, p_data) == 24);
static_assert(offsetof(NDIlib_audio_frame_v2_t, channel_stride_in_bytes) == 32);
static_assert(sizeof(NDIlib_audio_frame_interleaved_32f_t) == 32);
static_assert(sizeof(NDIlib_metadata_frame_t) == 24);
static_assert(sizeof(NDIlib_send_create_t) == 24);

namespace hv::ndi {

// The runtime's four-character codes: the first letter in the lowest byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}
inline constexpr std::uint32_t kFourCC_UYVY = fourCC("UYVY");
inline constexpr std::uint32_t kFourCC_UYVA = fourCC("UYVA");
inline constexpr std::uint32_t kFourCC_YV12 = fourCC("YV12");
inline constexpr std::uint32_t kFourCC_I420 = fourCC("I420");
inline constexpr std::uint32_t kFourCC_NV12 = fourCC("NV12");
inline constexpr std::uint32_t kFourCC_BGRA = fourCC("BGRA");
inline constexpr std::uint32_t kFourCC_BGRX = fourCC("BGRX");
inline constexpr std::uint32_t kFourCC_RGBA = fourCC("RGBA");
inline constexpr std::uint32_t kFourCC_RGBX = fourCC("RGBX");

}  // namespace hv::ndi
