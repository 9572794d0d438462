#pragma once
// The Instagram user name and password the user typed, kept for the one start
// service they were typed for: the user name in the user default
// "Instagram_user_id", the password in the keychain (service "HalvoVida",
// account "Instagramlogin"), and the service's host beside them. When the
// host setting changes, the stored credentials no longer count: the sheet
// asks for them again before anything is sent to the new host.
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace hv::instagram {

inline constexpr const char* kUserDefault = "Instagram_user_id";
inline constexpr const char* kKeychainAccount = "Instagramlogin";
inline constexpr const char* kHostDefault = "Instagram_service_host";

struct Credentials {
    std::string user, password;
    bool operator==(const Credentials&) const = default;
};

class InstagramCredentials {
public:
    explicit InstagramCredentials(UserDefaults& defaults = UserDefaults::standard()) : mDefaults(defaults) {}

    // The stored credentials when they were given for the host set now.
    std::optional<Credentials> forCurrentHost() const;
    // What the sheet shows: the stored user name and password, whatever host.
    Credentials shown() const;
    // Stores them with the host set now; false when no host is set.
    bool save(const Credentials& credentials);
    // Removes the user name, the password and the host.
    void forget();

private:
    UserDefaults& mDefaults;
};

}  // namespace hv::instagram
