// The engine's construction, its render clock and the operations that only
// forward to a renderer.
#include "engine/encoding/RTMPEngine.h"

#include <cmath>

#include "engine/rtmp/BandwidthController.h"
#include "engine/rtmp/libRTMPUtil.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/KernelStore.h"
#include "engine/SettingsKeys.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

SharedInstance<RTMPEngine>& mainEngineSlot() { return appWideInstance<RTMPEngine>(); }

}  // namespace

// Process-wide clock: one set for every engine of the process.
struct RTMPEngine::ClockState {
    // The fields are atomic so that one value can be read without the lock; the lock is for steps
    // that must see or change several together.
    std::mutex lock;  // made on first use, around starting the clock
    // The audio clock's reading, in seconds, at the moment the engine clock started. Elapsed time
    // is the audio clock minus this.
    std::atomic<double> origin{0};
    std::atomic<bool> running{false};
    // Seconds added to the running time, so that a clock started again goes on from here instead
    // of from 0.
    std::atomic<double> startOffset{0};
    std::atomic<double> pausedOffset{0};
    // Time in microseconds given to the latest frame by encodeTick; the next frame time is worked
    // out from it.
    std::atomic<std::int64_t> lastVideoTime{0};
};

// The local static is built on the first call, which C++ makes safe between threads, and it
// outlives any single engine.
RTMPEngine::ClockState& RTMPEngine::clockState() {
    static ClockState state;
    return state;
}

std::shared_ptr<RTMPEngine> RTMPEngine::mainEngine() { return mainEngineSlot().get(); }

// ---------------------------------------------------------------------------
// Construction

RTMPEngine::RTMPEngine(UserDefaults* defaults) : mDefaults(defaults ? defaults : &UserDefaults::standard()) {
    // Anything but a stored number, a missing value included, gives 720 lines.
    const Value storedHeight = this->defaults().objectForKey(kStreamHeightKey);
    mStreamHeight = storedHeight.is_number() ? int(this->defaults().integerForKey(kStreamHeightKey)) : 720;

    mBlackImage = image::Image::imageWithColor(image::Color{0, 0, 0, 1});

    const float storedAspect = float(this->defaults().doubleForKey(kAspectRatioKey));
    // A ratio of 0 counts as not set and becomes 16:9.
    aspect = storedAspect != 0 ? storedAspect : 1.7777778f;
    mDestSize = StreamSize{1280, 720};

    int fps = int(this->defaults().integerForKey(kFPSKey));
    if (fps <= 0) {
        // Without a registered frame rate the frame period would be infinite.
        HalvoLog("FPS is not set; using 30");
        fps = 30;
    }
    mFPS = fps;
    mQuality = 1.0f;

    mRTMPUtil = std::make_unique<libRTMPUtil>();
    setBandwidthController(std::make_shared<BandwidthController>());

    // The array holds the two renderers themselves, while mRenderer and mPreviewRenderer say which
    // one has which role. Code that wants a role goes through renderer() or previewRenderer(),
    // because the roles can change.
    renderers[0] = std::make_shared<HVRenderer>();
    renderers[1] = std::make_shared<HVRenderer>();
    mRenderer = renderers[0];
    mPreviewRenderer = renderers[1];

    // A missing setting is written back as true, so that other readers of the defaults see the
    // same choice as mRecordIt.
    if (this->defaults().objectForKey(kRecordItKey).is_null()) {
        this->defaults().setBool(kRecordItKey, true);
        mRecordIt = true;
    } else {
        mRecordIt = this->defaults().boolForKey(kRecordItKey);
    }
    HalvoLog("RECORD_IT is set to %s", mRecordIt ? "true" : "false");

    mNoHWEncode = false;
    // The test is for the key being present, not for its value: a stored false runs the check too.
    if (!this->defaults().objectForKey(kEULAAgreedKey).is_null()) performHWCheck(true);

    if (useDiscreteForMainScreen(this->defaults()) && hasDualGraphics()) triggerDiscreteForMainScreen();
    setupImageContext();

    mGammaFilter = image::Filter::filterWithName("CIGammaAdjust");
    const double power = 1.05;
    if (mGammaFilter) mGammaFilter->setValue(image::kCIInputPowerKey, power);

    changeProfileTo(qualityProfile(), false);
    // Registered last, so that another thread calling mainEngine() cannot be given an engine whose
    // constructor is still setting up its members.
    mainEngineSlot().set(this);
}

