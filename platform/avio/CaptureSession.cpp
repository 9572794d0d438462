#include "platform/avio/CaptureSession.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "platform/avio/MjpegDecoder.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::avio {

namespace {

constexpr std::chrono::milliseconds kWaitTimeout{500};

media::PixelBufferPoolRef makePool(int width, int height, uint32_t pixelFormat) {
    media::PixelBufferAttributes attributes;
    attributes.width = width;
    attributes.height = height;
    attributes.pixelFormat = pixelFormat;
    attributes.surfaceBacked = true;
    return media::PixelBufferPool::create(media::PixelBufferPoolAttributes{}, attributes);
}

bool poolFits(const media::PixelBufferPoolRef& pool, int width, int height, uint32_t pixelFormat) {
    if (!pool) return false;
    const auto& attributes = pool->pixelBufferAttributes();
    return attributes.width == width && attributes.height == height && attributes.pixelFormat == pixelFormat;
}

// Copies `rows` rows of `rowBytes` bytes between strides.
void copyRows(uint8_t* destination, size_t destinationStride, const uint8_t* source, size_t sourceStride,
              size_t rowBytes, int rows) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(destination + size_t(y) * destinationStride, source + size_t(y) * sourceStride, rowBytes);
}

}  // namespace

CaptureSession::CaptureSession(std::shared_ptr<CaptureDevice> device) : mDevice(std::move(device)) {}

CaptureSession::~CaptureSession() {
    stopRunning();
    reapStoppedThread();
}

void CaptureSession::setFrameHandler(FrameHandler handler) {
    std::lock_guard lock(mMutex);
    mHandlers.frame = std::move(handler);
}

void CaptureSession::setErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(mMutex);
    mHandlers.error = std::move(handler);
}

CaptureSession::Statistics CaptureSession::statistics() const {
    Statistics s;
    s.framesDelivered = mDelivered.load();
    s.framesDroppedShort = mDroppedShort.load();
    s.framesDroppedDamaged = mDroppedDamaged.load();
    s.framesDroppedNoBuffer = mDroppedNoBuffer.load();
    s.jpegFramesDroppedBusy = mJpegBusy.load();
    s.jpegFramesFailed = mJpegFailed.load();
    s.jpegFramesWithWarnings = mJpegWarnings.load();
    return s;
}

bool CaptureSession::startRunning(std::string* error) {
    std::lock_guard lock(mMutex);
    if (mRunning.load()) return true;
    reapStoppedThread();
    auto fail = [&](const std::string& reason) {
        platformLog("CaptureSession %s: cannot start: %s", mDevice->localizedName().c_str(), reason.c_str());
        if (error) *error = reason;
        return false;
    };
    std::string reason;
    if (!mDevice->lockForConfiguration(&reason)) return fail(reason);
    const CaptureFormat format = mDevice->activeFormat();
    const media::MediaTime duration = mDevice->activeVideoMinFrameDuration();
    mDevice->unlockForConfiguration();
    auto source = mDevice->openFrameSource(format, duration, reason);
    if (!source) return fail(reason);
    if (!source->start(reason)) return fail(reason);

    if (format.isMotionJPEG() && !mDecodeQueue) {
        mDecoder = std::make_unique<MjpegDecoder>();
        mDecodeQueue = std::make_unique<DispatchQueue>(kDecodeQueueLabel, QualityOfService::UserInitiated);
    }
    mRawPool.reset();
    mStopRequested.store(false);
    mRunning.store(true);
    mSource = std::move(source);
    auto handlers = std::make_shared<const Handlers>(mHandlers);
    mCaptureThread = std::thread([this, source = mSource.get(), handlers] { captureLoop(*source, handlers); });
    return true;
}

void CaptureSession::stopRunning() {
    mStopRequested.store(true);
    mRunning.store(false);
    // From a handler on the capture thread: the loop ends when the handler
    // returns; the thread is joined by the next start, stop or the destructor.
    if (std::this_thread::get_id() == mCaptureThreadID.load()) return;
    std::lock_guard lock(mMutex);
    reapStoppedThread();
}

void CaptureSession::reapStoppedThread() {
    if (mSource) mSource->interrupt();
    if (mCaptureThread.joinable()) mCaptureThread.join();
    mCaptureThreadID.store(std::thread::id{});
    // Frames already queued for decoding are finished (and not delivered once a stop was asked for).
    if (mDecodeQueue) mDecodeQueue->sync([] {});
    if (mSource) {
        mSource->stop();
        mSource.reset();
    }
}

void CaptureSession::captureLoop(CaptureFrameSource& source, HandlersRef handlers) {
    mCaptureThreadID.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "hv.avio.capture");
    const CaptureStreamLayout layout = source.layout();
    while (!mStopRequested.load()) {
        CaptureRawFrame frame;
        std::string error;
        switch (source.waitForFrame(frame, kWaitTimeout, error)) {
        case CaptureFrameSource::WaitResult::Frame:
            if (layout.mediaSubtype == kCaptureSubtype_MotionJPEG) {
                queueJpeg(layout, frame, handlers);
            } else {
                deliverRaw(layout, frame, *handlers);
            }
            source.releaseFrame();
            break;
        case CaptureFrameSource::WaitResult::Timeout:
        case CaptureFrameSource::WaitResult::Interrupted:
            break;
        case CaptureFrameSource::WaitResult::DeviceLost:
        case CaptureFrameSource::WaitResult::Failed: {
            platformLog("CaptureSession %s: capture stopped: %s", mDevice->localizedName().c_str(), error.c_str());
            mRunning.store(false);
            if (!mStopRequested.exchange(true) && handlers->error) handlers->error(error);
            return;
        }
        }
    }
}

