#pragma once
// Runs one capture device: opens a stream of the device's active format and
// frame rate and delivers every frame as a pixel buffer from a pool of the
// session's own, with its presentation time on the monotonic clock.
//
// Delivered formats: "yuvs", "2vuy" and "420v" frames as they came (copied into
// the pool's buffers), motion JPEG decoded into BGRA on the serial queue
// "avc_turbojpeg_decompression". At most kMaxJpegFramesInFlight JPEG frames wait
// for decoding; the rest are dropped and counted.
//
// Every frame is checked against the size its format needs before it is read:
// short, empty or damaged frames are dropped with a log line.
//
// Threads: frames arrive on the session's capture thread (raw formats) or on
// the decode queue (motion JPEG). When the device is lost the error handler runs
// on the capture thread and the session stops. After stopRunning() returns no
// handler runs. Handlers may call stopRunning() from their own thread, but must
// not destroy the session nor change its handlers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/avio/CaptureDevice.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

namespace hv {
class DispatchQueue;
}

namespace hv::avio {

class MjpegDecoder;

class CaptureSession {
public:
    using FrameHandler =
        std::function<void(const media::PixelBufferRef& frame, const media::MediaTime& presentationTime)>;
    using ErrorHandler = std::function<void(const std::string& message)>;

    static constexpr int kMaxJpegFramesInFlight = 3;
    static constexpr const char* kDecodeQueueLabel = "avc_turbojpeg_decompression";

    explicit CaptureSession(std::shared_ptr<CaptureDevice> device);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    const std::shared_ptr<CaptureDevice>& device() const { return mDevice; }

    // Set before startRunning(); a change while running applies at the next start.
    void setFrameHandler(FrameHandler handler);
    void setErrorHandler(ErrorHandler handler);

    // Opens the device's active format at its active minimum frame duration and
    // starts the capture thread. False (with the reason) when the device refuses.
    bool startRunning(std::string* error = nullptr);
    void stopRunning();
    bool isRunning() const { return mRunning.load(); }

    struct Statistics {
        uint64_t framesDelivered = 0;
        uint64_t framesDroppedShort = 0;      // fewer bytes than the format needs
        uint64_t framesDroppedDamaged = 0;    // flagged by the device
        uint64_t framesDroppedNoBuffer = 0;   // the pool gave no buffer
        uint64_t jpegFramesDroppedBusy = 0;   // the decoder had kMaxJpegFramesInFlight waiting
        uint64_t jpegFramesFailed = 0;        // could not be decoded
        uint64_t jpegFramesWithWarnings = 0;  // decoded with damage mended (delivered)
    };
    Statistics statistics() const;

private:
    struct Handlers {
        FrameHandler frame;
        ErrorHandler error;
    };
    using HandlersRef = std::shared_ptr<const Handlers>;
    void captureLoop(CaptureFrameSource& source, HandlersRef handlers);
    void deliverRaw(const CaptureStreamLayout& layout, const CaptureRawFrame& frame, const Handlers& handlers);
    void queueJpeg(const CaptureStreamLayout& layout, const CaptureRawFrame& frame, const HandlersRef& handlers);
    // A picture larger than the stream's format is dropped: its size comes from
    // the frame's own bytes, which must not choose how much is allocated.
    void decodeJpeg(const std::vector<uint8_t>& bytes, const media::MediaTime& time, int maxWidth, int maxHeight,
                    const Handlers& handlers);
    // Counts a dropped frame and logs the first and then every 30th of its kind.
    void logDrop(std::atomic<uint64_t>& counter, const char* what, const std::string& detail);
    // Joins a capture thread that ended by itself and closes its stream.
    void reapStoppedThread();

    std::shared_ptr<CaptureDevice> mDevice;
    std::mutex mMutex;  // guards start/stop and the handlers
    Handlers mHandlers;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopRequested{false};
    std::thread mCaptureThread;
    std::atomic<std::thread::id> mCaptureThreadID{};
    std::unique_ptr<CaptureFrameSource> mSource;

    // Capture thread only.
    media::PixelBufferPoolRef mRawPool;
    // Decode queue only.
    std::unique_ptr<MjpegDecoder> mDecoder;
    media::PixelBufferPoolRef mJpegPool;
    std::unique_ptr<DispatchQueue> mDecodeQueue;
    std::atomic<int> mJpegInFlight{0};

    std::atomic<uint64_t> mDelivered{0}, mDroppedShort{0}, mDroppedDamaged{0}, mDroppedNoBuffer{0}, mJpegBusy{0},
        mJpegFailed{0}, mJpegWarnings{0};
};

}  // namespace hv::avio
