#pragma once
// The video input of a stream another program shares (a PipeWire
// "Video/Source" node of the sharing directory, platform/avio/SharedVideo.h).
// Its client runs on a PipeWire thread loop of its own while the input runs;
// each frame is converted into a BGRA buffer of the input's pool and handed
// to the controller. Streams of the maker's own virtual-camera product
// ("Spexia") are refused; a presentation program whose name begins with
// "ProPresenter" is a title source.
#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/avio/SharedVideo.h"
#include "platform/codec/PixelTransfer.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

class HVSyphonVideoInput : public HVVideoInput {
public:
    // The input of a shared stream's record, or none when refused.
    static std::shared_ptr<HVSyphonVideoInput> initWithSyphonServer(const Value& server);
    explicit HVSyphonVideoInput(const Value& server);
    ~HVSyphonVideoInput() override;

    const Value& syphonServer() const { return mSyphonServer; }
    std::shared_ptr<HVPixelBufferPoolManager> pixelBufferManager();
    void setPixelBufferManager(std::shared_ptr<HVPixelBufferPoolManager> manager);
    bool runLoopRunning() const { return mRunLoopRunning.load(); }

    // HVVideoInput.
    void setRunning(bool running) override;
    bool matchesIdentifier(const std::string& identifier) override;
    bool providesAudio() override { return false; }

    void startSyphon();
    void stopSyphonDevice();
    // One frame of the stream (on the client's thread).
    void newFrame(const codec::PlanarImage& frame, bool alphaUnset);

private:
    Value mSyphonServer;
    std::mutex mClientLock;  // syClient
    std::unique_ptr<avio::SharedVideoClient> syClient;
    std::atomic<bool> mRunLoopRunning{false};
    std::mutex mPoolLock;
    std::shared_ptr<HVPixelBufferPoolManager> mPixelBufferManager;
    codec::PixelTransfer mTransfer;  // used on the client's thread only
};

}  // namespace hv