RTMPEngine::~RTMPEngine() {
    // Nobody finds the engine any more, and whoever still holds it (the audio
    // thread handing over a block) is done with it before anything goes.
    mainEngineSlot().resign(this);
    // The engine threads end first: they call into everything below.
    mQuitThreads = true;
    { std::lock_guard<std::mutex> lock(mSleepLock); }
    // The quit flag was set before mSleepLock was taken and released. A thread that held the lock
    // between testing the flag and going to sleep is therefore waiting by now, and this
    // notification reaches it.
    mSleepChanged.notify_all();
    for (ConditionLock* lock : {&mLoopCondLock, &mLoopCondLock2, &mLoopCondLock3, &mLoopCondLock4}) {
        lock->lock();
        lock->unlockWithCondition(0);
    }
    {
        std::lock_guard<std::mutex> lock(mThreadsLock);
        // Threads that were never started are not joinable and are passed over; destroying a
        // std::thread that is still joinable would end the process.
        for (std::thread* t : {&mVideoThread, &mAudioThread, &mSendThread, &mBandwidthThread})
            if (t->joinable()) t->join();
    }
    if (auto controller = bandwidthController()) controller->setEngine({});
    {
        std::lock_guard<std::mutex> retire(*mAliveLock);
        mAlive.reset();
    }
    // The timer was built with a reference to the queue, and its callback holds a plain this. It
    // has to go before the queue and before the members that render() uses.
    m_render_timer.reset();
    render_dispatch_queue.reset();
    {
        std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
        mComSess.reset();  // no output callback runs after this
    }
    std::lock_guard<std::mutex> lock(mAudioFadeLock);
    if (mAudioFadeThread.joinable()) mAudioFadeThread.join();
}

// A failure is only logged. mCIContext then stays null, and render() ends its tick before it takes
// any pixel buffer.
void RTMPEngine::setupImageContext() {
    if (defaults().boolForKey(kForceOpenGLKey)) HalvoLog("--- Forcing OpenGL ---");
    std::string error;
    mCIContext = image::RenderContext::create(&error);
    if (mCIContext) {
        HalvoLog("Using render device %s", mCIContext->rendererName().c_str());
    } else {
        HalvoLog("No render device: %s", error.c_str());
    }
}

std::optional<std::string> RTMPEngine::hasDualGraphics() {
    // Rendering goes through the one OpenGL ES device the EGL context was
    // given; the studio offers no choice between a laptop's two graphics devices.
    return std::nullopt;
}

bool RTMPEngine::useDiscreteForMainScreen(UserDefaults& defaults) {
    return defaults.boolForKey(kUseDiscreteForMainScreenKey);
}

void RTMPEngine::triggerDiscreteForMainScreen() { HalvoLog("triggerDiscreteForMainScreen"); }

// ---------------------------------------------------------------------------
// Engine clock

double RTMPEngine::audioTime() {
    auto audio = EngineAudio::shared();
    return audio ? audio->audioTime() : 0.0;
}

// Starts the clock at the present audio time unless it runs already. The test is made under the
// lock, so of two callers arriving together only the first sets the origin.
void RTMPEngine::clockTime() {
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.lock);
    if (c.running) return;
    HalvoLog("clockTime");
    c.origin = audioTime();
    c.running = true;
}

// Unlike clockTime, this also moves the origin of a clock that is already running.
void RTMPEngine::startClockAt(double origin) {
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.lock);
    HalvoLog("clockTime");
    c.origin = origin;
    c.running = true;
}

// Seconds since the origin, without the start and paused offsets. Reading a stopped clock starts
// it; timeElapsedDontStart is the reading without that side effect.
double RTMPEngine::timeElapsed() {
    ClockState& c = clockState();
    if (c.running) return audioTime() - c.origin;
    clockTime();
    return 0;
}

double RTMPEngine::timeElapsedDontStart() {
    ClockState& c = clockState();
    {
        // One reading of the clock: a reconnection sets the start offset and
        // stops the clock together.
        std::lock_guard<std::mutex> lock(c.lock);
        if (c.running) return audioTime() - c.origin + c.startOffset + c.pausedOffset;
    }
    auto engine = mainEngine();
    return engine && engine->recordingPaused() ? c.pausedOffset.load() : c.startOffset.load();
}

