// The overlay layer tree: one node per shown overlay, in drawing order, with
// its current picture and its rectangle in render pixels, built from the list
// and handed to the renderer; and the timers that keep rebuilding it while
// overlays move or change by themselves.
//
// Locks, always in this order: the controller, its shown root, each overlay
// while its node is made, the renderer's overlay lock around the hand-over.
#include <algorithm>
#include <cmath>

#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/model/ScenesStage.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayLayersViewController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "scenes/scenes/HVSceneController.h"
#include "video/compositor/HVRenderer.h"

namespace hv {

namespace {

// Turns the overlay list into a tree of nodes and keeps it fresh. A rebuild empties mLayer2, walks
// the list into it, copies the result to mLayer and gives that to the renderer. While walking,
// overlays note on the root how soon they need another rebuild. checkAboutAnimations reads those
// periods from mLayer, so it has to run after a rebuild, and starts or stops the two timers. The
// animation timer rebuilds the tree through updateGIFs, and the web timer refreshes web overlays
// through updateWeb.
constexpr float kTickerPeriod = 1.0f / 30.0f;
constexpr float kFadePeriod = 1.0f / 60.0f;
// Starting value in seconds for both periods, high enough that any real period is lower and
// replaces it. With no web overlay, webTime stays at 100 and a web timer started for other
// animations ticks at that pace.
constexpr float kNoPeriod = 100;
// A third of a millisecond, small beside the 16.7 ms of the fade period.
constexpr std::chrono::nanoseconds kAnimationLeeway{333333};

// Holds a plain pointer and owns nothing; readers must expect null.
std::atomic<OverlayLayersViewController*> gLayersViewController{nullptr};

// Gives null for an item that is not an overlay, which the callers skip.
HVOverlayRef overlayOf(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVOverlay>(item); }

// Null when there is no scenes view controller, so each use tests the result.
ScenesPlayerLayer* stage() {
    ScenesViewController* main = ScenesViewController::sharedController();
    return main ? main->playerLayer() : nullptr;
}

// The shortest period wins: after a ticker (1/30 s) and a countdown (0.25 s) the root keeps 1/30,
// in whichever order they come.
void lowerMinTime(HVBufferCALayer& root, float period) {
    root.setHasAnimations(true);
    if (period < root.minTime()) root.setMinTime(period);
}

// The real timers: dispatch timers on the animation queue and the main queue.
class DispatchOverlayTimer : public OverlayTimer {
public:
    DispatchOverlayTimer(DispatchQueue& queue, std::chrono::nanoseconds period, std::chrono::nanoseconds leeway,
                         std::function<void()> tick)
        : mInterval(std::chrono::duration<double>(period).count()), mTimer(queue, period, leeway, std::move(tick)) {}
    void start() { mTimer.start(); }
    void invalidate() override { mTimer.cancel(); }
    double interval() const override { return mInterval; }

private:
    double mInterval;
    DispatchTimer mTimer;
};

class DispatchOverlayTimers : public OverlayTimerScheduler {
public:
    OverlayTimerRef animationTimer(std::chrono::nanoseconds period, std::chrono::nanoseconds leeway,
                                   std::function<void()> tick) override {
        // The tick is shared because two holders call it: the repeating timer and the single first
        // call queued below.
        auto shared = std::make_shared<std::function<void()>>(std::move(tick));
        auto timer = std::make_shared<DispatchOverlayTimer>(gifQueue(), period, leeway, [shared] { (*shared)(); });
        // The first tick comes at once, the next one period later.
        std::weak_ptr<DispatchOverlayTimer> weak = timer;
        // The block holds the timer weakly, so a timer released before the queue reaches it gets
        // no first tick and is not kept alive by the block.
        gifQueue().async([weak, shared] {
            if (auto alive = weak.lock()) (*shared)();
        });
        timer->start();
        return timer;
    }
    // Runs on the main queue with no leeway. The interval is cut to whole nanoseconds, so
    // interval() can come back up to one nanosecond shorter than what was asked for.
    OverlayTimerRef webTimer(double interval, std::function<void()> tick) override {
        const auto period = std::chrono::nanoseconds(std::int64_t(interval * 1e9));
        auto timer = std::make_shared<DispatchOverlayTimer>(DispatchQueue::main(), period, std::chrono::nanoseconds(0),
                                                            std::move(tick));
        timer->start();
        return timer;
    }
    void onMain(std::function<void()> block) override { DispatchQueue::main().async(std::move(block)); }

