/*
 * Turns stream bytes into events one byte at a time, keeping all state between calls so that reads
 * may be cut anywhere. feed() gathers a line and gives it to line(), which splits it for field(),
 * or calls dispatch() when it is blank. A line or event over the limit sets mError through fail(),
 * and feed() then refuses all input. Values pass through validUtf8() only once their line is
 * whole, so a character split over two reads is not damaged.
 */
#include "platform/net/SseParser.h"

#include <algorithm>

namespace hv::net {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // These bounds shut out overlong forms (E0, F0), surrogates (ED) and code points above
            // U+10FFFF (F4).
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        // A stray continuation byte, or one that can start no sequence: C0, C1 and F5 to FF.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest well-formed start of the sequence; a broken one is one U+FFFD.
        size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + good]);
            const unsigned char lo = good == 1 ? low : 0x80;
            const unsigned char hi = good == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
            ++good;
        }
        if (good == length) out.append(bytes.substr(i, length));
        else out += kReplacement;
        // The byte that broke the sequence is not consumed: E2 82 41 gives one U+FFFD, then "A".
        i += good;
    }
    return out;
}

bool SseParser::fail(const char* why) {
    mError = why;
    mLine.clear();
    mData.clear();
    return false;
}

bool SseParser::feed(std::string_view bytes, std::vector<SseEvent>& events) {
    if (failed()) return false;
    for (char c : bytes) {
        if (!mStarted) {
            // The mark may come split over reads: hold its bytes until it is whole or broken.
            mLine += c;
            if (kByteOrderMark.substr(0, mLine.size()) == mLine) {
                if (mLine.size() < kByteOrderMark.size()) continue;
                mLine.clear();
                mStarted = true;
                continue;
            }
            // Set before the nested call, which would otherwise hold the same bytes again. For EF
            // BB 41 all three bytes are replayed as ordinary text.
            mStarted = true;
            std::string held = std::exchange(mLine, {});
            if (!feed(held, events)) return false;
            continue;
        }
        // The CR has already ended the line, so this LF must not count as a blank one, even when
        // it opens a new read.
        if (c == '\n' && mAfterCR) {
            mAfterCR = false;
            continue;
        }
        mAfterCR = c == '\r';
        if (c == '\r' || c == '\n') {
            line(mLine, events);
            mLine.clear();
            if (failed()) return false;
            continue;
        }
        // Tested before the byte is added, so a line of exactly 1 MiB, its end not counted, still
        // passes.
        if (mLine.size() >= kLongest) return fail("a line of the event stream is longer than 1 MiB");
        mLine += c;
    }
    return !failed();
}

void SseParser::line(std::string_view bytes, std::vector<SseEvent>& events) {
    if (bytes.empty()) {
        dispatch(events);
        return;
    }
    if (bytes.front() == ':') return;
    const size_t colon = bytes.find(':');
    if (colon == std::string_view::npos) {
        // A line without a colon is all name: "data" alone adds an empty data line, and "id" alone
        // clears the id.
        field(bytes, {});
        return;
    }
    std::string_view value = bytes.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    field(bytes.substr(0, colon), validUtf8(value));
}

void SseParser::field(std::string_view name, std::string value) {
    if (name == "data") {
        // The 1 counts the "\n" added below.
        if (mData.size() + value.size() + 1 > kLongest) {
            fail("an event of the event stream is longer than 1 MiB");
            return;
        }
        mData += value;
        mData += '\n';
        mHasData = true;
    } else if (name == "event") {
        mType = std::move(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string::npos) mLastEventId = std::move(value);
    } else if (name == "retry") {
        // Eighteen digits stay below 2^64, so stoull cannot overflow.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        mRetry = std::stoull(value);
    }
}

void SseParser::dispatch(std::vector<SseEvent>& events) {
    if (mHasData && !mData.empty()) {
        mData.pop_back();  // the "\n" after the last data line
        // The id is copied and kept for later events, while type and data start afresh below.
        events.push_back(SseEvent{mType.empty() ? "message" : mType, std::move(mData), mLastEventId});
    }
    mData.clear();
    mHasData = false;
    mType.clear();
}

}  // namespace hv::net
