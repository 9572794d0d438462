#include "helpers/exchange/ExchangeConfig.h"

#include <fstream>
#include <iterator>

#include <QUrl>

#include "helpers/exchange/ExchangeScripts.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"

namespace hv::exchange {
namespace {

std::string text(const Value& settings, const char* key) {
    const Value value = settings.is_object() ? settings.value(key, Value()) : Value();
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string defaultTokenEndpoint(const std::string& platform) {
    if (platform == "twitch") return "id.twitch.tv/oauth2/token";
    if (platform == "restream") return "api.restream.io/oauth/token";
    if (platform == "facebook") return "graph.facebook.com/v26.0/oauth/access_token";
    return "";
}

std::string tokenEndpointURL(const std::string& setting) {
    if (setting.empty() || setting.find("://") != std::string::npos) return {};
    const QUrl url(QString::fromStdString("https://" + setting), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool redirectUriRequired(const std::string& platform) {
    return platform == "twitch" || platform == "restream" || platform == "facebook";
}

ExchangeConfig::ExchangeConfig(std::filesystem::path file, keychain::PasswordStore& keyring)
    : mFile(std::move(file)), mKeyring(keyring) {}

std::filesystem::path ExchangeConfig::defaultFile() {
    return paths::defaultsFile("HalvoVida").parent_path() / "exchange.json";
}

Value ExchangeConfig::load() const {
    std::ifstream in(mFile);
    if (!in) return Value::object();
    const Value all = parseBoundedJson(std::string(std::istreambuf_iterator<char>(in), {}), kLocalMessageLimits,
                                       "The exchange settings");
    return all.is_object() ? all : Value::object();
}

Value ExchangeConfig::settings(const std::string& platform) const {
    const Value all = load();
    const Value stored = all.value(platform, Value::object());
    return stored.is_object() ? stored : Value::object();
}

ExchangeConfig::Found ExchangeConfig::app(const std::string& platform) const {
    const std::string title = platformTitle(platform);
    const Value stored = settings(platform);
    PlatformApp app;
    app.clientId = text(stored, "client_id");
    app.redirectUri = text(stored, "redirect_uri");
    const std::string endpoint = stored.contains("token_endpoint") ? text(stored, "token_endpoint")
                                                                   : defaultTokenEndpoint(platform);
    app.tokenEndpoint = tokenEndpointURL(endpoint);
    if (app.clientId.empty()) return {std::nullopt, "no client id is set for " + title};
    if (app.tokenEndpoint.empty()) return {std::nullopt, "no valid token endpoint is set for " + title};
    keychain::Secret secret;
    const keychain::Status read = mKeyring.copyData({kSecretService, platform}, &secret);
    if (!read.ok() || secret.empty()) return {std::nullopt, "no client secret is stored for " + title};
    app.clientSecret.assign(secret.begin(), secret.end());
    return {app, {}};
}

std::string ExchangeConfig::store(const std::string& platform, const Value& settings, const std::string& clientSecret) {
    Value all = load();
    Value entry = Value::object();
    for (const char* key : {"client_id", "redirect_uri", "token_endpoint"})
        if (settings.contains(key) && settings[key].is_string()) entry[key] = settings[key];
    all[platform] = entry;
    if (std::string error = writeFileAtomically(mFile, all.dump(2) + "\n"); !error.empty()) return error;
    if (clientSecret.empty()) return {};
    const keychain::Secret secret(clientSecret.begin(), clientSecret.end());
    keychain::Status status = mKeyring.update({kSecretService, platform}, secret);
    if (status.code == keychain::kStatusItemNotFound)
        status = mKeyring.add({kSecretService, platform}, "Halvo Vida exchange: " + platformTitle(platform), secret);
    return status.ok() ? std::string() : "the keyring refused the secret: " + status.message;
}

}  // namespace hv::exchange