// Tests, starts and reads under one hold of the lock, so that setStartTime cannot stop the clock
// or change an offset in between. The lock is not recursive, which is why the start is written out
// here instead of calling clockTime.
double RTMPEngine::streamTimeStartingClock() {
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.lock);
    if (!c.running) {
        HalvoLog("clockTime");
        c.origin = audioTime();
        c.running = true;
    }
    return audioTime() - c.origin + c.startOffset + c.pausedOffset;
}

std::int64_t RTMPEngine::lastVideoTime() { return clockState().lastVideoTime; }
void RTMPEngine::resetLastVideoTime() { clockState().lastVideoTime = 0; }
double RTMPEngine::clockOrigin() { return clockState().origin; }
double RTMPEngine::pausedOffset() { return clockState().pausedOffset; }
double RTMPEngine::startOffset() { return clockState().startOffset; }

std::int64_t RTMPEngine::elapsedMillis() const {
    // Only reads the clock: a stopped clock reads 0 and stays stopped.
    ClockState& c = clockState();
    if (!c.running) return 0;
    // Counted from the origin alone, so the offsets that stream time includes are left out.
    return std::int64_t((audioTime() - c.origin) * 1000.0);
}

// Stops the clock and sets where it goes on: after setStartTime(12), the next start reads 12
// seconds and counts up from there.
void RTMPEngine::setStartTime(double seconds) {
    HalvoLog("setStartTime: %f", seconds);
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.lock);
    c.startOffset = seconds;
    c.pausedOffset = 0;
    c.running = false;
}

void RTMPEngine::setPausedTime() {
    HalvoLog("setPausedTime");
    // Read before the lock is taken, because timeElapsedDontStart takes the same lock and would
    // deadlock under it.
    const double now = timeElapsedDontStart();
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.lock);
    c.pausedOffset = now;
    c.running = false;
}

// Puts the next frame on the grid of frame periods, one period after the last, and jumps towards
// the audio clock when the two are far apart. All times are in microseconds. At 30 fps P is
// 33333.33, so a last time of 33333 gives X = 66666, which is 1.99998 periods; adding 0.499 and
// rounding gives 2, and T = 66666.
std::int64_t RTMPEngine::frameTimeForTick(std::int64_t lastVideoTime, int fps, std::int64_t audioClock, bool firstFrame,
                                          bool audioResettingClock, std::int64_t& lastVideoTimeFromMixer) {
    const double P = 1e6 / double(fps);
    const std::int64_t X = std::int64_t(double(lastVideoTime) + P);
    // The single-precision 0.499 widened: move up to the next grid point unless
    // X lies within a thousandth of a period above one.
    const double up = double(0.499f);
    std::int64_t T = std::int64_t(std::round(double(X) / P + up) * P);
    if (firstFrame) T = 0;

    const std::int64_t D = T - audioClock;
    // A difference of up to three periods, 100 ms at 30 fps, is left alone. After a jump,
    // lastVideoTimeFromMixer holds off another one until the audio clock has passed that time.
    // While the audio engine re-seeds its clock, its reading is not followed.
    if (std::llabs(D) > 3.0 * P && lastVideoTimeFromMixer < audioClock && !audioResettingClock) {
        const float N = float(double(std::llabs(D)) / P);
        HalvoLog("videoTimeFromMixer off by %f frames", double(N));
        // Moves by whole periods to stay on the grid. At 30 fps with T = 33333 and the audio clock
        // at 1000000, D is -966667, or 29 whole periods; Y becomes 999999, and rounding puts the
        // frame at 1000000.
        const double whole = std::floor(double(N));
        const std::int64_t Y = std::int64_t(D <= 0 ? double(T) + whole * P : double(T) - whole * P);
        const std::int64_t shifted = std::int64_t(std::round(double(Y) / P + 0.5) * P);
        HalvoLog("videoTimeFromMixer: %lld thisVideoTime %lld diff %lld. shifting towards mixer time. now: %lld",
                 (long long)audioClock, (long long)T, (long long)D, (long long)shifted);
        T = shifted;
        lastVideoTimeFromMixer = T;
    }
    return T;
}

// ---------------------------------------------------------------------------
// Kernel loader

std::optional<std::string> RTMPEngine::initGLTypeData(const unsigned char* bytes, size_t length) {
    return image::KernelStore::sourceFromStoredBytes(bytes, length);
}

std::shared_ptr<image::ColorKernel> RTMPEngine::reinitCL(const unsigned char* bytes, size_t length) {
    return image::KernelStore::colorKernelFromStoredBytes(bytes, length);
}

