#pragma once
// The output engine: the one object that turns the composed program picture
// into everything that leaves the studio. It owns the two compositors (the
// program renderer and the preview renderer that composes a transition's
// target), runs the render clock on the serial queue "com.halvo.renderqueue",
// encodes the program as H.264, hands every rendered frame to the preview
// views, the NDI sender, the virtual camera and the sharing window, and runs
// transitions and fades.
//
// Threads: construction, set-up and the property setters on the main thread;
// every render tick on the render queue (ticks never overlap); the encoder's
// output on the encoder's own thread. Four engine threads, started by the
// first stream and parked between streams on their own condition locks: video
// packaging (1/FPS), audio packing (1/120 s), interleaved sending (144 times a
// second) and bandwidth checking (once a second); plus the RTMP writer thread
// of the sender. Frame forwarders may be called from capture threads.
//
// Lock order: mComSessionLock before a queue's monitor; mBufferDict's monitor
// is taken alone; enqueueLock alone. A queue's monitor is never held while
// calling the RTMP sender or the movie writer.
#include <atomic>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoding/EncodedSample.h"
#include "engine/encoding/EngineAudio.h"
#include "engine/encoding/EngineFrameOutputs.h"
#include "engine/encoding/EngineMovieWriter.h"
#include "engine/encoding/EngineViewController.h"
#include "engine/recording/ProgramRecorder.h"
#include "engine/rtmp/BandwidthControlledEngine.h"
#include "platform/codec/H264CompressionSession.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SignalledFlag.h"
#include "platform/image/Filter.h"
#include "platform/image/Image.h"
#include "platform/image/Kernel.h"
#include "platform/image/RenderContext.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/HVRenderer.h"

namespace hv {

class UserDefaults;
class libRTMPUtil;
class BandwidthController;

// The engine's own failures ("Engine" domain). A failure of the connection is
// an error of the "RTMP" domain (platform/rtmp/RtmpError.h) and a failure of
// the recording one of the "Recording" domain (ProgramRecorder.h). "RTMPFailed",
// "AudioFailed" and "RecordingFail" carry their error as object and user info
// (Error::of reads it).
inline constexpr const char* kEngineErrorDomain = "Engine";
enum class EngineErrorCode : int {
    NoAudio = 1,  // the stream's audio encoder gave nothing for 3 s
};

class RTMPEngine : public BandwidthControlledEngine {
public:
    using Date = std::chrono::steady_clock::time_point;
    // The stream picture's size in pixels, written and read as one value so
    // that no reader sees half of a change.
    struct StreamSize {
        int width = 1280;
        int height = 720;
        bool operator==(const StreamSize&) const = default;
    };

    // `defaults` null means the standard user defaults. The engine registers
    // itself as the app-wide engine while it lives.
    explicit RTMPEngine(UserDefaults* defaults = nullptr);
    ~RTMPEngine() override;
    RTMPEngine(const RTMPEngine&) = delete;
    RTMPEngine& operator=(const RTMPEngine&) = delete;

    // The app-wide engine (the main window controller's), or null. The
    // reference keeps the engine from being destroyed while it is held: keep
    // it for the call, no longer.
    static std::shared_ptr<RTMPEngine> mainEngine();

    // ---- Graphics processor and clock (class operations) ----------------
    // Name of the high-power graphics processor on a machine with two; none here.
    static std::optional<std::string> hasDualGraphics();
    static bool useDiscreteForMainScreen(UserDefaults& defaults);
    static void triggerDiscreteForMainScreen();
    // The audio engine's sample clock in seconds (0 without an audio side).
    static double audioTime();
    static void clockTime();
    static double timeElapsed();
    static double timeElapsedDontStart();
    // What the audio engine reads when it re-seeds its clock from the video time.
    static std::int64_t lastVideoTime();
    static double clockOrigin();
    static double pausedOffset();
    static double startOffset();

    // The frame time of an encode tick in microseconds (see the render tick):
    // the next point of the frame grid after `lastVideoTime`, 0 for the first
    // frame of a stream, pulled towards `audioClock` by whole frame periods
    // when they drift more than three periods apart. `lastVideoTimeFromMixer`
    // is read and, on a pull, set to the new time.
    static std::int64_t frameTimeForTick(std::int64_t lastVideoTime, int fps, std::int64_t audioClock, bool firstFrame,
                                         bool audioResettingClock, std::int64_t& lastVideoTimeFromMixer);

    // ---- Stored kernels ------------------------------------------------
    static std::shared_ptr<image::ColorKernel> reinitCL(const unsigned char* bytes, size_t length);
    static std::shared_ptr<image::GeneralKernel> reinitCLK(const unsigned char* bytes, size_t length);
    static std::optional<std::string> initGLTypeData(const unsigned char* bytes, size_t length);

