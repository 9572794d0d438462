/*
 * Keeps one pixel buffer filled for a chroma-key backdrop, either by rendering a still picture at
 * the size asked for or by stepping through a movie on a timer. Both ways end in the same setter,
 * which swaps the buffer under mBufferLock and wakes threads waiting for a first one. Paths that
 * come from a record are checked against the allowed folders before the backdrop reads the record.
 * The loop state has its own lock, mLoopLock; where both are needed it is taken first. Rendering
 * and playing hand weak pointers to their queues, so a backdrop must be owned by a shared pointer
 * before either starts.
 */
#include "video/compositor/HVChromaKeyOverlay.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/image/Filter.h"
#include "platform/media/PixelFormat.h"

namespace hv {

using image::Image;
using image::Rect;

namespace {

constexpr auto kLoopLeeway = std::chrono::nanoseconds(333333);
// The longest stopPlaying waits for a running tick before it goes on without it.
constexpr auto kStopWait = std::chrono::seconds(1);

// Guards both folder variables below, which all backdrops share.
std::mutex gFoldersLock;
std::filesystem::path gResourceDirectory;
std::vector<std::filesystem::path> gExtraFolders;

std::mutex gContextLock;
std::shared_ptr<image::RenderContext> gContext;

Image imageOfPicture(const QImage& picture) {
    // Premultiplied ARGB32 lies in memory as B, G, R, A on a little-endian machine, which matches
    // the 32BGRA buffers used here. A null picture converts to a null one and gives an empty
    // image.
    QImage bgra = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (bgra.isNull()) return Image();
    return Image::imageWithBitmap(bgra.width(), bgra.height(), bgra.constBits(), size_t(bgra.bytesPerLine()));
}

}  // namespace

// Compares the aspect ratios to find the side that overflows. A 400 × 200 picture in a 100 × 100
// target has a = 2 and t = 1, so it becomes 200 × 100 at x = (100 - 200) / 2 = -50. With equal
// ratios the second branch returns the target itself. The heights must not be zero.
Rect backdropFillRect(double w, double h, double W, double H) {
    const float a = float(w) / float(h), t = float(W) / float(H);
    if (a > t) return Rect{(W - a * H) / 2, 0, a * H, H};
    return Rect{0, (H - W / a) / 2, W, W / a};
}

// Uses the picture's own side that will fit the target exactly, in source pixels, because the blur
// is applied before scaling. A 1920 × 1080 picture in a square target takes 1080, so level 1 gives
// 1080 / 160 = 6.75 and level 2 gives 13.5. Level 0 divides by infinity and gives 0.
double backdropBlurRadius(double w, double h, double W, double H, float blurLevel) {
    const float a = float(w) / float(h), t = float(W) / float(H);
    const int d = int(a > t ? h : w);
    return double(d) / (160.0 / double(blurLevel));
}

HVChromaKeyOverlay::HVChromaKeyOverlay() = default;

HVChromaKeyOverlay::~HVChromaKeyOverlay() {
    // The timer's callback holds only a weak pointer, so a backdrop can be destroyed while it
    // plays; the loop has to be stopped first.
    stopPlaying();
    std::unique_ptr<DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mLoopLock);
        timer = std::move(m_gif_timer);
    }
    // A last tick may still be finishing on the loop's queue (it may even be
    // the one letting go of this backdrop): let the timer go elsewhere.
    if (timer) {
        // A lambda with a captured unique_ptr could not be copied; the shared pointer makes it
        // copyable.
        std::shared_ptr<DispatchTimer> late(std::move(timer));
        DispatchQueue::global().async([late]() {});
    }
}

// ---------------------------------------------------------------------------
// Creation and files

void HVChromaKeyOverlay::setResourceDirectory(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(gFoldersLock);
    gResourceDirectory = folder;
}

std::filesystem::path HVChromaKeyOverlay::resourceDirectory() {
    std::lock_guard<std::mutex> lock(gFoldersLock);
    return gResourceDirectory;
}

void HVChromaKeyOverlay::allowBackdropFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(gFoldersLock);
    // Adding the same path twice leaves one entry.
    if (std::find(gExtraFolders.begin(), gExtraFolders.end(), folder) == gExtraFolders.end())
        gExtraFolders.push_back(folder);
}