void CaptureSession::logDrop(std::atomic<uint64_t>& counter, const char* what, const std::string& detail) {
    const uint64_t count = counter.fetch_add(1) + 1;
    if (count == 1 || count % 30 == 0)
        platformLog("CaptureSession %s: dropped %s (%s), %llu so far", mDevice->localizedName().c_str(), what,
                    detail.c_str(), static_cast<unsigned long long>(count));
}

void CaptureSession::deliverRaw(const CaptureStreamLayout& layout, const CaptureRawFrame& frame,
                                const Handlers& handlers) {
    if (frame.corrupted) {
        logDrop(mDroppedDamaged, "a damaged frame", "flagged by the device");
        return;
    }
    if (frame.size == 0 || frame.size < layout.frameSize) {
        logDrop(mDroppedShort, "a short frame",
                std::to_string(frame.size) + " of " + std::to_string(layout.frameSize) + " bytes");
        return;
    }
    if (!poolFits(mRawPool, layout.width, layout.height, layout.mediaSubtype))
        mRawPool = makePool(layout.width, layout.height, layout.mediaSubtype);
    media::PixelBufferRef buffer = mRawPool ? mRawPool->createPixelBuffer() : nullptr;
    if (!buffer) {
        logDrop(mDroppedNoBuffer, "a frame", "no pool buffer");
        return;
    }
    buffer->lockBaseAddress();
    if (layout.mediaSubtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange) {
        copyRows(buffer->baseAddressOfPlane(0), buffer->bytesPerRowOfPlane(0), frame.data, layout.bytesPerRow,
                 size_t(layout.width), layout.height);
        // With an odd width a chroma row has one byte more than a luma row, which a
        // row of the device's stride may not hold: a row is never read past its stride.
        copyRows(buffer->baseAddressOfPlane(1), buffer->bytesPerRowOfPlane(1),
                 frame.data + layout.bytesPerRow * size_t(layout.height), layout.bytesPerRow,
                 std::min(size_t(buffer->widthOfPlane(1)) * 2, layout.bytesPerRow), buffer->heightOfPlane(1));
    } else {
        copyRows(buffer->baseAddress(), buffer->bytesPerRow(), frame.data, layout.bytesPerRow,
                 size_t((layout.width + 1) / 2) * 4, layout.height);
    }
    buffer->unlockBaseAddress();
    if (mStopRequested.load() || !handlers.frame) return;
    mDelivered.fetch_add(1);
    handlers.frame(buffer, frame.presentationTime);
}

void CaptureSession::queueJpeg(const CaptureStreamLayout& layout, const CaptureRawFrame& frame,
                               const HandlersRef& handlers) {
    if (frame.corrupted) {
        logDrop(mDroppedDamaged, "a damaged JPEG frame", "flagged by the device");
        return;
    }
    if (frame.size == 0) {
        logDrop(mDroppedShort, "an empty JPEG frame", "0 bytes");
        return;
    }
    if (mJpegInFlight.load() >= kMaxJpegFramesInFlight) {
        mJpegBusy.fetch_add(1);
        return;
    }
    mJpegInFlight.fetch_add(1);
    std::vector<uint8_t> bytes(frame.data, frame.data + frame.size);
    mDecodeQueue->async([this, bytes = std::move(bytes), time = frame.presentationTime, width = layout.width,
                         height = layout.height, handlers] {
        decodeJpeg(bytes, time, width, height, *handlers);
        mJpegInFlight.fetch_sub(1);
    });
}

void CaptureSession::decodeJpeg(const std::vector<uint8_t>& bytes, const media::MediaTime& time, int maxWidth,
                                int maxHeight, const Handlers& handlers) {
    if (mStopRequested.load()) return;
    MjpegDecoder::Header header;
    std::string error;
    if (!mDecoder->readHeader(bytes.data(), bytes.size(), header, &error)) {
        logDrop(mJpegFailed, "a JPEG frame", "header: " + error);
        return;
    }
    if (header.width > maxWidth || header.height > maxHeight) {
        logDrop(mJpegFailed, "a JPEG frame",
                "its picture of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                    " is larger than the stream's " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight));
        return;
    }
    if (!poolFits(mJpegPool, header.width, header.height, media::kPixelFormat_32BGRA))
        mJpegPool = makePool(header.width, header.height, media::kPixelFormat_32BGRA);
    media::PixelBufferRef buffer = mJpegPool ? mJpegPool->createPixelBuffer() : nullptr;
    if (!buffer) {
        logDrop(mDroppedNoBuffer, "a JPEG frame", "no pool buffer");
        return;
    }
    switch (mDecoder->decode(bytes.data(), bytes.size(), *buffer, &error)) {
    case MjpegDecoder::Result::Decoded:
        break;
    case MjpegDecoder::Result::Warning: {
        // Delivered: the decoder mended it. Some cameras warn on every frame, so log sparingly.
        const uint64_t count = mJpegWarnings.fetch_add(1) + 1;
        if (count == 1 || count % 300 == 0)
            platformLog("CaptureSession %s: JPEG frame decoded with a warning (%s), %llu so far",
                        mDevice->localizedName().c_str(), error.c_str(), static_cast<unsigned long long>(count));
        break;
    }
    case MjpegDecoder::Result::Failed:
        logDrop(mJpegFailed, "a JPEG frame", error);
        return;
    }
    if (mStopRequested.load() || !handlers.frame) return;
    mDelivered.fetch_add(1);
    handlers.frame(buffer, time);
}

}  // namespace hv::avio
