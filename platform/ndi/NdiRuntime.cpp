/*
 * Finds an NDI runtime on the machine at run time and turns its exported functions into a table of
 * typed pointers. Candidate paths are tried in a fixed order, and the first library that opens and
 * has every needed function wins. Callers of shared() get one result for the whole process, while
 * load() repeats the search on each call. A null table means that no candidate was usable.
 */
#include "platform/ndi/NdiRuntime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/foundation/PlatformLog.h"

namespace hv::ndi {

namespace {

// The order is the preference: 4 is tried before 5 and 6.
constexpr int kVersions[] = {4, 5, 6};

// Looks each call up by its documented name; false (and the first missing
// name) when one is absent.
bool resolve(void* library, NdiCalls& calls, std::string& missing) {
    // Look-ups go on after a miss, but only the first missing name is kept.
    bool complete = true;
    auto take = [&](auto& slot, const char* name) {
        void* symbol = dlsym(library, name);
        if (!symbol && complete) {
            missing = name;
            complete = false;
        }
        // decltype(slot) is a reference type, so the reference is stripped to cast to the slot's
        // own function pointer type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    take(calls.initialize, "NDIlib_initialize");
    take(calls.find_create_v2, "NDIlib_find_create_v2");
    take(calls.find_wait_for_sources, "NDIlib_find_wait_for_sources");
    take(calls.find_get_current_sources, "NDIlib_find_get_current_sources");
    take(calls.find_destroy, "NDIlib_find_destroy");
    take(calls.recv_create_v3, "NDIlib_recv_create_v3");
    take(calls.recv_connect, "NDIlib_recv_connect");
    take(calls.recv_capture_v2, "NDIlib_recv_capture_v2");
    take(calls.recv_free_video_v2, "NDIlib_recv_free_video_v2");
    take(calls.recv_free_audio_v2, "NDIlib_recv_free_audio_v2");
    take(calls.recv_free_metadata, "NDIlib_recv_free_metadata");
    take(calls.recv_destroy, "NDIlib_recv_destroy");
    take(calls.util_audio_to_interleaved_32f_v2, "NDIlib_util_audio_to_interleaved_32f_v2");
    take(calls.send_create, "NDIlib_send_create");
    take(calls.send_destroy, "NDIlib_send_destroy");
    take(calls.send_get_no_connections, "NDIlib_send_get_no_connections");
    take(calls.send_send_video_async_v2, "NDIlib_send_send_video_async_v2");
    take(calls.util_send_send_audio_interleaved_32f, "NDIlib_util_send_send_audio_interleaved_32f");
    return complete;
}

}  // namespace

int NdiRuntime::candidateCount() { return 2 * int(std::size(kVersions)); }

// The first half of the indexes uses the environment folders, the second half bare file names.
// Index 1 reads NDI_RUNTIME_DIR_V5; index 4 gives 4 % 3 = 1, so "libndi.so.5". An empty result
// tells load() to skip the candidate.
std::string NdiRuntime::candidatePath(int index) {
    const int versions = int(std::size(kVersions));
    if (index < 0 || index >= candidateCount()) return "";
    const int version = kVersions[index % versions];
    const std::string file = "libndi.so." + std::to_string(version);
    if (index >= versions) return file;  // the system's library path
    const std::string variable = "NDI_RUNTIME_DIR_V" + std::to_string(version);
    const char* folder = std::getenv(variable.c_str());
    if (!folder || !*folder) return "";
    return std::string(folder) + "/" + file;
}

const NdiCalls* NdiRuntime::load(std::string* why) {
    std::string reasons;
    for (int i = 0; i < candidateCount(); ++i) {
        const std::string path = candidatePath(i);
        if (path.empty()) continue;
        // RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failed open adds nothing to the reasons; only an incomplete library does.
        if (!library) continue;
        auto calls = std::make_unique<NdiCalls>();
        std::string missing;
        if (!resolve(library, *calls, missing)) {
            reasons += path + " lacks " + missing + "; ";
            dlclose(library);
            continue;
        }
        // Kept for the rest of the process, as the library is: one table a library.
        static std::mutex lock;
        static std::map<std::string, std::unique_ptr<NdiCalls>> loaded;
        std::lock_guard<std::mutex> hold(lock);
        std::unique_ptr<NdiCalls>& kept = loaded[path];
        // If this path was loaded before, the earlier table stays, so pointers already handed out
        // remain valid.
        if (!kept) kept = std::move(calls);
        return kept.get();
    }
    if (why) *why = reasons.empty() ? "no NDI runtime library found" : reasons;
    return nullptr;
}

const NdiCalls* NdiRuntime::shared() {
    // Initialised once, even with concurrent callers. A failure is remembered too, so a runtime
    // installed later is not seen until the process restarts.
    static const NdiCalls* calls = [] {
        std::string why;
        const NdiCalls* found = load(&why);
        if (!found) platformLog("NDI is not installed (%s): no NDI sources and no NDI output", why.c_str());
        return found;
    }();
    return calls;
}

}  // namespace hv::ndi
