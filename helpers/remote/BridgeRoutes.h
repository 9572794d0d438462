#pragma once
// Which requests the remote-control bridge lets through, and what it then
// asks the studio. A caller must show the run's token (header
// "X-Halvo-Token") and address the bridge as "127.0.0.1:<port>" (header
// "Host"): a web page in the user's browser can send requests to loopback
// ports but cannot read the token's file, and a page that renamed its own
// host to 127.0.0.1 still sends its own name as Host. Everything else is
// refused before it reaches anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "helpers/remote/BridgeHttp.h"
#include "platform/foundation/Value.h"

namespace hv::remote {

struct BridgeAccess {
    std::string token;
    std::uint16_t port = 0;

    // 32 random bytes as hexadecimal text.
    static std::string makeToken();
    bool allows(const HttpRequest& request) const;
};

// The names the studio said it answers.
struct StudioNames {
    std::set<std::string> getters, setters;
    // From {"getters": [...], "setters": [...]}; nothing for another shape.
    static std::optional<StudioNames> fromMessage(const Value& message);
};

struct BridgeDecision {
    int status = 0;  // an answer at once (403, 400, 503, 404), or 0: ask the studio
    Value request;   // {"get"|"set": name, "params": {string: string}} when asking
};

// `names` is nothing while no studio is connected. The order: access (403),
// the query (400), a studio (503), the name (404).
BridgeDecision decide(const HttpRequest& request, const BridgeAccess& access, const std::optional<StudioNames>& names);

// Writes {"port": n, "token": "…"} to `file` (mode 0600, replaced whole;
// platform/ipc/LoopbackAccess's form, without a certificate).
bool writeAccessFile(const std::filesystem::path& file, const BridgeAccess& access, std::string* error);
// Reads it back; nothing when it is missing, not the user's alone or not of that shape.
std::optional<BridgeAccess> readAccessFile(const std::filesystem::path& file);

}  // namespace hv::remote
