#pragma once
// The view of the sharing window: shows the newest program frame, fitted into
// the view with its aspect kept, over black.
#include <QWidget>
#include <mutex>

#include "platform/media/PixelBuffer.h"

namespace hv::sharing {

class HVDisplayLayer : public QWidget {
public:
    explicit HVDisplayLayer(QWidget* parent = nullptr);

    // Shows `frame` at once (any thread). Frames of a format other than 32-bit
    // BGRA are skipped. The view keeps the frame until the next one arrives.
    void doEnqueueFrame(const media::PixelBufferRef& frame);
    media::PixelBufferRef currentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::mutex mLock;
    media::PixelBufferRef mFrame;
};

}  // namespace hv::sharing
