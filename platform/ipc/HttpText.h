#pragma once
// The pieces of HTTP/1.x text that the loopback services of the studio's
// family read alike: the request line, one header line, percent escapes.
// Strict: a request line is "METHOD <target> HTTP/1.x" with single spaces and
// a target of visible characters beginning with "/"; a header has a token for
// its name and no control character but the tab in its value.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv::ipc {

struct RequestLine {
    std::string method;
    std::string path;   // the target up to "?"
    std::string query;  // after "?", still escaped
};

// 0 when `line` (without its line end) is a request line of one of `methods`;
// 405 for another method; 400 for anything else.
int readRequestLine(std::string_view line, std::initializer_list<std::string_view> methods, RequestLine& out);

// 0 when `line` is a header: stored in `headers` under its lower-case name
// (given back through `name`), its value trimmed of blanks; 400 for a bad
// line, or a second header of a name listed in `once`.
int readHeaderLine(std::string_view line, std::map<std::string, std::string>& headers,
                   std::initializer_list<std::string_view> once, std::string& name);

// `line` without a final carriage return.
std::string_view withoutCR(std::string_view line);
std::string lowerCaseAscii(std::string_view text);

// "%41" → "A" ("+" → " " when `plusIsSpace`, as in form bodies); nothing for
// a "%" not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace hv::ipc
