#include "platform/ipc/HttpText.h"

#include <cctype>

namespace hv::ipc {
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

// Visible characters only (no blank, no control character), beginning with "/".
bool isTarget(std::string_view text) {
    if (text.empty() || text[0] != '/') return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view withoutCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string lowerCaseAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

int readRequestLine(std::string_view line, std::initializer_list<std::string_view> methods, RequestLine& out) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method)) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    bool allowed = false;
    for (std::string_view known : methods) allowed = allowed || method == known;
    if (!allowed) return 405;
    if (!isTarget(target)) return 400;
    out.method = std::string(method);
    const std::size_t question = target.find('?');
    out.path = std::string(target.substr(0, question));
    out.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
    return 0;
}

int readHeaderLine(std::string_view line, std::map<std::string, std::string>& headers,
                   std::initializer_list<std::string_view> once, std::string& name) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return 400;
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return 400;
    name = lowerCaseAscii(line.substr(0, colon));
    for (std::string_view single : once)
        if (name == single && headers.count(name)) return 400;
    headers[name] = std::string(value);
    return 0;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plusIsSpace && text[i] == '+') {
            decoded.push_back(' ');
            continue;
        }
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

}  // namespace hv::ipc
