/*
 * Collects frames into pending sets, composes them into one picture and publishes that picture for
 * other threads. The intake methods fill the pending main and picture-in-picture slots under the
 * lock of their set and raise mNeedsRender. A render moves whatever is pending into the taken
 * sets, which only later frames or a clear replace, so a source that delivers nothing new keeps
 * its last picture. It then draws main picture, box, titles, overlays and fade in turn and swaps
 * the result into mOutputImage. Fades run beside this on timers that do no drawing: they only
 * change mFadeLevel, which the next render reads.
 */
#include "video/compositor/HVRenderer.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/image/KernelStore.h"
#include "platform/media/PixelFormat.h"

namespace hv {

using image::AffineTransform;
using image::Image;
using image::Rect;

namespace {

// A filter that cannot be made is logged and comes back null, so whoever uses one has to test it
// first, as writeFadeLevel_ does.
std::shared_ptr<image::Filter> makeFilter(const char* name) {
    auto filter = image::Filter::filterWithName(name);
    if (!filter) HalvoLog("HVRenderer: no filter %s", name);
    return filter;
}

}  // namespace

HVRenderer::HVRenderer() {
    // The intake writes into these records without a null check, so each pending slot needs one
    // from the start. The taken arrays stay empty here because render puts copies into them.
    for (int i = 0; i < kRendererSlotCount; ++i) {
        cameraEffects[i] = std::make_shared<EffectsData>();
        pipCameraEffects[i] = std::make_shared<EffectsData>();
    }
    std::string error;
    roundKernel = image::KernelStore::colorKernelNamed("myRoundKernel");
    if (!roundKernel) HalvoLog("HVRenderer: the circular mask kernel is missing");
    chromaKernel = image::KernelStore::colorKernelNamed("myChroma");
    if (!chromaKernel) HalvoLog("HVRenderer: the chroma key kernel is missing");
    deinterlaceKernel = image::KernelStore::generalKernelNamed("coreImageKernel");
    if (!deinterlaceKernel) HalvoLog("HVRenderer: the deinterlace kernel is missing");
    gammaFilter = makeFilter("CIGammaAdjust");
    tempAndTintFilter = makeFilter("CITemperatureAndTint");
    exposureFilter = makeFilter("CIExposureAdjust");
    saturationFilter = makeFilter("CIColorControls");
    darknessFilter = makeFilter("CIConstantColorGenerator");
    // The fade target is opaque black. It never changes, so it is set once here and not on each
    // render.
    if (darknessFilter) darknessFilter->setValue(image::kCIInputColorKey, image::Color{0, 0, 0, 1});
    fadeOutTransitionFilter = makeFilter("CIDissolveTransition");
    setupBlackBuffer();
}

HVRenderer::~HVRenderer() = default;

void HVRenderer::setupBlackBuffer() {
    media::PixelBufferAttributes attributes;
    attributes.width = 178;
    attributes.height = 100;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.surfaceBacked = true;
    auto buffer = media::PixelBuffer::create(attributes);
    if (!buffer) {
        HalvoLog("HVRenderer: could not make the black placeholder frame");
        return;
    }
    buffer->lockBaseAddress();
    for (int y = 0; y < buffer->height(); ++y) {
        // Rows are stepped by bytesPerRow because a row may be padded beyond its 178 × 4 = 712
        // bytes of pixels.
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < buffer->width(); ++x) {
            row[4 * x + 0] = 0;
            row[4 * x + 1] = 0;
            row[4 * x + 2] = 0;
            // The fourth byte of a BGRA pixel is alpha; 255 makes the black opaque.
            row[4 * x + 3] = 255;
        }
    }
    buffer->unlockBaseAddress();
    // Stored only once it is filled, so emptyBlackBuffer gives either a finished frame or null.
    mEmptyBlackBuffer = std::move(buffer);
}

void HVRenderer::setRenderWidth(int width, int height) {
    // render holds the same lock while it draws, so the size cannot change halfway through a
    // picture.
    std::lock_guard<std::mutex> lock(mRenderingLock);
    mContextWidth = width;
    mContextHeight = height;
}

