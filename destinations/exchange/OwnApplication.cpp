#include "destinations/exchange/OwnApplication.h"

#include <fstream>
#include <iterator>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/LocalExchange.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Value.h"

namespace hv::exchange {
namespace {

std::string text(const Value& settings, const char* key) {
    const Value value = settings.value(key, Value());
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Every platform's stored settings (an empty object when the file is missing or unreadable).
Value readOwnApplications(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return Value::object();
    const Value all = parseBoundedJson(std::string(std::istreambuf_iterator<char>(in), {}), kLocalMessageLimits,
                                       "The own applications file");
    return all.is_object() ? all : Value::object();
}

}  // namespace

std::filesystem::path ownApplicationsFile() {
    return paths::defaultsFile("HalvoVida").parent_path() / "exchange.json";
}

bool usesOwnService(const UserDefaults& defaults) {
    return usesLocalService(defaults) || !defaults.stringForKey(HOST_EXCHANGE_SHA256).empty();
}

std::optional<OwnApplication> ownApplication(const std::string& platform, const UserDefaults& defaults,
                                             const std::filesystem::path& file) {
    if (!usesOwnService(defaults)) return std::nullopt;
    const Value stored = readOwnApplications(file).value(platform, Value::object());
    if (!stored.is_object()) return std::nullopt;
    OwnApplication app{text(stored, "client_id"), text(stored, "redirect_uri")};
    if (app.clientId.empty()) return std::nullopt;
    return app;
}

std::string clientIdFor(const std::string& platform, const char* key, const char* fallback,
                        const UserDefaults& defaults) {
    if (const auto own = ownApplication(platform, defaults)) return own->clientId;
    const std::string stored = defaults.stringForKey(key);
    return stored.empty() ? fallback : stored;
}

std::optional<std::string> redirectPageFor(const std::string& platform, const HostDefault& host, const char* path,
                                           const UserDefaults& defaults) {
    if (const auto own = ownApplication(platform, defaults); own && !own->redirectUri.empty())
        return own->redirectUri;
    const auto site = hostSetting(host, defaults);
    if (!site) return std::nullopt;
    return httpsURL(*site, path);
}

}  // namespace hv::exchange