// A relative path is joined to the resource folder, so "Bricks.jpg" with the resource folder
// "/app/Backdrops" becomes "/app/Backdrops/Bricks.jpg"; with no resource folder set it is refused.
// The result must then lie inside one of the folders, also when it was built from the resource
// folder.
std::optional<std::filesystem::path> HVChromaKeyOverlay::resolveBackdropPath(const std::string& recordPath) {
    if (recordPath.empty()) return std::nullopt;
    std::filesystem::path path(recordPath);
    // Compares whole path components, so a name such as "a..b.jpg" passes while "x/../y.jpg" is
    // refused, even if it would end up inside an allowed folder.
    for (const auto& part : path) {
        if (part == "..") return std::nullopt;
    }
    std::vector<std::filesystem::path> folders;
    std::filesystem::path resources;
    {
        // The folders are copied so that the path tests below run without the lock.
        std::lock_guard<std::mutex> lock(gFoldersLock);
        resources = gResourceDirectory;
        folders = gExtraFolders;
    }
    if (!path.is_absolute()) {
        if (resources.empty()) return std::nullopt;
        path = resources / path;
    }
    folders.push_back(resources);
    folders.push_back(paths::applicationSupportDir("HalvoVida") / "Overlays");
    for (const auto& folder : folders) {
        if (HVOverlay::pathIsInside(path, folder)) return path;
    }
    return std::nullopt;
}

std::shared_ptr<HVChromaKeyOverlay> HVChromaKeyOverlay::initWithDictionary(const Value& record) {
    if (!record.is_object()) return nullptr;
    // Works on a copy because refused paths are removed; the caller's record stays as it was.
    Value checked = record;
    for (const char* key : {kOverlayCachePathKey, kOverlayOrigPathKey}) {
        auto it = checked.find(key);
        if (it == checked.end() || !it->is_string()) continue;
        const std::string given = it->get<std::string>();
        if (std::optional<std::filesystem::path> resolved = resolveBackdropPath(given)) {
            *it = resolved->string();
        } else {
            HalvoLog("HVChromaKeyOverlay refused backdrop %s \"%s\": not inside the backdrop folders", key,
                     given.c_str());
            // A refused path does not fail the whole backdrop: it is still made, without this key.
            checked.erase(key);
        }
    }
    auto overlay = std::make_shared<HVChromaKeyOverlay>();
    overlay->readRecord(checked);
    // A record without a title gets the file name of the original path, or of the cache path when
    // there is no original one.
    if (overlay->title().empty()) {
        const std::string file = overlay->origPath().empty() ? overlay->cachePath() : overlay->origPath();
        overlay->setTitle(std::filesystem::path(file).filename().string());
    }
    return overlay;
}

std::shared_ptr<HVChromaKeyOverlay> HVChromaKeyOverlay::initWithFile(const std::string& path) {
    // The picture is read before anything is made, so an unreadable file costs no object.
    QImage picture = loadImageFile(path);
    if (picture.isNull()) return nullptr;
    auto overlay = std::make_shared<HVChromaKeyOverlay>();
    overlay->_init();
    overlay->setOrigPath(path);
    overlay->setCachePath(path);
    overlay->setCachedImage(picture);
    overlay->setTitle(std::filesystem::path(path).filename().string());
    return overlay;
}

std::shared_ptr<HVChromaKeyOverlay> HVChromaKeyOverlay::initWithMovieFile(const std::string& path, bool loops) {
    auto overlay = std::make_shared<HVChromaKeyOverlay>();
    overlay->_init();
    overlay->setIsMovie(true);
    overlay->setMovieLoops(loops);
    overlay->setOrigPath(path);
    overlay->setCachePath(path);
    overlay->setTitle(std::filesystem::path(path).filename().string());
    // setupMovie takes no path, so the movie flag and the paths are set before it. The negated
    // test also turns away a width that is not a number.
    if (!(overlay->setupMovie(false).width > 0)) return nullptr;
    return overlay;
}

// Flattening keeps the thumbnail directly in the "Overlays" folder and keeps equal file names from
// different folders apart: "/a/x.jpg" becomes "-a-x.hvthumb" and "/b/x.jpg" becomes
// "-b-x.hvthumb".
std::filesystem::path HVChromaKeyOverlay::cachePath(const std::string& name) {
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '-');
    return cacheDirectoryPath().parent_path() / "Overlays" / std::filesystem::path(flat).replace_extension("hvthumb");
}

