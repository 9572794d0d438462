/*
 * Looks up the driver's two factory functions once per process and calls them on request, and
 * turns interface identifiers from text into comparable bytes. Both create functions go through
 * library(), whose first call does the loading. A failed load is remembered as well, so later
 * calls give null without another try.
 */
#include "platform/decklink/DeckLinkLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/PlatformLog.h"

namespace hv::decklink {

namespace {

struct Library {
    CreateDiscoveryFunction discovery = nullptr;
    CreateConversionFunction conversion = nullptr;
};

const Library& library() {
    static Library loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* chosen = std::getenv("HV_DECKLINK_LIBRARY");
        const char* file = chosen && *chosen ? chosen : "libDeckLinkAPI.so";
        // RTLD_NOW makes unresolved symbols fail here, not in a later call. The handle is never
        // closed, which keeps the function pointers valid.
        void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            platformLog("DeckLink library %s not loaded: %s", file, ::dlerror());
            return;
        }
        // Each entry is looked up separately, so one missing leaves the other usable.
        loaded.discovery = reinterpret_cast<CreateDiscoveryFunction>(::dlsym(handle, kCreateDiscoveryEntry));
        loaded.conversion = reinterpret_cast<CreateConversionFunction>(::dlsym(handle, kCreateConversionEntry));
    });
    return loaded;
}

}  // namespace

bool operator==(const REFIID& a, const REFIID& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

REFIID iidFromText(const char* text) {
    REFIID iid{};
    int n = 0;
    for (const char* p = text; *p && n < 32; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else continue;
        // The first digit of a pair moves up when the second arrives: "95" gives 0x09, then 0x95.
        // Dashes never reach this line.
        iid.bytes[n / 2] = uint8_t(iid.bytes[n / 2] << 4 | v);
        ++n;
    }
    return iid;
}

IDeckLinkDiscovery* createDiscoveryInstance() {
    const Library& lib = library();
    return lib.discovery ? lib.discovery() : nullptr;
}

IDeckLinkVideoConversion* createVideoConversionInstance() {
    const Library& lib = library();
    return lib.conversion ? lib.conversion() : nullptr;
}

}  // namespace hv::decklink
