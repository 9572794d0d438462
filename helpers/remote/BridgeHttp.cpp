/*
 * Turns the bytes of a bridge request into a parsed request, its query into string pairs, and a
 * result into the text of an answer. Parsing keeps nothing between calls: the caller passes all
 * bytes received so far and the work starts again from the first one. The request line is checked
 * first, then each header up to the blank line, and the first rule broken decides the status.
 * Query text is split before it is decoded, then checked as UTF-8.
 */
#include "helpers/remote/BridgeHttp.h"

#include <cstdint>

#include "platform/ipc/HttpText.h"

namespace hv::remote {
namespace {

// The request line: "GET <target> HTTP/1.x". 0 when it is one.
int readRequestLine(std::string_view line, HttpRequest& request) {
    ipc::RequestLine read;
    if (const int status = ipc::readRequestLine(line, {"GET"}, read)) return status;
    request.method = std::move(read.method);
    request.path = std::move(read.path);
    request.query = std::move(read.query);
    return 0;
}

// One "Name: value" line. 0 when it is one.
int readHeader(std::string_view line, HttpRequest& request) {
    std::string name;
    // Two of a header the bridge decides by, or a body: refused.
    if (const int status = ipc::readHeaderLine(line, request.headers, {"host", "x-halvo-token", "content-length"}, name))
        return status;
    // Any transfer-encoding is refused, whatever its value. Content-length passes only as exactly
    // "0", so "00" is refused as well.
    if (name == "transfer-encoding" || (name == "content-length" && request.headers[name] != "0")) return 400;
    return 0;
}

}  // namespace

ParsedRequest parseRequest(std::string_view bytes) {
    ParsedRequest result;
    auto refuse = [&result](int status) {
        result.state = ParsedRequest::State::Refused;
        result.status = status;
        // Clears what was read before the failure, so a refused result carries no half-filled
        // request.
        result.request = {};
        return result;
    };
    const std::size_t lineEnd = bytes.find('\n');
    // The bound counts the line end too: 4096 bytes without one are still incomplete, 4097 give
    // 414.
    if (lineEnd == std::string_view::npos) return bytes.size() > kMaxRequestLine ? refuse(414) : result;
    if (lineEnd + 1 > kMaxRequestLine) return refuse(414);
    if (const int status = readRequestLine(ipc::withoutCR(bytes.substr(0, lineEnd)), result.request)) return refuse(status);

    const std::size_t headersStart = lineEnd + 1;
    std::size_t pos = headersStart;
    std::size_t count = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        // Returns a fresh result, not the one being filled, so the request line already read does
        // not show in an incomplete answer.
        if (end == std::string_view::npos)
            return bytes.size() - headersStart > kMaxHeaderBytes ? refuse(431) : ParsedRequest{};
        if (end + 1 - headersStart > kMaxHeaderBytes) return refuse(431);
        const std::string_view line = ipc::withoutCR(bytes.substr(pos, end - pos));
        pos = end + 1;
        // Tested before counting, so the blank line is no header: 50 headers pass and the 51st
        // gives 431. Bytes after the blank line are not looked at.
        if (line.empty()) break;
        if (++count > kMaxHeaders) return refuse(431);
        if (const int status = readHeader(line, result.request)) return refuse(status);
    }
    result.state = ParsedRequest::State::Complete;
    return result;
}

std::optional<std::string> percentDecode(std::string_view text) { return ipc::percentDecode(text); }

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) extra = 0, code = c;
        else if ((c & 0xE0) == 0xC0) extra = 1, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, code = c & 0x07;
        else return false;
        // The last continuation byte, at i + extra, must lie inside the text, or the loop below
        // would read past its end.
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes. C0 AF gives 0x2F, below the 0x80 that two
        // bytes must reach, and ED A0 80 gives 0xD800, a surrogate; both are refused.
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<Value> decodeQuery(std::string_view query) {
    Value pairs = Value::object();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        // Cutting at "&" and "=" comes before decoding, so escaped ones stay in the value:
        // "id=a%3Db%26c" gives id the value "a=b&c".
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first "=" separates: "a=b=c" gives a the value "b=c".
        const std::size_t equals = pair.find('=');
        const auto name = percentDecode(pair.substr(0, equals));
        const auto value =
            percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        // One bad pair refuses the whole query, including the pairs already read.
        if (!name || !value || !isUtf8(*name) || !isUtf8(*value)) return std::nullopt;
        pairs[*name] = *value;
    }
    return pairs;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 414: return "URI Too Long";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Error";
    }
}

std::string httpResponse(int status, const std::string& jsonBody) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    if (status == 405) response += "Allow: GET\r\n";
    response += "Content-Type: application/json\r\n";
    // Counts bytes, not characters, as HTTP requires: a body holding "é" in UTF-8 counts two for
    // it.
    response += "Content-Length: " + std::to_string(jsonBody.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return response + jsonBody;
}

}  // namespace hv::remote