    static DispatchQueue& gifQueue() {
        // Never deleted, so blocks that are still queued while the process shuts down do not meet
        // a destroyed queue. All controllers using these timers share it.
        static DispatchQueue* queue = new DispatchQueue("com.halvo.gifqueue");
        return *queue;
    }
};

}  // namespace

OverlayLayersViewController* OverlayLayersViewController::sharedController() { return gLayersViewController.load(); }

void OverlayLayersViewController::setSharedController(OverlayLayersViewController* controller) {
    gLayersViewController.store(controller);
}

OverlayTimerScheduler& OverlayTimerScheduler::dispatch() {
    static DispatchOverlayTimers* timers = new DispatchOverlayTimers;
    return *timers;
}

// A scheduler given in the options takes the place of the shared dispatch one, and it is not owned
// here.
OverlayTimerScheduler& OverlayController::timers() const {
    return mOptions.timers ? *mOptions.timers : OverlayTimerScheduler::dispatch();
}

// Movie and GIF times are stored as float, so they are counted from the controller's start to keep
// the numbers small. At 3600 seconds a float still steps by about 0.00024 s; at several hundred
// million it would step by whole seconds.
double OverlayController::secondsSinceStart() const {
    return HVOverlay::timeIntervalSinceReferenceDate() - mStartSeconds;
}

// ---------------------------------------------------------------------------
// Building

HVBufferCALayerRef OverlayController::createLayerForPixelBuffer() {
    // The build root is reused, so everything the last pass left on it has to be reset. A period
    // left over from a removed ticker would otherwise keep the timer fast.
    mLayer2->setSublayers({});
    mLayer2->setBounds({0, 0, double(mWidth.load()), double(mHeight.load())});
    mLayer2->setHasAnimations(false);
    mLayer2->setMinTime(kNoPeriod);
    mLayer2->setWebTime(kNoPeriod);
    return mLayer2;
}

// Copies the finished tree onto the root that is shown, which stays the same object from one
// rebuild to the next. The flag and both periods go along, because the timers read them from
// mLayer and not from mLayer2.
HVBufferCALayerRef OverlayController::transferLayers() {
    mLayer->setSublayers(mLayer2->sublayers());
    mLayer->setBounds({0, 0, double(mWidth.load()), double(mHeight.load())});
    mLayer->setHasAnimations(mLayer2->hasAnimations());
    mLayer->setMinTime(mLayer2->minTime());
    mLayer->setWebTime(mLayer2->webTime());
    return mLayer;
}

void OverlayController::rebuildLayers(bool validate, HVRenderer& renderer) {
    std::lock_guard<std::recursive_mutex> controllerLock(mLock);
    const HVOutlineItemList items = savedItems();
    std::lock_guard<std::recursive_mutex> rootLock(mShownRootLock);
    const HVBufferCALayerRef build = createLayerForPixelBuffer();
    addOverlays(items, build, validate, 0, false);
    // Taken after the tree is built, so making pictures and reading movie frames does not hold up
    // whoever needs the renderer's lock.
    std::lock_guard<std::recursive_mutex> rendererLock(renderer.overlayBufferLock());
    renderer.overlayLayerTree(transferLayers());
}

void OverlayController::addOverlays(const HVOutlineItemList& items, const HVBufferCALayerRef& root, bool validate,
                                    float fadeLevel, bool secondOne) {
    // Walks backwards so that the last item becomes the first node: a list A, B, C gives the nodes
    // C, B, A, and A is drawn over the others.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        HVOverlayRef overlay = overlayOf(*it);
        if (!overlay) continue;
        // Forgets the schedule of a hidden movie. When it is shown again, movieContent then takes
        // the next frame at once instead of dropping all the frames that fell due meanwhile.
        if (overlay->isMovie() && !overlay->visible()) overlay->setMovieLastTime(-1);
        if (!overlay->visible() || overlay->isHeading()) continue;
        // A group has no node of its own. Its children are added in its place with the stronger of
        // the two fades: 0.2 from outside and 0.5 on the group gives 0.5. A hidden group was
        // skipped above, together with its children.
        if (overlay->group()) {
            addOverlays(overlay->children(), root, validate, std::max(fadeLevel, overlay->fadeLevel()), false);
            continue;
        }
        addNode(overlay, root, validate, fadeLevel, secondOne);
    }
}