bool HVRenderer::pipIsReady() const {
    std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
    // Both counts matter: render sets the pending count back to zero when it takes the frames,
    // while the box still has a picture to show.
    return mPIPImageCount != 0 || localpipimageCount != 0;
}

std::shared_ptr<HVPIPSettings> HVRenderer::pipSettings() const {
    std::lock_guard<std::mutex> lock(mOutputLock);
    return mPipSettings;
}

void HVRenderer::setPipSettings(std::shared_ptr<HVPIPSettings> settings) {
    std::lock_guard<std::mutex> lock(mOutputLock);
    mPipSettings = std::move(settings);
}

Image HVRenderer::outputImage() const {
    std::lock_guard<std::mutex> lock(mOutputLock);
    return mOutputImage;
}

int HVRenderer::pendingCount() const {
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    return mImageCount;
}

int HVRenderer::pendingPIPCount() const {
    std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
    return mPIPImageCount;
}

int HVRenderer::takenCount() const {
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    return localimageCount;
}

int HVRenderer::takenPIPCount() const {
    std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
    return localpipimageCount;
}

// ---------------------------------------------------------------------------
// Frame intake

int HVRenderer::takeInputs(const std::vector<CompositorInputRef>& inputs, bool transition, bool isPIP, Buffers& buffers,
                           Surfaces& surfaces, Effects& effects) {
    // Slots are filled without gaps: the count moves on only when an input gave a frame. For a
    // camera, a title source and a second camera, the cameras land in slots 0 and 1 and the result
    // is 2. The caller holds the lock of the set it passes in and has emptied its slots.
    int count = 0;
    std::weak_ptr<HVRenderer> weakSelf = weak_from_this();
    for (const CompositorInputRef& input : inputs) {
        if (count >= kRendererSlotCount) break;
        if (!input || input->titles()) continue;  // titles are shown full screen, never as a tile
        // Held until this input is finished, so that frame, size and effects are read together.
        std::lock_guard<std::recursive_mutex> inputLock(input->imageLock());
        std::shared_ptr<CompositorBackdrop> backdrop =
            transition ? input->chromaKeyLayerForTransition() : input->chromaKeyLayer();
        const bool chroma = transition ? input->chromaKeyForTransition() : input->chromaKey();

        int width = 0, height = 0;
        // A pixel buffer is preferred to a surface. An input with neither is skipped and uses up
        // no slot.
        if (media::PixelBufferRef buffer = input->imageBuffer()) {
            width = buffer->width();
            height = buffer->height();
            buffers[count] = std::move(buffer);
        } else if (std::shared_ptr<media::Surface> surface = input->ioSurface()) {
            width = surface->width();
            height = surface->height();
            surfaces[count] = std::move(surface);
        } else {
            continue;
        }

        std::shared_ptr<EffectsData> record = effects[count];
        std::shared_ptr<EffectsData> from = transition ? input->effectsForTransition() : input->effects();
        if (from) {
            record->setZoom(from->zoom());
            record->setPanX(from->panX());
            record->setPanY(from->panY());
            record->setPtz(from->ptz());
            record->setMirror(from->mirror());
            record->setRotate(from->rotate());
        }
        record->setFitToFill(input->fitToFill());
        record->setDeinterlace(input->deinterlace());
        record->setClut(input->clut());
        record->setGamma(input->gamma());
        record->setTemp(input->temp());
        record->setTint(input->tint());
        record->setSaturation(input->saturation());
        record->setBrightness(input->brightness());
        record->setPremultiplied(input->isActuallyTitle());

        // Keying needs a backdrop and the input's own switch. A frame 100 rows high, the height of
        // the placeholder from setupBlackBuffer, is left unkeyed.
        if (backdrop && chroma && height != 100) {
            // The callback may run after this intake has returned, so it holds everything weakly
            // and gives up when the record or the backdrop is gone.
            std::weak_ptr<EffectsData> weakRecord = record;
            std::weak_ptr<CompositorBackdrop> weakBackdrop = backdrop;
            backdrop->renderPixelBufferForSize(width, height, true, [weakSelf, weakRecord, weakBackdrop](bool later) {
                auto r = weakRecord.lock();
                auto b = weakBackdrop.lock();
                if (!r || !b) return;
                auto self = weakSelf.lock();
                if (later && self) {
                    // A late callback runs without the intake's lock, so it takes the lock itself
                    // before touching the record.
                    std::lock_guard<std::recursive_mutex> lock(self->mImageBufferLock);
                    r->setChromaKeyImage(b->chromaKeyPixelBuffer());
                } else {
                    // Run in place: the intake already holds its set's lock.
                    r->setChromaKeyImage(b->chromaKeyPixelBuffer());
                }
            });
            record->setChromaKey(true);
            record->setThreshold(input->chromaKeyThreshold());
            record->setDeclutter(input->declutterer());
            if (isPIP) record->setTransparent(backdrop->transparent());
        } else {
            record->setChromaKey(false);
        }
        ++count;
    }
    return count;
}

