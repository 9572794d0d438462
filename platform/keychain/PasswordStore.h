#pragma once
// A store of generic passwords: items named by a service and an account,
// holding a secret as bytes. On the desktop it is the Secret Service
// (SecretServiceStore); tests of other areas may put a double in its place.
//
// Every operation answers a status: code 0 on success, else one of the codes
// below with a reason for a person to read. Reasons never carry a secret.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv::keychain {

// The secret of an item.
using Secret = std::vector<std::uint8_t>;

// Status codes (the keychain's own numbers, so callers can show them).
inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusMissingArgument = -1001;  // service or account missing
inline constexpr int kStatusNotAvailable = -25291;    // no session bus or no secret service
inline constexpr int kStatusDuplicateItem = -25299;   // an add met an existing item
inline constexpr int kStatusItemNotFound = -25300;    // no matching item
inline constexpr int kStatusLocked = -25308;          // locked, and unlocking needs the user
inline constexpr int kStatusFailed = -26276;          // any other failure of the store

struct Status {
    int code = kStatusSuccess;
    std::string message;

    bool ok() const { return code == kStatusSuccess; }
};

// Which items an operation is about. A missing field matches every value.
struct Query {
    std::optional<std::string> service;
    std::optional<std::string> account;
};

// Keys of the attribute dictionaries that listing gives.
inline constexpr const char* kAttrService = "service";
inline constexpr const char* kAttrAccount = "account";
inline constexpr const char* kAttrLabel = "label";        // absent when the item has none
inline constexpr const char* kAttrCreated = "created";    // seconds since 1970
inline constexpr const char* kAttrModified = "modified";  // seconds since 1970

class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    // The secret of the first matching item; kStatusItemNotFound when none.
    virtual Status copyData(const Query& query, Secret* data) = 0;
    // A new item for the query's service and account (both given), with a label
    // when one is given.
    virtual Status add(const Query& query, const std::optional<std::string>& label, const Secret& data) = 0;
    // Replaces the secret of every matching item.
    virtual Status update(const Query& query, const Secret& data) = 0;
    // Deletes every matching item; kStatusItemNotFound when none matched.
    virtual Status remove(const Query& query) = 0;
    // The attribute dictionaries of every matching item (possibly none).
    virtual Status copyAttributes(const Query& query, std::vector<Value>* items) = 0;
};

}  // namespace hv::keychain