    // ---- Set-up and render clock ----------------------------------------
    // Starts the render clock and the RTMP sender's writer thread.
    void start();
    void runRenderThread();
    void setRenderTimer();
    // Ends the render clock for good: when it returns no tick runs (the one
    // under way has finished) and none starts again. Called before what the
    // ticks reach (the input controller) goes.
    void stopRenderThread();
    // One render tick (the timer's handler; tests call it directly).
    void render();
    // How the render clock kept time since start(): ticks run, ticks that
    // started half a period or more after their time, and times that passed
    // without a tick (the queue was busy); frames the encoder dropped because
    // it was behind.
    struct RenderQueueStatistics {
        std::uint64_t ticks = 0;
        std::uint64_t late = 0;
        std::uint64_t skipped = 0;
        std::uint64_t encoderDropped = 0;
    };
    RenderQueueStatistics renderQueueStatistics() const;
    // Ticks whose program picture was drawn; a tick whose picture is surely
    // the last one's (nothing in it moved or changed) hands the last tick's
    // pixels on instead of drawing them again.
    std::uint64_t programDraws() const { return mProgramDraws; }
    bool isStreaming() const { return mRunning; }
    // Milliseconds on the engine clock (timeElapsed), 0 while it is stopped;
    // unlike timeElapsed it never starts the clock.
    std::int64_t elapsedMillis() const;
    static void setStartTime(double seconds);
    static void setPausedTime();
    bool pauseRendering() const { return mPauseRendering; }
    void setPauseRendering(bool pause);
    // Dates of transitions (tests give their own clock).
    void setDateSource(std::function<Date()> now);

    // ---- Streaming (RTMPEngineStreaming.cpp) --------------------------------
    // Goes live: connects (up to four attempts when `retry`) and starts the
    // stream. The URL "nowhere" records without a stream. 0 started; 1 the
    // connection failed; 2 it timed out, or a stream runs and `seamless` is NO.
    // When every attempt failed, "RTMPFailed" is posted with the last
    // attempt's error before the answer (a controller that is starting only
    // takes the reason from it).
    int startStream(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                    bool retry, bool seamless);
    // Resets the stream state, starts the threads and releases the audio thread.
    void startStreaming();
    // Starts each of the four engine threads the first time only.
    void startThreads();
    // stop(finish, handler) with a handler that does nothing.
    void stop(bool finish);
    // Asks the stream to stop: encoding ends one second from now, the sending
    // thread drains the queues and stops the stream (at once when `finish` is
    // NO or nothing is being sent yet). The handler gets YES when the stream
    // drained, NO when threads or the send ring had to be given up on.
    void stop(bool finish, std::function<void(bool)> completionHandler);
    // Waits up to 15 s for the stop to end; YES when it is still stopping.
    bool waitForFinish();
    // The stop itself: parks the threads, drains the send ring, shuts the connection.
    void stopStream();
    // Breaks the RTMP connection at once.
    void forceClose();
    // Sending failed: posts "RTMPFailed" with the sender's error (once per stream).
    void streamingError(int code);
    // One interleaving pass of the sending thread.
    void sendNextPackets();
    // One pass of the audio thread: packs the encoder's next packet. YES when a
    // packet was queued (or recording is paused).
    bool compressAudioSamples();
    // The AudioSpecificConfig inside the magic cookie (an MPEG-4 elementary-stream
    // descriptor) of an AAC format description; empty when the cookie is not one.
    static std::vector<std::uint8_t> magicCookieForFormatDescription(const media::FormatDescription& format);
    static std::vector<std::uint8_t> audioSpecificConfigFromESDescriptor(const std::vector<std::uint8_t>& cookie);
    // Queues every packet of an encoder output buffer as an AACSample.
    bool dealWithAudioSamples(const media::SampleBufferRef& buffer);
    void logStats(bool checkFrameRate);
    void checkFrameRate();
    // Every block of program audio (or silence); taken only while the stream's
    // audio is being encoded.
    void audioSampleBuffer(const media::SampleBufferRef& block);
    void audioSampleBufferOfSilence(const media::SampleBufferRef& block);