bool HVRenderer::videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool /*fitToFill*/, bool transition) {
    {
        std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
        // Clearing and refilling happen under one hold of the lock, so a render finds either the
        // old set or the complete new one. clearBuffers locks again, which the recursive mutex
        // allows.
        clearBuffers(true);
        mImageCount = takeInputs(inputs, transition, false, mImageBuffers, imageIOSurfaces, cameraEffects);
    }
    mNeedsRender = true;
    return true;
}

bool HVRenderer::videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool /*fitToFill*/,
                                     bool transition) {
    {
        std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
        // This mutex is not recursive, so clearPIPBuffers relies on the lock taken here and must
        // not take it itself.
        clearPIPBuffers(true);
        mPIPImageCount = takeInputs(inputs, transition, true, mPIPImageBuffers, imagePIPIOSurfaces, pipCameraEffects);
    }
    mNeedsRender = true;
    return true;
}

// Slot records are reused, so a single screen or movie frame would otherwise inherit the key,
// lookup table and colour corrections of the camera that last used slot 0.
void HVRenderer::neutralise(EffectsData& e) {
    e.setChromaKey(false);
    e.setPtz(0);
    e.setClut(nullptr);
    e.setMirror(false);
    e.setRotate(false);
    e.setDeinterlace(false);
    e.setPremultiplied(false);
    e.setGamma(0);
    e.setTint(0);
    e.setTemp(0);
    e.setBrightness(0);
    e.setSaturation(0);
}

void HVRenderer::videoPixelBuffer(const media::PixelBufferRef& buffer, const std::vector<CompositorInputRef>& inputs) {
    {
        std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
        // With a null buffer the pending set simply ends up empty. render then finds nothing to
        // take and goes on showing the frame it already has.
        clearBuffers(true);
        getNDITitles(inputs);
        if (buffer) {
            // Zoom and pan travel with the frame as attachments, so the values that held at its
            // intake stay with it even if the renderer's own change before it is drawn.
            buffer->setAttachment(kPanXAttachment, double(mPanX), media::AttachmentMode::ShouldPropagate);
            buffer->setAttachment(kPanYAttachment, double(mPanY), media::AttachmentMode::ShouldPropagate);
            buffer->setAttachment(kZoomAttachment, double(mZoom), media::AttachmentMode::ShouldPropagate);
            mImageBuffers[0] = buffer;
            neutralise(*cameraEffects[0]);
            mImageCount = 1;
        }
    }
    mNeedsRender = true;
}

