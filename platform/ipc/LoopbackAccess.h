#pragma once
// The access file of a service of the studio's family that listens on a
// loopback port: which port, the run's caller token that every request must
// show, and (for a TLS service) the SHA-256 of its certificate. The file lies
// in the private runtime folder with mode 0600, so only programs of this user
// can read it; a caller that cannot show the token is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hv::ipc {

struct LoopbackAccess {
    std::uint16_t port = 0;
    std::string token;
    std::string certificateSha256;  // lower-case hex; empty for a plain service

    // 32 random bytes as lower-case hexadecimal text; empty when the system
    // gives no random bytes.
    static std::string makeToken();
    // Whether `shown` is this access's token (compared in constant time).
    bool tokenMatches(const std::string& shown) const;
};

// The access file of the service `name` listening on `port`:
// <private runtime folder>/<name>-<port>.json.
std::filesystem::path loopbackAccessFile(const std::string& name, std::uint16_t port);

// Writes {"port", "token", "sha256"} to `file`, replaced whole, mode 0600.
// An error text, empty on success.
std::string writeLoopbackAccess(const std::filesystem::path& file, const LoopbackAccess& access);
// Reads it back; nothing when it is missing, not private to this user or not of that shape.
std::optional<LoopbackAccess> readLoopbackAccess(const std::filesystem::path& file);

}  // namespace hv::ipc
