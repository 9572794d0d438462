#include "platform/foundation/BoundedValue.h"

#include <vector>

#include "platform/foundation/PlatformLog.h"

namespace hv {

std::size_t jsonNesting(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Walks the CBOR items without descending, keeping only how many items each
// open array, map or tag still holds. Bytes that are no CBOR end the walk with
// true: the reader refuses them at the same place, no deeper than the walk went.
bool cborNestsWithin(std::span<const std::uint8_t> span, std::size_t limit) {
    const std::uint8_t* bytes = span.data();
    const std::size_t size = span.size();
    constexpr std::uint64_t kOpenEnded = ~std::uint64_t(0);
    std::vector<std::uint64_t> open;  // items left in each open container
    std::size_t at = 0;
    auto finishItem = [&] {
        while (!open.empty() && open.back() != kOpenEnded && --open.back() == 0) open.pop_back();
    };
    while (at < size) {
        const unsigned major = bytes[at] >> 5, info = bytes[at] & 31;
        ++at;
        std::uint64_t argument = info;
        if (info >= 24 && info <= 27) {
            const std::size_t length = std::size_t(1) << (info - 24);
            if (size - at < length) return true;
            argument = 0;
            for (std::size_t i = 0; i < length; ++i) argument = argument << 8 | bytes[at + i];
            at += length;
        } else if (info >= 28 && info <= 30) {
            return true;
        }
        const bool openEnded = info == 31;
        if (major == 7 && openEnded) {  // the end of an open-ended container
            if (open.empty() || open.back() != kOpenEnded) return true;
            open.pop_back();
            finishItem();
            continue;
        }
        if ((major == 2 || major == 3) && !openEnded) {
            if (argument > size - at) return true;
            at += std::size_t(argument);
        }
        const bool container = major == 4 || major == 5 || major == 6 || ((major == 2 || major == 3) && openEnded);
        if (!container) {
            finishItem();
            continue;
        }
        if (openEnded) {
            open.push_back(kOpenEnded);
        } else {
            // A tag holds one item. An array or map of more items than there
            // are bytes is refused here: the reader throws on a count beyond
            // what a vector can hold, whatever it was asked.
            if (major != 6 && argument > size) return false;
            const std::uint64_t items = major == 6 ? 1 : major == 5 ? argument * 2 : argument;
            if (items == 0) {
                finishItem();
                continue;
            }
            open.push_back(items);
        }
        if (open.size() > limit) return false;
    }
    return true;
}

namespace {

bool withinSize(std::size_t size, const ValueLimits& limits, const char* what) {
    if (size <= limits.maxBytes) return true;
    platformLog("%s refused: %zu bytes, more than the %zu it may hold", what, size, limits.maxBytes);
    return false;
}

void logTooDeep(const ValueLimits& limits, const char* what) {
    platformLog("%s refused: nested more than %zu levels deep", what, limits.maxDepth);
}

}  // namespace

Value parseBoundedJson(std::string_view text, const ValueLimits& limits, const char* what) {
    if (!withinSize(text.size(), limits, what)) return Value(Value::value_t::discarded);
    if (jsonNesting(text, limits.maxDepth) > limits.maxDepth) {
        logTooDeep(limits, what);
        return Value(Value::value_t::discarded);
    }
    try {
        return Value::parse(text.begin(), text.end(), nullptr, false);
    } catch (const Value::exception&) {
        return Value(Value::value_t::discarded);  // some refusals throw even when asked not to
    }
}

Value parseBoundedCbor(std::span<const std::uint8_t> bytes, const ValueLimits& limits, const char* what) {
    if (!withinSize(bytes.size(), limits, what)) return Value(Value::value_t::discarded);
    if (!cborNestsWithin(bytes, limits.maxDepth)) {
        logTooDeep(limits, what);
        return Value(Value::value_t::discarded);
    }
    try {
        return Value::from_cbor(bytes.begin(), bytes.end(), true, false);
    } catch (const Value::exception&) {
        return Value(Value::value_t::discarded);
    }
}

}  // namespace hv
