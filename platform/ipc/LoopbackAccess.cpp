#include "platform/ipc/LoopbackAccess.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Value.h"

namespace hv::ipc {

std::string LoopbackAccess::makeToken() {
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

bool LoopbackAccess::tokenMatches(const std::string& shown) const {
    if (token.empty() || shown.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(shown[i] ^ token[i]);
    return difference == 0;
}

std::filesystem::path loopbackAccessFile(const std::string& name, std::uint16_t port) {
    return paths::runtimeDir() / (name + "-" + std::to_string(port) + ".json");
}

std::string writeLoopbackAccess(const std::filesystem::path& file, const LoopbackAccess& access) {
    const Value record{{"port", access.port}, {"token", access.token}, {"sha256", access.certificateSha256}};
    return writeFileAtomically(file, record.dump());
}

std::optional<LoopbackAccess> readLoopbackAccess(const std::filesystem::path& file) {
    struct stat info {};
    // Another user's file, or one others may read, is no access of ours.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Value record = parseBoundedJson(text, kLocalMessageLimits, "A loopback access record");
    if (!record.is_object()) return std::nullopt;
    const Value port = record.value("port", Value());
    const Value token = record.value("token", Value());
    const Value sha256 = record.value("sha256", Value(""));
    if (!port.is_number_unsigned() || port.get<std::uint64_t>() == 0 || port.get<std::uint64_t>() > 65535 ||
        !token.is_string() || token.get<std::string>().empty() || !sha256.is_string())
        return std::nullopt;
    return LoopbackAccess{std::uint16_t(port.get<std::uint64_t>()), token.get<std::string>(),
                          sha256.get<std::string>()};
}

}  // namespace hv::ipc
