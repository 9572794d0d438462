#pragma once
// Keystash: reading, writing and deleting generic-password items in the user's
// login keychain (the Secret Service). The destinations keep their platform
// tokens here, the custom RTMP destination its stream key and password.
//
// Two rules of its own besides plain storage:
// - items of the service "HalvoVida" are kept per user account, under the
//   current account identifier when one is known;
// - an item still lying under the plain "HalvoVida" service is moved to the
//   account's service the first time it is read.
//
// Class operations only; callable from any thread. Failures of the keychain are
// always reported through the optional error (never dropped), and secrets never
// reach the log.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/PasswordStore.h"
#include "platform/foundation/Value.h"

namespace hv {

inline constexpr const char* KeystashErrorDomain = "com.halvo.Keystash";

// The error object the "...error" forms fill: code is the keychain status.
struct KeystashError {
    std::string domain = KeystashErrorDomain;
    int code = keychain::kStatusSuccess;
    std::string message;
};

// What Keystash needs of the main window controller. Until the application
// installs it, no account identifier is known and no account counts as migrated.
struct KeystashHost {
    // The entry "id" of the controller's userInfo, when there is one.
    std::function<std::optional<std::string>()> accountIdentifier;
    // The user default "<account> Migrated" exists / set it to YES.
    std::function<bool(const std::string& account)> hasMigrated;
    std::function<void(const std::string& account)> setMigrated;
};

class Keystash {
public:
    Keystash() = delete;

    // Services with a meaning of their own.
    static constexpr const char* kAccountService = "HalvoVida";
    static constexpr const char* kMigrateService = "MIGRATE";
    static constexpr const char* kStreamKeyService = "Halvo Vida Stream Key";
    static constexpr const char* kStreamKeyPasswordService = "Halvo Vida Stream Key Password";
    static constexpr const char* kPlatformTokenLabel = "Halvo Vida Platform Token";

    // The secret as text; none when there is no item, or its data is empty or not UTF-8.
    static std::optional<std::string> passwordForService(const std::string& service, const std::string& account);
    static std::optional<std::string> passwordForService(const std::string& service, const std::string& account,
                                                         KeystashError* error);

    static std::optional<keychain::Secret> passwordDataForService(const std::string& service,
                                                                  const std::string& account);
    static std::optional<keychain::Secret> passwordDataForService(const std::string& service,
                                                                  const std::string& account, KeystashError* error);

    // Stores the text's UTF-8 bytes (an empty text stores empty data).
    static bool setPassword(const std::string& password, const std::string& service, const std::string& account);
    static bool setPassword(const std::string& password, const std::string& service, const std::string& account,
                            KeystashError* error);

    static bool setPasswordData(const keychain::Secret& data, const std::string& service, const std::string& account);
    static bool setPasswordData(const keychain::Secret& data, const std::string& service, const std::string& account,
                                KeystashError* error);

    // Deletes the item; when it cannot be deleted, empties it instead.
    static bool deletePasswordForService(const std::string& service, const std::string& account);
    static bool deletePasswordForService(const std::string& service, const std::string& account, KeystashError* error);

    // The attribute dictionaries (keychain::kAttr... keys) of every item of the
    // service, or of every service; none when there are none or on failure.
    static std::optional<std::vector<Value>> accountsForService(const std::string& service);
    static std::optional<std::vector<Value>> accountsForService(const std::string& service, KeystashError* error);
    static std::optional<std::vector<Value>> allAccounts();
    static std::optional<std::vector<Value>> allAccounts(KeystashError* error);

    // The store behind every operation; nullptr puts the Secret Service back.
    static void setBackend(std::shared_ptr<keychain::PasswordStore> backend);
    static void setHost(KeystashHost host);

    // The query for a service and account, with the service mapping applied:
    // "HalvoVida" becomes the current account identifier when one is known,
    // "MIGRATE" becomes "HalvoVida". An empty argument is left out.
    static keychain::Query _queryForService(const std::string& service, const std::string& account);

private:
    static std::optional<keychain::Secret> _passwordDataForService(const std::string& service,
                                                                   const std::string& account, KeystashError* error);
    static bool _deletePasswordForService(const std::string& service, const std::string& account, KeystashError* error);
};

}  // namespace hv