    libRTMPUtil& rtmpUtil() { return *mRTMPUtil; }
    // The bandwidth monitor that adapts the stream (the bandwidth window's); the
    // engine makes its own until one is given.
    void setBandwidthController(std::shared_ptr<BandwidthController> controller);
    std::shared_ptr<BandwidthController> bandwidthController() const;
    // The program movie writer of the recording (none: nothing is recorded).
    void setMovieWriter(std::shared_ptr<EngineMovieWriter> writer);
    std::shared_ptr<EngineMovieWriter> movieWriter() const;
    bool recordVideoSample(const media::SampleBufferRef& sample);
    bool recordAudioSample(const media::SampleBufferRef& sample);
    // A file of certificate authorities trusted for rtmps besides the system's
    // (empty: the system's only). Process-wide; nothing is ever trusted blindly.
    static void setExtraTrustedCAFile(const std::string& path);

    // Connecting, replaceable by tests: (URL, key, login) → 0, 1 or 2, with
    // the reason of a failure in `error`.
    using Connector = std::function<int(const std::string& url, const std::string& key,
                                        const std::optional<std::string>& loginPass, Error& error)>;
    void setConnector(Connector connector);
    // Tests that drive the passes by hand turn the engine's own threads off.
    void setRunsOwnThreads(bool runs) { mRunsOwnThreads = runs; }

    bool recordOnly() const { return mRecordOnly; }
    bool streamingErrorHappened() const { return mStreamingErrorHappened; }
    double totalDurPlayedOut() const { return mTotalDurPlayedOut; }
    size_t audioSamplesQueued() const;
    size_t videoSamplesQueued() const;
    bool droppedVideoFrame() const { return mDroppedVideoFrame; }
    // The parked flags of the video, audio and sending threads.
    bool videoThreadParked() const { return mVideoCompressingStopped; }
    bool audioThreadParked() const { return mAudioCompressingStopped; }
    bool sendingThreadParked() const { return mDataSendingStopped; }

    // ---- Program recording (RTMPEngineRecording.cpp) ------------------------
    // Makes the program recorder of this engine: it shares the engine's user
    // defaults (so both read the same RECORD_IT), takes its hooks from the
    // engine, and becomes the movie writer the sending thread hands samples to.
    std::shared_ptr<ProgramRecorder> makeProgramRecorder(RecordingViewController* viewController,
                                                         ProgramRecorder::Options options);
    std::shared_ptr<ProgramRecorder> makeProgramRecorder(RecordingViewController* viewController = nullptr);
    std::shared_ptr<ProgramRecorder> programRecorder() const;
    // What a recorder needs of this engine: the last video time, a forced key
    // frame, whether the run is record-only, and pausing the clock.
    ProgramRecorder::EngineHooks recorderHooks();
    // Opens the movie of the program recorder; false without a recorder or
    // when the movie could not be opened ("RecordingFail" is posted then).
    bool startRecording();
    // Finishes the movie (a stopping stream finishes it itself, after its drain).
    void stopRecording();
    // Called once a stream has started: opens the movie when (recordIt or the
    // run is record-only) and the stream is neither a preview nor a seamless
    // reconnection (which keeps the recording that runs). True when a
    // recording was started.
    bool startRecordingForStream(bool previewing, bool seamless);
    // The name recordings are named after (the destination's stream name).
    void setStreamName(const std::string& name);
    std::string streamName() const;
    // The recordings folder (RECORD_FOLDER) and the last recordings, through
    // the program recorder ("" and nothing without one).
    std::string recordFolder() const;
    void setRecordFolder(const std::string& folder);
    static bool isRecordingLocationValid(const std::string& path, std::string* invalidReason) {
        return RecordingFiles::isRecordingLocationValid(path, invalidReason);
    }
    std::string lastFile() const;
    std::string lastMP4File() const;

    // ---- Renderers --------------------------------------------------------
    std::shared_ptr<HVRenderer> renderer() const;
    std::shared_ptr<HVRenderer> previewRenderer() const;
    // Zoom and pan of the program picture (the program renderer's), and the
    // program's (or, with `transition`, the target's) zoom restored from its scene.
    void zoomPixelBuffer(float step, image::Point point, const image::Rect& srcRect);
    void panByX(float dx, float dy);
    void getZoomFromPrefs(bool transition);
    // The program's screen back to the whole screen (a new share target).
    void resetZoom();
    void setOverlayController(const HVRenderer* renderer, std::shared_ptr<EngineOverlayController> controller);

