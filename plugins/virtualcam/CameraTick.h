#pragma once
// The virtual camera's clock work, apart from PipeWire: the two frame slots
// the assistant's frames wait in (depth 2: the oldest falls out) and the
// time line of what the camera sends, which starts at the first tick after
// streaming begins. Each tick takes the older waiting frame first; with none
// waiting it sends nothing. Times are whole 1/30 s frames (the nearest to the
// elapsed time counted at 1/30000 s, truncated), in nanoseconds, and always
// rise: a tick that fires early after a late one gets the next frame's time
// rather than its predecessor's again.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/media/PixelBuffer.h"

namespace hv {

class CameraTick {
public:
    struct Frame {
        media::PixelBufferRef picture;
        std::int64_t ptsNanos = 0;
    };

    // A frame from the assistant (any thread); one already waiting is not kept twice.
    void handOff(media::PixelBufferRef frame);
    // Streaming began: the time line starts again at the next tick.
    void restart();
    // One tick at `nowNanos` (a monotonic clock): the frame to send, if any.
    std::optional<Frame> tick(std::uint64_t nowNanos);

private:
    std::mutex mFrameMutex;  // "Frame Mutex": the two slots
    media::PixelBufferRef mNewest, mPrevious;
    std::uint64_t mStartTime = 0;  // 0: unset (ticks run on one thread)
    std::int64_t mLastFrame = -1;  // the last time sent, in frames since the start
};

}  // namespace hv
