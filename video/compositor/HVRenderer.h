#pragma once
// The compositor. It takes frames from the inputs (a main set and a
// picture-in-picture set, up to 20 slots each, or one screen or movie frame),
// and on every render tick composes the main picture (one source or up to
// nine inputs side by side, chroma-keyed over their backdrops where asked),
// the picture-in-picture, the full-screen title frame, the overlay layer tree
// and the fade to black into `outputImage`: a picture recipe of the render
// size that the engine renders into its output buffers.
//
// Lock order: mRenderingLock before mImageBufferLock and mOverlayBufferLock;
// mPIPImageBufferLock before mImageBufferLock; either set lock before an
// input's imageLock. The render pass never holds mRenderingLock while it
// takes an input's lock.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Filter.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/image/Kernel.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"
#include "video/compositor/CompositorInput.h"
#include "video/compositor/EffectsData.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVDeclutterer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/SplitScreenLayout.h"

namespace hv {

inline constexpr int kRendererSlotCount = 20;

// Frame attachments the compositor reads or writes.
inline constexpr const char* kPanXAttachment = "PANX";
inline constexpr const char* kPanYAttachment = "PANY";
inline constexpr const char* kZoomAttachment = "ZOOM";
inline constexpr const char* kMovieRotationAttachment = "movieRotationDegrees";
inline constexpr const char* kIOSAttachment = "IOS";
// {"HorizontalSpacing": h, "VerticalSpacing": v}
inline constexpr const char* kPixelAspectRatioAttachment = "PixelAspectRatio";

// Per-scene settings of the screen zoom and pan.
inline constexpr const char* kScreenZoomSetting = "SCREEN_ZOOM";
inline constexpr const char* kScreenPanSetting = "SCREEN_PAN";

// The chroma key colour: pure green in BT.601 Y, Cr, Cb without offsets.
inline const image::Vector kChromaKeyColour{0.504, -0.368, -0.291, 1};
// Width of the chroma key's soft edge above the threshold.
inline constexpr float kChromaKeyRamp = 0.03f;

class OverlayController;

// A point as the scene settings keep it: "{x, y}".
std::string pointToString(image::Point point);
// Reads "{x, y}"; nothing for another text.
std::optional<image::Point> pointFromString(const std::string& text);

// Make renderers with std::make_shared: fades and backdrop completions hold
// them weakly.
class HVRenderer : public std::enable_shared_from_this<HVRenderer> {
public:
    using Buffers = std::array<media::PixelBufferRef, kRendererSlotCount>;
    using Surfaces = std::array<std::shared_ptr<media::Surface>, kRendererSlotCount>;
    using Effects = std::array<std::shared_ptr<EffectsData>, kRendererSlotCount>;

    HVRenderer();
    ~HVRenderer();
    HVRenderer(const HVRenderer&) = delete;
    HVRenderer& operator=(const HVRenderer&) = delete;

    void setRenderWidth(int width, int height);
    int renderWidth() const { return mContextWidth; }
    int renderHeight() const { return mContextHeight; }

    // Something was handed in to be drawn (a frame, renderUpdate, zoom or pan).
    bool needsRender() const { return mNeedsRender; }
    void renderUpdate() { mNeedsRender = true; }
    // Whether a picture-in-picture frame is pending or taken. Only asks: the
    // need to render stays as it is.
    bool pipIsReady() const;

    // The 178 × 100 opaque black placeholder frame; null when it cannot be made.
    media::PixelBufferRef emptyBlackBuffer() const { return mEmptyBlackBuffer; }

    std::shared_ptr<HVPIPSettings> pipSettings() const;
    void setPipSettings(std::shared_ptr<HVPIPSettings> settings);

    // Main source: 0 camera, 1 screen, 2 movie, -1 none.
    int source() const { return mSource; }
    void setSource(int source) { mSource = source; }
    bool pipOnTop() const { return mPIPOnTop; }
    void setPipOnTop(bool onTop) { mPIPOnTop = onTop; }
    float fadeLevel() const { return mFadeLevel; }
    void setFadeLevel(float level) { mFadeLevel = level; }

