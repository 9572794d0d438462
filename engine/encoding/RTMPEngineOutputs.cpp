// Where each rendered program frame goes: the preview views and the NDI
// sender (the render-pool buffer itself), the virtual camera and the sharing
// window (1920x1080 copies on global surfaces), the 128x72 thumbnail, and the
// screen capture that replaces the encoded picture in demo mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/encoding/RTMPEngine.h"
#include "platform/image/Opacity.h"

namespace hv {

using image::AffineTransform;
using image::Image;
using image::Rect;

// ---------------------------------------------------------------------------
// Views

void RTMPEngine::setupScreenView(std::weak_ptr<EngineFrameView> view) {
    {
        std::lock_guard<std::mutex> lock(mViewsLock);
        mOpenGLView = std::move(view);
        ++mViewsGeneration;
    }
    setupContexts();
}

void RTMPEngine::setupControlView(std::weak_ptr<EngineFrameView> view) {
    std::lock_guard<std::mutex> lock(mViewsLock);
    mControlsGLView = std::move(view);
    ++mViewsGeneration;
}

void RTMPEngine::setupThumbView(std::shared_ptr<EngineFrameView> view) {
    std::lock_guard<std::mutex> lock(mViewsLock);
    mThumbView = std::move(view);
    ++mViewsGeneration;
}

void RTMPEngine::setupFullScreenView(std::weak_ptr<EngineFrameView> view) {
    std::lock_guard<std::mutex> lock(mViewsLock);
    mFullScreenView = std::move(view);
    ++mViewsGeneration;
}

void RTMPEngine::setNdiOutput(std::weak_ptr<EngineNDIOutput> output) {
    std::lock_guard<std::mutex> lock(mViewsLock);
    mNdiOutput = std::move(output);
}

Image RTMPEngine::thumbImage() const {
    std::lock_guard<std::mutex> lock(mThumbImageLock);
    return mThumbImage;
}

// ---------------------------------------------------------------------------
// Output stage of a render tick

bool RTMPEngine::showingDemo() {
    const auto controller = EngineViewController::sharedController();
    if (!controller || !controller->demonstrateHalvoVidaConfirmed()) return false;
    std::lock_guard<std::mutex> lock(mDemoImageBufferLock);
    return mDemoSurface != nullptr || mDemoImageBuffer != nullptr;
}

bool RTMPEngine::programFrameWanted(bool demo) {
    if (demo || mGrabThumbOnNextRender) return true;
    {
        std::lock_guard<std::mutex> lock(mViewsLock);
        if (!mOpenGLView.expired() || mThumbView || !mFullScreenView.expired()) return true;
        if (mShowingControls && !mControlsGLView.expired()) return true;
        if (auto ndi = mNdiOutput.lock(); ndi && ndi->haveConnections()) return true;
    }
    const auto controller = EngineViewController::sharedController();
    return controller && (controller->virtualCamOutputSetting() || controller->sharingWindowSetting());
}

bool RTMPEngine::renderProgram(const Image& program, const media::PixelBufferRef& buffer,
                               const media::PixelBufferRef& encoderPicture) {
    if (!buffer && !encoderPicture) return true;
    bool ok;
    if (encoderPicture) {
        // The encoder's picture of the same render: gamma, scale and 4:2:0 in its last pass.
        const image::RenderContext::EncoderPicture encoder{encoderPicture.get(), encoderGamma()};
        ok = mCIContext->render(program, mContextWidth, mContextHeight, buffer.get(), &encoder);
        if (!ok && buffer) ok = mCIContext->render(program, *buffer);  // the outputs still get their frame
    } else {
        ok = mCIContext->render(program, *buffer);
    }
    if (!ok || !buffer) return ok;
    buffer->setAttachment(media::kAttachmentColorSpaceKey, media::kAttachmentValueSRGB,
                          media::AttachmentMode::ShouldPropagate);
    // Pool buffers come back with their old attachments: say it anew each time.
    const bool opaque = image::isOpaqueOver(program, Rect{0, 0, double(mContextWidth), double(mContextHeight)});
    buffer->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, opaque, media::AttachmentMode::ShouldNotPropagate);
    return true;
}

