/*
 * Holds up to two waiting frames and stamps each one that leaves with a time in whole 30ths of a
 * second. The mutex covers just the two slots, so a frame can be handed in while a tick works out
 * its time. The start time and last frame number lie outside it and belong to the ticking thread.
 */
#include "plugins/virtualcam/CameraTick.h"

#include <algorithm>
#include <cmath>

namespace hv {

namespace {
constexpr double kTicksPerSecond = 30000;  // the time line's scale
constexpr double kNanosPerTick = 1e9 / kTicksPerSecond;
constexpr double kTicksPerFrame = 1000;  // 1/30 s
}  // namespace

void CameraTick::handOff(media::PixelBufferRef frame) {
    if (!frame) return;
    std::lock_guard<std::mutex> hold(mFrameMutex);
    if (frame == mNewest || frame == mPrevious) return;
    mPrevious = std::move(mNewest);
    mNewest = std::move(frame);
}

void CameraTick::restart() {
    mStartTime = 0;
    mLastFrame = -1;
}

std::optional<CameraTick::Frame> CameraTick::tick(std::uint64_t nowNanos) {
    media::PixelBufferRef taken;
    {
        std::lock_guard<std::mutex> hold(mFrameMutex);
        taken = mPrevious ? std::move(mPrevious) : std::move(mNewest);
        mPrevious.reset();
        if (!taken) mNewest.reset();
    }
    if (mStartTime == 0) mStartTime = nowNanos;
    if (!taken) return std::nullopt;
    const double ticks = std::trunc(double(nowNanos - mStartTime) / kNanosPerTick);
    // At 40,010,000 ns ticks is 1200, which rounds to frame 1, or becomes 2 if frame 1 was already
    // sent.
    mLastFrame = std::max(mLastFrame + 1, std::int64_t(std::round(ticks / kTicksPerFrame)));
    return Frame{std::move(taken), std::int64_t(double(mLastFrame) * kTicksPerFrame * kNanosPerTick)};
}

}  // namespace hv
