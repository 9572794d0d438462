#pragma once
// The NDI runtime, loaded when the program first asks for it. The runtime is
// the vendor's library, which Debian does not ship: the user installs it, and
// the studio and its NDI helper find it where its documentation says
// installers put it:
//   1. the folders named by NDI_RUNTIME_DIR_V4, NDI_RUNTIME_DIR_V5 and
//      NDI_RUNTIME_DIR_V6 (in that order), each holding libndi.so.<version>;
//   2. the system's library path: libndi.so.4, then libndi.so.5, libndi.so.6
//      (the later versions keep the version-4 calls used here).
// Every call is looked up by name. A library missing, or missing one call,
// means NDI is not installed: said once in the log, and the callers offer no
// NDI sources and no NDI output.
#include <string>

#include "platform/ndi/NdiTypes.h"

namespace hv::ndi {

struct NdiCalls {
    bool (*initialize)() = nullptr;
    NDIlib_find_instance_t (*find_create_v2)(const NDIlib_find_create_t*) = nullptr;
    bool (*find_wait_for_sources)(NDIlib_find_instance_t, std::uint32_t timeoutMs) = nullptr;
    const NDIlib_source_t* (*find_get_current_sources)(NDIlib_find_instance_t, std::uint32_t* count) = nullptr;
    void (*find_destroy)(NDIlib_find_instance_t) = nullptr;
    NDIlib_recv_instance_t (*recv_create_v3)(const NDIlib_recv_create_v3_t*) = nullptr;
    void (*recv_connect)(NDIlib_recv_instance_t, const NDIlib_source_t*) = nullptr;
    NDIlib_frame_type_e (*recv_capture_v2)(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t*,
                                           NDIlib_audio_frame_v2_t*, NDIlib_metadata_frame_t*,
                                           std::uint32_t timeoutMs) = nullptr;
    void (*recv_free_video_v2)(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t*) = nullptr;
    void (*recv_free_audio_v2)(NDIlib_recv_instance_t, const NDIlib_audio_frame_v2_t*) = nullptr;
    void (*recv_free_metadata)(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t*) = nullptr;
    void (*recv_destroy)(NDIlib_recv_instance_t) = nullptr;
    void (*util_audio_to_interleaved_32f_v2)(const NDIlib_audio_frame_v2_t*,
                                             NDIlib_audio_frame_interleaved_32f_t*) = nullptr;
    NDIlib_send_instance_t (*send_create)(const NDIlib_send_create_t*) = nullptr;
    void (*send_destroy)(NDIlib_send_instance_t) = nullptr;
    int (*send_get_no_connections)(NDIlib_send_instance_t, std::uint32_t timeoutMs) = nullptr;
    void (*send_send_video_async_v2)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*) = nullptr;
    void (*util_send_send_audio_interleaved_32f)(NDIlib_send_instance_t,
                                                 const NDIlib_audio_frame_interleaved_32f_t*) = nullptr;
};

class NdiRuntime {
public:
    // The calls of the runtime this process loaded (looked for once), or
    // null when it is not installed.
    static const NdiCalls* shared();
    static bool installed() { return shared() != nullptr; }

    // One attempt, without the process-wide memory: the calls of the first
    // library found, or null with `why` saying what was missing. The library
    // stays loaded for the rest of the process.
    static const NdiCalls* load(std::string* why = nullptr);
    // The library a given environment names, in search order ("" for none).
    static std::string candidatePath(int index);
    static int candidateCount();
};

}  // namespace hv::ndi