void OverlayController::addNode(const HVOverlayRef& overlay, const HVBufferCALayerRef& root, bool validate,
                                float fadeLevel, bool secondOne) {
    overlay->setPropogatedFadeLevel(fadeLevel);
    // Must be a recursive lock, because a ticker comes back into this method for its band while
    // the lock is held.
    std::lock_guard<std::recursive_mutex> overlayLock(overlay->overlayLock());
    if (validate) {
        // Drops the text's cached picture so that the image() call below cannot simply reuse it.
        if (overlay->isText()) overlay->setCachedImage(QImage());
        overlay->magnify(0, overlay->centerPoint());
    }
    const bool bandRun = secondOne && overlay->isTicker();
    // If the picture changes during the reads below, the node carries the older number and looks
    // out of date. Read afterwards, the number could claim to be newer than the pixels.
    const std::uint64_t generation = overlay->cacheGeneration();  // before the pictures are read
    // Has to be read before image(), since that call may make a picture of another width, and the
    // repositioning below needs the width from before.
    const float oldWidth = float(overlay->cachedImage().width());
    const QImage picture = bandRun ? overlay->bkgndImage() : overlay->image();
    const QImage bitmap = bandRun ? overlay->cachedBkgndImageCGImage() : overlay->cachedImageCGImage();
    overlay->repositionFromOldWidth(oldWidth);
    // A text takes its size straight from its picture, while other kinds are scaled: 400 by 200 at
    // scale 0.5 covers 200 by 100.
    const double factor = overlay->isText() ? 1.0 : double(overlay->scale());
    const image::Size size{picture.width() * factor, picture.height() * factor};

    auto node = std::make_shared<OverlayLayer>();
    node->setOverlayGeneration(generation);
    const image::Point at = overlay->point();
    // A coordinate that is not a finite number leaves the node with its default bounds, but it
    // still gets its content and is added.
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
        HalvoLog("something with a coord");
    } else {
        double x = at.x;
        if (overlay->isTicker() && !secondOne) {
            // Speed in pixels per second on a frame 1920 wide: 0.75 gives 0.75 * 400 + 30 = 330.
            // Line D scales it to the real width, so the text crosses any frame in proportion.
            const int K = int(overlay->tickerSpeed() * 400 + 30);
            const double t = HVOverlay::timeIntervalSinceReferenceDate() - overlay->pausedTime();
            const double W = mWidth, TW = overlay->tickerWidth();
            // The distance wraps after the text and the frame have both passed. With W = 1920, TW
            // = 600, K = 330 and t = 10, 3300 mod 2520 is 780, so x is 1140, or 180 for right to
            // left. At D = 0 the text lies just outside the edge it enters from.
            const double D = std::fmod(W / 1920 * K * t, TW + W);
            x = overlay->rtl() ? D - TW : W - D;
            // The band goes first, below the text, and stays put.
            addOverlays({overlay}, root, validate, std::max(fadeLevel, overlay->fadeLevel()), true);
        }
        node->setBounds({x, at.y, size.width, size.height});
    }

    // Animation periods of the kinds that change by themselves.
    if (overlay->isTicker()) lowerMinTime(*root, kTickerPeriod);
    // A rate of 0 asks for no period and also avoids dividing by zero. 15 frames per second give
    // about 0.067 s, while 120 would be held at 1/60. The period goes to both timers: one
    // refreshes the page, the other redraws the tree.
    if (overlay->isWeb() && overlay->webFPS() > 0) {
        // Never more often than 60 times a second, like a movie.
        const float period = std::max(1.0f / float(overlay->webFPS()), kFadePeriod);
        lowerMinTime(*root, period);
        if (period < root->webTime()) root->setWebTime(period);
    }
    // A stopped countdown asks for no rebuilds. A running one that counts up gets about 30 a
    // second, others 4.
    if (overlay->isCountdown() && overlay->movieIsPlaying()) {
        if (overlay->countdownExpired()) {
            countdownEnded(overlay);
        } else {
            lowerMinTime(*root, overlay->countdownType() == "up" ? 0.0333f : 0.25f);
        }
    }

    // A movie that is still loading is drawn like a still picture. One without a usable frame
    // interval gets no node in this pass.
    if (overlay->isMovie() && !overlay->overlayLoading()) {
        if (!movieContent(*overlay, *node, root)) return;
    } else {
        stillContent(*overlay, *node, root, bitmap, secondOne);
    }
    if (overlay->fadeLevel() > 0.0000001f || overlay->propogatedFadeLevel() > 0.0000001f) {
        root->setHasAnimations(true);
        root->setMinTime(kFadePeriod);
    }
    node->setOverlay(overlay);
    root->addSublayer(node);
}

