#include "helpers/remote/BridgeHttp.h"

#include <cctype>
#include <cstdint>

namespace hv::remote {
namespace {

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    for (char allowed : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == allowed) return true;
    return false;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// Visible characters only (no blank, no control character).
bool isTarget(std::string_view text) {
    if (text.empty() || text[0] != '/') return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

std::string_view withoutCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The request line: "GET <target> HTTP/1.x". 0 when it is one.
int readRequestLine(std::string_view line, HttpRequest& request) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method)) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (method != "GET") return 405;
    if (!isTarget(target)) return 400;
    request.method = std::string(method);
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    return 0;
}

// One "Name: value" line. 0 when it is one.
int readHeader(std::string_view line, HttpRequest& request) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return 400;
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return 400;
    const std::string name = lowerCase(line.substr(0, colon));
    // Two of a header the bridge decides by, or a body: refused.
    const bool decisive = name == "host" || name == "x-halvo-token" || name == "content-length";
    if (decisive && request.headers.count(name)) return 400;
    if (name == "transfer-encoding" || (name == "content-length" && value != "0")) return 400;
    request.headers[name] = std::string(value);
    return 0;
}

}  // namespace

ParsedRequest parseRequest(std::string_view bytes) {
    ParsedRequest result;
    auto refuse = [&result](int status) {
        result.state = ParsedRequest::State::Refused;
        result.status = status;
        result.request = {};
        return result;
    };
    const std::size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos) return bytes.size() > kMaxRequestLine ? refuse(414) : result;
    if (lineEnd + 1 > kMaxRequestLine) return refuse(414);
    if (const int status = readRequestLine(withoutCR(bytes.substr(0, lineEnd)), result.request)) return refuse(status);

    const std::size_t headersStart = lineEnd + 1;
    std::size_t pos = headersStart;
    std::size_t count = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            return bytes.size() - headersStart > kMaxHeaderBytes ? refuse(431) : ParsedRequest{};
        if (end + 1 - headersStart > kMaxHeaderBytes) return refuse(431);
        const std::string_view line = withoutCR(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) break;
        if (++count > kMaxHeaders) return refuse(431);
        if (const int status = readHeader(line, result.request)) return refuse(status);
    }
    result.state = ParsedRequest::State::Complete;
    return result;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(char(high * 16 + low));
        i += 2;
    }
    return decoded;
}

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
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<Value> decodeQuery(std::string_view query) {
    Value pairs = Value::object();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        const auto name = percentDecode(pair.substr(0, equals));
        const auto value =
            percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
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
    response += "Content-Length: " + std::to_string(jsonBody.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return response + jsonBody;
}

}  // namespace hv::remote
