/*
 * Splits one login over two stores: the user name and the service's host go to the user defaults,
 * the password to the keychain. The save method writes all three, shown reads the name and
 * password back whatever the host, and forCurrentHost passes them on only when the stored host
 * equals the present setting and neither text is empty.
 */
#include "destinations/instagram/InstagramCredentials.h"

#include "destinations/instagram/InstagramConstants.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"

namespace hv::instagram {

namespace {

std::string stored(const UserDefaults& defaults, const char* key) {
    const Value value = defaults.objectForKey(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::optional<Credentials> InstagramCredentials::forCurrentHost() const {
    const std::optional<std::string> host = hostSetting(HOST_INSTAGRAM_EXCHANGE, mDefaults);
    if (!host || stored(mDefaults, kHostDefault) != *host) return std::nullopt;
    Credentials credentials = shown();
    if (credentials.user.empty() || credentials.password.empty()) return std::nullopt;
    return credentials;
}

Credentials InstagramCredentials::shown() const {
    Credentials credentials{stored(mDefaults, kUserDefault), ""};
    // Without a user name the keychain is not asked, so a password is not returned without its
    // user.
    if (credentials.user.empty()) return credentials;
    KeystashError error;
    if (auto password = Keystash::passwordForService(Keystash::kAccountService, kKeychainAccount, &error))
        credentials.password = *password;
    else
        HalvoLog("insta not found on keychain");
    return credentials;
}

bool InstagramCredentials::save(const Credentials& credentials) {
    const std::optional<std::string> host = hostSetting(HOST_INSTAGRAM_EXCHANGE, mDefaults);
    if (!host) return false;
    // Past this point false means that the keychain did not take the password; the name and host
    // are written by then.
    mDefaults.setString(kUserDefault, credentials.user);
    mDefaults.setString(kHostDefault, *host);
    const bool saved = Keystash::setPassword(credentials.password, Keystash::kAccountService, kKeychainAccount);
    HalvoLog("Instagram credentials stored: %d", saved ? 1 : 0);
    return saved;
}

void InstagramCredentials::forget() {
    mDefaults.removeObjectForKey(kUserDefault);
    mDefaults.removeObjectForKey(kHostDefault);
    Keystash::deletePasswordForService(Keystash::kAccountService, kKeychainAccount);
}

}  // namespace hv::instagram
