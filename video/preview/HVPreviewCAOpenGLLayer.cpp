/*
 * Polls one video input from a Qt timer and hands its current frame to the display layer
 * underneath. A tick copies the input reference under the layer's own lock, releases it, and only
 * then takes the input's image lock, so the two are not held together. The image lock stays held
 * while the frame is wrapped and enqueued.
 */
#include "video/preview/HVPreviewCAOpenGLLayer.h"

#include "foundation/HalvoLogger.h"

namespace hv {

HVPreviewCAOpenGLLayer::HVPreviewCAOpenGLLayer(QWidget* parent) : SampleBufferDisplayLayer(parent) { (void)gotAFrame; }

HVPreviewCAOpenGLLayer::~HVPreviewCAOpenGLLayer() {
    setInput(nullptr);
    stopUpdating();
}

PreviewInputRef HVPreviewCAOpenGLLayer::input() const {
    std::lock_guard<std::mutex> lock(mInputLock);
    return mInput;
}

void HVPreviewCAOpenGLLayer::setInput(PreviewInputRef input) {
    std::lock_guard<std::mutex> lock(mInputLock);
    mInput = std::move(input);
}

void HVPreviewCAOpenGLLayer::startUpdating() {
    // A second start keeps the running timer and its tick count.
    if (updating) return;
    mCount = 0;
    updating = std::make_unique<QTimer>();
    updating->setInterval(33);
    updating->setTimerType(Qt::PreciseTimer);
    QObject::connect(updating.get(), &QTimer::timeout, [this] { queueFrame(); });
    updating->start();
}

void HVPreviewCAOpenGLLayer::stopUpdating() {
    if (!updating) return;
    updating->stop();
    updating.reset();
}

void HVPreviewCAOpenGLLayer::queueFrame() {
    ++mCount;
    // Skipped ticks are counted too: with the flag set, counts 1 and 2 return here and count 3
    // reads the input.
    if (mEveryOther && mCount % 3 != 0) return;
    const PreviewInputRef source = input();
    if (!source) return;
    std::lock_guard<std::recursive_mutex> lock(source->imageLock());
    const media::PixelBufferRef frame = source->imageBuffer();
    if (!frame) return;
    if (source->newFrame()) {
        if (auto* tile = dynamic_cast<PreviewTile*>(parentWidget())) tile->hideIcon();
    }
    setVideoGravity(VideoGravity::ResizeAspect);
    PreviewInputRegistry* registry = PreviewInputRegistry::sharedRegistry();
    const media::PixelBufferRef black = registry ? registry->blackBuffer() : nullptr;
    // The placeholder is recognised by identity, not by its pixels. Without a registry, black is
    // null and every frame passes.
    if (frame != black) enqueueFrame(frame);
}

void HVPreviewCAOpenGLLayer::enqueueFrame(const media::PixelBufferRef& buffer) {
    if (!buffer) return;
    // Dropped before the surface check, so a mismatched frame without a surface leaves no
    // description behind.
    if (video_info && !video_info->matchesPixelBuffer(*buffer)) video_info.reset();
    if (!buffer->surface()) {
        HalvoLog("no surface");
        return;
    }
    // A buffer object of our own over the same pixels.
    media::PixelBufferRef wrapped = media::PixelBuffer::createWithSurface(buffer->surface());
    if (!wrapped) return;
    if (!video_info) video_info = media::FormatDescription::createForPixelBuffer(*wrapped);
    media::SampleTiming timing;
    timing.presentationTimeStamp = media::MediaTime::make(0, 30);
    timing.duration = media::MediaTime::make(0, 30);
    media::SampleBufferRef sample = media::SampleBuffer::createForPixelBuffer(wrapped, video_info, timing);
    if (!sample) return;
    // The timing above is zero throughout and gives no schedule, so the sample itself asks to be
    // shown at once.
    sample->setSampleAttachment(0, media::kSampleAttachmentDisplayImmediately, true);
    enqueueSampleBuffer(sample);
}

}  // namespace hv
