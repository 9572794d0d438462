#include "destinations/common/HostSettings.h"

#include <cctype>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

bool validPort(const std::string& digits) {
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const long port = std::stol(digits);
    return port >= 1 && port <= 65535;
}

bool validName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

bool validBracketedAddress(const std::string& inside) {
    if (inside.empty()) return false;
    for (char c : inside)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<std::string> validHost(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string name = text;
    std::string port;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || !validBracketedAddress(text.substr(1, close - 1))) return std::nullopt;
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1)))) return std::nullopt;
        return text;
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!validPort(port)) return std::nullopt;
    }
    if (!validName(name)) return std::nullopt;
    return text;
}

std::optional<std::string> hostSetting(const HostDefault& host, const UserDefaults& defaults) {
    const Value stored = defaults.objectForKey(host.key);
    const std::string text = stored.is_string() ? stored.get<std::string>() : std::string(host.fallback);
    if (text.empty()) return std::nullopt;
    if (auto valid = validHost(text)) return valid;
    HalvoLog("host setting %s refused: only a host and an optional port are allowed (requests always use https)",
             host.key);
    return std::nullopt;
}

std::string httpsURL(const std::string& host, const std::string& path) { return "https://" + host + path; }
std::string wssURL(const std::string& host, const std::string& path) { return "wss://" + host + path; }

}  // namespace hv
