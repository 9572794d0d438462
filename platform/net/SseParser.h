#pragma once
// The reader of a Server-Sent Events stream, fed the bytes as they arrive.
//
// UTF-8, a bad byte read as U+FFFD; one byte-order mark at the very start
// dropped; lines ended by CR LF, LF or CR (a CR at the end of one read and an
// LF at the start of the next end one line); lines starting with ":" are
// comments; a field's value is what follows its first ":", less one leading
// space; "data" lines are joined with "\n", "event" names the type, "id"
// sets the last event id unless it holds a NUL, "retry" takes digits only; a
// blank line dispatches the event, none when it has no data. A line or an
// event longer than 1 MiB is an error that ends the stream.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::net {

struct SseEvent {
    std::string type;  // "message" unless an "event" line named another
    std::string data;
    std::string lastEventId;
    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    static constexpr size_t kLongest = 1024 * 1024;

    // Reads `bytes`, appending the events they complete to `events`. False
    // once the stream is in error (then and after, nothing more is read).
    bool feed(std::string_view bytes, std::vector<SseEvent>& events);

    bool failed() const { return !mError.empty(); }
    const std::string& error() const { return mError; }
    const std::string& lastEventId() const { return mLastEventId; }
    // The last valid "retry" value in milliseconds, if any came.
    std::optional<uint64_t> retryMilliseconds() const { return mRetry; }

private:
    void line(std::string_view bytes, std::vector<SseEvent>& events);
    void field(std::string_view name, std::string value);
    void dispatch(std::vector<SseEvent>& events);
    bool fail(const char* why);

    std::string mLine;  // bytes of the line being read
    bool mStarted = false;      // a first byte was seen (the mark is only dropped there)
    bool mAfterCR = false;      // the last byte read was a CR
    std::string mData;
    bool mHasData = false;
    std::string mType;
    std::string mLastEventId;
    std::optional<uint64_t> mRetry;
    std::string mError;
};

// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

}  // namespace hv::net
