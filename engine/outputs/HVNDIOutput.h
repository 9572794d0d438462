#pragma once
// The program's NDI sender, "Halvo Vida", on the NDI runtime loaded at run
// time. Each program frame is scaled to the chosen height and converted to
// UYVY into a pool buffer, then sent asynchronously (the runtime reads the
// frame until the next send, so two owned frames suffice). Mixed program
// audio waits in a queue of at most four blocks for a thread of its own,
// which sends it as interleaved 32-bit floats; the sender clocks audio, so
// each send waits for its slot.
//
// The sender is shared by the output and its audio thread and destroyed when
// the last of them lets go: a stop that gives up on an audio thread stuck in
// a send never destroys the sender under it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/encoding/EngineFrameOutputs.h"
#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/codec/PixelTransfer.h"
#include "platform/ndi/NdiRuntime.h"

namespace hv {

class HVNDIOutput : public EngineNDIOutput {
public:
    struct AudioFormat {
        int sampleRate = 0;
        int bytesPerFrame = 0;  // all channels of one sample instant
        int channels = 0;
    };
    static constexpr int kMaxSenderAttempts = 19;

    // A sender "Halvo Vida" (else "Halvo Vida (2)" … up to attempt 19) on the
    // installed runtime, sending pictures `height` pixels high and audio in
    // `format`; none when the runtime is missing or no sender could be made.
    static std::shared_ptr<HVNDIOutput> initWithHeight(int height, const AudioFormat& format);
    static std::shared_ptr<HVNDIOutput> initWithHeight(int height, const AudioFormat& format,
                                                       const ndi::NdiCalls* ndi);
    // Whether the NDI runtime is installed.
    static bool runtimeInstalled() { return ndi::NdiRuntime::installed(); }
    // The size a source picture is sent at: its shorter side becomes `pixelHeight`.
    static std::pair<int, int> outputSize(int width, int height, int pixelHeight);

    ~HVNDIOutput() override;
    HVNDIOutput(const HVNDIOutput&) = delete;
    HVNDIOutput& operator=(const HVNDIOutput&) = delete;

    bool haveConnections() override;
    void sendFrame(const media::PixelBufferRef& frame) override;
    // Queues a block of mixed audio (the output's format).
    void audioSampleBuffer(const void* bytes, std::size_t length);
    // Sends one block at once (the audio thread).
    void sendAudioBytes(const void* bytes, std::size_t length);
    // Ends the audio thread; returns after about 1 s even when it is stuck in a send.
    void stopSending();
    int pixelHeight() const { return mPixelHeight.load(); }
    void setPixelHeight(int height) { mPixelHeight.store(height); }

    // Blocks waiting for the audio thread (for tests).
    std::size_t audioBlocksWaiting();

private:
    struct Sender;
    struct AudioState;
    HVNDIOutput() = default;
    static void audioThread(std::shared_ptr<AudioState> state);

    const ndi::NdiCalls* mNdi = nullptr;
    std::mutex ndiSenderMutex;  // guards the sender's use for video and the two owned frames
    std::shared_ptr<Sender> pNDI_send;
    media::PixelBufferRef ownedFrames[2];
    std::uint64_t frameCounter = 0;
    std::unique_ptr<codec::PixelTransfer> mPixelTransfer;
    std::shared_ptr<HVPixelBufferPoolManager> pixelBufferManager;
    std::atomic<int> mPixelHeight{0};
    std::shared_ptr<AudioState> mAudio;
};

}  // namespace hv