std::shared_ptr<image::GeneralKernel> RTMPEngine::reinitCLK(const unsigned char* bytes, size_t length) {
    return image::KernelStore::generalKernelFromStoredBytes(bytes, length);
}

// ---------------------------------------------------------------------------
// Render clock

void RTMPEngine::start() {
    runRenderThread();
    mRTMPUtil->startWriterThread();
}

void RTMPEngine::runRenderThread() {
    // A second call keeps the existing timer, and once stopRenderThread has run no new one is
    // made.
    if (m_render_timer || mRenderStopped) return;
    render_dispatch_queue = std::make_unique<DispatchQueue>("com.halvo.renderqueue", QualityOfService::UserInteractive);
    // The 33 ms are only a starting value; setRenderTimer puts in the period of the real frame
    // rate and starts the timer.
    m_render_timer = std::make_unique<DispatchTimer>(*render_dispatch_queue, std::chrono::milliseconds(33),
                                                     std::chrono::nanoseconds(333000), [this] {
                                                         if (mPauseRendering) return;
                                                         countTick();
                                                         render();
                                                     });
    setRenderTimer();
}

void RTMPEngine::stopRenderThread() {
    mRenderStopped = true;
    if (m_render_timer) m_render_timer->cancel();
}

void RTMPEngine::setRenderTimer() {
    if (!m_render_timer || mRenderStopped) return;
    const int fps = std::max(1, mFPS.load());
    // 30 fps gives 33,333,333 ns. The lower limit of 1 fps keeps the division from meeting a zero.
    const auto interval = std::chrono::nanoseconds(std::int64_t(1.0 / double(fps) * 1e9));
    // The timer's first deadline is one interval after the call (taken before
    // it, so that no tick seems to come before its time).
    mTickGridOriginNs = (std::chrono::steady_clock::now() + interval).time_since_epoch().count();
    mTickGridPeriodNs = interval.count();
    // Raised after origin and period are stored, so that a countTick which sees the new number
    // also reads the new grid.
    ++mTickGridGeneration;
    m_render_timer->setInterval(interval, std::chrono::nanoseconds(333000));
    if (!m_render_timer->isRunning()) m_render_timer->start();
}

void RTMPEngine::countTick() {
    // The timer's deadlines lie on the grid set by setRenderTimer; a tick runs
    // at or after its deadline, so the grid point before it is its own.
    const std::uint64_t generation = mTickGridGeneration.load();
    // Tick numbers of two grids cannot be compared. Starting again at -1 keeps a change of frame
    // rate from being counted as skipped ticks.
    if (generation != mCountedGridGeneration) {
        mCountedGridGeneration = generation;
        mLastTickIndex = -1;
    }
    const double period = double(mTickGridPeriodNs.load());
    const double now = double(std::chrono::steady_clock::now().time_since_epoch().count());
    const double since = (now - double(mTickGridOriginNs.load())) / period;
    const auto index = std::int64_t(std::floor(since));
    // A tick half a period or more behind its grid point is late: 50 ms after the origin at 30 fps
    // is 1.5 periods, so tick 1 came late. If the tick before was number 4 and this one is 7, two
    // were skipped.
    if (since - double(index) >= 0.5) ++mLateTicks;
    if (mLastTickIndex >= 0 && index > mLastTickIndex + 1) mSkippedTicks += std::uint64_t(index - mLastTickIndex - 1);
    mLastTickIndex = std::max(index, mLastTickIndex);
    ++mTicks;
}

// The four counters are read one after another, so a tick running meanwhile can show in some of
// them and not in others.
RTMPEngine::RenderQueueStatistics RTMPEngine::renderQueueStatistics() const {
    return {mTicks.load(), mLateTicks.load(), mSkippedTicks.load(), mEncoderDroppedFrames.load()};
}

void RTMPEngine::setPauseRendering(bool pause) {
    mPauseRendering = pause;
    HalvoLog("pauseRendering: %d", pause ? 1 : 0);
    mRenderCondLock.lock();
    mRenderCondLock.unlockWithCondition(pause ? 1 : 0);
}

void RTMPEngine::setDateSource(std::function<Date()> now) { mNow = std::move(now); }

// Without a date source, or with an empty one, this is the steady clock.
RTMPEngine::Date RTMPEngine::now() const { return mNow ? mNow() : std::chrono::steady_clock::now(); }

