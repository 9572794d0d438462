#pragma once
// One movie file as the player plays it: what the file holds (MovieAsset), its
// status, its time line (position, rate, seeks) and the video outputs that
// hand out its frames.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "video/player/MovieAsset.h"
#include "video/player/PlayerClock.h"

namespace hv {

class MovieVideoDecoder;
class PlayerAudioTap;

enum class PlayerItemStatus { Unknown, ReadyToPlay, Failed };

// Hands out the item's frames for an item time, each frame once. Frames are
// decoded when asked for (on the asking thread), converted once into
// surface-backed buffers of `pixelFormat`.
class HVPlayerItemVideoOutput {
public:
    explicit HVPlayerItemVideoOutput(uint32_t pixelFormat = media::kPixelFormat_32BGRA);
    ~HVPlayerItemVideoOutput();

    uint32_t pixelFormat() const { return mPixelFormat; }
    // A frame that shows at `itemTime` and was not handed out yet exists.
    bool hasNewPixelBufferForItemTime(double itemTime);
    // That frame, or nothing; `displayTime` receives its time.
    media::PixelBufferRef copyPixelBufferForItemTime(double itemTime, double* displayTime = nullptr);
    // Decodes ahead to the frame at `itemTime` so the first copy is quick.
    bool preroll(double itemTime);

private:
    friend class HVPlayerItem;
    bool attach(const std::string& path);
    void requestSeek(double seconds);
    bool prepare(double itemTime);  // mLock held

    const uint32_t mPixelFormat;
    std::mutex mLock;
    std::unique_ptr<MovieVideoDecoder> mDecoder;
    bool mSeekPending = false;
    double mSeekTarget = 0;
};

class HVPlayerItem {
public:
    // Reads the file at once; a file that cannot be read makes a failed item.
    static std::shared_ptr<HVPlayerItem> itemWithPath(const std::string& path,
                                                      std::shared_ptr<PlayerClock> clock = nullptr);

    const std::string& path() const { return mAsset.path(); }
    const MovieAsset& asset() const { return mAsset; }
    PlayerItemStatus status() const { return mStatus.load(); }
    // The failure's code (MovieAsset.h), 0 while none.
    int errorCode() const { return mError.load(); }
    // Seconds; 0 when the file does not say.
    double duration() const { return mAsset.duration(); }

    // Video outputs. Attaching opens the file's video decoder.
    void addOutput(const std::shared_ptr<HVPlayerItemVideoOutput>& output);
    void removeOutput(const std::shared_ptr<HVPlayerItemVideoOutput>& output);
    std::vector<std::shared_ptr<HVPlayerItemVideoOutput>> outputs() const;

    // The audio mix: the track whose audio goes through `tap` (none: no mix).
    void setAudioMix(int streamIndex, std::shared_ptr<PlayerAudioTap> tap);
    int audioMixTrack() const { return mAudioTrack; }
    std::shared_ptr<PlayerAudioTap> audioTap() const;

    // The time line: the position moves at `rate` on the clock, held in 0…duration.
    double currentTime() const;
    double rate() const;
    void setRate(double rate);
    // Moves the position; the outputs and the audio continue from there.
    void seekToTime(double seconds);
    // Increases with every seek (the audio side re-positions on a change).
    uint64_t seekCount() const { return mSeekCount.load(); }
    // One frame of the video track (1/30 s without video).
    double frameDuration() const;
    // Stepping by frames pauses and moves by whole frames.
    void stepByCount(int frames);
    const std::shared_ptr<PlayerClock>& clock() const { return mClock; }

private:
    HVPlayerItem(const std::string& path, std::shared_ptr<PlayerClock> clock);
    double clampTime(double t) const;

    MovieAsset mAsset;
    std::shared_ptr<PlayerClock> mClock;
    std::atomic<PlayerItemStatus> mStatus{PlayerItemStatus::Unknown};
    std::atomic<int> mError{0};
    mutable std::mutex mLock;  // guards the time line, the outputs and the mix
    double mAnchorTime = 0;
    double mAnchorClock = 0;
    double mRate = 0;
    std::atomic<uint64_t> mSeekCount{0};
    std::vector<std::shared_ptr<HVPlayerItemVideoOutput>> mOutputs;
    int mAudioTrack = -1;
    std::shared_ptr<PlayerAudioTap> mTap;
};

using HVPlayerItemRef = std::shared_ptr<HVPlayerItem>;

}  // namespace hv
