#pragma once
// An in-memory stand-in for the keychain, for tests whose subject is not the
// keychain (destinations, sheets). Install it with
//   auto keychain = std::make_shared<hv::test::MemoryPasswordStore>();
//   hv::Keystash::setBackend(keychain);
// and put the real one back with hv::Keystash::setBackend(nullptr).
// Behaves like the keychain: an add meets an existing item as a duplicate, a
// delete or update of nothing reports "not found". Failures can be injected.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/PasswordStore.h"

namespace hv::test {

class MemoryPasswordStore : public keychain::PasswordStore {
public:
    struct Item {
        std::optional<std::string> label;
        keychain::Secret data;
    };

    keychain::Status copyData(const keychain::Query& query, keychain::Secret* data) override;
    keychain::Status add(const keychain::Query& query, const std::optional<std::string>& label,
                         const keychain::Secret& data) override;
    keychain::Status update(const keychain::Query& query, const keychain::Secret& data) override;
    keychain::Status remove(const keychain::Query& query) override;
    keychain::Status copyAttributes(const keychain::Query& query, std::vector<Value>* items) override;

    // Injected failures: the next calls of that operation answer `code`
    // (0 puts the operation back to normal).
    void failAdd(int code);
    void failRemove(int code);
    void failAll(int code);  // every operation, as with no keychain at all

    // Direct look at the store: the item under exactly this service and account.
    std::optional<Item> item(const std::string& service, const std::string& account) const;
    size_t itemCount() const;

private:
    using Key = std::pair<std::string, std::string>;  // service, account
    static bool matches(const keychain::Query& query, const Key& key);

    mutable std::mutex mLock;
    std::map<Key, Item> mItems;
    int mAddFailure = 0;
    int mRemoveFailure = 0;
    int mAllFailure = 0;
};

}  // namespace hv::test