namespace {

// The pixels of `from` into `to`, plane by plane; false when their layouts differ.
bool copyPixels(const media::PixelBuffer& from, media::PixelBuffer& to) {
    if (from.pixelFormat() != to.pixelFormat() || from.width() != to.width() || from.height() != to.height() ||
        from.planeCount() != to.planeCount())
        return false;
    const size_t planes = std::max<size_t>(from.planeCount(), 1);
    for (size_t p = 0; p < planes; ++p) {
        const size_t length = std::min(from.bytesPerRowOfPlane(p), to.bytesPerRowOfPlane(p));
        for (int y = 0; y < from.heightOfPlane(p); ++y)
            std::memcpy(to.baseAddressOfPlane(p) + size_t(y) * to.bytesPerRowOfPlane(p),
                        from.baseAddressOfPlane(p) + size_t(y) * from.bytesPerRowOfPlane(p), length);
    }
    return true;
}

}  // namespace

void RTMPEngine::keepLastPicture(const Image& program, media::PixelBufferRef buffer,
                                 media::PixelBufferRef encoderPicture) {
    mLastPicture.picture = program;
    mLastPicture.frame = std::move(buffer);
    mLastPicture.encoderPicture = std::move(encoderPicture);
    mLastPicture.width = mContextWidth;
    mLastPicture.height = mContextHeight;
    mLastPicture.gamma = encoderGamma();
    mLastPicture.viewsGeneration = mViewsGeneration;
}

bool RTMPEngine::repeatLastPicture(const Image& program, bool wanted, bool encoder, bool encode,
                                   std::int64_t frameTime, StreamSize size) {
    const LastPicture& last = mLastPicture;
    if (last.picture.isEmpty() || !image::samePicture(program, last.picture)) return false;
    if (last.width != mContextWidth || last.height != mContextHeight || last.viewsGeneration != mViewsGeneration)
        return false;
    if (wanted && !last.frame) return false;
    media::PixelBufferRef encoderPicture;
    if (encoder) {
        if (!last.encoderPicture || last.gamma != encoderGamma()) return false;
        encoderPicture = getNextPixelBuffer2();
        if (!encoderPicture) return false;
        last.encoderPicture->lockBaseAddress(true);
        encoderPicture->lockBaseAddress(false);
        const bool copied = copyPixels(*last.encoderPicture, *encoderPicture);
        encoderPicture->unlockBaseAddress(false);
        last.encoderPicture->unlockBaseAddress(true);
        if (!copied) return false;
    }
    outputStage(wanted ? last.frame : nullptr, std::move(encoderPicture), false, encode, frameTime, size, false);
    return true;
}

void RTMPEngine::outputStage(media::PixelBufferRef buffer, media::PixelBufferRef encoderPicture, bool demo, bool encode,
                             std::int64_t frameTime, StreamSize size, bool newPicture) {
    // Held for this stage: the main window controller is not destroyed under it.
    const auto controller = EngineViewController::sharedController();
    if (buffer) drawToScreen(buffer, !demo, newPicture);

    // No program frame when no output took it this tick (an output switched on
    // meanwhile is served from the next tick on).
    Image image = buffer ? Image::imageWithPixelBuffer(buffer) : Image();
    if (demo && buffer) {
        std::lock_guard<std::mutex> lock(mDemoImageBufferLock);
        if (mDemoSurface)
            image = writeBuffer5_(mDemoSurface, image, mContextWidth, mContextHeight);
        else if (mDemoImageBuffer)
            image = demoOverProgram(Image::imageWithPixelBuffer(mDemoImageBuffer), mDemoImageBuffer->width(),
                                    mDemoImageBuffer->height(), image, mContextWidth, mContextHeight);
    }
    if (encode) {
        if (encoderPicture)
            encodeFrame(std::move(encoderPicture), frameTime);
        else if (demo && !image.isEmpty())
            encodeFrameFrom_(image, frameTime, size);
    }
    if (image.isEmpty()) return;

    if (demo) {
        std::shared_ptr<EngineFrameView> fullScreen;
        {
            std::lock_guard<std::mutex> lock(mViewsLock);
            fullScreen = mFullScreenView.lock();
        }
        if (fullScreen && mCIContext) {
            if (media::PixelBufferRef copy = getNextPixelBuffer()) {
                if (mCIContext->render(image, *copy)) enqueueFrame(copy, fullScreen);
            }
        }
    }
    if (controller && controller->virtualCamWanted()) {
        if (media::PixelBufferRef frame = renderImageForVirtualCam(image))
            controller->sendVirtualFrame(std::move(frame));
    }
    if (controller && controller->sharingWindowSetting()) {
        if (media::PixelBufferRef frame = renderImageForVirtualCam(image)) controller->sendFrameToSharing(frame);
    }
    if (mGrabThumbOnNextRender && !mTransition) {
        makeThumbnail(image);
        mGrabThumbOnNextRender = false;
    }
}

