#pragma once
// The capture cards' rules that need no card: the display-mode list's order,
// the frame pacing, the persistent-identifier text and v210 unpacking.
#include <cstddef>
#include <cstdint>

#include "platform/foundation/Value.h"

namespace hv {

// Frames closer than this to the last accepted one are dropped (30 a second at most).
inline constexpr int64_t kDeckLinkFrameInterval = 33333330;

// Display-mode entries {"key", "name", "height", "field_dominance"} ordered by
// height, then by name in natural order.
Value sortedDeckLinkFormats(Value formats);

// No frame accepted yet. (Not 0: a stream starts at time 0, and the frame
// after that one must be paced too.)
inline constexpr int64_t kNoDeckLinkFrame = -1;

// Whether a frame with stream time `time` (ns) is accepted after the last
// accepted one at `last` (kNoDeckLinkFrame: none); updates `last` when it is.
// A time before `last` (the stream restarted) forgets `last`.
bool acceptDeckLinkFrame(int64_t& last, int64_t time);

// One v210 picture (10-bit 4:2:2, rows of `rowBytes`) as 8-bit '2vuy' (Cb Y Cr Y).
void unpackV210To2vuy(const uint8_t* v210, size_t rowBytes, int width, int height, uint8_t* out, size_t outRowBytes);

}  // namespace hv
