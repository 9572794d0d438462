#pragma once
// The virtual camera's device and stream: a PipeWire node "Halvo Vida Virtual
// Cam" (class "Video/Source", role "Camera") whose format is fixed when it is
// published: the size given (1920×1080 for width 0), NV12 first, I420 and
// YUY2 for clients without NV12, 30/1, BT.709 video range with 4:2:0 siting.
//
// The stream drives itself: a 1/30 s timer on its loop asks for a process
// call, which is one tick: the older of the two waiting frames first,
// converted into the buffer the client gave us, with a presentation time in
// whole 1/30 s steps since the first tick of streaming and a sequence number.
// No new frame: nothing on that tick. Frames handed over while no client
// streams are dropped; whoever feeds the camera hears when a client starts
// and stops streaming, so it can stop making frames nobody reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/codec/PixelTransfer.h"
#include "plugins/virtualcam/CameraTick.h"
#include "platform/media/PixelBuffer.h"

struct pw_stream;
struct spa_pod;

namespace hv {

class VirtualCamStream {
public:
    VirtualCamStream();
    ~VirtualCamStream();  // the stream's thread is joined before anything goes
    VirtualCamStream(const VirtualCamStream&) = delete;
    VirtualCamStream& operator=(const VirtualCamStream&) = delete;

    // Publishes the node; false (logged) when PipeWire refused.
    bool publish(int width, int height);
    bool published() const { return mStream != nullptr; }
    bool streaming() const { return mStreaming; }
    // Called on the stream's thread each time a client starts or stops
    // streaming; null to stop hearing.
    void onStreamingChanged(std::function<void(bool)> heard);
    // The frame hand-off (depth 2: the oldest falls out).
    void handOff(media::PixelBufferRef frame);

    struct Impl;

private:
    void tick();
    static void onProcess(void* self);
    static void onStateChanged(void* self, int old, int state, const char* error);
    static void onParamChanged(void* self, std::uint32_t id, const ::spa_pod* param);
    static void onTimer(void* self, std::uint64_t expirations);

    std::unique_ptr<Impl> mImpl;
    ::pw_stream* mStream = nullptr;
    std::atomic<bool> mStreaming{false};
    std::mutex mHeardLock;  // guards mHeard
    std::function<void(bool)> mHeard;
    CameraTick mClock;  // the frame slots and the time line
    std::uint64_t mSequence = 0;
    std::uint32_t mFormat = 0;  // negotiated (our four-character code)
    int mWidth = 0, mHeight = 0;
    codec::PixelTransfer mTransfer;
};

}  // namespace hv