void RTMPEngine::makeThumbnail(const Image& image) {
    media::PixelBufferRef thumb = renderThumb(image);
    if (!thumb) return;
    thumb->lockBaseAddress(true);
    Image copy = Image::imageWithBitmap(thumb->width(), thumb->height(), thumb->baseAddress(), thumb->bytesPerRow());
    thumb->unlockBaseAddress(true);
    std::lock_guard<std::mutex> lock(mThumbImageLock);
    mThumbImage = copy;
}

void RTMPEngine::drawToScreen(const media::PixelBufferRef& buffer, bool andOtherStuff, bool newPicture) {
    if (!buffer) return;
    std::shared_ptr<EngineNDIOutput> ndi;
    std::shared_ptr<EngineFrameView> program, controls, fullScreen, thumb;
    {
        std::lock_guard<std::mutex> lock(mViewsLock);
        ndi = mNdiOutput.lock();
        program = mOpenGLView.lock();
        controls = mControlsGLView.lock();
        fullScreen = mFullScreenView.lock();
        thumb = mThumbView;
    }
    if (ndi && ndi->haveConnections()) ndi->sendFrame(buffer);
    // The thumbnail's frames wait for the main queue; one that finds three
    // waiting is dropped, and the thumbnail is still behind.
    auto toThumb = [&] {
        const bool room = mDispatchedFrameCount <= 2;
        enqueueFrame(buffer, thumb, true);
        mThumbBehind = !room;
    };
    if (!newPicture) {
        // The views keep showing the frame they have; a thumbnail that missed
        // the last new one gets it now.
        if (mThumbBehind && !mTransition && thumb) toThumb();
        return;
    }
    if (program) enqueueFrame(buffer, program);
    if (mShowingControls && controls) enqueueFrame(buffer, controls);
    if (andOtherStuff && fullScreen) enqueueFrame(buffer, fullScreen);
    ++mDrawCount;
    if (mDrawCount % 3 == 1 && !mTransition && thumb) {
        toThumb();
    } else {
        mThumbBehind = true;
    }
}

void RTMPEngine::enqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view) {
    enqueueFrame(buffer, view, false);
}

void RTMPEngine::enqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view,
                              bool dispatchToMain) {
    if (!buffer || !view) return;
    if (!dispatchToMain) {
        doEnqueueFrame(buffer, view);
        return;
    }
    // At most three frames wait for the main thread; later ones are dropped.
    if (mDispatchedFrameCount > 2) return;
    ++mDispatchedFrameCount;
    std::weak_ptr<void> alive = mAlive;
    DispatchQueue::main().async([this, alive, buffer, view] {
        if (!alive.lock()) return;
        doEnqueueFrame(buffer, view);
        --mDispatchedFrameCount;
    });
}

void RTMPEngine::doEnqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view) {
    media::SampleBufferRef sample;
    {
        std::lock_guard<std::mutex> lock(enqueueLock);
        if (mViewFormat && !mViewFormat->matchesPixelBuffer(*buffer)) mViewFormat.reset();
        buffer->setAttachment(media::kAttachmentColorSpaceKey, media::kAttachmentValueSRGB,
                              media::AttachmentMode::ShouldPropagate);
        if (!mViewFormat) mViewFormat = media::FormatDescription::createForPixelBuffer(*buffer);
        media::SampleTiming timing;
        timing.duration = media::MediaTime::make(0, 30);
        timing.presentationTimeStamp = media::MediaTime::make(0, 30);
        timing.decodeTimeStamp = media::MediaTime::invalid();
        sample = media::SampleBuffer::createForPixelBuffer(buffer, mViewFormat, timing);
        if (!sample) return;
        sample->setSampleAttachment(0, media::kSampleAttachmentDisplayImmediately, true);
    }
    view->enqueueSampleBuffer(sample);
}

// ---------------------------------------------------------------------------
// Scaled copies

