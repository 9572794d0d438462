#include "helpers/exchange/ExchangeHttp.h"

#include <cctype>

namespace hv::exchange {
namespace {

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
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

std::optional<std::string> formDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded.push_back(' ');
        } else if (text[i] != '%') {
            decoded.push_back(text[i]);
        } else {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            decoded.push_back(char(high * 16 + low));
            i += 2;
        }
    }
    return decoded;
}

// "METHOD <target> HTTP/1.x"; 0 when it is one.
int readRequestLine(std::string_view line, ExchangeRequest& request) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return 400;
    if (method != "GET" && method != "POST") return 405;
    if (target.empty() || target.front() != '/') return 400;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
    request.method = std::string(method);
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    return 0;
}

int readHeader(std::string_view line, ExchangeRequest& request) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return 400;
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return 400;
    const std::string name = lowerCase(line.substr(0, colon));
    // A header the service decides by may come once; chunked bodies are not taken.
    const bool decisive = name == "host" || name == "x-halvo-token" || name == "content-length";
    if (decisive && request.headers.count(name)) return 400;
    if (name == "transfer-encoding") return 411;
    request.headers[name] = std::string(value);
    return 0;
}

std::optional<std::size_t> bodyLength(const ExchangeRequest& request) {
    const std::string text = request.header("content-length");
    if (text.empty()) return request.method == "POST" ? std::nullopt : std::optional<std::size_t>(0);
    if (text.size() > 9) return kMaxBodyBytes + 1;
    std::size_t length = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        length = length * 10 + std::size_t(c - '0');
    }
    return length;
}

}  // namespace

std::string ExchangeRequest::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

bool ExchangeRequest::isForm() const {
    const std::string type = lowerCase(header("content-type"));
    return method == "POST" && type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

ParsedExchangeRequest parseExchangeRequest(std::string_view bytes) {
    ParsedExchangeRequest result;
    const auto refuse = [&result](int status) {
        result = {};
        result.state = ParsedExchangeRequest::State::Refused;
        result.status = status;
        return result;
    };
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    const std::size_t bareEnd = bytes.find("\n\n");
    const std::size_t end = std::min(headEnd == std::string_view::npos ? bytes.npos : headEnd + 4,
                                     bareEnd == std::string_view::npos ? bytes.npos : bareEnd + 2);
    if (end == std::string_view::npos) return bytes.size() > kMaxHeadBytes ? refuse(431) : result;
    if (end > kMaxHeadBytes) return refuse(431);

    std::string_view head = bytes.substr(0, end);
    std::size_t lineEnd = head.find('\n');
    if (const int status = readRequestLine(trimmed(head.substr(0, lineEnd)), result.request)) return refuse(status);
    for (std::size_t pos = lineEnd + 1; pos < head.size();) {
        lineEnd = head.find('\n', pos);
        const std::string_view line = trimmed(head.substr(pos, lineEnd - pos));
        pos = lineEnd + 1;
        if (line.empty()) break;
        if (const int status = readHeader(line, result.request)) return refuse(status);
    }
    const std::optional<std::size_t> length = bodyLength(result.request);
    if (!length) return refuse(411);
    if (*length > kMaxBodyBytes) return refuse(413);
    if (bytes.size() - end < *length) {
        result.request = {};
        return result;  // the body is still coming
    }
    result.request.body = std::string(bytes.substr(end, *length));
    result.state = ParsedExchangeRequest::State::Complete;
    return result;
}

std::optional<std::map<std::string, std::string>> decodeForm(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        auto name = formDecode(pair.substr(0, equals));
        auto value = formDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        fields[*name] = *value;
    }
    return fields;
}

std::optional<std::map<std::string, std::string>> requestFields(const ExchangeRequest& request) {
    auto fields = decodeForm(request.query);
    if (!fields || !request.isForm()) return fields;
    auto posted = decodeForm(request.body);
    if (!posted) return std::nullopt;
    for (auto& [name, value] : *posted) (*fields)[name] = std::move(value);
    return fields;
}

std::string exchangeAnswer(int status, const std::string& contentType, const std::string& body) {
    const char* reason = status == 200   ? "OK"
                         : status == 400 ? "Bad Request"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                         : status == 408 ? "Request Timeout"
                         : status == 411 ? "Length Required"
                         : status == 413 ? "Content Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 502 ? "Bad Gateway"
                         : status == 504 ? "Gateway Timeout"
                                         : "Error";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 405) answer += "Allow: GET, POST\r\n";
    answer += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    return answer;
}

}  // namespace hv::exchange
