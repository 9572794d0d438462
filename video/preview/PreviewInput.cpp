/*
 * Keeps the shared input registry pointer in an atomic, so setting and reading it need no lock.
 */
#include "video/preview/PreviewInput.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<PreviewInputRegistry*> gRegistry{nullptr};
}

PreviewInputRegistry* PreviewInputRegistry::sharedRegistry() { return gRegistry.load(); }

void PreviewInputRegistry::setSharedRegistry(PreviewInputRegistry* registry) { gRegistry.store(registry); }

}  // namespace hv
