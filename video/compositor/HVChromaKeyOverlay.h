#pragma once
// The chroma-key backdrop of an input: a still picture or a looping movie
// that replaces the keyed-out colour. It keeps one pixel buffer ready for the
// compositor: the picture rendered to fill the size the compositor asks for
// (optionally blurred), or the movie's current frame.
//
// Renders run on a global queue (one at a time per backdrop) or on the
// caller's thread; the movie loop runs on the serial queue
// "com.halvo.gifqueue". The buffer is swapped and read under the object's own
// lock. Make backdrops with the init… functions (they are shared objects).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/image/Geometry.h"
#include "platform/image/RenderContext.h"
#include "video/compositor/CompositorInput.h"
#include "scenes/model/HVOverlay.h"

namespace hv {

class HVChromaKeyOverlay : public HVOverlay, public CompositorBackdrop {
public:
    HVChromaKeyOverlay();
    ~HVChromaKeyOverlay() override;

    // A backdrop from its overlay record. A "CachePath" or "OrigPath" without
    // a leading "/" names a file of the resource folder. A path that is not
    // inside the backdrop folders (the overlay folder of the Application
    // Support folder, the resource folder and the folders allowed with
    // allowBackdropFolder), or that contains "..", is refused with a log line
    // and dropped from the record: it is never opened.
    static std::shared_ptr<HVChromaKeyOverlay> initWithDictionary(const Value& record);
    // A still backdrop of a picture file the user chose; nothing when it cannot be read.
    static std::shared_ptr<HVChromaKeyOverlay> initWithFile(const std::string& path);
    // A movie backdrop; nothing when the file has no video.
    static std::shared_ptr<HVChromaKeyOverlay> initWithMovieFile(const std::string& path, bool loops);

    // The folder of the application's own backdrops ("Bricks.jpg" …).
    static void setResourceDirectory(const std::filesystem::path& folder);
    static std::filesystem::path resourceDirectory();
    // Adds a folder whose files records may name (a folder the user keeps backdrops in).
    static void allowBackdropFolder(const std::filesystem::path& folder);
    // The absolute path a record's path stands for, or nothing when refused.
    static std::optional<std::filesystem::path> resolveBackdropPath(const std::string& recordPath);

    // The render context backdrops are drawn with (the output engine's);
    // without one a context of the backdrops' own is made on first use.
    static void setRenderContext(std::shared_ptr<image::RenderContext> context);

    // Thumbnail path of a backdrop file: the "Overlays" folder beside the
    // overlay cache folder, "/" replaced by "-", extension "hvthumb".
    static std::filesystem::path cachePath(const std::string& name);
    std::string cachePath() const { return HVOverlay::cachePath(); }
    // A backdrop file is used where it lies.
    std::optional<std::string> cacheOverlayFile(const std::string& path) override { return path; }
    std::filesystem::path thumbnailPath() const override;
    bool isChromaKeyBackdrop() const override { return typeid(*this) == typeid(HVChromaKeyOverlay); }

    image::Size size() const;
    void setSize(image::Size size);

    // CompositorBackdrop.
    // Renders the backdrop at width × height. The completion gets false when it
    // runs at once (same size, or a movie), true when it runs later on a
    // global queue after a render; it is not called when a render is already
    // under way or when rendering on the caller's thread.
    void renderPixelBufferForSize(int width, int height, bool onThread,
                                  std::function<void(bool later)> completion) override;
    media::PixelBufferRef chromaKeyPixelBuffer() override;
    bool transparent() override { return mTransparent; }

    void setChromaKeyPixelBuffer(media::PixelBufferRef buffer);
    // Waits until the backdrop has a buffer (a movie's first frame) or `timeout`
    // has passed; whether it has one.
    bool waitForChromaKeyPixelBuffer(std::chrono::milliseconds timeout);
    // A new buffer of trunc(width) × trunc(height) with the picture filling it
    // (aspect kept, centred, cropped), blurred when `blur` is set; nothing
    // without a picture.
    media::PixelBufferRef renderOverlayPixelBufferForSize(double width, double height);

    void setTransparent(bool v) { mTransparent = v; }
    bool standin() const { return mStandin; }
    void setStandin(bool v) { mStandin = v; }
    bool blur() const { return mBlur; }
    void setBlur(bool v) { mBlur = v; }
    float blurLevel() const { return mBlurLevel; }
    void setBlurLevel(float v) { mBlurLevel = v; }
    std::shared_ptr<HVPixelBufferPoolManager> pixelBufferManager() const { return poolManager(); }
    bool renderThreadRunning() const { return mRenderThreadRunning; }

    // Movie loop.
    void startPlayingVideoBackdrop();
    void stopPlaying();
    void playVideoBackdrop();
    bool isPlaying() const;
    std::optional<std::chrono::steady_clock::time_point> chromaStartTime() const;
    // The loop's clock (the steady clock unless a test sets its own before playing).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { mClock = std::move(clock); }

private:
    static DispatchQueue& gifQueue();
    static std::shared_ptr<image::RenderContext> renderContext();

    mutable std::mutex mBufferLock;  // chromaKeyPixelBuffer, size, start time
    std::condition_variable mBufferSet;
    media::PixelBufferRef mChromaKeyPixelBuffer;
    image::Size mSize;
    std::optional<std::chrono::steady_clock::time_point> mChromaStartTime;
    std::atomic<bool> mRenderThreadRunning{false};
    std::atomic<bool> mTransparent{false};
    std::atomic<bool> mStandin{false};
    std::atomic<bool> mBlur{false};
    std::atomic<float> mBlurLevel{1};

    // The loop: the timer, and a count of running ticks that stopPlaying waits on.
    mutable std::mutex mLoopLock;
    std::condition_variable mLoopIdle;
    std::unique_ptr<DispatchTimer> m_gif_timer;
    int mTicksRunning = 0;
    std::atomic<bool> mStopPlaying{false};
    Clock mClock = [] { return std::chrono::steady_clock::now(); };
};

// The rectangle (origin lower left) that fills target W × H with a picture of
// w × h, aspect kept and centred.
image::Rect backdropFillRect(double imageWidth, double imageHeight, double targetWidth, double targetHeight);
// The blur radius of a w × h picture filling W × H at `blurLevel`.
double backdropBlurRadius(double imageWidth, double imageHeight, double targetWidth, double targetHeight,
                          float blurLevel);

}  // namespace hv
