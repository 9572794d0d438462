/*
 * Keeps passwords in a map ordered by service and account, and answers queries by scanning it with
 * matches(). Each public method holds mLock for its whole run, so calls from several threads do
 * not interleave. The keychain operations look at the injected failure codes before they touch the
 * items, with the code for all operations ahead of the one for a single operation. item() and
 * itemCount() ignore those codes, so a test can still see what is stored while failures are
 * switched on.
 */
#include "tests/support/MemoryPasswordStore.h"

namespace hv::test {
namespace {

keychain::Status injected(int code) { return {code, "injected failure"}; }
keychain::Status notFound() { return {keychain::kStatusItemNotFound, "no matching item"}; }

}  // namespace

// A field the query leaves unset matches anything: a query with only a service fits all accounts
// of that service, and an empty query fits every item.
bool MemoryPasswordStore::matches(const keychain::Query& query, const Key& key) {
    return (!query.service || *query.service == key.first) && (!query.account || *query.account == key.second);
}

// When several items match, the first in key order wins. `data` is written only on success.
keychain::Status MemoryPasswordStore::copyData(const keychain::Query& query, keychain::Secret* data) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAllFailure) return injected(mAllFailure);
    for (const auto& [key, item] : mItems) {
        if (matches(query, key)) {
            *data = item.data;
            return {};
        }
    }
    return notFound();
}

keychain::Status MemoryPasswordStore::add(const keychain::Query& query, const std::optional<std::string>& label,
                                          const keychain::Secret& data) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAllFailure) return injected(mAllFailure);
    if (mAddFailure) return injected(mAddFailure);
    // Adding needs the full key, because an unset field would otherwise act as a wildcard here.
    if (!query.service || !query.account) return {keychain::kStatusMissingArgument, "service or account is missing"};
    const Key key{*query.service, *query.account};
    if (mItems.count(key)) return {keychain::kStatusDuplicateItem, "the item exists"};
    mItems[key] = Item{label, data};
    return {};
}

// Replaces the data of all matching items, not just the first, and leaves their labels as they
// are.
keychain::Status MemoryPasswordStore::update(const keychain::Query& query, const keychain::Secret& data) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAllFailure) return injected(mAllFailure);
    bool found = false;
    for (auto& [key, item] : mItems) {
        if (matches(query, key)) {
            item.data = data;
            found = true;
        }
    }
    return found ? keychain::Status{} : notFound();
}

keychain::Status MemoryPasswordStore::remove(const keychain::Query& query) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAllFailure) return injected(mAllFailure);
    if (mRemoveFailure) return injected(mRemoveFailure);
    // erase_if may drop several items for a partial query; the size before it tells whether there
    // was anything to remove.
    const size_t before = mItems.size();
    std::erase_if(mItems, [&](const auto& entry) { return matches(query, entry.first); });
    return mItems.size() < before ? keychain::Status{} : notFound();
}

// Lists service, account and label but never the password data. No match is a success with an
// empty list, unlike the other lookups; on an injected failure `items` keeps its old contents.
keychain::Status MemoryPasswordStore::copyAttributes(const keychain::Query& query, std::vector<Value>* items) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAllFailure) return injected(mAllFailure);
    items->clear();
    for (const auto& [key, item] : mItems) {
        if (!matches(query, key)) continue;
        Value record = {{keychain::kAttrService, key.first}, {keychain::kAttrAccount, key.second}};
        if (item.label) record[keychain::kAttrLabel] = *item.label;
        items->push_back(std::move(record));
    }
    return {};
}

// The code stays in force for later calls until it is set again; while failAll has a nonzero code,
// add answers with that one instead.
void MemoryPasswordStore::failAdd(int code) {
    std::lock_guard<std::mutex> guard(mLock);
    mAddFailure = code;
}

void MemoryPasswordStore::failRemove(int code) {
    std::lock_guard<std::mutex> guard(mLock);
    mRemoveFailure = code;
}

void MemoryPasswordStore::failAll(int code) {
    std::lock_guard<std::mutex> guard(mLock);
    mAllFailure = code;
}

// Looks up the exact key without wildcards and returns a copy, which stays valid after the lock is
// released and the store changes.
std::optional<MemoryPasswordStore::Item> MemoryPasswordStore::item(const std::string& service,
                                                                   const std::string& account) const {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mItems.find(Key{service, account});
    if (it == mItems.end()) return std::nullopt;
    return it->second;
}

size_t MemoryPasswordStore::itemCount() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mItems.size();
}

}  // namespace hv::test