// Picks the frame for this pass, with the overlay's lock held by addNode. movieLastTime holds when
// the next frame is due, in seconds since the controller's start, and -1 means there is no
// schedule. Returns false when the frame interval is zero or not finite.
bool OverlayController::movieContent(HVOverlay& overlay, OverlayLayer& node, const HVBufferCALayerRef& root) {
    const double I = overlay.movieFrameInterval();
    if (I == 0 || !std::isfinite(I)) return false;
    const media::PixelBufferRef last = overlay.movieLastImageBuffer();
    // A paused movie keeps its last frame and asks for no animation; clearing the schedule makes
    // it resume without catching up. Paused before any frame was read, it goes on below to fetch a
    // first one.
    if (!overlay.movieIsPlaying() && last) {
        node.setImageBuffer(last);
        overlay.setMovieLastTime(-1);
        overlay.setCiImageCache({});
        return true;
    }
    root->setHasAnimations(true);
    root->setMinTime(float(I));
    const double E = secondsSinceStart();
    double lag = E - overlay.movieLastTime();
    // Behind by more than a frame: frames are dropped, not shown late.
    while (lag > I && overlay.movieLastTime() > 0) {
        if (!overlay.readNextMovieFrame(true)) break;
        lag -= I;
    }
    // A tick up to one millisecond early still counts as due; without this margin a slightly early
    // timer would show the old frame for a whole extra period.
    if (lag > -0.001) {
        if (media::PixelBufferRef frame = overlay.readNextMovieFrame(false)) {
            node.setImageBuffer(frame);
            overlay.setMovieLastImageBuffer(frame);
            overlay.setCiImageCache({});
        } else {
            node.setImageBuffer(overlay.movieLastImageBuffer());
        }
        // Counted from now and not from the old due time, so a delay does not build up over the
        // following frames.
        overlay.setMovieLastTime(float(E + I));
        if (ScenesPlayerLayer* player = stage()) player->updateMovieOverlayScrubBar();
    } else {
        node.setImageBuffer(last);
        overlay.setCiImageCache({});
    }
    return true;
}

void OverlayController::stillContent(HVOverlay& overlay, OverlayLayer& node, const HVBufferCALayerRef& root,
                                     const QImage& bitmap, bool secondOne) {
    const HVAnimatedImageRef gif = overlay.animation();
    // A loop count of 0 repeats without end; otherwise the animation runs until loopN reaches the
    // count. A single frame is treated as a still picture.
    if (gif && gif->frameCount() >= 2 && (gif->loopCount() == 0 || gif->loopCount() > gif->loopN())) {
        overlay.setCiImageCache({});
        lowerMinTime(*root, gif->minTime());
        const double E = secondsSinceStart();
        const int frameNumber = gif->frameNumber();
        const float delay = gif->delayAtIndex(frameNumber);
        // Position and due time live on the animation itself, so rebuilds caused by other overlays
        // do not speed it up: before the due time the last frame is shown again.
        if (E - gif->lastTime() > -0.001) {
            const QImage frame = gif->imageAtIndex(frameNumber);
            // A frame that cannot be read leaves number and time alone, so the next rebuild tries
            // it again.
            if (!frame.isNull()) {
                gif->setLastTime(float(E + delay));
                gif->setLastImage(frame);
                int next = frameNumber + 1;
                // With 3 frames, after frame 2 next is 3: one more loop is counted and the number
                // wraps to 0.
                if (next == gif->frameCount()) gif->setLoopN(gif->loopN() + 1);
                gif->setFrameNumber(next % gif->frameCount());
            }
        }
        const QImage shown = gif->lastImage();
        node.setContents(shown.isNull() ? bitmap : shown);
        return;
    }
    // An animation that has used up its loops stays on the frame it showed last.
    if (gif && !gif->lastImage().isNull()) {
        node.setContents(gif->lastImage());
        return;
    }
    node.setContents(bitmap);
    // Marked before the cache is chosen below, since that choice reads this flag.
    if (secondOne && overlay.isTicker()) node.setBkgnd(true);
    // Past this point a node also gets the cached picture. A countdown goes without it, as does a
    // text while an overlay is being dragged, and both are drawn from their contents.
    if (overlay.ciImageCache().isEmpty() || overlay.isCountdown()) return;
    if (overlay.isText() && !overlay.isTicker()) {
        ScenesPlayerLayer* player = stage();
        if (player && player->draggingOverlay()) return;
    }
    if (node.bkgnd()) {
        node.setCiImageCache(overlay.ciBkgndImageCache());
    } else {
        node.setCiImageCache(overlay.ciImageCache());
    }
}