    void setPIPSettings(std::shared_ptr<HVPIPSettings> settings);
    void setPIPSettings(std::shared_ptr<HVPIPSettings> settings, bool forTransition);
    void setScreenDepth(float depth, bool forTransition);
    void setSourceMode(int source);
    void videoPixelBuffer(const media::PixelBufferRef& buffer, bool forTransition);
    void videoPIPPixelBuffer(const media::PixelBufferRef& buffer, bool forTransition);
    bool videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill);
    bool videoPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill);
    bool videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill);
    bool videoPIPPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill);
    void getNDITitles(const std::vector<CompositorInputRef>& inputs, bool forTransition);
    void renderUpdate();
    void clearPIP();
    double pipAspect() const;
    bool pipIsReady();
    bool previewPipIsReady();
    media::PixelBufferRef emptyBlackBuffer() const;
    image::Size renderDestinationSize() const { return {double(mContextWidth), double(mContextHeight)}; }
    float renderDestinationScaleFactor() const { return mRenderScaleFactor; }
    float aspectValue() const { return aspect; }

    // ---- Plain properties ----------------------------------------------------
    bool grabThumbOnNextRender() const { return mGrabThumbOnNextRender; }
    void setGrabThumbOnNextRender(bool grab) { mGrabThumbOnNextRender = grab; }
    bool showingControls() const { return mShowingControls; }
    void setShowingControls(bool showing) {
        mShowingControls = showing;
        ++mViewsGeneration;
    }
    bool stopping() const { return mStopping; }
    void setStopping(bool stopping) { mStopping = stopping; }
    // Record while streaming: the user default RECORD_IT, which the program
    // recorder reads as well (RTMPEngineRecording.cpp).
    bool recordIt() const;
    void setRecordIt(bool record);
    bool recordingPaused() const { return _recordingPaused; }
    // Pauses or resumes a record-only run (elsewhere the flag is only stored).
    void setRecordingPaused(bool paused);
    bool transition() const { return mTransition; }
    // NO also abandons a transition whose fade has started: it stops where it
    // is and never swaps the renderers.
    void setTransition(bool transition);
    bool sourceTransition() const { return mSourceTransition; }
    bool transitionPrimed() const { return mTransitionPrimed; }
    float qualityFactor() const { return mQualityFactor; }
    void setQualityFactor(float factor) { mQualityFactor = factor; }
    float lastQualityFactor() const { return mLastQualityFactor; }
    int fps() const { return mFPS; }
    void setFPS(int fps) { mFPS = fps; }
    int maxEncoderHeight() const { return mMaxEncoderHeight; }
    void setMaxEncoderHeight(int height) { mMaxEncoderHeight = height; }
    int maxEncoderWidth() const { return mMaxEncoderWidth; }
    void setMaxEncoderWidth(int width) { mMaxEncoderWidth = width; }
    int streamHeight() const { return mStreamHeight; }
    void setStreamHeight(int height) { mStreamHeight = height; }
    std::int64_t stopAtMillis() const { return mStopAtMillis; }
    void setStopAtMillis(std::int64_t millis) { mStopAtMillis = millis; }
    bool fadedOut() const { return mFadedOut; }
    std::shared_ptr<image::Filter> gammaFilter() const { return mGammaFilter; }
    std::shared_ptr<image::Filter> transitionFilter() const;
    Date fadeStartTime() const;
    Date fadeEndTime() const;
    // The bandwidth monitor's view of the encoder's rates.
    int streamDataRate() override { return mLastStreamDataRate; }
    int targetStreamDataRate() override { return mTargetVideoDataRate; }
    int currentVideoDataRate() const { return mCurrentVideoDataRate; }
    void makeNewEncoder() override { mRecreateCompressionSession = true; }
    StreamSize streamSize() const { return mDestSize.load(); }
    int destWidth() const { return streamSize().width; }
    int destHeight() const { return streamSize().height; }
    int contextWidth() const { return mContextWidth; }
    int contextHeight() const { return mContextHeight; }
    float quality() const { return mQuality; }
    int currentQualityProfile() const { return int(mQualityProfile); }
    bool noHWEncode() const { return mNoHWEncode; }
    bool forceKeyFrame() const { return mForceKeyFrame; }
    void setForceKeyFrame(bool force) { mForceKeyFrame = force; }
    std::shared_ptr<EngineAACEncoder> aacEncoder() const;
    void setAACEncoder(std::shared_ptr<EngineAACEncoder> encoder);
    // The picture-engine context every frame is rendered with.
    image::RenderContext* ciContext() const { return mCIContext.get(); }

    // ---- Video encoding ----------------------------------------------------
    void setAspect(float aspect);
    void setupContexts();
    void createPixelBufferPoolForRender();
    void createPixelBufferPool();
    media::PixelBufferRef getNextPixelBuffer();
    media::PixelBufferRef getNextPixelBuffer2();
    media::PixelBufferRef getNextPixelBufferForVirtualCam();
    media::PixelBufferRef getNextPixelBufferForThumb();
    bool performHWCheck(bool firstRun);
    bool checkForHeight(int height, int width);
    static bool isMacPro();
    static std::int32_t createCompressionSession(bool requireHardware, int height, int width,
                                                 std::unique_ptr<codec::H264CompressionSession>& session,
                                                 codec::H264CompressionSession::OutputCallback output = nullptr);
    int qualityProfile() const;
    void setSavedQualityProfile(int profile);
    void changeProfileTo(int profile, bool notify);
    void setDataRateFromFPS(bool preset);
    void setDataRateForStream(double factor) override;
    void encodeFrameFrom_(const image::Image& image, std::int64_t frameTime);
    // The encoder's picture of `image` (render size): a 4:2:0 buffer of the
    // stream pool, gamma adjusted and scaled to width x height in one pass.
    media::PixelBufferRef renderImageForEncode(const image::Image& image, bool adjustGamma, int width, int height);
    // The power of the encoder path's gamma filter.
    double encoderGamma() const;
    // Hands a frame to the encoder. False when the encoder refused it (or
    // there is no encoder); a frame not later than the last one is skipped.
    bool encodeFrame(media::PixelBufferRef buffer, std::int64_t frameTime);
    bool sendFrame(const media::PixelBufferRef& buffer, std::int64_t frameTime, std::int64_t duration,
                   bool addAttachments);
    void dealWithEncodedFrameOnThread(const media::SampleBufferRef& sample);
    // Emits every frame handed to the encoder so far (through the output callback).
    void flushCompressionSession();
    // Frames handed to the encoder and not yet taken by it.
    size_t framesWaitingForEncoder() const;
    int numFramesOutToCompressor() const { return mNumFramesOutToCompressor; }
    // One pass of the video thread: wraps every queued compressed frame.
    void writeVideoFrames();
    void enqueueVideoSampleBuffer(const media::SampleBufferRef& sample);
    // Takes the wrapped samples out of the queue (the sending side).
    std::vector<std::shared_ptr<VideoSample>> takeVideoSamples();
    size_t compressedImageQueueLength() const;
    // The AVC decoder configuration record of the stream's first wrapped sample.
    std::vector<std::uint8_t> avcDecoderConfiguration() const;
    bool setupSPS() const { return mSetupSPS; }
    double totalDur() const { return mTotalDur; }
    void setTotalDur(double seconds) { mTotalDur = seconds; }
    bool videoCompressing() const { return mVideoCompressing; }
    bool rtmpStreaming() const { return mRTMPStreaming; }

    // ---- Program frame outputs ----------------------------------------------
    void setupScreenView(std::weak_ptr<EngineFrameView> view);
    void setupControlView(std::weak_ptr<EngineFrameView> view);
    void setupThumbView(std::shared_ptr<EngineFrameView> view);
    void setupFullScreenView(std::weak_ptr<EngineFrameView> view);
    void setNdiOutput(std::weak_ptr<EngineNDIOutput> output);
    image::Image thumbImage() const;
    void drawToScreen(const media::PixelBufferRef& buffer, bool andOtherStuff, bool newPicture = true);
    void enqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view);
    void enqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view,
                      bool dispatchToMain);
    void doEnqueueFrame(const media::PixelBufferRef& buffer, const std::shared_ptr<EngineFrameView>& view);
    media::PixelBufferRef renderImageForVirtualCam(const image::Image& image);
    media::PixelBufferRef renderThumb(const image::Image& image);
    void demoPixelBuffer(const media::PixelBufferRef& buffer);
    void demoPixelBufferWithSurface(const std::shared_ptr<media::Surface>& surface);
    image::Image writeBuffer5_(const std::shared_ptr<media::Surface>& surface, const image::Image& program, int width,
                               int height);
    image::Image demoOverProgram(const image::Image& screenPicture, double w, double h, const image::Image& program,
                                 int width, int height);
    int dispatchedFrameCount() const { return mDispatchedFrameCount; }
    // The rectangle an image of w x h takes when fitted into a W x H frame.
    static image::Rect aspectFitRect(double w, double h, int frameWidth, int frameHeight);
    static image::Rect demoFitRect(double w, double h, int frameWidth, int frameHeight);

    // ---- Transitions and fades ------------------------------------------------
    void primeTransitionForSource(int source, float length, bool sourceTransition);
    void startTransition();
    image::Image composite_(const image::Image& incoming, const image::Image& outgoing, float position);
    std::shared_ptr<image::Filter> createTransitionFilterForRect(const image::Rect& rect, const image::Image& initial,
                                                                 const image::Image& final, int style);
    void fadeOut(bool fadeOut, float duration, float wait, std::function<void()> completion);
    void fadeBackUp();
    void fadeOutVolume();