void HVRenderer::videoPIPPixelBuffer(const media::PixelBufferRef& buffer,
                                     const std::vector<CompositorInputRef>& inputs) {
    {
        std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
        clearPIPBuffers(true);
        // Takes mImageBufferLock while the picture-in-picture lock is held. That is the permitted
        // order; taking them the other way round elsewhere could deadlock.
        getNDITitles(inputs);
        if (buffer) {
            buffer->setAttachment(kPanXAttachment, double(mPanX), media::AttachmentMode::ShouldPropagate);
            buffer->setAttachment(kPanYAttachment, double(mPanY), media::AttachmentMode::ShouldPropagate);
            buffer->setAttachment(kZoomAttachment, double(mZoom), media::AttachmentMode::ShouldPropagate);
            mPIPImageBuffers[0] = buffer;
            neutralise(*pipCameraEffects[0]);
            mPIPImageCount = 1;
        }
    }
    mNeedsRender = true;
}

void HVRenderer::getNDITitles(const std::vector<CompositorInputRef>& inputs) {
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    // Dropped first, so a list without a title source takes the old title off the picture.
    mNDIOverlays.reset();
    for (const CompositorInputRef& input : inputs) {
        if (!input) continue;
        std::lock_guard<std::recursive_mutex> inputLock(input->imageLock());
        media::PixelBufferRef buffer = input->imageBuffer();
        if (buffer && input->titles()) mNDIOverlays = std::move(buffer);  // the last title input wins
    }
}

void HVRenderer::setAttachmentOn(const media::PixelBufferRef& buffer, const std::string& key, const Value& value) {
    if (!buffer) return;
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    // A null value removes the key, so readers find the attachment absent and not present with a
    // null in it.
    if (value.is_null()) {
        buffer->removeAttachment(key);
    } else {
        buffer->setAttachment(key, value, media::AttachmentMode::ShouldPropagate);
    }
}

// ---------------------------------------------------------------------------
// Clearing. The callers hold the set's lock, except the last two.

void HVRenderer::clearBuffers(bool release) {
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    // Without release the references have already moved to the taken set.
    (void)release;
    for (int i = 0; i < kRendererSlotCount; ++i) {
        mImageBuffers[i].reset();
        imageIOSurfaces[i].reset();
    }
    // The count must fall together with the slots: render tests the count alone, and a stale one
    // would make it take empty slots over a good picture.
    mImageCount = 0;
}

void HVRenderer::clearPIPBuffers(bool release) {
    (void)release;
    for (int i = 0; i < kRendererSlotCount; ++i) {
        mPIPImageBuffers[i].reset();
        imagePIPIOSurfaces[i].reset();
    }
    mPIPImageCount = 0;
}

void HVRenderer::totallyClearBuffers(bool release) {
    std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
    clearBuffers(release);
    for (int i = 0; i < kRendererSlotCount; ++i) {
        localImageBuffers[i].reset();
        localimageIOSurfaces[i].reset();
    }
    localimageCount = 0;
}

// Needs mPIPImageBufferLock held by the caller, unlike its main-set counterpart, because locking
// this plain mutex twice on one thread is not allowed.
void HVRenderer::totallyClearPIPBuffers(bool release) {
    clearPIPBuffers(release);
    for (int i = 0; i < kRendererSlotCount; ++i) {
        localpipImageBuffers[i].reset();
        localimagePIPIOSurfaces[i].reset();
    }
    localpipimageCount = 0;
}

void HVRenderer::totallyClearBuffers() {
    {
        // The scope releases this lock before the main set is cleared, so the two locks are never
        // held together here.
        std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
        totallyClearPIPBuffers(true);
    }
    totallyClearBuffers(true);
}

void HVRenderer::clearPIP() {
    std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
    clearPIPBuffers(true);
}

// ---------------------------------------------------------------------------
// The render pass

Image HVRenderer::blackImage() const { return Image::imageWithColor(image::Color{0, 0, 0, 1}); }