    // Frame intake ------------------------------------------------------
    // Replaces the pending main set with the inputs' current frames.
    bool videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill, bool transition);
    bool videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill, bool transition);
    // Replaces the pending main set with one screen or movie frame.
    void videoPixelBuffer(const media::PixelBufferRef& buffer, const std::vector<CompositorInputRef>& inputs);
    void videoPIPPixelBuffer(const media::PixelBufferRef& buffer, const std::vector<CompositorInputRef>& inputs);
    // Keeps the frame of the last title source in the list.
    void getNDITitles(const std::vector<CompositorInputRef>& inputs);
    void setAttachmentOn(const media::PixelBufferRef& buffer, const std::string& key, const Value& value);

    // Clearing ----------------------------------------------------------
    void clearBuffers(bool release);
    void clearPIPBuffers(bool release);
    void totallyClearBuffers(bool release);
    void totallyClearPIPBuffers(bool release);
    void totallyClearBuffers();
    void clearPIP();

    // Rendering ---------------------------------------------------------
    void render();
    // The result of the last render; never empty after a render.
    image::Image outputImage() const;
    image::Image renderOverlays(const image::Image& image, bool rotationFlag);
    // Fades to black (or back) over `duration` seconds on a global queue; the
    // completion runs on the main queue, `wait` seconds after the fade.
    void fadeOut(bool fadeOut, float duration, float wait, std::function<void()> completion);
    image::Image writeFadeLevel_(const image::Image& image, float level, int width, int height);
    // The transform that maps `from` onto `to`, then applies `transform`.
    static image::AffineTransform transform(const image::AffineTransform& transform, const image::Rect& from,
                                            const image::Rect& to);

    // Layout of up to nine tiles over `base` (the main picture, or the box of
    // the picture-in-picture when `isPIP`).
    image::Image writeBuffer2_(const Buffers& buffers, const Surfaces& surfaces, const Effects* effects, int count,
                               const image::Image& base, int width, int height, bool isPIP, bool fitToFill);
    // One screen or movie frame drawn onto `base`.
    image::Image writeBuffer_(const media::PixelBufferRef& buffer, const image::Image& base, int width, int height,
                              bool isPIP);
    // One tile placed into its clip rectangle (top-left origin) with its effects.
    image::Image compositeImage(const image::Image& picture, const image::Rect& clip, const image::Rect& viewPort,
                                const image::Image& base, EffectsData& effects, bool extendForZoom);
    // The size of the one phone or tablet picture the box would show, or zero.
    image::Size nativePIPSize();
    // Keeps the zoomed screen window inside the screen.
    void clampPan();

    // Screen zoom and pan as the single-buffer path reads them.
    void setZoom(float zoom) { mZoom = zoom; }
    void setPan(float x, float y) {
        mPanX = x;
        mPanY = y;
    }
    void setScreenDepth(float depth) { mScreenDepth = depth; }
    float zoom() const { return mZoom; }
    float panX() const { return mPanX; }
    float panY() const { return mPanY; }
    float screenDepth() const { return mScreenDepth; }
    // Width and height of the last screen frame drawn.
    int lastBufferX() const { return mLastBufferX; }
    int lastBufferY() const { return mLastBufferY; }
    void setLastBufferSize(int width, int height) {
        mLastBufferX = width;
        mLastBufferY = height;
    }
    // Empties the pending main slots and reads SCREEN_ZOOM and SCREEN_PAN of
    // the current scene (or the transition scene).
    void getZoomFromPrefs(bool transition);
    // Zooms by `step` around `point` of the stage rectangle `srcRect` (origin
    // lower left), keeps the window on the screen and stores the new values
    // in the current scene.
    void zoomPixelBuffer(float step, image::Point point, const image::Rect& srcRect);
    // Moves the zoom window by (dx, dy) screen points.
    void panByX(float dx, float dy);
    // Back to the whole screen.
    void resetZoom();

    // Overlays ----------------------------------------------------------
    // The overlay layer tree to compose from the next render on.
    void overlayLayerTree(HVBufferCALayerRef root);
    HVBufferCALayerRef overlayLayerTree();
    // The renderer keeps no overlay pixel buffer of its own: always null.
    media::PixelBufferRef currentOverlayPixelBuffer() const { return nullptr; }
    void setCurrentOverlays(HVBufferCALayerRef root) { overlayLayerTree(std::move(root)); }
    HVBufferCALayerRef currentOverlays() { return overlayLayerTree(); }
    // Walks the overlay layer tree over `image`.
    image::Image renderOverlays_(const image::Image& image, bool rotationFlag);
    // Guards the overlay tree; the overlay side holds it around handing over a
    // new tree, after its own controller and root locks.
    std::recursive_mutex& overlayBufferLock() { return mOverlayBufferLock; }
    // The overlay controller whose tree this renderer draws (not owned).
    OverlayController* overlayController() const { return mOverlayController; }
    void setOverlayController(OverlayController* controller) { mOverlayController = controller; }

    // Counts of filled slots (for the engine and tests).
    int pendingCount() const;
    int pendingPIPCount() const;
    int takenCount() const;
    int takenPIPCount() const;

