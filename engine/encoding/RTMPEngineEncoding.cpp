// H.264 encoding of the program: stream and render sizes, the four pixel-buffer
// pools, the encoder probe, quality profiles and data rates, the compression
// session, the per-frame encode path, the compressed-frame queue and the
// wrapping of compressed frames as VideoSamples.
#include <cmath>
#include <fstream>

#include "engine/encoding/RTMPEngine.h"
#include "engine/rtmp/libRTMPUtil.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "engine/SettingsKeys.h"

namespace hv {

using image::AffineTransform;
using image::Image;
using image::Rect;

namespace {

// The encoder's frame times and durations are built with this timescale, and microseconds() reads
// such stamps back without arithmetic.
constexpr std::int32_t kMicroseconds = 1000000;

// Microseconds of a media time, truncated.
std::int64_t microseconds(const media::MediaTime& time) {
    // An invalid time counts as 0, so callers cannot tell it from the start of the stream.
    if (!time.isValid()) return 0;
    if (time.timescale == kMicroseconds) return time.value;
    // The product comes before the division to keep the fraction: value 1 at timescale 30 gives
    // 33333, while dividing first would give 0.
    return time.value * kMicroseconds / time.timescale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream and render sizes

void RTMPEngine::setStreamSize(int height) {
    // The aspect is read once, so the branch and the arithmetic below use the same value even if
    // it changes meanwhile.
    const float a = aspect;
    // The parameter is the shorter side, whichever way the picture stands: 720 gives 1280x720 at
    // 16:9 and 720x1280 at 9:16. The longer side is truncated to a whole number.
    if (a >= 1)
        mDestSize = StreamSize{int(float(height) * a), height};
    else
        mDestSize = StreamSize{height, int(float(height) / a)};
}

// Changes the picture's shape and brings everything derived from it into line. The order matters:
// the pools and the data rate are both worked out from the stream size, so that has to be final
// first.
void RTMPEngine::setAspect(float value) {
    HalvoLog("setAspect: %f", double(value));
    aspect = value;
    setStreamSize(mStreamHeight);
    const StreamSize size = streamSize();
    // Only the longer side is held against the probe's limits. At 16:9 a height of 1080 needs a
    // width of 1920; with a limit of 1280 the stream falls back to 1280x720. The fallback is taken
    // once and its result is not checked again, so a limit below 1280 still ends at 720.
    if ((value >= 1 && size.width > mMaxEncoderWidth) || (value < 1 && size.height > mMaxEncoderHeight)) {
        mStreamHeight = 720;
        setStreamSize(720);
    }
    createPixelBufferPoolForRender();
    // This only computes the new rates. The encoder gets them when prepareCompressionSession
    // builds the next session, which the flag below asks for.
    setDataRateFromFPS(true);
    mRecreateCompressionSession = true;
}

void RTMPEngine::setupContexts() { createPixelBufferPoolForRender(); }

// Derives the size at which the program is composed, which may be larger than the stream. On a
// high-density window the shorter side is raised to at least 1080 so that the preview stays sharp;
// the stream size itself is left alone.
void RTMPEngine::createPixelBufferPoolForRender() {
    double scale = 1.0;
    {
        // The lock covers just the reading of the scale. A view that no longer exists leaves the
        // scale at 1.
        std::lock_guard<std::mutex> lock(mViewsLock);
        if (auto view = mOpenGLView.lock()) scale = view->backingScaleFactor();
    }
    // The published factor is either 1 or 2: a backing scale of 1.5 also gives 2.
    mRenderScaleFactor = scale > 1 ? 2.0f : 1.0f;
    const float a = aspect;
    const StreamSize size = streamSize();
    if (a >= 1) {
        int h = size.height;
        // A 640x360 stream on a window of scale 2 is composed at 1920x1080; a 2160 stream is
        // already above 1080 and keeps its height.
        if (scale > 1 && h < 1080) h = 1080;
        mContextHeight = h;
        mContextWidth = int(a * float(h));
    } else {
        int w = size.width;
        if (scale > 1 && w < 1080) w = 1080;
        mContextWidth = w;
        mContextHeight = int(float(w) / a);
    }
    HalvoLog("setup pixelbuffers for scale factor: %f", scale);
    createPixelBufferPool();
    // The renderers learn the size last, when the render pool for it has been made.
    for (const auto& r : renderers) r->setRenderWidth(mContextWidth, mContextHeight);
}

// Replaces all four pools under the lock that drawFromPool also takes, so no buffer is drawn while
// the set is half old and half new. A pool that cannot be made stays null, which drawFromPool
// reports as a failed draw.
void RTMPEngine::createPixelBufferPool() {
    std::lock_guard<std::recursive_mutex> lock(mBufferDict);
    mPixelBufferPool3.reset();
    mPixelBufferPool4.reset();
    mPixelBufferPool5.reset();
    mPixelBufferPool6.reset();
    auto make = [](int width, int height, bool global, const char* name,
                   std::uint32_t format = media::kPixelFormat_32BGRA) {
        media::PixelBufferAttributes attributes;
        attributes.width = width;
        attributes.height = height;
        attributes.pixelFormat = format;
        attributes.surfaceBacked = true;
        attributes.globalSurface = global;
        std::int32_t status = 0;
        auto pool = media::PixelBufferPool::create({}, attributes, &status);
        if (!pool) HalvoLog("createPixelBufferPool: %s pool of %dx%d failed: %d", name, width, height, status);
        return pool;
    };
    // The thumbnail and virtual camera pools have fixed sizes; the render and stream pools follow
    // the sizes computed before this call.
    mPixelBufferPool6 = make(128, 72, false, "thumbnail");
    mPixelBufferPool3 = make(mContextWidth, mContextHeight, false, "render");
    // The encoder's pictures: 4:2:0 as the encoder takes them, so even on both
    // sides (an odd stream size is scaled to the even size below it).
    const StreamSize size = streamSize();
    // Clearing the lowest bit rounds down to even: 16:9 at 480 gives a width of 853, and the
    // buffers are 852 wide.
    mPixelBufferPool4 =
        make(size.width & ~1, size.height & ~1, false, "stream", media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    mPixelBufferPool5 = make(1920, 1080, true, "virtual camera");
}

// Shared by the four getters below. The pool comes in by reference, so the member is read only
// after the lock is held and cannot be swapped by createPixelBufferPool in between. The result is
// null on failure, and callers have to check it.
media::PixelBufferRef RTMPEngine::drawFromPool(const media::PixelBufferPoolRef& pool, const char* operation) {
    std::lock_guard<std::recursive_mutex> lock(mBufferDict);
    // Preset so that a missing pool is logged with a meaningful status, since no call then fills
    // it in.
    std::int32_t status = media::kStatusPoolAllocationFailed;
    media::PixelBufferRef buffer = pool ? pool->createPixelBuffer(&status) : nullptr;
    if (!buffer) HalvoLog("%s: failed to get pixel buffer from pool: %d", operation, status);
    return buffer;
}

media::PixelBufferRef RTMPEngine::getNextPixelBuffer() { return drawFromPool(mPixelBufferPool3, "getNextPixelBuffer"); }
media::PixelBufferRef RTMPEngine::getNextPixelBuffer2() {
    return drawFromPool(mPixelBufferPool4, "getNextPixelBuffer2");
}
media::PixelBufferRef RTMPEngine::getNextPixelBufferForVirtualCam() {
    return drawFromPool(mPixelBufferPool5, "getNextPixelBufferForVirtualCam");
}
media::PixelBufferRef RTMPEngine::getNextPixelBufferForThumb() {
    return drawFromPool(mPixelBufferPool6, "getNextPixelBufferForThumb");
}

// ---------------------------------------------------------------------------
// Encoder probe

bool RTMPEngine::isMacPro() {
    // If the file cannot be read, the model stays empty and the answer is false.
    std::ifstream in("/sys/class/dmi/id/product_name");
    std::string model;
    std::getline(in, model);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return model.rfind("MacPro", 0) == 0 || model.rfind("iMacPro", 0) == 0;
}

// Used by the probe and by the streaming path. Height comes before width in the parameters, the
// reverse of the session's own create call, so swapped arguments would compile unnoticed. On
// failure the status is returned and no property is set.
std::int32_t RTMPEngine::createCompressionSession(bool requireHardware, int height, int width,
                                                  std::unique_ptr<codec::H264CompressionSession>& session,
                                                  codec::H264CompressionSession::OutputCallback output) {
    HalvoLog("createCompressionSession: %d x %d", width, height);
    codec::EncoderSpecification encoderOptions;
    encoderOptions.enableHardwareAcceleratedEncoder = true;
    encoderOptions.requireHardwareAcceleratedEncoder = requireHardware;
    // The probe passes no callback. Calling an empty std::function throws, so a function that does
    // nothing takes its place.
    if (!output) output = [](std::int32_t, media::SampleBufferRef, std::shared_ptr<void>) {};
    const std::int32_t status =
        codec::H264CompressionSession::create(width, height, encoderOptions, std::move(output), session);
    if (status != codec::kStatusSuccess) {
        HalvoLog("Error creating a VTCompressionSession err=%lld", (long long)status);
        return status;
    }
    session->setAllowTemporalCompression(true);
    // No reordered (B) frames: the stream's decode times then equal its
    // presentation times, which the sending thread compares with the audio's,
    // and the encoder holds no frames back when the stream stops.
    session->setAllowFrameReordering(false);
    return 0;
}

// Tests a size by creating a session for it and dropping it again; no frame is encoded. Hardware
// is asked for as required, as in the probe's first attempt.
bool RTMPEngine::checkForHeight(int height, int width) {
    std::unique_ptr<codec::H264CompressionSession> session;
    const std::int32_t status = createCompressionSession(true, height, width, session);
    if (status != 0) {
        HalvoLog("checkForHeight createCompressionSession failed for %dx%d with error %d", width, height, status);
        return false;
    }
    session.reset();
    return true;
}

// Finds out what the encoder can do. Size limits, messages and the no-hardware state change only
// on the first run; later calls leave them as they are. The result is false in a single case: a
// first run without an encoder, not on a Mac Pro, just after the agreement was accepted.
bool RTMPEngine::performHWCheck(bool firstRun) {
    // The flag is taken before any of the early returns, so it is consumed on each call whatever
    // the probe finds.
    const bool justAgreed = [] {
        auto controller = EngineViewController::sharedController();
        return controller && controller->takeJustAgreed();
    }();
    HalvoLog("performHWCheck %d", firstRun ? 1 : 0);
    const bool macPro = isMacPro();
    // Starting limits, which stay in force when the probe ends with an error that has no branch of
    // its own below.
    if (firstRun) {
        mMaxEncoderHeight = macPro ? 3840 : 720;
        mMaxEncoderWidth = macPro ? 3840 : 720;
    }

    std::unique_ptr<codec::H264CompressionSession> probe;
    const std::int32_t status = createCompressionSession(true, 720, 1280, probe);
    // A busy encoder says nothing about the sizes it supports, so the first run does not measure
    // them: it posts a message and opens both limits to 3840.
    if (status == codec::kStatusEncoderBusy) {
        if (macPro) return true;
        HalvoLog("Detected HW encoder busy");
        if (!firstRun) return true;
        NotificationCenter::defaultCenter().post("BusyHWMessage");
        mMaxEncoderHeight = 3840;
        mMaxEncoderWidth = 3840;
        return true;
    }
    if (status == codec::kStatusEncoderNotFound) {
        if (!firstRun || macPro) return true;
        // Removing the stored agreement undoes its acceptance, and the false result tells the
        // caller that the check failed.
        if (justAgreed) {
            defaults().removeObjectForKey(kEULAAgreedKey);
            HalvoLog("Detected no HW encode support setting on first run.");
            NotificationCenter::defaultCenter().post("NoHWMessageFatal");
            return false;
        }
        HalvoLog("Detected no HW encode support setting dest size to quarter HD.");
        NotificationCenter::defaultCenter().post("NoHWMessage");
        // Without an encoder the size is fixed here directly, not through setAspect. The flag
        // below makes changeProfileTo choose other quality values.
        mDestSize = StreamSize{640, 360};
        mNoHWEncode = true;
        return true;
    }
    if (status != 0) return true;
    // The first session is released before the sizes are tried, so that each of them is tested
    // with no other probe session open.
    probe.reset();
    if (!firstRun) return true;

    struct Size {
        int width, height;
        const char* failure;
    };
    const Size wide[] = {{1920, 1080, "Detected wide 1080 doesn't work"},
                         {2560, 1440, "Detected wide 1440 doesn't work"},
                         {3840, 2160, "Detected wide 2160 doesn't work"}};
    // The sizes rise and the loop ends at the first failure, so the limit is the last size that
    // worked: if 1920 passes and 2560 fails, it is 1920 and 3840 is never tried.
    for (const Size& s : wide) {
        if (!checkForHeight(s.height, s.width)) {
            HalvoLog("%s", s.failure);
            break;
        }
        mMaxEncoderWidth = s.width;
    }
    const Size tall[] = {{540, 960, "Detected wide tall 540x960 doesn't work"},
                         {720, 1280, "Detected tall 720x1280 doesn't work"},
                         {1080, 1920, "Detected tall 1080x920 doesn't work"},
                         {1440, 2560, "Detected tall 1440x2560 doesn't work"},
                         {2160, 3840, "Detected tall 3840x2160 doesn't work"}};
    // The same climb for portrait pictures sets the height limit, which setAspect uses when the
    // aspect is below 1.
    for (const Size& s : tall) {
        if (!checkForHeight(s.height, s.width)) {
            HalvoLog("%s", s.failure);
            break;
        }
        mMaxEncoderHeight = s.height;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Quality profile and data rate

int RTMPEngine::qualityProfile() const {
    // The raw value is looked up first because the boolean alone could not tell a setting that was
    // never stored from one stored as false. An absent setting means profile 1.
    const Value stored = defaults().objectForKey(kHDQualityKey);
    if (stored.is_null()) return 1;
    return defaults().boolForKey(kHDQualityKey) ? 1 : 2;
}

void RTMPEngine::setSavedQualityProfile(int profile) { defaults().setBool(kHDQualityKey, profile == 1); }

// Stores the profile and its quality value, then decides whether the encoder has to follow. Both
// are set before the early returns, so they hold even when the session is left as it is.
void RTMPEngine::changeProfileTo(int profile, bool /*notify*/) {
    HalvoLog("+ + + + + changeProfileTo: %d", profile);
    // The exchange gives the previous profile in one step; 0 means that none had been set yet.
    const std::int64_t old = mQualityProfile.exchange(profile);
    if (profile == 1) mQuality = mNoHWEncode ? 0.8f : 1.0f;
    if (profile == 2) mQuality = mNoHWEncode ? 0.5f : 0.33f;
    setSavedQualityProfile(profile);
    // The first call only records the choice: no rate is computed and no new session is requested.
    if (old == 0) return;
    // The same profile still goes through when the quality factor has moved, for instance from 1.0
    // to 0.5. The tolerance absorbs float rounding.
    if (old == profile && std::fabs(mLastQualityFactor - mQualityFactor) <= 0.0001f) return;
    mLastQualityFactor = mQualityFactor.load();
    mRecreateCompressionSession = true;
    setDataRateFromFPS(true);
}

// Works in two modes. With preset true it computes the rates from size, frame rate and quality and
// touches no session; with false it hands the current rate to the open session. Stored rates are
// in bytes per second.
void RTMPEngine::setDataRateFromFPS(bool preset) {
    if (preset) {
        const StreamSize size = streamSize();
        const int w = size.width;
        const int h = size.height;
        const int fps = mFPS;
        float k;
        // Bits per pixel and frame, falling as the picture grows: 0.12 below 1920 on both sides,
        // 0.09 at 1920, 0.06 above.
        if (h < 1920 && w < 1920)
            k = 0.12f;
        else if (h < 1920 && w == 1920)
            k = 0.09f;
        else if (h == 1920 && w <= 1920)
            k = 0.09f;
        else
            k = 0.06f;
        // 720p at 30 fps and quality 1.0: 1280 * 720 * 30 * 0.12 is 3317760 bits per second, which
        // becomes 414720 bytes further down.
        float r = float(w * h * fps) * mQuality.load() * k;
        r = r * mQualityFactor.load();
        int rate = int(r);
        // High frame rates get 15 percent less than proportional, as neighbouring frames differ
        // less.
        if (fps >= 50) rate = int(double(rate) * 0.85);
        mCurrentVideoDataRate = int(float(rate) * 0.125f);
        auto encoder = aacEncoder();
        const int audio = encoder ? int(encoder->dataRate()) : 0;
        // Both totals include the audio. The last rate is moved later by setDataRateForStream,
        // while the target keeps this preset value.
        mLastStreamDataRate = mCurrentVideoDataRate + audio;
        mTargetVideoDataRate = mCurrentVideoDataRate + audio;
        HalvoLog("setDataRateFromFPS preset video data rate to: %d bytes/sec", mCurrentVideoDataRate.load());
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
    if (!mComSess) return;
    const int v = mCurrentVideoDataRate;
    HalvoLog("setDataRateFromFPS video data rate: %d bytes/sec", v);
    // A key frame comes at least every two seconds, stated both in frames (60 at 30 fps) and in
    // seconds.
    mComSess->setMaxKeyFrameInterval(mFPS * 2);
    mComSess->setMaxKeyFrameIntervalDuration(2.0);
    mComSess->setExpectedFrameRate(mFPS);
    mComSess->setAverageBitRate(std::int64_t(v) * 8);
    // The limit is in bytes over a window of 5 seconds, with 40 percent headroom over the average:
    // 414720 bytes per second allow 2903040 bytes.
    mComSess->setDataRateLimits(double(v) * 8 * 1.4 * 0.125 * 5.0, 5.0);
}

// Scales the current total rate, so successive calls compound: 0.5 twice leaves a quarter, as long
// as the floor is not reached.
void RTMPEngine::setDataRateForStream(double factor) {
    auto encoder = aacEncoder();
    const int audio = encoder ? int(encoder->dataRate()) : 0;
    // From 430720 bytes in total with 16000 of audio, a factor of 0.5 gives 215360, of which
    // 199360 are video. Total and video each have a floor of 31250 bytes, or 250 kbit, per second.
    const int total = std::max(31250, int(double(mLastStreamDataRate) * factor));
    mLastStreamDataRate = total;
    const int video = std::max(31250, total - audio);
    mCurrentVideoDataRate = video;
    HalvoLog("setDataRateForStream video data rate: %d bytes/ses", video);
    std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
    // Without a session the new rate is still stored, and prepareCompressionSession applies it to
    // the next one.
    if (!mComSess) return;
    HalvoLog("VTSessionSetProperty: kVTCompressionPropertyKey_AverageBitRate result %d",
             mComSess->setAverageBitRate(std::int64_t(video) * 8));
    // No headroom here, unlike the preset: the window of 5 seconds allows exactly five times the
    // average.
    HalvoLog("VTSessionSetProperty: kVTCompressionPropertyKey_DataRateLimits result %d",
             mComSess->setDataRateLimits(double(video) * 8 * 0.125 * 5.0, 5.0));
}

// ---------------------------------------------------------------------------
// Per frame

bool RTMPEngine::prepareCompressionSession(StreamSize size) {
    // From here on, true means that an open session of the requested size is ready for a frame;
    // with false the caller skips the frame before rendering it.
    if (_recordingPaused) return false;
    if (mStopping && mStopAtMillis < elapsedMillis()) {
        // The stop point has passed: the encoder gives out the frames it still
        // holds, so that the drain can send them.
        if (mRunning && !mEncoderFlushedForStop) {
            // The video ends one frame after the last encoded one, 33333 microseconds later at 30
            // fps. A negative last time means that no frame was encoded, and a frame rate of 0 is
            // kept out of the division.
            if (mTheLastTime >= 0) mVideoEndMicros = mTheLastTime + std::int64_t(1e6 / double(std::max(1, mFPS.load())));
            flushCompressionSession();
            // Frames may keep arriving after the stop point; the flag lets just the first of them
            // flush the encoder.
            mEncoderFlushedForStop = true;
        }
        return false;
    }
    if (!mRunning) return false;
    auto encoder = aacEncoder();
    // Video waits until the audio encoder has received sound, so no frame is encoded ahead of the
    // first audio.
    if (!encoder || !encoder->receivedAudio()) return false;

    std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
    if (!mRecreateCompressionSession && mComSess && mComSessSize == size) return true;
    if (mComSess) {
        // Frames still inside the old session are given out before it is destroyed; otherwise they
        // would be lost. The metadata is then marked to be sent again.
        mComSess->completeFrames();
        mComSess.reset();
        mSendFLVMetadata = true;
    }
    // Cleared before the new session is made, so a change requested meanwhile is picked up by the
    // next frame. If creation fails, the null session alone causes another attempt.
    mRecreateCompressionSession = false;
    // 4:2:0 pictures have even sides; an odd stream size loses its last column or row.
    const std::int32_t status =
        createCompressionSession(false, size.height & ~1, size.width & ~1, mComSess,
                                 [this](std::int32_t status, media::SampleBufferRef sample, std::shared_ptr<void>) {
                                     if (status != 0) {
                                         HalvoLog("dealWithEncodedFrame received an error (%d)", status);
                                         return;
                                     }
                                     // No error but also no sample means that the encoder dropped
                                     // the frame.
                                     if (!sample) ++mEncoderDroppedFrames;
                                     if (sample) dealWithEncodedFrameOnThread(sample);
                                 });
    if (status != 0) {
        HalvoLog("createCompressionSession: %d", status);
        mComSess.reset();
        return false;
    }
    // The requested size is kept, not the even one: comparing an odd request with its even form
    // would rebuild the session for each frame.
    mComSessSize = size;
    // A new session knows nothing of the rates, so they are applied before its first frame.
    setDataRateFromFPS(false);
    return true;
}

void RTMPEngine::encodeFrameFrom_(const Image& image, std::int64_t frameTime) {
    encodeFrameFrom_(image, frameTime, streamSize());
}

void RTMPEngine::encodeFrameFrom_(const Image& image, std::int64_t frameTime, StreamSize size) {
    // Asked first so that no picture is rendered when nothing could encode it.
    if (!prepareCompressionSession(size)) return;
    media::PixelBufferRef buffer = renderImageForEncode(image, true, size.width, size.height);
    if (buffer) encodeFrame(std::move(buffer), frameTime);
}

// Reads the exponent from the preview's gamma filter. No filter, or a value that is not a double,
// gives 1.0, which changes nothing.
double RTMPEngine::encoderGamma() const {
    if (!mGammaFilter) return 1.0;
    const image::FilterValue power = mGammaFilter->valueForKey(image::kCIInputPowerKey);
    const double* p = std::get_if<double>(&power.value);
    return p ? *p : 1.0;
}

media::PixelBufferRef RTMPEngine::renderImageForEncode(const Image& source, bool adjustGamma, int /*width*/,
                                                       int /*height*/) {
    // The stream pool's buffers have the stream size (even): the render size's
    // picture is scaled onto them in the conversion pass.
    media::PixelBufferRef buffer = getNextPixelBuffer2();
    // The width and height arguments are not used: the size comes from the buffer, which the
    // stream pool fixed.
    if (!buffer || !mCIContext) return nullptr;
    const image::RenderContext::EncoderPicture encoder{buffer.get(), adjustGamma ? encoderGamma() : 1.0};
    if (!mCIContext->render(source, mContextWidth, mContextHeight, nullptr, &encoder)) return nullptr;
    return buffer;
}

// Keeps the times given to the encoder strictly rising. A true result means that nothing went
// wrong, not that the frame was encoded.
bool RTMPEngine::encodeFrame(media::PixelBufferRef buffer, std::int64_t frameTime) {
    if (frameTime <= mTheLastTime) {
        // Skipped on purpose: no failure of the encoder.
        HalvoLog("ignoring frame with nonconsecutive time %lld mTheLastTime %lld", (long long)frameTime,
                 (long long)mTheLastTime);
        return true;
    }
    const std::int64_t frameDuration = std::int64_t(1e6 / double(mFPS));
    // At least one nominal frame, and longer after a gap: at 30 fps, a frame 100000 microseconds
    // after the last one gets 100000, not 33333.
    const std::int64_t duration = std::max(frameTime - mTheLastTime, frameDuration);
    if (!sendFrame(buffer, frameTime, duration, true)) return false;
    // Moves on only after success, so a refused frame does not block another with the same time.
    mTheLastTime = frameTime;
    return true;
}

bool RTMPEngine::sendFrame(const media::PixelBufferRef& buffer, std::int64_t frameTime, std::int64_t duration,
                           bool addAttachments) {
    bool force = false;
    if (mForceKeyFrame) {
        HalvoLog("forcing keyframe");
        force = true;
        // The request is used up by this one frame; later frames are not forced.
        mForceKeyFrame = false;
    }
    if (addAttachments) {
        const auto mode = media::AttachmentMode::ShouldPropagate;
        // The tags state that the pixels are BT.709, and propagate to whatever is derived from the
        // buffer.
        buffer->setAttachment(media::kAttachmentYCbCrMatrixKey, media::kAttachmentValueITU_R_709_2, mode);
        buffer->setAttachment(media::kAttachmentColorPrimariesKey, media::kAttachmentValueITU_R_709_2, mode);
        buffer->setAttachment(media::kAttachmentTransferFunctionKey, media::kAttachmentValueITU_R_709_2, mode);
    }
    // Counted before the hand-over because the output callback, which counts down, may run before
    // encodeFrame returns.
    ++mNumFramesOutToCompressor;
    // With no session open this value stays, and the frame is handled as refused.
    std::int32_t status = codec::kStatusInvalidSession;
    {
        std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
        if (mComSess) {
            status = mComSess->encodeFrame(buffer, media::MediaTime::make(frameTime, kMicroseconds),
                                           media::MediaTime::make(duration, kMicroseconds), force, buffer);
        }
    }
    if (status != 0) {
        HalvoLog("VTCompressionSessionEncodeFrame: %d", status);
        --mNumFramesOutToCompressor;  // no output will come for it
        return false;
    }
    return true;
}

void RTMPEngine::flushCompressionSession() {
    std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
    if (mComSess) mComSess->completeFrames();
}

size_t RTMPEngine::framesWaitingForEncoder() const {
    std::lock_guard<std::recursive_mutex> lock(mComSessionLock);
    return mComSess ? mComSess->queuedFrameCount() : 0;
}

// ---------------------------------------------------------------------------
// Encoder output and the video thread's pass

void RTMPEngine::dealWithEncodedFrameOnThread(const media::SampleBufferRef& sample) {
    // Counted down before the running check, so outputs that arrive after the end of a run still
    // balance the count.
    --mNumFramesOutToCompressor;
    if (!mRunning) return;
    size_t length;
    {
        std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
        compressedImageQueue.push_back(sample);
        length = compressedImageQueue.size();
    }
    bool expected = false;
    // The sixth waiting frame releases the video thread. The exchange succeeds for one caller
    // only, so the thread is released once.
    if (length > 5 && mVideoCompressing.compare_exchange_strong(expected, true)) {
        HalvoLog("starting video compressor output handling thread");
        mLoopCondLock.lock();
        mLoopCondLock.unlockWithCondition(0);
    }
}

size_t RTMPEngine::compressedImageQueueLength() const {
    std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
    return compressedImageQueue.size();
}

// Moves the compressed frames on to the sample queue. The number is fixed at the start, so the
// pass ends even if the encoder keeps adding frames behind it.
void RTMPEngine::writeVideoFrames() {
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
        count = compressedImageQueue.size();
    }
    for (size_t i = 0; i < count; ++i) {
        media::SampleBufferRef sample;
        {
            std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
            if (compressedImageQueue.empty()) break;
            sample = compressedImageQueue.front();
        }
        // It leaves this queue only once it is in the next: a drain that finds
        // both empty has sent it.
        enqueueVideoSampleBuffer(sample);
        // The queue was unlocked during the hand-over and may have grown at the back. The front is
        // still the same sample as long as no second thread removes frames.
        std::lock_guard<std::mutex> lock(mCompressedImageQueueLock);
        if (!compressedImageQueue.empty()) compressedImageQueue.pop_front();
    }
}

// The indices count from 0 and both ends are included: 2 and 3 release the third and the fourth
// lock. Setting the condition to 0 lets a thread waiting for that value go on.
void RTMPEngine::releaseThreads(int first, int last) {
    ConditionLock* locks[] = {&mLoopCondLock, &mLoopCondLock2, &mLoopCondLock3, &mLoopCondLock4};
    for (int i = first; i <= last; ++i) {
        locks[i]->lock();
        locks[i]->unlockWithCondition(0);
    }
}

// Checks a compressed frame, picks up the decoder configuration once and queues the frame for the
// sender. A frame without a format, extensions or bytes is dropped; one that merely lacks the
// configuration is still queued.
void RTMPEngine::enqueueVideoSampleBuffer(const media::SampleBufferRef& sample) {
    if (!mRunning) return;
    bool expected = false;
    // The third and fourth threads are released once, by the first video sample that arrives when
    // the total duration exceeds one second.
    if (mTotalDur > 1.0 && mRTMPStreaming.compare_exchange_strong(expected, true)) releaseThreads(2, 3);

    const media::FormatDescriptionRef& format = sample->formatDescription();
    if (!format) {
        HalvoLog("VTCompressionSession: Format Description error");
        return;
    }
    if (!format->extensions().is_object() || format->extensions().empty()) {
        HalvoLog("VTCompressionSession: Format Description Extensions error");
        return;
    }
    // Only the first record that is not empty is used; after that mSetupSPS keeps later ones from
    // replacing it.
    auto record = format->extensionAtom("avcC");
    if (!record) {
        HalvoLog("VTCompressionSession: Magic Cookie error");
    } else if (!record->empty() && !mSetupSPS) {
        {
            std::lock_guard<std::mutex> lock(mAVCConfigLock);
            mAVCDecoderConfiguration = *record;
        }
        // The sender builds the AVC sequence header from it; the flag tells the
        // sending thread that it may.
        mRTMPUtil->setupMetadata(record->data(), record->size());
        mSetupSPS = true;
    }
    if (sample->dataBytes().empty()) return;

    // Without an attachments array the frame counts as not sync. With one, it is sync unless the
    // not-sync key is present, and the partial-sync key overrides that. Presence of the keys
    // decides, not their values.
    bool sync = false;
    const Value attachments = sample->sampleAttachments(false);
    if (attachments.is_array() && !attachments.empty()) {
        const Value& first = attachments[0];
        const bool notSync = first.is_object() && first.contains(media::kSampleAttachmentNotSync);
        const bool partial = first.is_object() && first.contains(media::kSampleAttachmentPartialSync);
        sync = !notSync || partial;
    }

    auto wrapped = VideoSample::make(
        sample, {microseconds(sample->decodeTimeStamp()), microseconds(sample->presentationTimeStamp()), 0}, sync);
    std::lock_guard<std::mutex> lock(mVideoSamplesLock);
    videoSamplesBuffer.push_back(std::move(wrapped));
}

std::vector<std::shared_ptr<VideoSample>> RTMPEngine::takeVideoSamples() {
    // Copying and clearing happen under one lock, so a sample queued meanwhile is neither lost nor
    // returned twice.
    std::lock_guard<std::mutex> lock(mVideoSamplesLock);
    std::vector<std::shared_ptr<VideoSample>> samples(videoSamplesBuffer.begin(), videoSamplesBuffer.end());
    videoSamplesBuffer.clear();
    return samples;
}

std::vector<std::uint8_t> RTMPEngine::avcDecoderConfiguration() const {
    // The copy is made under the lock because the encoder's output may be storing the record at
    // the same time.
    std::lock_guard<std::mutex> lock(mAVCConfigLock);
    return mAVCDecoderConfiguration;
}

}  // namespace hv