// Decides whether this tick's picture goes to the encoder and, if so, sets its time. False leaves
// frameTime and the stream's time line untouched. Nothing is encoded before the AAC encoder has
// had audio, since the frame times are measured against the audio clock.
bool RTMPEngine::encodeTick(std::int64_t& frameTime) {
    if (!mRunning || _recordingPaused) return false;
    auto encoder = aacEncoder();
    if (!encoder || !encoder->receivedAudio()) return false;

    ClockState& c = clockState();
    // Despite its name the flag is true while the first frame is still to come. The exchange reads
    // and clears it in one step, so one tick alone opens the stream.
    const bool first = mFirstVideoTimeStamped.exchange(false);
    // The stream's audio time line starts with the first block its encoder
    // took, which may be well before this first frame when the render queue
    // is busy. The clock starts there too, so that a picture and the sound
    // mixed with it carry the same time; the first frame opens the stream.
    if (first) {
        const auto audioStart = encoder->audioStartTime();
        // A start later than the present audio time would make the elapsed time negative, so it is
        // not used; streamTimeStartingClock then starts the clock if it is stopped.
        if (audioStart && *audioStart <= audioTime()) startClockAt(*audioStart);
    }
    const std::int64_t A = std::int64_t(streamTimeStartingClock() * 1e6);
    auto audio = EngineAudio::shared();
    const bool resetting = audio && audio->resettingClock();
    frameTime = first ? 0 : frameTimeForTick(c.lastVideoTime, mFPS, A, first, resetting, lastVideoTimeFromMixer);
    c.lastVideoTime = frameTime;
    return true;
}

void RTMPEngine::render() {
    // One reference serves the whole tick, so a change of roles halfway cannot mix the pictures of
    // two renderers.
    std::shared_ptr<HVRenderer> program = renderer();
    if (!program->needsRender() && !mRunning) return;

    std::int64_t frameTime = 0;
    // The time is taken before drawing, so that a slow render does not move the frame's timestamp.
    const bool encode = encodeTick(frameTime);

    program->render();
    if (auto controller = EngineViewController::sharedController()) controller->rendereredFrame();

    ++frameCount;
    const Date tickTime = std::chrono::steady_clock::now();
    if (!thisSecond) thisSecond = tickTime;
    const double seconds = std::chrono::duration<double>(tickTime - *thisSecond).count();
    if (seconds > 10.0) {
        HalvoLog("display FPS: %0.2f", double(frameCount) / seconds);
        thisSecond = tickTime;
        frameCount = 0;
    }

    image::Image programImage = program->outputImage();
    if (mTransitionPrimed) advanceTransition(programImage);

    // encodeTick has already advanced the time line. A tick that ends here or at a later return
    // without output leaves a gap there, and the frames after it keep their proper times.
    if (programImage.isEmpty() || !mCIContext) return;
    const bool demo = showingDemo();
    // Outside demo mode the encoder's picture is made in the same render as
    // the program frame; in demo mode it is made from the demo picture.
    // The stream size is read once: the whole tick encodes at that size.
    const StreamSize size = streamSize();
    const bool encoder = encode && !demo && prepareCompressionSession(size);
    const bool wanted = programFrameWanted(demo);
    // A true answer ends the tick here, before a buffer is taken or anything is drawn.
    if (!demo && repeatLastPicture(programImage, wanted, encoder, encode, frameTime, size)) return;
    media::PixelBufferRef buffer = getNextPixelBuffer();
    if (!buffer) return;
    media::PixelBufferRef encoderPicture;
    if (encoder) encoderPicture = getNextPixelBuffer2();
    if (!renderProgram(programImage, wanted ? buffer : nullptr, encoderPicture)) return;
    ++mProgramDraws;
    // renderProgram was given no program buffer in this case, so this one was not drawn into and
    // must not be kept or passed on.
    if (!wanted) buffer = nullptr;
    if (demo) {
        // Forgets the picture kept from before the demo, so that it cannot be repeated as if it
        // were the latest one.
        mLastPicture = LastPicture{};
    } else {
        keepLastPicture(programImage, buffer, encoderPicture);
    }
    outputStage(std::move(buffer), std::move(encoderPicture), demo, encode, frameTime, size, true);
}

// ---------------------------------------------------------------------------
// The stream's AAC encoder

