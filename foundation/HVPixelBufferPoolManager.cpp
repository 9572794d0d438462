/*
 * Keeps at most one pixel buffer pool and serves requests from it while width, height, format and
 * global flag equal those of the last pool made. A mismatch drops the pool first; a request with a
 * positive size then creates a missing one, and only success updates the stored parameters. The
 * name has a mutex, but the pool and its parameters have none, so requests to one manager must not
 * overlap.
 */
#include "foundation/HVPixelBufferPoolManager.h"

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

// How a purpose shows in a log line; an unset purpose prints as "(null)".
const char* purposeText(const std::string& purpose) { return purpose.empty() ? "(null)" : purpose.c_str(); }

}  // namespace

std::shared_ptr<HVPixelBufferPoolManager> HVPixelBufferPoolManager::newManagerForPurpose(const std::string& purpose) {
    return std::make_shared<HVPixelBufferPoolManager>(purpose);
}

HVPixelBufferPoolManager::HVPixelBufferPoolManager(const std::string& className) : _callClassName(className) {}

HVPixelBufferPoolManager::~HVPixelBufferPoolManager() {
    const std::string purpose = callClassName();
    if (thisPool) {
        if (!purpose.empty()) {
            HalvoLog("dealloc Releasing %d x %d pixel buffer pool for %s", pWidth, pHeight, purpose.c_str());
        }
        thisPool.reset();
    }
    setCallClassName(std::string());
}

std::string HVPixelBufferPoolManager::callClassName() const {
    std::lock_guard lock(mNameMutex);
    return _callClassName;
}

void HVPixelBufferPoolManager::setCallClassName(const std::string& name) {
    std::lock_guard lock(mNameMutex);
    _callClassName = name;
}

std::shared_ptr<media::PixelBuffer> HVPixelBufferPoolManager::pixelBufferFromPoolWithWidth(int width, int height,
                                                                                           uint32_t format,
                                                                                           bool globalSurface) {
    // One copy serves the whole request, so its log lines agree on the name even if
    // setCallClassName runs meanwhile.
    const std::string purpose = callClassName();
    const int32_t global = globalSurface ? 1 : 0;
    // pGlobal starts at -1 while global is 0 or 1, so the first request cannot match the initial
    // values.
    const bool sameParameters = width == pWidth && height == pHeight && format == pFormat && global == pGlobal;

    if (!sameParameters && thisPool) {
        if (_log && !purpose.empty()) {
            HalvoLog("Releasing %d x %d pixel buffer pool for %s", pWidth, pHeight, purpose.c_str());
        }
        thisPool.reset();
    }

    // Also reached with unchanged parameters when the last creation failed or a
    // size-0 request released the pool: the stored parameters are those of the
    // last pool made, so the same request tries again.
    if (width > 0 && height > 0 && !thisPool) {
        media::PixelBufferAttributes attributes;
        attributes.width = width;
        attributes.height = height;
        attributes.pixelFormat = format;
        attributes.surfaceBacked = true;
        attributes.globalSurface = globalSurface;
        attributes.openGLTextureCompatible = true;
        attributes.openGLFramebufferCompatible = true;
        int32_t status = media::kStatusSuccess;
        thisPool = media::PixelBufferPool::create(media::PixelBufferPoolAttributes{}, attributes, &status);
        if (!thisPool) {
            HalvoLog("Failed creating %d x %d pixel buffer pool for %s (%d)", width, height, purposeText(purpose),
                     status);
            return nullptr;
        }
        if (_log && !purpose.empty()) {
            HalvoLog("Created %d x %d pixel buffer pool for %s", width, height, purpose.c_str());
        }
        // Stored only after success. If 64 x 32 fails after a 16 x 16 pool, 16 x 16 stays stored
        // and the next 64 x 32 request attempts creation again.
        pWidth = width;
        pHeight = height;
        pFormat = format;
        pGlobal = global;
    }

    // Preset for the case without a pool, as after a request for 0 x 32: createPixelBuffer is then
    // not called, and this is the status that gets logged.
    int32_t status = media::kStatusInvalidArgument;
    std::shared_ptr<media::PixelBuffer> buffer = thisPool ? thisPool->createPixelBuffer(&status) : nullptr;
    if (!buffer) {
        HalvoLog("Failed creating %d x %d pixel buffer for %s (%d)", width, height, purposeText(purpose), status);
        return nullptr;
    }
    return buffer;
}

}  // namespace hv