std::filesystem::path HVChromaKeyOverlay::thumbnailPath() const { return cachePath(origPath()); }

// ---------------------------------------------------------------------------
// The backdrop buffer

image::Size HVChromaKeyOverlay::size() const {
    std::lock_guard<std::mutex> lock(mBufferLock);
    return mSize;
}

// Only records the size; nothing is rendered here.
void HVChromaKeyOverlay::setSize(image::Size size) {
    std::lock_guard<std::mutex> lock(mBufferLock);
    mSize = size;
}

media::PixelBufferRef HVChromaKeyOverlay::chromaKeyPixelBuffer() {
    std::lock_guard<std::mutex> lock(mBufferLock);
    return mChromaKeyPixelBuffer;
}

void HVChromaKeyOverlay::setChromaKeyPixelBuffer(media::PixelBufferRef buffer) {
    // Declared outside the locked block so that the old buffer's reference is dropped after
    // mBufferLock is free. Setting null clears the buffer and wakes nobody.
    media::PixelBufferRef old;
    {
        std::lock_guard<std::mutex> lock(mBufferLock);
        old = std::move(mChromaKeyPixelBuffer);
        mChromaKeyPixelBuffer = std::move(buffer);
        if (mChromaKeyPixelBuffer) mBufferSet.notify_all();
    }
}

bool HVChromaKeyOverlay::waitForChromaKeyPixelBuffer(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mBufferLock);
    // Returns at once when a buffer is already there. The lock is released during the wait, so the
    // setter can get in, and the condition is tested again after each wake-up.
    return mBufferSet.wait_for(lock, timeout, [this] { return mChromaKeyPixelBuffer != nullptr; });
}

void HVChromaKeyOverlay::setRenderContext(std::shared_ptr<image::RenderContext> context) {
    std::lock_guard<std::mutex> lock(gContextLock);
    gContext = std::move(context);
}

std::shared_ptr<image::RenderContext> HVChromaKeyOverlay::renderContext() {
    std::lock_guard<std::mutex> lock(gContextLock);
    // Made under the lock, so two renders starting together share one context. A failure is not
    // remembered: the next call tries again.
    if (!gContext) {
        std::string error;
        gContext = std::shared_ptr<image::RenderContext>(image::RenderContext::create(&error).release());
        if (!gContext) HalvoLog("HVChromaKeyOverlay has no render context: %s", error.c_str());
    }
    return gContext;
}

void HVChromaKeyOverlay::renderPixelBufferForSize(int width, int height, bool onThread,
                                                  std::function<void(bool later)> completion) {
    const image::Size old = size();
    // Compares with the size last asked for, not with the buffer in place, so a completion with
    // false does not promise that a buffer is ready.
    if ((old.width == width && old.height == height) || isMovie()) {
        if (completion) completion(false);
        return;
    }
    HalvoLog("HVChromaKeyOverlay pixel buffer size changing from %dx%d to %dx%d", int(old.width), int(old.height),
             width, height);
    // Set before rendering, because the render loop below reads the size from the object.
    setSize({double(width), double(height)});

    if (!onThread) {
        HalvoLog("rendering new chroma pixel buffer not on thread");
        // A failed render returns null, which clears the buffer of the old size.
        setChromaKeyPixelBuffer(renderOverlayPixelBufferForSize(width, height));
        return;
    }
    bool expected = false;
    if (!mRenderThreadRunning.compare_exchange_strong(expected, true)) return;  // the running render follows `size`
    // A queued render does not keep a released backdrop alive; it then ends without calling the
    // completion.
    std::weak_ptr<HVChromaKeyOverlay> weakSelf = std::static_pointer_cast<HVChromaKeyOverlay>(shared_from_this());
    DispatchQueue::global().async([weakSelf, completion]() {
        auto self = weakSelf.lock();
        if (!self) return;
        // A request that arrived while rendering changed `size`: render again
        // so the buffer ends at the size last asked for.
        image::Size rendered;
        // If 1280 × 720 is being rendered when 1920 × 1080 is asked for, the sizes differ after
        // the first pass and a second pass follows. The completion runs once, after the last pass.
        do {
            rendered = self->size();
            self->setChromaKeyPixelBuffer(self->renderOverlayPixelBufferForSize(rendered.width, rendered.height));
        } while (self->size().width != rendered.width || self->size().height != rendered.height);
        if (completion) completion(true);
        self->mRenderThreadRunning = false;
    });
}