// First takes the pending sets under their own short locks, then draws under mRenderingLock.
// Intake threads therefore wait only for the hand-over of references and not for the whole
// drawing.
void HVRenderer::render() {
    std::shared_ptr<HVPIPSettings> settings = pipSettings();
    const bool visible = settings && settings->visible();
    int src;
    {
        std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
        src = mSource;
        if (mImageCount != 0) {
            // The intake reuses the pending records for its next frames, so drawing works on
            // copies. A backdrop that arrives late goes into the pending record, not into the copy
            // made here.
            for (int i = 0; i < mImageCount; ++i) localcameraEffects[i] = cameraEffects[i]->copy();
            localImageBuffers = std::move(mImageBuffers);
            localimageIOSurfaces = std::move(imageIOSurfaces);
            localimageCount = mImageCount;
            // The moves have emptied the slots already; what still counts here is the reset of
            // mImageCount.
            clearBuffers(false);
        }
        // The blank source has no main picture. A capture thread that chose
        // this renderer just before a change made it blank can still hand it
        // one frame, and with no frames after it that one would stay on air.
        if (src == -1) totallyClearBuffers(false);
    }
    {
        std::lock_guard<std::mutex> lock(mPIPImageBufferLock);
        if (mPIPImageCount != 0) {
            for (int i = 0; i < mPIPImageCount; ++i) localpipCameraEffects[i] = pipCameraEffects[i]->copy();
            localpipImageBuffers = std::move(mPIPImageBuffers);
            localimagePIPIOSurfaces = std::move(imagePIPIOSurfaces);
            localpipimageCount = mPIPImageCount;
            clearPIPBuffers(false);
        } else if (!visible) {
            for (int i = 0; i < kRendererSlotCount; ++i) {
                localpipImageBuffers[i].reset();
                localimagePIPIOSurfaces[i].reset();
            }
            localpipimageCount = 0;
        }
    }

    std::lock_guard<std::mutex> rendering(mRenderingLock);
    const int width = mContextWidth, height = mContextHeight;
    // In a camera split the main picture shows only slot 0 and the box shows the cameras from slot
    // 1 on. It needs the camera source, at least two taken frames and camPIP.
    const bool cameraSplit = src == 0 && localimageCount >= 2 && settings && settings->camPIP();
    // Swapping trades the two drawing paths: the main picture then goes through the tile layout,
    // and the box shows the single screen frame.
    const bool screenSwapped = visible && settings->screenSwapped();

    // The base under everything. It stays visible where no tile covers it, and fills the picture
    // when the source has no frame.
    Image picture = blackImage();
    if (localimageCount != 0) {
        if (cameraSplit) {
            picture = writeBuffer2_(localImageBuffers, localimageIOSurfaces, &localcameraEffects, 1, picture, width,
                                    height, false, src == 0);
        } else if (src == 1 && !screenSwapped) {
            if (localImageBuffers[0]) picture = writeBuffer_(localImageBuffers[0], picture, width, height, false);
        } else {
            picture = writeBuffer2_(localImageBuffers, localimageIOSurfaces, &localcameraEffects, localimageCount,
                                    picture, width, height, false, src == 0);
        }
    }

    // With mPIPOnTop set, titles and overlays go down before the box, so the box covers them.
    // Otherwise they are drawn after it and cover the box.
    if (mPIPOnTop) picture = renderOverlays(picture, false);

    if (visible) {
        if (localpipimageCount == 0) {
            HalvoLog("no pip buffer");
        } else {
            int boxWidth = 0, boxHeight = 0;
            sizePIPBox(*settings, boxWidth, boxHeight);
            if (cameraSplit) {
                Buffers buffers;
                Surfaces surfaces;
                Effects effects;
                // Moves the slots down by one, because the layout starts at index 0. With three
                // taken box frames, slots 1 and 2 become 0 and 1 and the count passed is 2.
                for (int i = 1; i < kRendererSlotCount; ++i) {
                    buffers[i - 1] = localpipImageBuffers[i];
                    surfaces[i - 1] = localimagePIPIOSurfaces[i];
                    effects[i - 1] = localpipCameraEffects[i];
                }
                picture = writeBuffer2_(buffers, surfaces, &effects, localpipimageCount - 1, picture, boxWidth,
                                        boxHeight, true, true);
            } else if (src == 1 && settings->screenSwapped()) {
                if (localpipImageBuffers[0])
                    picture = writeBuffer_(localpipImageBuffers[0], picture, boxWidth, boxHeight, true);
            } else {
                picture = writeBuffer2_(localpipImageBuffers, localimagePIPIOSurfaces, &localpipCameraEffects,
                                        localpipimageCount, picture, boxWidth, boxHeight, true, true);
            }
        }
    }

    if (!mPIPOnTop) picture = renderOverlays(picture, false);

    // Read once, because a fade timer may change the level between the test and the drawing.
    const float fade = mFadeLevel;
    if (fade != 0) picture = writeFadeLevel_(picture, fade, width, height);

    if (picture.isEmpty()) picture = blackImage();
    // Black from imageWithColor has no size of its own and tiles may reach past the edge; the crop
    // gives the result exactly the render size.
    picture = picture.imageByCroppingToRect(Rect{0, 0, double(width), double(height)});
    // Held just for the swap, so a reader of outputImage never waits for the drawing.
    std::lock_guard<std::mutex> lock(mOutputLock);
    mOutputImage = std::move(picture);
}

