// Frames as a camera's driver hands them to a capture session: motion JPEG
// pictures decoded into BGRA, raw YUV frames checked against the size their
// format needs. A frame is delivered whole or dropped and counted; none is
// read past its end, and no picture makes the session allocate beyond reason.
//
// Input: the stream's format (subtype, width, height, the driver's bytes per
// line), a flags byte, then the frames, separated by kNextFrame.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/avio/CaptureSession.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace hv::avio;
using hv::fuzz::brokenPromise;
namespace media = hv::media;

constexpr std::string_view kNextFrame = "#HVNEXT#";
constexpr size_t kMaxFrames = 4;
constexpr int kMaxSide = 1920;  // the largest stream a harness run opens

const uint32_t kSubtypes[] = {kCaptureSubtype_MotionJPEG, media::kPixelFormat_422YpCbCr8_yuvs,
                              media::kPixelFormat_422YpCbCr8, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange};

struct Stream {
    CaptureStreamLayout layout;
    bool firstFlaggedDamaged = false;
    std::vector<std::vector<uint8_t>> frames;
};

// Hands over the frames the harness queues, one per wait, like a driver's buffers.
class QueuedFrames : public CaptureFrameSource {
public:
    explicit QueuedFrames(CaptureStreamLayout layout, bool firstDamaged)
        : mLayout(layout), mNextDamaged(firstDamaged) {}
    const CaptureStreamLayout& layout() const override { return mLayout; }
    bool start(std::string&) override { return true; }
    WaitResult waitForFrame(CaptureRawFrame& frame, std::chrono::milliseconds timeout, std::string&) override {
        std::unique_lock lock(mMutex);
        mChanged.wait_for(lock, timeout, [&] { return mInterrupted || !mQueued.empty(); });
        if (mInterrupted) {
            mInterrupted = false;
            return WaitResult::Interrupted;
        }
        if (mQueued.empty()) return WaitResult::Timeout;
        mTaken = std::move(mQueued.front());
        mQueued.pop_front();
        // Exactly the frame's bytes, so reading past them is seen.
        frame.data = mTaken.empty() ? nullptr : mTaken.data();
        frame.size = mTaken.size();
        frame.presentationTime = media::MediaTime::make(1, 30);
        frame.corrupted = std::exchange(mNextDamaged, false);
        return WaitResult::Frame;
    }
    void releaseFrame() override {}
    void interrupt() override {
        {
            std::lock_guard lock(mMutex);
            mInterrupted = true;
        }
        mChanged.notify_all();
    }
    void stop() override {}

    void queue(std::vector<uint8_t> frame) {
        {
            std::lock_guard lock(mMutex);
            mQueued.push_back(std::move(frame));
        }
        mChanged.notify_all();
    }

private:
    CaptureStreamLayout mLayout;
    bool mNextDamaged;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::vector<uint8_t>> mQueued;
    std::vector<uint8_t> mTaken;
    bool mInterrupted = false;
};

class FuzzCamera : public CaptureDevice {
public:
    FuzzCamera(const Stream& stream, CaptureFormat format)
        : CaptureDevice({"fuzz:camera", "Fuzz Camera", "Fuzz", "Halvo Vida fuzzing", "virtual", 0, 0, "", true, false},
                        {format}),
          mStream(stream) {}
    std::vector<CaptureControlInfo> controls() const override { return {}; }
    bool controlValue(uint32_t, int64_t&) const override { return false; }
    bool setControlValue(uint32_t, int64_t) override { return false; }
    std::unique_ptr<CaptureFrameSource> openFrameSource(const CaptureFormat&, const media::MediaTime&,
                                                        std::string&) override {
        auto source = std::make_unique<QueuedFrames>(mStream.layout, mStream.firstFlaggedDamaged);
        mSource = source.get();
        return source;
    }
    QueuedFrames* source() const { return mSource; }

private:
    const Stream& mStream;
    QueuedFrames* mSource = nullptr;
};

// The layout a V4L2 driver's answer gives (see V4L2CaptureDevice::openFrameSource).
CaptureStreamLayout layoutFor(uint32_t subtype, int width, int height, size_t driverBytesPerLine) {
    CaptureStreamLayout layout;
    layout.mediaSubtype = subtype;
    layout.width = width;
    layout.height = height;
    if (subtype == kCaptureSubtype_MotionJPEG) return layout;
    const bool nv12 = subtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
    const size_t packedRow = nv12 ? size_t(width) : size_t((width + 1) / 2) * 4;
    layout.bytesPerRow = std::max(driverBytesPerLine, packedRow);
    layout.frameSize = layout.bytesPerRow * size_t(height);
    if (nv12) layout.frameSize += layout.bytesPerRow * size_t((height + 1) / 2);
    return layout;
}

Stream streamFrom(hv::fuzz::FuzzInput& input) {
    Stream stream;
    const uint32_t subtype = kSubtypes[input.byte() % 4];
    const int width = 1 + input.u16() % kMaxSide;
    const int height = 1 + input.u16() % kMaxSide;
    const size_t bytesPerLine = input.u16();
    stream.layout = layoutFor(subtype, width, height, bytesPerLine);
    stream.firstFlaggedDamaged = input.byte() & 1;
    auto rest = input.rest();
    while (stream.frames.size() < kMaxFrames) {
        auto at = std::search(rest.begin(), rest.end(), kNextFrame.begin(), kNextFrame.end());
        stream.frames.emplace_back(rest.begin(), at);
        if (at == rest.end()) break;
        rest = rest.subspan(size_t(at - rest.begin()) + kNextFrame.size());
    }
    return stream;
}

uint64_t accountedFor(const CaptureSession::Statistics& s) {
    return s.framesDelivered + s.framesDroppedShort + s.framesDroppedDamaged + s.framesDroppedNoBuffer +
           s.jpegFramesDroppedBusy + s.jpegFramesFailed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const Stream stream = streamFrom(input);
    CaptureFormat format;
    format.mediaSubtype = stream.layout.mediaSubtype;
    format.width = stream.layout.width;
    format.height = stream.layout.height;
    format.videoSupportedFrameRateRanges = {CaptureFrameRateRange::fixed(1, 30)};
    auto camera = std::make_shared<FuzzCamera>(stream, format);

    CaptureSession session(camera);
    session.setFrameHandler([&](const media::PixelBufferRef& frame, const media::MediaTime&) {
        if (!frame || frame->width() < 1 || frame->height() < 1) brokenPromise("an empty frame was delivered");
        if (frame->width() > stream.layout.width || frame->height() > stream.layout.height)
            brokenPromise("a %dx%d picture was delivered from a %dx%d stream", frame->width(), frame->height(),
                          stream.layout.width, stream.layout.height);
    });
    std::string error;
    if (!session.startRunning(&error)) brokenPromise("the session did not start: %s", error.c_str());
    // One frame at a time, each seen through before the next, so a run repeats exactly.
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        camera->source()->queue(stream.frames[i]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (accountedFor(session.statistics()) < i + 1) {
            if (std::chrono::steady_clock::now() > deadline) brokenPromise("frame %zu was never accounted for", i);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    session.stopRunning();
    return 0;
}