private:
    struct Tile {
        media::PixelBufferRef buffer;
        std::shared_ptr<media::Surface> surface;
        int width = 0;
        int height = 0;
        float pixelAspect = 1;
        std::shared_ptr<EffectsData> effects;
    };

    int takeInputs(const std::vector<CompositorInputRef>& inputs, bool transition, bool isPIP, Buffers& buffers,
                   Surfaces& surfaces, Effects& effects);
    void neutralise(EffectsData& e);
    void setupBlackBuffer();
    void sizePIPBox(HVPIPSettings& settings, int& boxWidth, int& boxHeight);
    image::Image drawTile(const Tile& tile, int rotation, const SplitScreenPlacement& placement,
                          const image::Image& base, bool isPIP, bool roundMask, bool extendForZoom);
    image::Image applyCorrections(image::Image picture, const EffectsData& e);
    void redrawDeclutterTexture(HVDeclutterer& declutter, int width, int height);
    image::Image overlayPicture(OverlayLayer& layer, HVOverlay& overlay);
    image::Image writeNDIOverlayBuffer_(const media::PixelBufferRef& titles, const image::Image& image, int width,
                                        int height);
    image::Image blackImage() const;

    // Pending sets (filled by the intake) and taken sets (drawn by render).
    Buffers mImageBuffers, mPIPImageBuffers, localImageBuffers, localpipImageBuffers;
    Surfaces imageIOSurfaces, imagePIPIOSurfaces, localimageIOSurfaces, localimagePIPIOSurfaces;
    Effects cameraEffects, pipCameraEffects, localcameraEffects, localpipCameraEffects;
    int mImageCount = 0;
    int mPIPImageCount = 0;
    int localimageCount = 0;
    int localpipimageCount = 0;
    media::PixelBufferRef mNDIOverlays;

    std::atomic<int> mContextWidth{1280};
    std::atomic<int> mContextHeight{720};
    std::mutex mRenderingLock;
    mutable std::recursive_mutex mImageBufferLock;
    mutable std::mutex mPIPImageBufferLock;
    std::recursive_mutex mOverlayBufferLock;

    std::atomic<float> mFadeLevel{0};
    std::atomic<bool> mPIPOnTop{false};
    std::atomic<bool> mNeedsRender{false};
    std::atomic<int> mSource{0};
    std::atomic<float> mZoom{1};
    std::atomic<float> mScreenDepth{1};
    std::atomic<float> mPanX{0};
    std::atomic<float> mPanY{0};
    std::atomic<int> mLastBufferX{0};
    std::atomic<int> mLastBufferY{0};

    media::PixelBufferRef mEmptyBlackBuffer;
    std::shared_ptr<image::ColorKernel> roundKernel;
    std::shared_ptr<image::ColorKernel> chromaKernel;
    std::shared_ptr<image::GeneralKernel> deinterlaceKernel;
    std::shared_ptr<image::Filter> gammaFilter, tempAndTintFilter, exposureFilter, saturationFilter;
    std::shared_ptr<image::Filter> darknessFilter, fadeOutTransitionFilter;

    mutable std::mutex mOutputLock;  // outputImage and pipSettings are handed between threads whole
    image::Image mOutputImage;
    std::shared_ptr<HVPIPSettings> mPipSettings;

    HVBufferCALayerRef mCurrentOverlays;  // guarded by mOverlayBufferLock
    std::atomic<OverlayController*> mOverlayController{nullptr};
};

}  // namespace hv
