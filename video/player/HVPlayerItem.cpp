/*
 * Keeps a movie's position as arithmetic on a clock and gives out its decoded frames on request.
 * The item stores an anchor (a position and the clock reading it belongs to) plus a rate, so the
 * position is computed when asked for and no thread moves it. A seek moves the anchor and leaves a
 * request with each output, which applies it at its next query. Item and output each have their
 * own mutex.
 */
#include "video/player/HVPlayerItem.h"

#include <algorithm>
#include <cmath>

#include "video/player/MovieDecoders.h"

namespace hv {

// ---- video output -------------------------------------------------------------

HVPlayerItemVideoOutput::HVPlayerItemVideoOutput(uint32_t pixelFormat) : mPixelFormat(pixelFormat) {}

HVPlayerItemVideoOutput::~HVPlayerItemVideoOutput() = default;

bool HVPlayerItemVideoOutput::attach(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    int error = 0;
    mDecoder = MovieVideoDecoder::open(path, mPixelFormat, &error);
    return mDecoder != nullptr;
}

// Only notes the target. The decoder moves in prepare(), on the thread that asks for the next
// frame, and of several requests made before that the last one wins.
void HVPlayerItemVideoOutput::requestSeek(double seconds) {
    std::lock_guard<std::mutex> lock(mLock);
    mSeekPending = true;
    mSeekTarget = seconds;
}

// The pending seek must come before advanceTo(), or the decoder would advance from its old place.
// Without a decoder this returns false and leaves the request pending.
bool HVPlayerItemVideoOutput::prepare(double itemTime) {
    if (!mDecoder) return false;
    if (mSeekPending) {
        mDecoder->seek(mSeekTarget);
        mSeekPending = false;
    }
    return mDecoder->advanceTo(itemTime);
}

bool HVPlayerItemVideoOutput::hasNewPixelBufferForItemTime(double itemTime) {
    std::lock_guard<std::mutex> lock(mLock);
    return prepare(itemTime);
}

media::PixelBufferRef HVPlayerItemVideoOutput::copyPixelBufferForItemTime(double itemTime, double* displayTime) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!prepare(itemTime)) return nullptr;
    return mDecoder->takeFrame(displayTime);
}

bool HVPlayerItemVideoOutput::preroll(double itemTime) { return hasNewPixelBufferForItemTime(itemTime); }

// ---- item ---------------------------------------------------------------------

std::shared_ptr<HVPlayerItem> HVPlayerItem::itemWithPath(const std::string& path, std::shared_ptr<PlayerClock> clock) {
    return std::shared_ptr<HVPlayerItem>(new HVPlayerItem(path, clock ? std::move(clock) : PlayerClock::steady()));
}

HVPlayerItem::HVPlayerItem(const std::string& path, std::shared_ptr<PlayerClock> clock)
    : mAsset(path), mClock(std::move(clock)) {
    mAnchorClock = mClock->now();
    if (mAsset.isReadable()) {
        mStatus = PlayerItemStatus::ReadyToPlay;
    } else {
        mError = mAsset.error();
        mStatus = PlayerItemStatus::Failed;
    }
}

void HVPlayerItem::addOutput(const std::shared_ptr<HVPlayerItemVideoOutput>& output) {
    if (!output) return;
    // For a file without video no decoder is opened, and the output then answers every query with
    // no frame.
    if (mAsset.hasVideo() && !output->attach(path())) {
        // The container opened but its video cannot be decoded.
        mError = kMovieErrorDecoderMissing;
        mStatus = PlayerItemStatus::Failed;
    }
    // currentTime() locks mLock, which is not recursive, so it has to run before the lock below.
    const double now = currentTime();
    output->requestSeek(now);
    std::lock_guard<std::mutex> lock(mLock);
    mOutputs.push_back(output);
}

void HVPlayerItem::removeOutput(const std::shared_ptr<HVPlayerItemVideoOutput>& output) {
    std::lock_guard<std::mutex> lock(mLock);
    mOutputs.erase(std::remove(mOutputs.begin(), mOutputs.end(), output), mOutputs.end());
}

std::vector<std::shared_ptr<HVPlayerItemVideoOutput>> HVPlayerItem::outputs() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOutputs;
}

void HVPlayerItem::setAudioMix(int streamIndex, std::shared_ptr<PlayerAudioTap> tap) {
    std::lock_guard<std::mutex> lock(mLock);
    mAudioTrack = streamIndex;
    mTap = std::move(tap);
}

std::shared_ptr<PlayerAudioTap> HVPlayerItem::audioTap() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mTap;
}

// A duration of 0 means unknown, so then only the lower bound applies.
double HVPlayerItem::clampTime(double t) const {
    const double length = duration();
    t = std::max(0.0, t);
    return length > 0 ? std::min(t, length) : t;
}

double HVPlayerItem::currentTime() const {
    std::lock_guard<std::mutex> lock(mLock);
    return clampTime(mAnchorTime + (mClock->now() - mAnchorClock) * mRate);
}

double HVPlayerItem::rate() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mRate;
}

// Settles the time elapsed at the old rate before the new one applies. At anchor 1.0 and rate 2,
// three clock seconds later, the anchor becomes 7.0; without this the new rate would count for
// those three seconds too.
void HVPlayerItem::setRate(double rate) {
    std::lock_guard<std::mutex> lock(mLock);
    const double now = mClock->now();
    mAnchorTime = clampTime(mAnchorTime + (now - mAnchorClock) * mRate);
    mAnchorClock = now;
    mRate = rate;
}

void HVPlayerItem::seekToTime(double seconds) {
    std::vector<std::shared_ptr<HVPlayerItemVideoOutput>> outputs;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAnchorTime = clampTime(seconds);
        mAnchorClock = mClock->now();
        // Copied so that requestSeek(), which can wait for an output's decoding, runs without the
        // item's lock.
        outputs = mOutputs;
    }
    ++mSeekCount;
    for (const auto& output : outputs) output->requestSeek(seconds);
}

double HVPlayerItem::frameDuration() const {
    const double rate = mAsset.frameRate();
    return rate > 0 ? 1.0 / rate : 1.0 / 30;
}

void HVPlayerItem::stepByCount(int frames) {
    setRate(0);
    const double step = frameDuration();
    // Land on the middle of the frame so rounding cannot show its neighbour.
    const double current = std::floor(currentTime() / step + 1e-6);
    seekToTime((current + frames) * step + step * 0.5);
}

}  // namespace hv
