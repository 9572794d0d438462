#include "destinations/common/SignInTokens.h"

#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Redactor.h"

namespace hv {

namespace {

std::string stringAt(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void takeTokenPair(const Value& reply, std::optional<std::string>& accessToken, std::optional<std::string>& refreshToken) {
    accessToken = stringAt(reply, "token");
    const std::string refresh = stringAt(reply, "refresh");
    if (!refresh.empty()) refreshToken = refresh;
    for (const auto* secret : {&accessToken, &refreshToken})
        if (*secret && !(*secret)->empty()) rememberSecret(**secret);
}

void keepInKeychain(const char* platform, const std::optional<std::string>& value, const char* account) {
    const bool done = value ? Keystash::setPassword(*value, Keystash::kAccountService, account)
                            : Keystash::deletePasswordForService(Keystash::kAccountService, account);
    HalvoLog("%s: keychain item %s %s: %s", platform, account, value ? "stored" : "deleted", done ? "yes" : "no");
}

}  // namespace hv