// Called from addNode with the controller, root and overlay locks held, so the follow-up work is
// posted to the main queue. Clearing the playing flag first keeps the next rebuild from ending the
// same countdown again.
void OverlayController::countdownEnded(const HVOverlayRef& overlay) {
    overlay->setMovieIsPlaying(false);
    overlay->setPausedTime(HVOverlay::timeIntervalSinceReferenceDate());
    std::shared_ptr<std::atomic<OverlayController*>> self = mSelf;
    // For a countdown, movieLoops means going on to the next scene. The exchange lets one caller
    // through, so two countdowns ending together start one change.
    if (overlay->movieLoops() && !mStartedTransitionToNextScene.exchange(true)) {
        timers().onMain([self] {
            HVSceneController* scenes = HVSceneController::sharedController();
            if (scenes && scenes->transitionScene()) return;
            OverlayLayersViewController* main = OverlayLayersViewController::sharedController();
            // With no next scene to go to, the flag is released so that a later countdown can try
            // again. The controller is loaded when the block runs, because it may be gone by then.
            if (!main || !main->nextSceneWithinFolder()) {
                if (OverlayController* controller = self->load()) controller->setStartedTransitionToNextScene(false);
            }
            HalvoLog("countdown nextScene!");
        });
    }
    timers().onMain([overlay] {
        if (ScenesPlayerLayer* player = stage()) player->updateCountdownPlayPauseButton(overlay);
    });
}

// ---------------------------------------------------------------------------
// Timers

void OverlayController::checkAboutAnimations() {
    const HVBufferCALayerRef root = mLayer;
    OverlayLayersViewController* main = OverlayLayersViewController::sharedController();
    const bool powerSave = main && main->powerSaveMode();
    std::shared_ptr<std::atomic<OverlayController*>> self = mSelf;
    if (root->hasAnimations() && !powerSave) {
        mGIFs = true;
        const float webTime = root->webTime();
        {
            std::lock_guard<std::recursive_mutex> lock(mLock);
            // The tolerance absorbs the cut to whole nanoseconds in webTimer. An exact comparison
            // could take an unchanged period for a new one and restart the timer on each call.
            if (mWebTimer && std::abs(mWebTimer->interval() - double(webTime)) > 1e-9) {
                mWebTimer->invalidate();
                mWebTimer.reset();
            }
        }
        // Looked for and made on the main queue only, so two quick calls make one timer.
        timers().onMain([self, webTime] {
            OverlayController* controller = self->load();
            if (!controller) return;
            std::lock_guard<std::recursive_mutex> lock(controller->mLock);
            // Checked again here because the block runs later: an earlier block may have made the
            // timer, or the animations may have been stopped.
            if (controller->mWebTimer || !controller->mGIFs) return;
            controller->mWebTimer = controller->timers().webTimer(double(webTime), [self] {
                if (OverlayController* alive = self->load()) alive->updateWeb();
            });
        });
        OverlayTimerRef old;
        {
            std::lock_guard<std::recursive_mutex> lock(mLock);
            // Moved out under the lock and invalidated after it is released. The timer is replaced
            // on each call, since the rebuild may have changed the period.
            old = std::move(mGIFTimer);
        }
        if (old) old->invalidate();
        const auto period = std::chrono::nanoseconds(std::int64_t(root->minTime() * 1000000000.0f));
        OverlayTimerRef timer = timers().animationTimer(period, kAnimationLeeway, [self] {
            if (OverlayController* alive = self->load()) alive->updateGIFs();
        });
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mGIFTimer = std::move(timer);
    } else {
        // The animation timer is not touched here: its next tick finds the flag false and takes
        // the timer down in updateGIFs.
        mGIFs = false;
        std::lock_guard<std::recursive_mutex> lock(mLock);
        if (mWebTimer) mWebTimer->invalidate();
        mWebTimer.reset();
    }
}

