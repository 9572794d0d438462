#include "engine/outputs/HVNDIOutput.h"

#include <atomic>

#include "foundation/HalvoLogger.h"

namespace hv {

std::shared_ptr<HVNDIOutput> HVNDIOutput::initWithHeight(int height) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) HalvoLog("HVNDIOutput: NDI is not installed; no sender for height %d", height);
    return nullptr;
}

}  // namespace hv
