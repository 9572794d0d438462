/*
 * Shows the newest video frame in a Qt widget while producers on other threads hand in samples. A
 * sample is stored in the shared Queue under its mutex, the Queue posts one repaint to the main
 * thread, and paintEvent fetches the sample, wraps or converts its pixels and draws them scaled.
 * Producers may hold the Queue longer than the widget lives, so the destructor clears the Queue's
 * widget pointer; later samples are still stored but paint nothing. Conversion happens in
 * paintEvent, so a frame replaced before its repaint costs none.
 */
#include "video/preview/SampleBufferDisplayLayer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QPainter>

#include "platform/mainthread/MainThread.h"
#include "platform/media/PixelFormat.h"

namespace hv {

// The producer side: keeps the newest sample and asks the main thread for one
// repaint per burst of frames (a frame arriving while a repaint is pending
// only replaces the sample).
struct SampleBufferDisplayLayer::Queue : PreviewFrameSink, std::enable_shared_from_this<Queue> {
    mutable std::mutex mutex;
    media::SampleBufferRef sample;
    std::atomic<bool> repaintPending{false};
    // Set and cleared on the main thread only, and only called there.
    QWidget* widget = nullptr;

    void enqueueSampleBuffer(const media::SampleBufferRef& newSample) override {
        // A sample without a picture is ignored and the previous frame stays up; blanking the
        // layer takes a flush().
        if (!newSample || !newSample->imageBuffer()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sample = newSample;
        }
        requestRepaint();
    }

    void flush() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sample.reset();
        }
        requestRepaint();
    }

    media::SampleBufferRef current() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sample;
    }

    void requestRepaint() {
        // Of three frames arriving before the main thread gets to run, the first posts the repaint
        // and the other two just replace the sample.
        if (repaintPending.exchange(true)) return;
        std::weak_ptr<Queue> weak = shared_from_this();
        const bool posted = mainthread::post([weak] {
            if (auto self = weak.lock()) {
                // The flag covers the time until the main thread gets here. A frame arriving later
                // posts again, and Qt merges update() calls made before the next paint.
                self->repaintPending = false;
                if (self->widget) self->widget->update();
            }
        });
        if (!posted) repaintPending = false;  // no application yet: the next frame asks again
    }
};

