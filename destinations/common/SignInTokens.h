#pragma once
// The token pair of a destination that signs in through the maker's exchange
// service: taken from an exchange or refresh reply, and kept in the keychain
// (service "HalvoVida").
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv {

// The reply's "token" becomes the access token and its "refresh" the refresh
// token; a reply without a refresh token keeps the one held. Both are
// remembered so that no log shows them.
void takeTokenPair(const Value& reply, std::optional<std::string>& accessToken, std::optional<std::string>& refreshToken);

// Stores the value under the keychain account, or deletes the item when no
// value is held; the outcome is logged with the platform's name.
void keepInKeychain(const char* platform, const std::optional<std::string>& value, const char* account);

}  // namespace hv
