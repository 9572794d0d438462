/*
 * Stores, reads, lists and deletes secrets, found by service and account, in a password store that
 * can be replaced. Each operation turns its names into a query, which may swap the service for an
 * identifier supplied by the host, and then asks the current store. Reading under the account
 * service falls back to the older plain item and copies it over; writing deletes, adds and, if
 * adding fails, updates. The store and the host are shared by the whole process behind one lock,
 * which is held only while they are copied or replaced, not during store or host calls.
 */
#include "foundation/Keystash.h"

#include <mutex>

#include "foundation/HalvoLogger.h"
#include "platform/keychain/SecretServiceStore.h"

namespace hv {
namespace {

struct KeystashState {
    std::mutex lock;
    std::shared_ptr<keychain::PasswordStore> backend;
    KeystashHost host;
};

KeystashState& state() {
    static auto* shared = new KeystashState;  // never destroyed: usable while the process exits
    return *shared;
}

// The default store is made on first need, so setting one earlier avoids it, and setting null
// brings a new default at the next call. The returned pointer keeps the store alive for a running
// operation even if it is replaced meanwhile.
std::shared_ptr<keychain::PasswordStore> currentBackend() {
    KeystashState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.backend) s.backend = std::make_shared<keychain::SecretServiceStore>();
    return s.backend;
}

// Gives a copy so that the host's callbacks run without the lock. The mutex is not recursive, and
// a callback that came back into this code would otherwise deadlock.
KeystashHost currentHost() {
    KeystashState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.host;
}

void report(KeystashError* error, const keychain::Status& status) {
    if (!error) return;
    error->domain = KeystashErrorDomain;
    error->code = status.code;
    error->message = status.message;
}

// The domain is set even when there is no error; code and message come from a default-made status.
void clear(KeystashError* error) { report(error, keychain::Status{}); }

keychain::Status missingArgument() { return {keychain::kStatusMissingArgument, "service or account is missing"}; }

// Decodes each sequence and checks its value as well as its shape. An empty input counts as valid,
// so the caller tests for that itself.
bool isValidUTF8(const keychain::Secret& data) {
    size_t i = 0;
    const size_t n = data.size();
    while (i < n) {
        const std::uint8_t c = data[i];
        size_t length;
        std::uint32_t codePoint;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is refused before its missing bytes are read.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            const std::uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
            // 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // A value must use the shortest form: C0 80 decodes to 0, which fits in one byte, so it is
        // refused.
        const bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                              (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        // Four bytes can carry values up to 0x1FFFFF, hence the upper limit. ED A0 80 gives
        // 0xD800, a surrogate, and is refused too.
        if (overlong || surrogate || codePoint > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

bool carriesNoLabel(const std::string& service) {
    return service == Keystash::kStreamKeyService || service == Keystash::kStreamKeyPasswordService;
}

}  // namespace

void Keystash::setBackend(std::shared_ptr<keychain::PasswordStore> backend) {
    KeystashState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.backend = std::move(backend);
}

void Keystash::setHost(KeystashHost host) {
    KeystashState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.host = std::move(host);
}

// An empty name leaves its field unset, which is how listing asks for all accounts. The account
// service becomes the host's identifier when there is one; the migrate service stands for the
// plain account service, which could not be reached otherwise while an identifier is in use.
keychain::Query Keystash::_queryForService(const std::string& service, const std::string& account) {
    keychain::Query query;
    if (!service.empty()) query.service = service;
    if (!account.empty()) query.account = account;
    if (service == kAccountService) {
        const KeystashHost host = currentHost();
        if (host.accountIdentifier) {
            if (std::optional<std::string> identifier = host.accountIdentifier(); identifier && !identifier->empty())
                query.service = *identifier;
        }
    } else if (service == kMigrateService) {
        query.service = kAccountService;
    }
    return query;
}

// Reading

std::optional<keychain::Secret> Keystash::_passwordDataForService(const std::string& service,
                                                                  const std::string& account, KeystashError* error) {
    if (service.empty() || account.empty()) {
        report(error, missingArgument());
        return std::nullopt;
    }
    keychain::Secret data;
    const keychain::Status status = currentBackend()->copyData(_queryForService(service, account), &data);
    if (!status.ok()) {
        report(error, status);
        return std::nullopt;
    }
    return data;
}

std::optional<keychain::Secret> Keystash::passwordDataForService(const std::string& service, const std::string& account,
                                                                 KeystashError* error) {
    // The first attempt reports into a local error, so the caller's stays clear if the older item
    // is then found.
    KeystashError local;
    clear(error);
    std::optional<keychain::Secret> data = _passwordDataForService(service, account, &local);
    // Only "not found" leads on to the older item. Other failures do not show that the secret is
    // absent, so they are returned as they are.
    if (data || service != kAccountService || local.code != keychain::kStatusItemNotFound) {
        if (!data && error) *error = local;
        return data;
    }

    // Nothing under the account's service: the secret may still lie under the
    // plain service of earlier versions.
    const KeystashHost host = currentHost();
    // Without a hasMigrated callback the account counts as not migrated, and the plain item is
    // looked up each time.
    if (host.hasMigrated && host.hasMigrated(account)) {
        if (error) *error = local;
        return std::nullopt;
    }
    std::optional<keychain::Secret> old = _passwordDataForService(kMigrateService, account, error);
    if (!old) return std::nullopt;

    // Marked as migrated only once the copy is stored: otherwise the next read
    // would no longer look at the plain item and the secret would seem lost.
    KeystashError storeError;
    // A failed copy is only logged: the caller still gets the secret, and the next read tries
    // again. The plain item is not deleted here.
    if (setPasswordData(*old, kAccountService, account, &storeError)) {
        if (host.setMigrated) host.setMigrated(account);
        HalvoLog("Migrated keychain for %s", account.c_str());
    } else {
        HalvoLog("Could not migrate keychain for %s (%d)", account.c_str(), storeError.code);
    }
    return old;
}

std::optional<keychain::Secret> Keystash::passwordDataForService(const std::string& service,
                                                                 const std::string& account) {
    return passwordDataForService(service, account, nullptr);
}

std::optional<std::string> Keystash::passwordForService(const std::string& service, const std::string& account,
                                                        KeystashError* error) {
    std::optional<keychain::Secret> data = passwordDataForService(service, account, error);
    // Empty or non-UTF-8 data gives no password but leaves the error clear, so callers must test
    // the result, not the error code.
    if (!data || data->empty() || !isValidUTF8(*data)) return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<std::string> Keystash::passwordForService(const std::string& service, const std::string& account) {
    return passwordForService(service, account, nullptr);
}

// Writing

bool Keystash::setPasswordData(const keychain::Secret& data, const std::string& service, const std::string& account,
                               KeystashError* error) {
    clear(error);
    if (service.empty() || account.empty()) {
        report(error, missingArgument());
        return false;
    }
    // The result is ignored, because having nothing to delete is normal for a new item. An item
    // that could not be deleted may still be overwritten by the update below.
    deletePasswordForService(service, account);

    const keychain::Query query = _queryForService(service, account);
    std::optional<std::string> label;
    if (!carriesNoLabel(service)) label = kPlatformTokenLabel;
    // Fetched once, so that the add and the update go to the same store even if it is replaced in
    // between.
    std::shared_ptr<keychain::PasswordStore> backend = currentBackend();
    const keychain::Status added = backend->add(query, label, data);
    if (added.ok()) return true;

    HalvoLog("doing an update instead");
    const keychain::Status status = backend->update(query, data);
    // Nothing to update means the add's own failure is the one to report.
    report(error, status.code == keychain::kStatusItemNotFound ? added : status);
    // If the add fails and the update succeeds, the call counts as a success and the error holds
    // the update's status.
    return status.ok();
}

bool Keystash::setPasswordData(const keychain::Secret& data, const std::string& service, const std::string& account) {
    return setPasswordData(data, service, account, nullptr);
}

bool Keystash::setPassword(const std::string& password, const std::string& service, const std::string& account,
                           KeystashError* error) {
    // The bytes are stored as given, without a terminator; the UTF-8 check is made on reading.
    return setPasswordData(keychain::Secret(password.begin(), password.end()), service, account, error);
}

bool Keystash::setPassword(const std::string& password, const std::string& service, const std::string& account) {
    return setPassword(password, service, account, nullptr);
}

// Deleting

bool Keystash::_deletePasswordForService(const std::string& service, const std::string& account, KeystashError* error) {
    clear(error);
    // Without both names the query would match many items, and the emptying
    // below would wipe all of them.
    if (service.empty() || account.empty()) {
        report(error, missingArgument());
        return false;
    }
    const keychain::Query query = _queryForService(service, account);
    std::shared_ptr<keychain::PasswordStore> backend = currentBackend();
    if (backend->remove(query).ok()) return true;

    // An item that cannot be deleted is at least emptied: reading it gives none.
    const keychain::Status status = backend->update(query, keychain::Secret{});
    // The failed removal itself is not reported; the caller sees the outcome of the emptying.
    report(error, status);
    return status.ok();
}

bool Keystash::deletePasswordForService(const std::string& service, const std::string& account, KeystashError* error) {
    return _deletePasswordForService(service, account, error);
}

bool Keystash::deletePasswordForService(const std::string& service, const std::string& account) {
    return _deletePasswordForService(service, account, nullptr);
}

// Listing

std::optional<std::vector<Value>> Keystash::accountsForService(const std::string& service, KeystashError* error) {
    clear(error);
    std::vector<Value> items;
    keychain::Status status = currentBackend()->copyAttributes(_queryForService(service, std::string()), &items);
    // An empty result is turned into "not found", so a returned list has at least one item.
    if (status.ok() && items.empty()) status = {keychain::kStatusItemNotFound, "no matching item"};
    if (!status.ok()) {
        report(error, status);
        return std::nullopt;
    }
    return items;
}

std::optional<std::vector<Value>> Keystash::accountsForService(const std::string& service) {
    return accountsForService(service, nullptr);
}

std::optional<std::vector<Value>> Keystash::allAccounts(KeystashError* error) {
    // With both names empty the query has no filter at all. Listing allows this, unlike reading,
    // writing and deleting, which refuse a missing name.
    return accountsForService(std::string(), error);
}

std::optional<std::vector<Value>> Keystash::allAccounts() { return allAccounts(nullptr); }

}  // namespace hv
