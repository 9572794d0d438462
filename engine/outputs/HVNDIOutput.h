#pragma once
// The program's NDI sender. This build carries no NDI runtime, so no sender can
// be made: initWithHeight answers none (logged once), which is how the callers
// learn that NDI output is not installed.
#include <memory>

#include "engine/encoding/EngineFrameOutputs.h"
#include "platform/media/SampleBuffer.h"

namespace hv {

class HVNDIOutput : public EngineNDIOutput {
public:
    // A sender named "Halvo Vida" sending pictures `height` pixels high; none
    // when no sender could be made (always, without the NDI runtime).
    static std::shared_ptr<HVNDIOutput> initWithHeight(int height);
    // Whether the NDI runtime is present.
    static bool runtimeInstalled() { return false; }

    bool haveConnections() override { return false; }
    void sendFrame(const media::PixelBufferRef&) override {}
    void audioSampleBuffer(const media::SampleBufferRef&) {}
    void stopSending() {}
    int pixelHeight() const { return mPixelHeight; }
    void setPixelHeight(int height) { mPixelHeight = height; }

private:
    HVNDIOutput() = default;
    int mPixelHeight = 0;
};

}  // namespace hv
