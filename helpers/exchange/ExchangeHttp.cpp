#include "helpers/exchange/ExchangeHttp.h"

#include <cctype>

#include "platform/ipc/HttpText.h"

namespace hv::exchange {
namespace {

// Blanks and a carriage return around a line.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

int readRequestLine(std::string_view line, ExchangeRequest& request) {
    ipc::RequestLine read;
    if (const int status = ipc::readRequestLine(line, {"GET", "POST"}, read)) return status;
    request.method = std::move(read.method);
    request.path = std::move(read.path);
    request.query = std::move(read.query);
    return 0;
}

int readHeader(std::string_view line, ExchangeRequest& request) {
    std::string name;
    // A header the service decides by may come once; chunked bodies are not taken.
    if (const int status =
            ipc::readHeaderLine(line, request.headers, {"host", "x-halvo-token", "content-length"}, name))
        return status;
    return name == "transfer-encoding" ? 411 : 0;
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
    const std::string type = ipc::lowerCaseAscii(header("content-type"));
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
        auto name = ipc::percentDecode(pair.substr(0, equals), true);
        auto value = ipc::percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1),
                                        true);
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