// Tick of the animation timer. When a rebuild leaves nothing moving, checkAboutAnimations clears
// mGIFs, and the tick after that stops the timer.
void OverlayController::updateGIFs() {
    if (mGIFs) {
        if (std::shared_ptr<HVRenderer> target = renderer()) OverlayRebuilds::newOverlay(false, *target);
        if (!mLayer->hasAnimations()) checkAboutAnimations();
        return;
    }
    OverlayTimerRef timer;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        // The local reference keeps the timer alive until it has been invalidated, outside the
        // lock.
        timer = std::move(mGIFTimer);
    }
    if (timer) timer->invalidate();
}

void OverlayController::updateWeb() {
    for (const HVOutlineItemRef& item : getAllOverlays(sortedOverlays())) {
        HVOverlayRef overlay = overlayOf(item);
        if (overlay && overlay->isWeb() && overlay->visible()) overlay->updateWeb(false);
    }
}

// Stops the web timer at once but only flags the animation timer, so hasAnimationTimer can stay
// true until its next tick.
void OverlayController::stopAnimations() {
    mGIFs = false;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mWebTimer) mWebTimer->invalidate();
    mWebTimer.reset();
}

bool OverlayController::hasAnimationTimer() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mGIFTimer != nullptr;
}

bool OverlayController::hasWebTimer() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mWebTimer != nullptr;
}

// ---------------------------------------------------------------------------
// The rebuild entry points

void OverlayRebuilds::newOverlay(bool validate, HVRenderer& renderer) {
    if (!OverlayController::programOverlayController()) return;
    OverlayController* controller = renderer.overlayController();
    if (!controller) return;
    controller->rebuildLayers(validate, renderer);
    // The engine is told after rebuildLayers has returned, so its locks are already released.
    if (std::shared_ptr<RTMPEngine> engine = RTMPEngine::mainEngine()) engine->renderUpdate();
}

void OverlayRebuilds::newOverlay(bool validate) {
    std::shared_ptr<RTMPEngine> engine = RTMPEngine::mainEngine();
    std::shared_ptr<HVRenderer> program = engine ? engine->renderer() : nullptr;
    if (!program) {
        // Without an engine the program overlay controller's own renderer is the program's.
        if (OverlayController* controller = OverlayController::programOverlayController())
            program = controller->renderer();
    }
    if (program) newOverlay(validate, *program);
}

void OverlayRebuilds::overlaysChanged() {
    OverlayController* program = OverlayController::programOverlayController();
    if (!program) return;
    // The array is brought up to date before the rebuild, and the timers are checked after it.
    // They are checked even when the view controller holds rebuilds back.
    program->updateArrayFromTreeContents();
    OverlayLayersViewController* main = OverlayLayersViewController::sharedController();
    if (!main || !main->dontUpdateOverlays()) newOverlay(false);
    program->checkAboutAnimations();
}

// Rebuilds without refreshing the array or checking the timers, so it does not start an animation
// timer by itself.
void OverlayRebuilds::overlaysUpdate() { newOverlay(false); }

void OverlayRebuilds::overlaysUpdateAndValidate() {
    OverlayController* program = OverlayController::programOverlayController();
    if (!program) return;
    program->updateArrayFromTreeContents();
    // Validates, so text pictures are made anew, and does not ask dontUpdateOverlays first.
    newOverlay(true);
    program->checkAboutAnimations();
}

}  // namespace hv