private:
    // The engine's side of pausing a record-only run (RTMPEngineRecording.cpp).
    void pauseEngine(bool paused);
    struct ClockState;
    static ClockState& clockState();
    // The stream time (elapsed plus the start and paused offsets), read in
    // one piece; starts the clock when it is stopped.
    static double streamTimeStartingClock();
    static void resetLastVideoTime();
    // Starts the clock with its origin at `origin` (audio engine seconds).
    static void startClockAt(double origin);

    UserDefaults& defaults() const { return *mDefaults; }
    Date now() const;
    void setupImageContext();
    void setStreamSize(int height);
    bool encodeTick(std::int64_t& frameTime);
    void advanceTransition(image::Image& programImage);
    void completeTransition();
    // Renders the program picture once into what this tick hands on: `buffer`
    // (render size, BGRA) when any output takes it, and `encoderPicture`
    // (stream pool, 4:2:0) when given.
    bool renderProgram(const image::Image& program, const media::PixelBufferRef& buffer,
                       const media::PixelBufferRef& encoderPicture);
    // Some output of this tick takes the BGRA program frame.
    bool programFrameWanted(bool demo);
    bool showingDemo();
    // `newPicture` false: the picture is the one the views show already.
    void outputStage(media::PixelBufferRef buffer, media::PixelBufferRef encoderPicture, bool demo, bool encode,
                     std::int64_t frameTime, StreamSize size, bool newPicture);
    // The last tick's pixels handed on again when this tick's picture is surely
    // the same and they hold all it needs; false leaves the tick to draw.
    bool repeatLastPicture(const image::Image& program, bool wanted, bool encoder, bool encode,
                           std::int64_t frameTime, StreamSize size);
    void keepLastPicture(const image::Image& program, media::PixelBufferRef buffer,
                         media::PixelBufferRef encoderPicture);
    void makeThumbnail(const image::Image& image);
    // An encoder of `size` (the stream size this tick read), made anew when asked or when the size changed.
    bool prepareCompressionSession(StreamSize size);
    void encodeFrameFrom_(const image::Image& image, std::int64_t frameTime, StreamSize size);
    media::PixelBufferRef drawFromPool(const media::PixelBufferPoolRef& pool, const char* operation);
    media::PixelBufferRef renderFitted(const image::Image& image, media::PixelBufferRef buffer);
    void _fadeOutVolume();
    void releaseThreads(int first, int last);
    // Streaming threads and their passes.
    void infiniteVideoLoop();
    void infiniteAudioLoop();
    void infiniteSendLoop();
    void checkBandwidthThread();
    // Parks on `lock` until its condition is 0; false when the engine is going away.
    bool parkOn(ConditionLock& lock, bool setBackToOne);
    // Sleeps until `until` or the engine goes away.
    void sleepUntil(std::chrono::steady_clock::time_point until);
    bool streamingFailed(const char* message);
    // Every frame of a stopping stream has left the encoder and been wrapped.
    bool videoEncodingDrained() const;
    // Every packet of a stopping stream's sound has left the AAC encoder and
    // been queued.
    bool audioEncodingDrained() const;
    // A block of program sound is taken: not while paused or stopped, and
    // while stopping only when it starts before the stop's cut-off (the first
    // later block ends the encoder's input).
    bool takesAudioBlock(const media::SampleBufferRef& block);
    void finishStop();
    std::shared_ptr<AACSample> headAudioSample();
    std::shared_ptr<VideoSample> headVideoSample();
    void popAudioSample();
    void popVideoSample();

    UserDefaults* mDefaults;

    // Run state.
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mVideoCompressing{false};
    std::atomic<bool> mAudioCompressing{false};
    std::atomic<bool> mRTMPStreaming{false};
    // The parked flags; the stop waits on them.
    SignalledFlag mVideoCompressingStopped{true};
    SignalledFlag mAudioCompressingStopped{true};
    SignalledFlag mDataSendingStopped{true};
    // Video, audio, sending and bandwidth threads park on these.
    ConditionLock mLoopCondLock{1}, mLoopCondLock2{1}, mLoopCondLock3{1}, mLoopCondLock4{1};

    // Stream bookkeeping.
    std::atomic<double> mTotalDur{0};
    std::atomic<bool> mSetupSPS{false};
    std::atomic<int> mNumFramesOutToCompressor{0};
    std::atomic<bool> mFirstVideoTimeStamped{false};
    mutable std::mutex mAACEncoderLock;
    std::shared_ptr<EngineAACEncoder> mAACEncoder;

    // Encoder.
    std::unique_ptr<codec::H264CompressionSession> mComSess;
    StreamSize mComSessSize;  // under mComSessionLock: the size mComSess encodes
    std::atomic<StreamSize> mDestSize{StreamSize{1280, 720}};
    std::atomic<float> mQuality{1.0f};
    std::atomic<int> mCurrentVideoDataRate{0};
    std::atomic<int> mLastStreamDataRate{0};
    std::atomic<int> mTargetVideoDataRate{0};
    std::int64_t mTheLastTime = -1;  // render queue

    // Queues, each with its own monitor.
    mutable std::mutex mCompressedImageQueueLock;
    std::deque<media::SampleBufferRef> compressedImageQueue;
    mutable std::mutex mVideoSamplesLock;
    std::deque<std::shared_ptr<VideoSample>> videoSamplesBuffer;
    mutable std::mutex mAVCConfigLock;
    std::vector<std::uint8_t> mAVCDecoderConfiguration;

    // Rendering.
    std::unique_ptr<image::RenderContext> mCIContext;
    ConditionLock mRenderCondLock{1};
    std::atomic<int> mContextWidth{1280};
    std::atomic<int> mContextHeight{720};
    std::atomic<std::int64_t> mQualityProfile{0};
    std::atomic<bool> mForceKeyFrame{false};
    std::mutex mDemoImageBufferLock;
    media::PixelBufferRef mDemoImageBuffer;
    std::shared_ptr<media::Surface> mDemoSurface;
    std::atomic<bool> mRecreateCompressionSession{false};
    std::atomic<float> aspect{1.7777778f};
    std::atomic<bool> mSendFLVMetadata{false};
    image::Image mBlackImage;
    std::int64_t lastVideoTimeFromMixer = -1;  // render queue
    std::atomic<bool> mNoHWEncode{false};
    std::atomic<float> mRenderScaleFactor{1.0f};
    mutable std::mutex mRolesLock;  // the two role fields are exchanged as one
    std::shared_ptr<HVRenderer> mRenderer;
    std::shared_ptr<HVRenderer> mPreviewRenderer;
    std::shared_ptr<HVRenderer> renderers[2];
    std::mutex mOverlayControllersLock;
    std::map<const HVRenderer*, std::shared_ptr<EngineOverlayController>> mOverlayControllers;
    std::atomic<float> mTransitionDuration{0};
    std::recursive_mutex mBufferDict;  // guards the four pools
    media::PixelBufferPoolRef mPixelBufferPool3, mPixelBufferPool4, mPixelBufferPool5, mPixelBufferPool6;
    std::atomic<bool> _recordingPaused{false};
    std::atomic<bool> mFadedOut{false};
    mutable std::recursive_mutex mComSessionLock;
    std::mutex enqueueLock;
    int frameCount = 0;              // render queue
    std::optional<Date> thisSecond;  // render queue
    std::unique_ptr<DispatchQueue> render_dispatch_queue;
    std::unique_ptr<DispatchTimer> m_render_timer;
    bool mRenderStopped = false;  // main thread
    std::atomic<int> mDispatchedFrameCount{0};
    // Keeping time: the timer's grid (set with the timer), what the ticks made
    // of it (render queue writes, anyone reads).
    std::atomic<std::int64_t> mTickGridOriginNs{0}, mTickGridPeriodNs{33333333};
    std::atomic<std::uint64_t> mTickGridGeneration{0};
    std::uint64_t mCountedGridGeneration = 0;  // render queue
    std::int64_t mLastTickIndex = -1;          // render queue
    std::atomic<std::uint64_t> mTicks{0}, mLateTicks{0}, mSkippedTicks{0}, mEncoderDroppedFrames{0};
    void countTick();

    // Properties.
    std::atomic<bool> mPauseRendering{false};
    std::atomic<bool> mGrabThumbOnNextRender{false};
    std::atomic<bool> mShowingControls{false};
    SignalledFlag mStopping{false};  // waitForFinish waits on it
    std::atomic<bool> mRecordIt{false};
    std::atomic<bool> mTransition{false};
    std::atomic<bool> mSourceTransition{false};
    std::atomic<bool> mTransitionPrimed{false};
    std::atomic<float> mQualityFactor{1.0f};
    std::atomic<float> mLastQualityFactor{1.0f};
    std::atomic<int> mFPS{30};
    std::atomic<int> mMaxEncoderHeight{0};
    std::atomic<int> mMaxEncoderWidth{0};
    std::atomic<int> mStreamHeight{720};
    mutable std::mutex mTransitionLock;  // dates and filter of the transition
    Date mFadeStartTime{};
    Date mFadeEndTime{};
    std::shared_ptr<image::Filter> mTransitionFilter;
    std::map<int, std::shared_ptr<image::Filter>> mTransitionFilters;  // render queue
    std::atomic<std::int64_t> mStopAtMillis{0};
    std::shared_ptr<image::Filter> mGammaFilter;

    // Frame outputs.
    mutable std::mutex mViewsLock;
    std::weak_ptr<EngineFrameView> mOpenGLView;
    std::weak_ptr<EngineFrameView> mControlsGLView;
    std::weak_ptr<EngineFrameView> mFullScreenView;
    std::shared_ptr<EngineFrameView> mThumbView;
    std::weak_ptr<EngineNDIOutput> mNdiOutput;
    mutable std::mutex mThumbImageLock;
    image::Image mThumbImage;
    media::FormatDescriptionRef mViewFormat;  // under enqueueLock
    int mDrawCount = 0;                       // render queue
    // What the last drawn tick made (render queue): its picture, the BGRA frame
    // the outputs got and the encoder's picture (either may be null), and what
    // they were made for.
    struct LastPicture {
        image::Image picture;
        media::PixelBufferRef frame;
        media::PixelBufferRef encoderPicture;
        int width = 0;
        int height = 0;
        double gamma = 1;
        std::uint64_t viewsGeneration = 0;
    };
    LastPicture mLastPicture;
    bool mThumbBehind = false;  // render queue: the thumbnail view lacks the last new picture
    std::atomic<std::uint64_t> mViewsGeneration{0};  // a view set or shown: it needs the picture anew
    std::atomic<std::uint64_t> mProgramDraws{0};

    std::function<Date()> mNow;
    // Blocks dispatched to the main queue run only while the engine lives.
    std::shared_ptr<void> mAlive = std::make_shared<int>(0);
    // Held while a recording's completion runs on the writer's thread and while
    // the destructor retires mAlive, so the completion never runs during teardown.
    std::shared_ptr<std::mutex> mAliveLock = std::make_shared<std::mutex>();
    std::mutex mAudioFadeLock;
    std::thread mAudioFadeThread;

    // Streaming.
    std::unique_ptr<libRTMPUtil> mRTMPUtil;
    mutable std::mutex mPeersLock;  // the bandwidth controller, movie writer and connector
    std::shared_ptr<BandwidthController> mBandwidthController;
    std::shared_ptr<EngineMovieWriter> mMovieWriter;
    std::shared_ptr<ProgramRecorder> mProgramRecorder;  // also the movie writer when made
    Connector mConnector;
    std::atomic<bool> mRunsOwnThreads{true};
    std::atomic<bool> mRecordOnly{false};
    std::atomic<bool> mStreamingErrorHappened{false};
    std::atomic<bool> mSentSPS{false};
    std::atomic<bool> mSentAACCookie{false};
    std::atomic<bool> mDroppedVideoFrame{false};
    std::atomic<std::int64_t> mLastDTS{0};
    std::atomic<double> mTotalDurPlayedOut{0};
    std::vector<std::uint8_t> aacHeader;  // under mAudioSamplesLock
    mutable std::mutex mAudioSamplesLock;
    std::deque<std::shared_ptr<AACSample>> audioSamplesBuffer;
    std::mutex mFrameTimingsLock;
    std::vector<std::int64_t> mFrameTimings;  // milliseconds
    std::mutex mStopCompletionLock;
    std::function<void(bool)> stopCompletion;
    // The encoder gave out its last frame of a stream that is stopping.
    std::atomic<bool> mEncoderFlushedForStop{false};
    // The AAC encoder's input ended at the cut-off of a stream that is stopping,
    // and whether any sound came at all once the stop was asked for.
    std::atomic<bool> mAudioFinishedForStop{false};
    std::atomic<bool> mAudioSinceStop{false};
    // Where the pictures of a stopping stream end (microseconds of stream
    // time, set at the cut-off): its sound is cut there too.
    std::atomic<std::int64_t> mVideoEndMicros{std::numeric_limits<std::int64_t>::max()};
    // The four engine threads (started once) and what wakes their sleeps.
    std::mutex mThreadsLock;
    std::thread mVideoThread, mAudioThread, mSendThread, mBandwidthThread;
    std::atomic<bool> mWriteVideoThreadRunning{false}, mWriteAudioThreadRunning{false}, mSendDataThreadRunning{false},
        mCheckBandwidthThreadRunning{false};
    std::atomic<bool> mQuitThreads{false};
    std::mutex mSleepLock;
    std::condition_variable mSleepChanged;
};

}  // namespace hv
