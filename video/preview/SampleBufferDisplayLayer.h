#pragma once
// A widget that shows pixel buffers handed to it in sample buffers, the way a
// sample-buffer display layer does: black background, the newest frame drawn
// with its aspect kept (or filling, or stretched), nothing else.
//
// Frames are not copied on the way in. Packed 32-bit frames (BGRA, RGBA) are
// painted straight from the pixel buffer's memory; other formats (4:2:0 and
// 4:2:2 Y'CbCr, ARGB) are converted once into a scratch image that is reused
// while the size stays.
//
// The producer side (sink()) may be used from any thread; everything else on
// the main thread.
#include <memory>

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include "video/preview/PreviewFrameSink.h"

namespace hv {

class SampleBufferDisplayLayer : public QWidget {
public:
    enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

    explicit SampleBufferDisplayLayer(QWidget* parent = nullptr);
    ~SampleBufferDisplayLayer() override;

    // The layer as producers on other threads hold it.
    PreviewFrameSinkRef sink() const;
    void enqueueSampleBuffer(const media::SampleBufferRef& sample);
    void flush();

    void setVideoGravity(VideoGravity gravity);
    VideoGravity videoGravity() const { return mGravity; }
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return mBackground; }

    // The newest sample enqueued, or nothing.
    media::SampleBufferRef currentSample() const;
    // Paints the layer completed since construction (tests wait on it).
    int paintCount() const { return mPaintCount; }

    // Where a frame of `frameSize` lands in `bounds` with `gravity`.
    static QRectF targetRect(const QSize& frameSize, const QRectF& bounds, VideoGravity gravity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Queue;
    // An image over the buffer's memory for packed 32-bit formats, else the
    // buffer converted into mScratch. Null for a format it cannot show.
    QImage imageForBuffer(const media::PixelBuffer& buffer);

    std::shared_ptr<Queue> mQueue;
    VideoGravity mGravity = VideoGravity::ResizeAspect;
    QColor mBackground = Qt::black;
    QImage mScratch;
    int mPaintCount = 0;
};

}  // namespace hv