Rect RTMPEngine::aspectFitRect(double w, double h, int frameWidth, int frameHeight) {
    const float a = float(w / h);
    const float t = float(frameWidth) / float(frameHeight);
    if (std::fabs(a - t) <= 0.01f) return Rect{0, 0, double(frameWidth), double(frameHeight)};
    if (a > t) {
        const int targetHeight = int(float(frameWidth) / a);
        const int y = int(float(frameHeight - targetHeight) * 0.5f);
        return Rect{0, double(y), double(frameWidth), double(targetHeight)};
    }
    const int targetWidth = int(float(frameHeight) * a);
    const int x = int(float(frameWidth - targetWidth) * 0.5f);
    return Rect{double(x), 0, double(targetWidth), double(frameHeight)};
}

Rect RTMPEngine::demoFitRect(double w, double h, int frameWidth, int frameHeight) {
    const float a = float(w / h);
    const float t = float(frameWidth) / float(frameHeight);
    if (std::fabs(a - t) <= 0.01f) return Rect{0, 0, double(frameWidth), double(frameHeight)};
    if (a < 1 || a < t) {
        const int targetWidth = int(float(frameHeight) * a);
        const int x = (frameWidth - targetWidth) / 2;
        return Rect{double(x), 0, double(targetWidth), double(frameHeight)};
    }
    const int targetHeight = int(float(frameWidth) / a);
    const int y = (frameHeight - targetHeight) / 2;
    return Rect{0, double(y), double(frameWidth), double(targetHeight)};
}

media::PixelBufferRef RTMPEngine::renderFitted(const Image& image, media::PixelBufferRef buffer) {
    if (!buffer || !mCIContext) return nullptr;
    const Rect extent = image.extent();
    const Rect target = aspectFitRect(extent.width, extent.height, buffer->width(), buffer->height());
    // The picture over black: the bars are opaque black.
    const Image fitted =
        image.imageByApplyingTransform(HVRenderer::transform(AffineTransform::identity(), extent, target))
            .imageByCompositingOverImage(mBlackImage);
    if (!mCIContext->render(fitted, *buffer)) return nullptr;
    return buffer;
}

media::PixelBufferRef RTMPEngine::renderImageForVirtualCam(const Image& image) {
    media::PixelBufferRef buffer = renderFitted(image, getNextPixelBufferForVirtualCam());
    if (buffer) {
        buffer->setAttachment(media::kAttachmentColorSpaceKey, media::kAttachmentValueSRGB,
                              media::AttachmentMode::ShouldPropagate);
    }
    return buffer;
}

media::PixelBufferRef RTMPEngine::renderThumb(const Image& image) {
    return renderFitted(image, getNextPixelBufferForThumb());
}

// ---------------------------------------------------------------------------
// Demo mode

void RTMPEngine::demoPixelBuffer(const media::PixelBufferRef& buffer) {
    if (!buffer) return;
    // A capture in shared memory is shown as its surface.
    if (const std::shared_ptr<media::Surface>& surface = buffer->surface()) {
        demoPixelBufferWithSurface(surface);
        return;
    }
    std::lock_guard<std::mutex> lock(mDemoImageBufferLock);
    if (buffer != mDemoImageBuffer) mDemoImageBuffer = buffer;
}

void RTMPEngine::demoPixelBufferWithSurface(const std::shared_ptr<media::Surface>& surface) {
    std::lock_guard<std::mutex> lock(mDemoImageBufferLock);
    if (!surface || surface == mDemoSurface) return;
    if (mDemoSurface) mDemoSurface->decrementUseCount();
    mDemoSurface = surface;
    mDemoSurface->incrementUseCount();
}

Image RTMPEngine::writeBuffer5_(const std::shared_ptr<media::Surface>& surface, const Image& program, int width,
                                int height) {
    return demoOverProgram(Image::imageWithSurface(surface), surface->width(), surface->height(), program, width,
                           height);
}

// The screen's picture (w × h) fitted into the program's size over black.
Image RTMPEngine::demoOverProgram(const Image& screenPicture, double w, double h, const Image& program, int width,
                                  int height) {
    const Rect target = demoFitRect(w, h, width, height);
    const Image screen = screenPicture.imageByApplyingTransform(
        HVRenderer::transform(AffineTransform::identity(), Rect{0, 0, w, h}, target));
    return screen.imageByCompositingOverImage(mBlackImage.imageByCompositingOverImage(program))
        .imageByCroppingToRect(program.extent());
}

}  // namespace hv