SampleBufferDisplayLayer::SampleBufferDisplayLayer(QWidget* parent)
    : QWidget(parent), mQueue(std::make_shared<Queue>()) {
    mQueue->widget = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Must run on the main thread like the posted repaint, which tests this pointer and then uses it
// without a lock.
SampleBufferDisplayLayer::~SampleBufferDisplayLayer() { mQueue->widget = nullptr; }

PreviewFrameSinkRef SampleBufferDisplayLayer::sink() const { return mQueue; }

void SampleBufferDisplayLayer::enqueueSampleBuffer(const media::SampleBufferRef& sample) {
    mQueue->enqueueSampleBuffer(sample);
}

void SampleBufferDisplayLayer::flush() { mQueue->flush(); }

void SampleBufferDisplayLayer::setVideoGravity(VideoGravity gravity) {
    if (gravity == mGravity) return;
    mGravity = gravity;
    update();
}

void SampleBufferDisplayLayer::setBackgroundColor(const QColor& color) {
    mBackground = color;
    update();
}

media::SampleBufferRef SampleBufferDisplayLayer::currentSample() const { return mQueue->current(); }

QRectF SampleBufferDisplayLayer::targetRect(const QSize& frameSize, const QRectF& bounds, VideoGravity gravity) {
    if (gravity == VideoGravity::Resize || frameSize.isEmpty() || bounds.isEmpty()) return bounds;
    const double frameAspect = double(frameSize.width()) / frameSize.height();
    const double boundsAspect = bounds.width() / bounds.height();
    // ResizeAspect fits the side that runs out first, ResizeAspectFill the other one. A 1920x1080
    // frame in 400x400 bounds becomes 400x225 at y 87.5 with ResizeAspect, and about 711x400 at x
    // -155.6 with ResizeAspectFill, where the painter clips the overhang.
    const bool fitWidth = (gravity == VideoGravity::ResizeAspect) == (frameAspect >= boundsAspect);
    double w, h;
    if (fitWidth) {
        w = bounds.width();
        h = w / frameAspect;
    } else {
        h = bounds.height();
        w = h * frameAspect;
    }
    return QRectF(bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h);
}

namespace {

struct YCbCrCoefficients {
    int cr_r, cb_g, cr_g, cb_b;  // 16.16 fixed point
};

// Video-range conversion; BT.601 unless the buffer says otherwise or is HD.
YCbCrCoefficients coefficientsFor(const media::PixelBuffer& buffer) {
    bool bt709 = buffer.width() >= 1280;
    // A string tag overrides the width in both directions: a 1920 wide buffer tagged with another
    // matrix than BT.709 gets the BT.601 factors.
    if (auto matrix = buffer.attachment(media::kAttachmentYCbCrMatrixKey); matrix && matrix->is_string()) {
        bt709 = matrix->get<std::string>() == media::kAttachmentValueITU_R_709_2;
    }
    if (bt709) return {117489, 13954, 34903, 138438};
    return {104597, 25675, 53279, 132201};
}

inline uint32_t packYCbCr(int y, int cb, int cr, const YCbCrCoefficients& k, bool fullRange) {
    // 76309 / 65536 is about 255 / 219 and stretches video-range luma: y = 126 with neutral chroma
    // (128) gives 110 * 76309 >> 16 = 128. The clamps catch what falls outside, such as y = 10,
    // which gives -7.
    const int yy = fullRange ? y * 65536 : (y - 16) * 76309;
    const int d = cb - 128;
    const int e = cr - 128;
    const int r = std::clamp((yy + k.cr_r * e) >> 16, 0, 255);
    const int g = std::clamp((yy - k.cb_g * d - k.cr_g * e) >> 16, 0, 255);
    const int b = std::clamp((yy + k.cb_b * d) >> 16, 0, 255);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

}  // namespace

QImage SampleBufferDisplayLayer::imageForBuffer(const media::PixelBuffer& buffer) {
    const int w = buffer.width();
    const int h = buffer.height();
    const uint32_t format = buffer.pixelFormat();
    const auto stride = static_cast<qsizetype>(buffer.bytesPerRow());
    // Packed formats: an image over the buffer's own memory.
    if (format == media::kPixelFormat_32BGRA) {
        // The image borrows the buffer's memory, so it may be used only while the buffer is
        // locked; paintEvent draws before unlocking.
        return QImage(buffer.baseAddress(), w, h, stride, QImage::Format_RGB32);
    }
    if (format == media::kPixelFormat_32RGBA) {
        return QImage(buffer.baseAddress(), w, h, stride, QImage::Format_RGBX8888);
    }
    // The returned image shares its data with mScratch. paintEvent drops its copy before the next
    // call; a copy kept longer would make scanLine() detach into a new allocation.
    if (mScratch.size() != QSize(w, h) || mScratch.format() != QImage::Format_RGB32) {
        mScratch = QImage(w, h, QImage::Format_RGB32);
    }
    const YCbCrCoefficients k = coefficientsFor(buffer);
    switch (format) {
    case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange:
    case media::kPixelFormat_420YpCbCr8BiPlanarFullRange: {
        const bool full = format == media::kPixelFormat_420YpCbCr8BiPlanarFullRange;
        const uint8_t* yPlane = buffer.baseAddressOfPlane(0);
        const uint8_t* cPlane = buffer.baseAddressOfPlane(1);
        const size_t yStride = buffer.bytesPerRowOfPlane(0);
        const size_t cStride = buffer.bytesPerRowOfPlane(1);
        for (int row = 0; row < h; ++row) {
            const uint8_t* ys = yPlane + row * yStride;
            const uint8_t* cs = cPlane + (row / 2) * cStride;
            auto* out = reinterpret_cast<uint32_t*>(mScratch.scanLine(row));
            // Each 2x2 block shares one Cb, Cr pair: pixel x = 5 in row 3 reads bytes 4 and 5 of
            // chroma row 1.
            for (int x = 0; x < w; ++x) out[x] = packYCbCr(ys[x], cs[(x & ~1)], cs[(x & ~1) + 1], k, full);
        }
        return mScratch;
    }
    case media::kPixelFormat_422YpCbCr8:
    case media::kPixelFormat_422YpCbCr8_yuvs: {
        const bool uyvy = format == media::kPixelFormat_422YpCbCr8;
        for (int row = 0; row < h; ++row) {
            const uint8_t* src = buffer.baseAddress() + row * buffer.bytesPerRow();
            auto* out = reinterpret_cast<uint32_t*>(mScratch.scanLine(row));
            for (int x = 0; x < w; ++x) {
                // Four bytes hold two pixels with common chroma. Pixel 3 uses the group at byte 4;
                // its luma is byte 7 in the uyvy order and byte 6 in the other.
                const uint8_t* pair = src + (x / 2) * 4;
                const int y = uyvy ? pair[1 + (x & 1) * 2] : pair[(x & 1) * 2];
                const int cb = uyvy ? pair[0] : pair[1];
                const int cr = uyvy ? pair[2] : pair[3];
                out[x] = packYCbCr(y, cb, cr, k, false);
            }
        }
        return mScratch;
    }
    case media::kPixelFormat_32ARGB: {
        for (int row = 0; row < h; ++row) {
            const uint8_t* src = buffer.baseAddress() + row * buffer.bytesPerRow();
            auto* out = reinterpret_cast<uint32_t*>(mScratch.scanLine(row));
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src + x * 4;
                out[x] = 0xFF000000u | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
            }
        }
        return mScratch;
    }
    default:
        return {};
    }
}

void SampleBufferDisplayLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // WA_OpaquePaintEvent turns off Qt's own erase, so each paint has to cover the whole widget;
    // this also draws the bars beside a fitted frame.
    painter.fillRect(rect(), mBackground);
    const media::SampleBufferRef sample = mQueue->current();
    const media::PixelBufferRef buffer = sample ? sample->imageBuffer() : nullptr;
    if (buffer) {
        buffer->lockBaseAddress(true);
        const QImage image = imageForBuffer(*buffer);
        if (!image.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(targetRect(image.size(), QRectF(rect()), mGravity), image);
        }
        buffer->unlockBaseAddress(true);
    }
    ++mPaintCount;
}

}  // namespace hv
