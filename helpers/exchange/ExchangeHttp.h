#pragma once
// The HTTP side of the exchange service, without sockets: one request read
// from the bytes a caller sent (GET, or POST with a body of known length,
// each part bounded), its fields decoded, and an answer written.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv::exchange {

inline constexpr std::size_t kMaxHeadBytes = 16384;  // request line and headers
inline constexpr std::size_t kMaxBodyBytes = 65536;

struct ExchangeRequest {
    std::string method;  // "GET" or "POST"
    std::string path;    // up to "?"
    std::string query;   // after "?", still escaped
    std::map<std::string, std::string> headers;  // names in lower case, values trimmed
    std::string body;

    std::string header(const std::string& name) const;
    bool isForm() const;  // a POST whose body is form-encoded
};

struct ParsedExchangeRequest {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    int status = 0;  // when refused: 400, 405, 411, 413 or 431
    ExchangeRequest request;
};

// Reads the request at the front of `bytes` (what the caller sent so far).
ParsedExchangeRequest parseExchangeRequest(std::string_view bytes);

// "a=1&b=x+y" → {a: "1", b: "x y"} ("+" is a space, %XX a byte); nothing
// for a bad escape. A later name replaces an earlier one.
std::optional<std::map<std::string, std::string>> decodeForm(std::string_view text);

// The request's values: the query's, then (for a form POST) the body's over them.
std::optional<std::map<std::string, std::string>> requestFields(const ExchangeRequest& request);

// A whole answer; the connection closes after it.
std::string exchangeAnswer(int status, const std::string& contentType, const std::string& body);

}  // namespace hv::exchange
