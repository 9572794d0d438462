#pragma once
// The one way JSON and CBOR from outside the studio come in: from a platform's
// web API, a socket, a camera or a local peer. The library reads nesting
// iteratively but copies and writes values recursively, so a 100,000-deep
// array read fine and overflowed the stack later; a text bigger or nested
// deeper than its peer ever sends is refused before it is read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/foundation/Value.h"

namespace hv {

struct ValueLimits {
    std::size_t maxBytes;
    std::size_t maxDepth;  // arrays, objects (and CBOR tags) open at once
};

// A platform's answer over HTTP: list pages, uploads, token answers.
inline constexpr ValueLimits kServiceAnswerLimits{8u << 20, 64};
// One message of a socket or an event stream: chat lines, comments, a Stream
// Deck's or an NDI finder's message.
inline constexpr ValueLimits kSocketMessageLimits{1u << 20, 32};
// A message or file of a local peer: the local sockets' frames (up to 16 MiB),
// a helper's configuration, a bundle's Info.json.
inline constexpr ValueLimits kLocalMessageLimits{16u << 20, 64};
// The studio's own settings file: every scene, overlay (pictures on texts as
// data) and sound; deeper values are none the studio writes.
inline constexpr ValueLimits kSettingsFileLimits{64u << 20, 256};

// The value in `text`, or a discarded value (`is_discarded()`) when it is no
// JSON or passes a limit. A refusal by a limit is logged, naming `what`.
Value parseBoundedJson(std::string_view text, const ValueLimits& limits, const char* what);
// The same for CBOR.
Value parseBoundedCbor(std::span<const std::uint8_t> bytes, const ValueLimits& limits, const char* what);

// How deep the arrays and objects of a JSON text nest at most, strings skipped;
// the walk stops once past `limit` (and answers limit + 1).
std::size_t jsonNesting(std::string_view text, std::size_t limit);
// False when the CBOR items of `bytes` nest deeper than `limit` or a container
// announces more items than there are bytes.
bool cborNestsWithin(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace hv