// Works in source pixels first (blur), then places the picture in the target and draws it into a
// pooled buffer. Each failure on the way returns null.
media::PixelBufferRef HVChromaKeyOverlay::renderOverlayPixelBufferForSize(double W, double H) {
    const QImage picture = image();
    // The negated comparisons also refuse sizes that are not numbers.
    if (picture.isNull() || !(W >= 1) || !(H >= 1)) return nullptr;
    const double w = picture.width(), h = picture.height();
    const Rect target = backdropFillRect(w, h, W, H);

    Image backdrop = imageOfPicture(picture);
    if (backdrop.isEmpty()) return nullptr;
    if (mBlur) {
        const Rect extent = backdrop.extent();
        // Clamping repeats the edge pixels outwards, so the blur does not mix in transparency at
        // the borders. That image has no end, hence the crop back to the old extent. If the filter
        // gives nothing, the picture is used unblurred.
        Image blurred = backdrop.imageByClampingToExtent().imageByApplyingFilter(
            "CIGaussianBlur", {{image::kCIInputRadiusKey, backdropBlurRadius(w, h, W, H, mBlurLevel)}});
        if (!blurred.isEmpty()) backdrop = blurred.imageByCroppingToRect(extent);
    }
    const Rect extent = backdrop.extent();
    const double sx = target.width / extent.width, sy = target.height / extent.height;
    // Moves the picture to the origin, scales it, then moves it to its place. For 400 × 200 in 100
    // × 100 the scale is 0.5 and the shift -50, so the crop keeps source columns 100 to 300. The
    // crop is truncated like the buffer size below.
    backdrop = backdrop
                   .imageByApplyingTransform(image::AffineTransform::translation(-extent.x, -extent.y)
                                                 .concat(image::AffineTransform::scale(sx, sy))
                                                 .concat(image::AffineTransform::translation(target.x, target.y)))
                   .imageByCroppingToRect(Rect{0, 0, std::trunc(W), std::trunc(H)});

    // The pool is made at the first render and kept on the overlay for later ones.
    std::shared_ptr<HVPixelBufferPoolManager> pool = poolManager();
    if (!pool) {
        pool = HVPixelBufferPoolManager::newManagerForPurpose("HVChromaKeyOverlay (" + title() + ")");
        setPoolManager(pool);
    }
    std::shared_ptr<image::RenderContext> context = renderContext();
    if (!pool || !context) return nullptr;
    media::PixelBufferRef buffer =
        pool->pixelBufferFromPoolWithWidth(int(W), int(H), media::kPixelFormat_32BGRA, false);
    if (!buffer) return nullptr;
    if (!context->render(backdrop, *buffer)) {
        HalvoLog("HVChromaKeyOverlay could not render its backdrop");
        return nullptr;
    }
    return buffer;
}

// ---------------------------------------------------------------------------
// Movie loop

DispatchQueue& HVChromaKeyOverlay::gifQueue() {
    // One queue for every backdrop, alive for the whole run, so that a tick
    // never outlives its queue.
    static DispatchQueue* queue = new DispatchQueue("com.halvo.gifqueue");
    return *queue;
}

bool HVChromaKeyOverlay::isPlaying() const {
    std::lock_guard<std::mutex> lock(mLoopLock);
    return m_gif_timer != nullptr;
}

std::optional<std::chrono::steady_clock::time_point> HVChromaKeyOverlay::chromaStartTime() const {
    std::lock_guard<std::mutex> lock(mBufferLock);
    return mChromaStartTime;
}