// Titles lie beneath the overlay tree because they are composed first, and rotationFlag leaves
// them out. The two locks are taken one after the other, never nested.
Image HVRenderer::renderOverlays(const Image& image, bool rotationFlag) {
    Image result = image;
    {
        std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
        if (!rotationFlag && mNDIOverlays)
            result = writeNDIOverlayBuffer_(mNDIOverlays, result, mContextWidth, mContextHeight);
    }
    std::lock_guard<std::recursive_mutex> lock(mOverlayBufferLock);
    return renderOverlays_(result, rotationFlag);
}

Image HVRenderer::writeNDIOverlayBuffer_(const media::PixelBufferRef& titles, const Image& image, int width,
                                         int height) {
    // Compositing over another image expects colours already multiplied by alpha; without this
    // step the soft edges of a title would come out too bright.
    Image title = Image::imageWithPixelBuffer(titles).imageByPremultiplyingAlpha();
    const Rect from{0, 0, double(titles->width()), double(titles->height())};
    const Rect to{0, 0, double(width), double(height)};
    // Width and height are scaled separately to fill the output. A 1920 × 1080 title on 1280 × 720
    // shrinks by two thirds both ways, while a title of another shape is stretched.
    title = title.imageByApplyingTransform(transform(AffineTransform::identity(), from, to));
    return title.imageByCompositingOverImage(image);
}

Image HVRenderer::writeFadeLevel_(const Image& image, float level, int /*width*/, int /*height*/) {
    Image darkness = darknessFilter ? darknessFilter->outputImage() : blackImage();
    // Without the dissolve filter there are no steps in between: the picture stays as it is until
    // the level reaches 1 and then turns black.
    if (!fadeOutTransitionFilter) return level >= 1 ? darkness : image;
    fadeOutTransitionFilter->setValue(image::kCIInputImageKey, image);
    fadeOutTransitionFilter->setValue(image::kCIInputTargetImageKey, darkness);
    fadeOutTransitionFilter->setValue(image::kCIInputTimeKey, double(level));
    Image result = fadeOutTransitionFilter->outputImage();
    // Let go of the picture: the filter outlives this render.
    fadeOutTransitionFilter->setValue(image::kCIInputImageKey, Image());
    return result;
}

