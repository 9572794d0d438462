/*
 * Passes frames from the thread that delivers them to the painting code. doEnqueueFrame replaces
 * the stored frame under mLock and posts a repaint, and paintEvent fetches its own reference
 * through currentFrame. The lock is thus held only for the handover, never while drawing, and
 * frames that arrive faster than repaints simply replace one another.
 */
#include "helpers/sharing/HVDisplayLayer.h"

#include <QImage>
#include <QPainter>

#include "platform/mainthread/MainThread.h"
#include "platform/media/PixelFormat.h"

namespace hv::sharing {

HVDisplayLayer::HVDisplayLayer(QWidget* parent) : QWidget(parent) {
    // Qt does not erase the widget before an opaque paint event, so paintEvent has to cover the
    // whole rectangle itself, hence its black fill first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void HVDisplayLayer::doEnqueueFrame(const media::PixelBufferRef& frame) {
    if (!frame || frame->pixelFormat() != media::kPixelFormat_32BGRA) return;
    frame->setAttachment(media::kAttachmentColorSpaceKey, media::kAttachmentValueSRGB,
                         media::AttachmentMode::ShouldPropagate);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFrame = frame;
    }
    mainthread::post(this, [this] { update(); });
}

media::PixelBufferRef HVDisplayLayer::currentFrame() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFrame;
}

void HVDisplayLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const media::PixelBufferRef frame = currentFrame();
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return;
    // The QImage below wraps the frame's memory without copying it, so the buffer stays locked
    // until drawImage has finished.
    frame->lockBaseAddress(true);
    // BGRA bytes are Qt's 32-bit RGB on a little-endian machine; the picture
    // is opaque, its alpha is not looked at.
    const QImage image(frame->baseAddress(), frame->width(), frame->height(), qsizetype(frame->bytesPerRow()),
                       QImage::Format_RGB32);
    // A 320x180 frame in a 400x400 view becomes 400x225 and starts at y = (400 - 225) / 2 = 87.5,
    // with equal black bars above and below.
    QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    frame->unlockBaseAddress(true);
}

}  // namespace hv::sharing
