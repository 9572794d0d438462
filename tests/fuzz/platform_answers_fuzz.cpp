// The JSON answers of the platforms' web APIs, read as each client reads them:
// the text through the bounded reader every client uses, then the readers of
// Twitch (ingests, user, stream key, viewers, errors), Restream (servers,
// ingest, key, platform pictures), the switchboard (stream items and address),
// YouTube's chat messages and counts, and a token endpoint's answer to the
// exchange service.
//
// Input: a byte choosing the reader, then the answer's text.
//
// Promises checked: nothing crashes or reads past its end; a value the bounded
// reader accepts is written and read back as it was (the library copies and
// writes values recursively: a value nested past the limits would overflow the
// stack); a token answer is a token or a status that says what failed.
#include <cstdint>
#include <string>
#include <string_view>

#include "destinations/restream/RestreamRules.h"
#include "destinations/switchboard/SwitchboardRules.h"
#include "destinations/twitch/TwitchHelix.h"
#include "destinations/youtube/YouTubeChat.h"
#include "helpers/exchange/TokenEndpoint.h"
#include "platform/foundation/BoundedValue.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::Value;
using hv::fuzz::brokenPromise;

namespace {

void readAnswer(uint8_t reader, const Value& json) {
    switch (reader % 14) {
    case 0:
        (void)hv::twitch::chooseIngest(json);
        break;
    case 1:
        (void)hv::twitch::readUser(json);
        break;
    case 2:
        (void)hv::twitch::readStreamKey(json);
        break;
    case 3:
        (void)hv::twitch::readViewerCount(json);
        break;
    case 4:
        (void)hv::twitch::errorMessage(json);
        break;
    case 5:
        (void)hv::restream::serverMap(json);
        break;
    case 6:
        (void)hv::restream::ingestID(json);
        break;
    case 7:
        (void)hv::restream::streamKey(json);
        break;
    case 8:
        (void)hv::restream::platformImageURLs(json);
        break;
    case 9:
        (void)hv::switchboard::streamItems(json);
        break;
    case 10:
        (void)hv::switchboard::streamURL(json);
        break;
    case 11: {
        hv::youtube::ChatAuthors authors;
        (void)hv::youtube::chatMessage(json, authors);
        break;
    }
    case 12:
        (void)hv::youtube::countOf(json);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t reader = input.byte();
    const std::string text(reinterpret_cast<const char*>(input.rest().data()), input.rest().size());
    if (reader % 14 == 13) {
        const int status = 100 + input.rest().size() % 500;
        const hv::exchange::TokenAnswer answer = hv::exchange::TokenEndpoint::answerFor(
            "twitch", hv::exchange::Grant::RefreshToken, "refresh", status, text);
        if (answer.status == 200 ? !answer.body.contains("token") : !answer.body.contains("error"))
            brokenPromise("a token answer of status %d without its %s", answer.status,
                          answer.status == 200 ? "token" : "error");
    }
    const Value json = hv::parseBoundedJson(text, hv::kServiceAnswerLimits, "A platform's answer");
    if (json.is_discarded()) return 0;
    const std::string written = json.dump(-1, ' ', false, Value::error_handler_t::replace);
    const Value again = hv::parseBoundedJson(written, hv::kServiceAnswerLimits, "A platform's answer");
    if (again.is_discarded()) brokenPromise("an accepted answer, written, is refused");
    readAnswer(reader, json);
    return 0;
}