namespace {

constexpr std::chrono::microseconds kFadeStep(16666);
constexpr std::chrono::microseconds kFadeOutHold(200000);

// One running fade. Its steps are timers on the global queue (a worker is
// never kept waiting between them), one frame period apart from its start.
struct FadeRun {
    // Weak, so a running fade does not keep its renderer alive. If the renderer goes away, the
    // steps still run to the end and the completion is still called.
    std::weak_ptr<HVRenderer> renderer;
    bool out = false;
    // Length in sixtieths of a second, not rounded: 0.5 s gives 30.
    double steps = 0;
    float wait = 0;
    std::function<void()> completion;
    std::chrono::steady_clock::time_point start;
};

// The level of step `n`, or nothing once the steps are done.
std::optional<float> fadeStepLevel(const FadeRun& run, int n) {
    // Fading out counts up and fading back counts down. With 30 steps, out starts at 0.01 / 30 and
    // reaches 29.01 / 30 at n = 29; back starts at 1 and reaches 1 / 30. At n = 30 both are done,
    // and fadeStep sets the exact end level.
    const double s = run.out ? 0.01 + n : run.steps - n;
    if (run.out ? s >= run.steps : s <= 0) return std::nullopt;
    return float(s / run.steps);
}

// The completion on the main queue, `delay` from now plus the wait when it is above 0.01 s.
void finishFade(std::chrono::microseconds delay, float wait, std::function<void()> completion) {
    if (!completion) return;
    // A fade out with a wait of 0.5 s completes after 0.2 + 0.5 = 0.7 s. A wait of 0.01 s or less
    // adds nothing.
    auto total = std::chrono::duration<double>(delay).count() + (wait > 0.01f ? double(wait) : 0.0);
    if (total > 0)
        DispatchQueue::main().asyncAfter(total, std::move(completion));
    else
        DispatchQueue::main().async(std::move(completion));
}

void fadeStep(const std::shared_ptr<FadeRun>& run, int n) {
    const std::optional<float> level = fadeStepLevel(*run, n);
    // The end level is set outright, 1 for out and 0 for back, because the steps themselves stop
    // just short of it.
    if (auto self = run->renderer.lock()) self->setFadeLevel(level ? *level : (run->out ? 1.0f : 0.0f));
    if (!level) {
        // After a fade out the completion is held back by a further 0.2 s, which leaves time for
        // renders at full black before it runs.
        finishFade(run->out ? kFadeOutHold : std::chrono::microseconds(0), run->wait, run->completion);
        return;
    }
    // Counted from the start and not from now, so one late timer does not delay the rest: the next
    // wait is simply shorter.
    const auto due = run->start + kFadeStep * (n + 1);
    DispatchQueue::global().asyncAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now()),
        [run, n] { fadeStep(run, n + 1); });
}

}  // namespace

void HVRenderer::fadeOut(bool fadeOut, float duration, float wait, std::function<void()> completion) {
    // Too short for even one full step (0.01 × 60 = 0.6), so no timers are started, but the
    // completion still runs on the main queue.
    if (duration <= 0.01f) {
        mFadeLevel = 0;
        finishFade(std::chrono::microseconds(0), wait, std::move(completion));
        return;
    }
    auto run = std::make_shared<FadeRun>();
    // Requires a renderer owned by a shared_ptr. For any other, this pointer would be empty and
    // the steps would change nothing.
    run->renderer = weak_from_this();
    run->out = fadeOut;
    run->steps = double(duration) * 60.0;
    run->wait = wait;
    run->completion = std::move(completion);
    run->start = std::chrono::steady_clock::now();
    DispatchQueue::global().async([run] { fadeStep(run, 0); });
}

AffineTransform HVRenderer::transform(const AffineTransform& t, const Rect& from, const Rect& to) {
    // An empty source side keeps the scale at 1 and avoids a division by zero.
    const double sx = from.width != 0 ? to.width / from.width : 1;
    const double sy = from.height != 0 ? to.height / from.height : 1;
    // Scaling works around the origin, so `from` is moved there first and to its target
    // afterwards. From {0, 0, 1920, 1080} to {320, 180, 640, 360} the scale is 1/3, and the corner
    // (1920, 1080) goes to (640, 360) and then to (960, 540), the far corner of `to`.
    return AffineTransform::translation(-from.x, -from.y)
        .concat(AffineTransform::scale(sx, sy))
        .concat(AffineTransform::translation(to.x, to.y))
        .concat(t);
}

}  // namespace hv
