#pragma once
// An H.264 compression session on libx264 (through libavcodec).
//
// Frames come in as pixel buffers with presentation times; compressed frames
// come out, on the session's own encoder thread, through the output callback
// as sample buffers of length-prefixed NAL units whose format description
// carries the AVC decoder configuration record ("avcC" among the
// sample-description extension atoms). Colour is tagged as ITU-R BT.709,
// video range. 4:2:0 bi-planar video-range frames of the session's size are
// encoded as they are; other frames (BGRA, RGBA, ARGB, UYVY, YUYV, other
// sizes) are converted first.
//
// Properties may be set at any time; rate properties take effect from the next
// frame, the others when the encoder opens (at the first frame, or the first
// frame after completeFrames()).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace hv::codec {

inline constexpr int32_t kStatusSuccess = 0;
// The encoder exists but cannot take a session now.
inline constexpr int32_t kStatusEncoderBusy = -12915;
// No encoder of the kind asked for.
inline constexpr int32_t kStatusEncoderNotFound = -12908;
inline constexpr int32_t kStatusInvalidParameter = -12902;
inline constexpr int32_t kStatusEncodeFailed = -12911;
inline constexpr int32_t kStatusInvalidSession = -12903;

struct EncoderSpecification {
    bool enableHardwareAcceleratedEncoder = true;
    // On Linux the normal encoder is libx264, which counts as available here:
    // requiring "hardware" means requiring a usable encoder.
    bool requireHardwareAcceleratedEncoder = false;
};

class H264CompressionSession {
public:
    // status, the compressed frame (null when the encoder dropped the frame), and
    // the context handed to encodeFrame().
    using OutputCallback =
        std::function<void(int32_t status, media::SampleBufferRef sample, std::shared_ptr<void> frameContext)>;

    // True when libx264 can be used.
    static bool encoderAvailable();

    static int32_t create(int width, int height, const EncoderSpecification& encoderOptions, OutputCallback output,
                          std::unique_ptr<H264CompressionSession>& session);
    ~H264CompressionSession();  // invalidates
    H264CompressionSession(const H264CompressionSession&) = delete;
    H264CompressionSession& operator=(const H264CompressionSession&) = delete;

    int width() const;
    int height() const;

    void setRealTime(bool realTime);
    void setAllowTemporalCompression(bool allow);
    void setAllowFrameReordering(bool allow);
    void setMaxKeyFrameInterval(int frames);
    void setMaxKeyFrameIntervalDuration(double seconds);
    void setExpectedFrameRate(double framesPerSecond);
    // "Baseline", "Main" or "High" (any level); anything else is refused.
    int32_t setProfile(const std::string& profile);
    // Bits per second.
    int32_t setAverageBitRate(int64_t bitsPerSecond);
    // At most `bytes` over any `seconds`.
    int32_t setDataRateLimits(double bytes, double seconds);

    // Queues one frame. `forceKeyFrame` makes it an IDR frame. Returns at once;
    // the output callback runs on the encoder thread. Frames whose presentation
    // time is not after the previous one's are refused.
    int32_t encodeFrame(media::PixelBufferRef frame, media::MediaTime presentationTime, media::MediaTime duration,
                        bool forceKeyFrame, std::shared_ptr<void> frameContext = nullptr);
    // Frames handed in and not yet taken by the encoder. Past a small number,
    // encodeFrame() drops new frames (reported as dropped through the callback).
    size_t queuedFrameCount() const;
    // Emits every frame handed in so far, then returns.
    int32_t completeFrames();
    // Drops pending work; no callback runs after it returns.
    void invalidate();

    struct Impl;

private:
    explicit H264CompressionSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv::codec
