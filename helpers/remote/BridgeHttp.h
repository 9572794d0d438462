#pragma once
// The HTTP side of the remote-control bridge, without sockets: reading one
// request from the bytes a client sent, decoding its query, and writing an
// answer. A request is one GET with a bounded request line and bounded
// headers and no body; anything else is refused with its status.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace hv::remote {

inline constexpr std::size_t kMaxRequestLine = 4096;
inline constexpr std::size_t kMaxHeaderBytes = 16384;  // the header lines after the request line
inline constexpr std::size_t kMaxHeaders = 50;

struct HttpRequest {
    std::string method;
    std::string path;   // the target up to "?"
    std::string query;  // after "?", still escaped
    std::map<std::string, std::string> headers;  // names in lower case, values trimmed
};

struct ParsedRequest {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    int status = 0;  // when refused: 400, 405, 414 or 431
    HttpRequest request;
};

// Reads the request at the front of `bytes` (what the client sent so far).
// Incomplete while its header block has not ended and no bound is passed.
ParsedRequest parseRequest(std::string_view bytes);

// The query's pairs, percent-decoded, as {string: string}: "+" stays "+", a
// name without "=" has the empty value, a later name replaces an earlier one.
// Nothing for a bad escape or text that is not UTF-8.
std::optional<Value> decodeQuery(std::string_view query);

// "%41" → "A"; nothing for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

bool isUtf8(std::string_view text);

// A whole answer with a JSON body; the connection closes after it.
std::string httpResponse(int status, const std::string& jsonBody);
const char* reasonPhrase(int status);

}  // namespace hv::remote
