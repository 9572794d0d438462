/*
 * Judges one parsed HTTP request without touching a socket. decide has BridgeAccess check the
 * token and Host, then decodes the query, and last looks the path's name up in the sets
 * StudioNames took from the studio's message. The result is either a final status, or 0 with the
 * question to pass on. The access file functions convert between BridgeAccess and the loopback
 * form of platform/ipc, whose third field stays empty here.
 */
#include "helpers/remote/BridgeRoutes.h"

#include "platform/ipc/LoopbackAccess.h"

namespace hv::remote {
namespace {

std::optional<std::string> header(const HttpRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::set<std::string>> namesIn(const Value& list) {
    if (!list.is_array()) return std::nullopt;
    std::set<std::string> names;
    for (const Value& name : list) {
        // One entry that is not text spoils the whole list; a name given twice counts once.
        if (!name.is_string()) return std::nullopt;
        names.insert(name.get<std::string>());
    }
    return names;
}

}  // namespace

std::string BridgeAccess::makeToken() { return ipc::LoopbackAccess::makeToken(); }

bool BridgeAccess::allows(const HttpRequest& request) const {
    // An access that was never filled in matches nobody, not even a caller showing an empty token.
    if (token.empty() || port == 0) return false;
    const auto shown = header(request, "x-halvo-token");
    const auto host = header(request, "host");
    return shown && ipc::LoopbackAccess{port, token, {}}.tokenMatches(*shown) && host && *host == "127.0.0.1:" + std::to_string(port);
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
    // "/getInfo" splits into "get" and "Info". "/get" has exactly four characters and so no name,
    // and goes straight to 404.
    if (path.size() > 4) {
        const std::string kind = path.substr(1, 3), name = path.substr(4);
        // Each kind has its own set, so a name listed only as a setter gives 404 under "/get".
        const std::set<std::string>* listed = kind == "get" ? &names->getters : kind == "set" ? &names->setters : nullptr;
        if (listed && listed->count(name)) return {0, Value{{kind, name}, {"params", *params}}};
    }
    return {404, {}};
}

bool writeAccessFile(const std::filesystem::path& file, const BridgeAccess& access, std::string* error) {
    const std::string why = ipc::writeLoopbackAccess(file, {access.port, access.token, {}});
    if (!why.empty() && error) *error = why;
    return why.empty();
}

std::optional<BridgeAccess> readAccessFile(const std::filesystem::path& file) {
    const std::optional<ipc::LoopbackAccess> access = ipc::readLoopbackAccess(file);
    if (!access) return std::nullopt;
    return BridgeAccess{access->token, access->port};
}

}  // namespace hv::remote
