#include "helpers/remote/BridgeRoutes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace hv::remote {
namespace {

// Compares without stopping at the first difference.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::optional<std::string> header(const HttpRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::set<std::string>> namesIn(const Value& list) {
    if (!list.is_array()) return std::nullopt;
    std::set<std::string> names;
    for (const Value& name : list) {
        if (!name.is_string()) return std::nullopt;
        names.insert(name.get<std::string>());
    }
    return names;
}

}  // namespace

std::string BridgeAccess::makeToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += std::size_t(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) token += kHex[b >> 4], token += kHex[b & 15];
    return token;
}

bool BridgeAccess::allows(const HttpRequest& request) const {
    if (token.empty() || port == 0) return false;
    const auto shown = header(request, "x-halvo-token");
    const auto host = header(request, "host");
    return shown && sameSecret(*shown, token) && host && *host == "127.0.0.1:" + std::to_string(port);
}

std::optional<StudioNames> StudioNames::fromMessage(const Value& message) {
    if (!message.is_object() || !message.contains("getters") || !message.contains("setters")) return std::nullopt;
    auto getters = namesIn(message["getters"]);
    auto setters = namesIn(message["setters"]);
    if (!getters || !setters) return std::nullopt;
    return StudioNames{std::move(*getters), std::move(*setters)};
}

BridgeDecision decide(const HttpRequest& request, const BridgeAccess& access, const std::optional<StudioNames>& names) {
    if (!access.allows(request)) return {403, {}};
    const std::optional<Value> params = decodeQuery(request.query);
    if (!params) return {400, {}};
    if (!names) return {503, {}};
    // "/get<Name>" or "/set<Name>" with a name the studio listed.
    const std::string& path = request.path;
    if (path.size() > 4) {
        const std::string kind = path.substr(1, 3), name = path.substr(4);
        const std::set<std::string>* listed = kind == "get" ? &names->getters : kind == "set" ? &names->setters : nullptr;
        if (listed && listed->count(name)) return {0, Value{{kind, name}, {"params", *params}}};
    }
    return {404, {}};
}

bool writeAccessFile(const std::filesystem::path& file, const BridgeAccess& access, std::string* error) {
    const std::string text = Value{{"port", access.port}, {"token", access.token}}.dump();
    const std::filesystem::path temporary = file.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

std::optional<BridgeAccess> readAccessFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Value record = Value::parse(text, nullptr, false);
    if (!record.is_object() || !record.contains("port") || !record.contains("token")) return std::nullopt;
    const Value& port = record["port"];
    const Value& token = record["token"];
    if (!port.is_number_unsigned() || port.get<std::uint64_t>() == 0 || port.get<std::uint64_t>() > 65535 ||
        !token.is_string() || token.get<std::string>().empty())
        return std::nullopt;
    return BridgeAccess{token.get<std::string>(), std::uint16_t(port.get<std::uint64_t>())};
}

}  // namespace hv::remote
