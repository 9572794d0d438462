#pragma once
// One pixel-buffer pool per frame producer. The manager hands out buffers of
// the size, format and surface kind asked for, and silently replaces its pool
// when any of them changes. Buffers are surface-backed; with `global` their
// surfaces can be looked up by ID from other processes of the user.
// The manager takes no lock: each owner calls it from one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/PixelBufferPool.h"

namespace hv {

class HVPixelBufferPoolManager {
public:
    // A new manager for the purpose (normally the owner's class name).
    static std::shared_ptr<HVPixelBufferPoolManager> newManagerForPurpose(const std::string& purpose);

    explicit HVPixelBufferPoolManager(const std::string& className);
    ~HVPixelBufferPoolManager();
    HVPixelBufferPoolManager(const HVPixelBufferPoolManager&) = delete;
    HVPixelBufferPoolManager& operator=(const HVPixelBufferPoolManager&) = delete;

    // A buffer from the pool for these parameters (re-creating the pool when
    // they changed), owned by the caller; nothing on failure (logged).
    std::shared_ptr<media::PixelBuffer> pixelBufferFromPoolWithWidth(int width, int height, uint32_t format,
                                                                     bool globalSurface);

    bool log() const { return _log; }
    void setLog(bool log) { _log = log; }
    std::string callClassName() const;
    void setCallClassName(const std::string& name);

    // The current pool and its parameters (for inspection).
    const std::shared_ptr<media::PixelBufferPool>& pool() const { return thisPool; }
    int32_t width() const { return pWidth; }
    int32_t height() const { return pHeight; }
    uint32_t format() const { return pFormat; }
    int32_t global() const { return pGlobal; }

private:
    std::shared_ptr<media::PixelBufferPool> thisPool;
    int32_t pWidth = 0;
    int32_t pHeight = 0;
    uint32_t pFormat = 0x20202020;
    int32_t pGlobal = -1;
    std::atomic<bool> _log{true};
    mutable std::mutex mNameMutex;  // makes callClassName atomic
    std::string _callClassName;
};

}  // namespace hv