// Holds mLoopLock throughout, so a second call finds the timer and returns instead of starting
// another loop.
void HVChromaKeyOverlay::startPlayingVideoBackdrop() {
    std::lock_guard<std::mutex> lock(mLoopLock);
    if (m_gif_timer) return;
    mStopPlaying = false;
    HalvoLog("HVChromaKeyOverlay start movie backdrop %s", title().c_str());
    setupMovie(false);
    {
        // Taken inside mLoopLock; code that nests the two the other way round could deadlock.
        // Clearing the time makes the first tick time zero.
        std::lock_guard<std::mutex> bufferLock(mBufferLock);
        mChromaStartTime.reset();
    }
    const double interval = movieFrameInterval();
    // Without a usable frame interval no timer is made, and isPlaying stays false.
    if (!(interval > 0)) return;
    std::weak_ptr<HVChromaKeyOverlay> weakSelf = std::static_pointer_cast<HVChromaKeyOverlay>(shared_from_this());
    // The interval is in seconds: 0.04 becomes 40,000,000 ns.
    m_gif_timer = std::make_unique<DispatchTimer>(gifQueue(), std::chrono::nanoseconds(int64_t(interval * 1e9)),
                                                  kLoopLeeway, [weakSelf]() {
                                                      auto self = weakSelf.lock();
                                                      if (!self) return;
                                                      {
                                                          std::lock_guard<std::mutex> lock(self->mLoopLock);
                                                          // Counted under mLoopLock, which is then released
                                                          // while the frame is read, so that stopPlaying can
                                                          // get the lock and wait for the count to reach 0.
                                                          ++self->mTicksRunning;
                                                      }
                                                      self->playVideoBackdrop();
                                                      {
                                                          std::lock_guard<std::mutex> lock(self->mLoopLock);
                                                          --self->mTicksRunning;
                                                      }
                                                      self->mLoopIdle.notify_all();
                                                  });
    m_gif_timer->start();
}

// Shows the frame that is due, dropping late ones. The last time is set to when the next frame is
// due. With i = 0.04, a due time of 0.08 and a tick at e = 0.19, the lag is 0.11: two frames are
// dropped (0.07, then 0.03), the next is shown and the due time becomes 0.23.
void HVChromaKeyOverlay::playVideoBackdrop() {
    const auto now = mClock();
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard<std::mutex> lock(mBufferLock);
        if (!mChromaStartTime) mChromaStartTime = now;
        start = *mChromaStartTime;
    }
    const double i = movieFrameInterval();
    const double e = std::chrono::duration<double>(now - start).count();
    double behind = e - movieLastTime();
    // Nothing is dropped while the last time is still 0. A failed read ends the catching up.
    while (behind > i && movieLastTime() > 0 && !mStopPlaying) {
        if (!readNextMovieFrame(true)) break;
        behind -= i;
    }
    // A tick up to 1 ms early still shows its frame; an earlier one leaves it for a later tick.
    if (behind < -0.001 || mStopPlaying) return;
    // Without a frame both the current buffer and the due time stay as they are.
    if (media::PixelBufferRef frame = readNextMovieFrame(false)) {
        setChromaKeyPixelBuffer(std::move(frame));
        setMovieLastTime(float(e + i));
    }
}

void HVChromaKeyOverlay::stopPlaying() {
    // Set before taking the lock, so a tick busy catching up leaves its loop early.
    mStopPlaying = true;
    std::unique_lock<std::mutex> lock(mLoopLock);
    if (!m_gif_timer) return;
    HalvoLog("HVChromaKeyOverlay stop movie backdrop %s", title().c_str());
    m_gif_timer->cancel();
    // The wait releases mLoopLock, which the tick needs to lower its count. On the loop's own
    // queue it is skipped, since a tick would be waiting for itself.
    if (!gifQueue().isCurrent() && !mLoopIdle.wait_for(lock, kStopWait, [this] { return mTicksRunning == 0; })) {
        HalvoLog("HVChromaKeyOverlay timeout waiting for loop to finish");
    }
    // Taken out under the lock, so isPlaying turns false at once. The lock is released before the
    // timer is destroyed, because a tick still finishing needs mLoopLock.
    std::unique_ptr<DispatchTimer> timer = std::move(m_gif_timer);
    lock.unlock();
    if (gifQueue().isCurrent()) {
        // Called from a tick: the timer cannot wait for itself here.
        std::shared_ptr<DispatchTimer> late(std::move(timer));
        DispatchQueue::global().async([late]() {});
    }
}

}  // namespace hv
