// The event streams the studio holds open to the platforms (live comments,
// reactions, chat events): the stream's bytes arrive in reads of any size.
// The reader's promises: every event's type, data and id are well-formed
// UTF-8; no event and no line passes 1 MiB; how the bytes are cut into reads
// changes nothing (the same events, the same error at the same place).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/SseParser.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::fuzz::brokenPromise;
using hv::net::SseEvent;
using hv::net::SseParser;

constexpr std::string_view kNext = "#HVNEXT#";

hv::fuzz::Seeds seeds() {
    const std::string n = std::string(kNext);
    return {
        {"seed-comments",
         "\xEF\xBB\xBF: connected\r\n\r\n" + n + "event: comment\r\nid: 101\r\ndata: {\"id\":\"101\",\"from\":{\"id\":\"7\","
         "\"name\":\"Ann\"},\"message\":\"hi \xE2\x82\xAC\"}\r\n\r\n" + n + "data: {\"id\":\"102\",\"message\":\"two\"}\n" + n +
             "\n: keep-alive\n\n"},
        {"seed-reactions", "retry: 3000\nevent: reaction\ndata: {\"reaction_stream\":[{\"key\":\"LIKE\",\"value\":3}]}\n\r" + n +
                               "\nevent: reaction\nid: r2\ndata: {\"reaction_stream\":[]}\n\n"},
        {"seed-multiline", "data: one\rdata: two\r\rid\rdata:\r\r" + n + "event: end\nid: 1" + std::string(1, '\0') + "x\ndata: bye\n\n"},
    };
}

bool wellFormed(const std::string& text) { return hv::net::validUtf8(text) == text; }

struct Outcome {
    std::vector<SseEvent> events;
    bool failed = false;
};

Outcome readAll(const std::vector<std::string_view>& reads) {
    Outcome outcome;
    SseParser parser;
    for (std::string_view read : reads)
        if (!parser.feed(read, outcome.events)) break;
    outcome.failed = parser.failed();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

// The input is the stream; "#HVNEXT#" ends one read and starts the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> reads;
    std::string whole;
    for (size_t from = 0; from <= input.size();) {
        const size_t cut = input.find(kNext, from);
        const std::string_view read = input.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
        reads.push_back(read);
        whole += read;
        if (cut == std::string_view::npos) break;
        from = cut + kNext.size();
    }
    const Outcome cutUp = readAll(reads);
    const Outcome inOne = readAll({whole});
    if (cutUp.failed != inOne.failed) brokenPromise("the cut into reads decided whether the stream failed");
    if (cutUp.events != inOne.events) brokenPromise("the cut into reads changed the events");
    for (const SseEvent& event : cutUp.events) {
        if (!wellFormed(event.type) || !wellFormed(event.data) || !wellFormed(event.lastEventId))
            brokenPromise("an event holds ill-formed UTF-8");
        if (event.data.size() > SseParser::kLongest) brokenPromise("an event of %zu bytes", event.data.size());
        if (event.type.empty()) brokenPromise("an event without a type");
        if (event.lastEventId.find('\0') != std::string::npos) brokenPromise("an id holding NUL");
    }
    return 0;
}