std::shared_ptr<EngineAACEncoder> RTMPEngine::aacEncoder() const {
    // The caller gets its own reference, which keeps the encoder alive even if setAACEncoder
    // replaces it during the call.
    std::lock_guard<std::mutex> lock(mAACEncoderLock);
    return mAACEncoder;
}

void RTMPEngine::setAACEncoder(std::shared_ptr<EngineAACEncoder> encoder) {
    std::lock_guard<std::mutex> lock(mAACEncoderLock);
    // If nobody else holds the previous encoder, it is destroyed here with the lock still held.
    mAACEncoder = std::move(encoder);
}

// ---------------------------------------------------------------------------
// Renderers

std::shared_ptr<HVRenderer> RTMPEngine::renderer() const {
    std::lock_guard<std::mutex> lock(mRolesLock);
    return mRenderer;
}

std::shared_ptr<HVRenderer> RTMPEngine::previewRenderer() const {
    std::lock_guard<std::mutex> lock(mRolesLock);
    return mPreviewRenderer;
}

void RTMPEngine::setOverlayController(const HVRenderer* renderer, std::shared_ptr<EngineOverlayController> controller) {
    std::lock_guard<std::mutex> lock(mOverlayControllersLock);
    // Keyed by the renderer and not by its role, so a controller stays with its renderer when
    // program and preview change places. The key is only an address and keeps no renderer alive.
    mOverlayControllers[renderer] = std::move(controller);
}

void RTMPEngine::setPIPSettings(std::shared_ptr<HVPIPSettings> settings) { setPIPSettings(std::move(settings), false); }

void RTMPEngine::setPIPSettings(std::shared_ptr<HVPIPSettings> settings, bool forTransition) {
    (forTransition ? previewRenderer() : renderer())->setPipSettings(std::move(settings));
}

void RTMPEngine::setScreenDepth(float depth, bool forTransition) {
    (forTransition ? previewRenderer() : renderer())->setScreenDepth(depth);
}

void RTMPEngine::setSourceMode(int source) { renderer()->setSource(source); }

namespace {
std::vector<CompositorInputRef> cameraInputs(bool forTransition) {
    // The controller is held just for this call. With none registered the renderer gets an empty
    // list.
    auto inputs = EngineInputController::sharedController();
    return inputs ? inputs->cameraInputsForTransition(forTransition) : std::vector<CompositorInputRef>{};
}
}  // namespace

void RTMPEngine::videoPixelBuffer(const media::PixelBufferRef& buffer, bool forTransition) {
    (forTransition ? previewRenderer() : renderer())->videoPixelBuffer(buffer, cameraInputs(forTransition));
}

void RTMPEngine::videoPIPPixelBuffer(const media::PixelBufferRef& buffer, bool forTransition) {
    (forTransition ? previewRenderer() : renderer())->videoPIPPixelBuffer(buffer, cameraInputs(forTransition));
}

bool RTMPEngine::videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) {
    return renderer()->videoPixelBuffer(inputs, fitToFill, false);
}

bool RTMPEngine::videoPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) {
    return previewRenderer()->videoPixelBuffer(inputs, fitToFill, true);
}

bool RTMPEngine::videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) {
    return renderer()->videoPIPPixelBuffer(inputs, fitToFill, false);
}

bool RTMPEngine::videoPIPPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) {
    return previewRenderer()->videoPIPPixelBuffer(inputs, fitToFill, true);
}

void RTMPEngine::getNDITitles(const std::vector<CompositorInputRef>& inputs, bool forTransition) {
    (forTransition ? previewRenderer() : renderer())->getNDITitles(inputs);
}

void RTMPEngine::renderUpdate() {
    renderer()->renderUpdate();
    // The preview renderer is brought up to date only while a transition is set.
    if (mTransition) previewRenderer()->renderUpdate();
}

void RTMPEngine::clearPIP() {
    renderer()->clearPIP();
    previewRenderer()->clearPIP();
}

double RTMPEngine::pipAspect() const {
    auto settings = renderer()->pipSettings();
    // Without picture-in-picture settings the aspect is 0, which a caller must rule out before
    // dividing by it.
    return settings ? double(settings->aspect()) : 0.0;
}

bool RTMPEngine::pipIsReady() { return renderer()->pipIsReady(); }
bool RTMPEngine::previewPipIsReady() { return previewRenderer()->pipIsReady(); }
media::PixelBufferRef RTMPEngine::emptyBlackBuffer() const { return renderer()->emptyBlackBuffer(); }

}  // namespace hv
