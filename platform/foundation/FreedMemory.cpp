#include "platform/foundation/FreedMemory.h"

#include <malloc.h>

#include <atomic>

#include "platform/foundation/Dispatch.h"

namespace hv {
namespace {
std::atomic<bool> gTrimWaiting{false};
}  // namespace

void keepLargeBlocksOutOfArenas() {
    // Setting the bound at all keeps glibc from moving it.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void returnFreedMemoryNow() { ::malloc_trim(0); }

void returnFreedMemorySoon() {
    if (gTrimWaiting.exchange(true)) return;
    DispatchQueue::global().async([] {
        gTrimWaiting = false;
        returnFreedMemoryNow();
    });
}

}  // namespace hv
