/*
 * Turns each password operation into blocking libsecret calls, so the calling thread waits until
 * the service answers. A query becomes an attribute table, and the schema narrows matches to this
 * store's own items. Reading, adding and deleting each make one secret_password call, while update
 * and copyAttributes go through searchItems and walk the list it hands back. Every call's GError
 * is owned as soon as the call returns and becomes a status in statusFor. "No match" arrives
 * without an error, so it is tested separately, after the error.
 */
#include "platform/keychain/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace hv::keychain {
namespace {

// Items are stored and searched under these names, so changing one would leave the items already
// stored out of reach.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
    static const SecretSchema shared = [] {
        SecretSchema s{};
        s.name = SecretServiceStore::kSchemaName;
        // Without SECRET_SCHEMA_DONT_MATCH_NAME the schema's name takes part in matching, so
        // another program's item with the same service and account is not found.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // libsecret reads the attributes up to the first null name.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &shared;
}

// unique_ptr skips its deleter when it holds null, so an ErrorPtr can be made after every call,
// whether or not the call set an error.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// The items of a search, released with the list.
class ItemList {
public:
    explicit ItemList(GList* list) : mList(list) {}
    // Drops the reference held on each item, then frees the nodes; a null list is simply an empty
    // one.
    ~ItemList() { g_list_free_full(mList, g_object_unref); }
    // A copy would release the same items a second time.
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    GList* begin() const { return mList; }
    bool empty() const { return mList == nullptr; }

private:
    GList* mList;
};

// The attributes of a query; the strings stay owned by the query.
HashTablePtr attributesFor(const Query& query) {
    // The table has no free functions for keys or values, so it must not outlive the query whose
    // strings it points to.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    // A missing field adds no entry, which is what makes it match every value: a query with only
    // service "mail" gives a table of one entry, and any account fits.
    if (query.service)
        g_hash_table_insert(table, const_cast<char*>(kServiceAttribute), const_cast<char*>(query.service->c_str()));
    if (query.account)
        g_hash_table_insert(table, const_cast<char*>(kAccountAttribute), const_cast<char*>(query.account->c_str()));
    return HashTablePtr(table);
}

SecretValuePtr valueFor(const Secret& data) {
    // The length is passed explicitly, so a secret may contain zero bytes; libsecret makes its own
    // copy of the bytes.
    return SecretValuePtr(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()), kContentType));
}

// The error must not be null. The order of the tests matters: a cancelled call is also in
// G_IO_ERROR, so testing the whole domain first would report a dismissed prompt as -25291 (not
// available) instead of -25308 (locked).
Status statusFor(const GError* error, const char* action) {
    int code = kStatusFailed;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        code = kStatusLocked;  // the unlock prompt was dismissed
    } else if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
        code = kStatusNotAvailable;
    } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        code = kStatusLocked;
    } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
        code = kStatusItemNotFound;
    }
    return {code, std::string(action) + ": " + (error->message ? error->message : "unknown error")};
}

Status notFound() { return {kStatusItemNotFound, "no matching item"}; }

// Fills items only on success, and then with a list that may be empty; whether an empty list is an
// error is left to the caller.
Status searchItems(const Query& query, SecretSearchFlags flags, const char* action, std::unique_ptr<ItemList>* items) {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!service) {
        // statusFor reads the error at once, so this path relies on a failed get having set it.
        ErrorPtr error(raw);
        return statusFor(error.get(), action);
    }
    HashTablePtr attributes = attributesFor(query);
    // raw is still null here, since the first call succeeded, and can take this call's error.
    GList* found = secret_service_search_sync(service.get(), schema(), attributes.get(), flags, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusFor(error.get(), action);
    *items = std::make_unique<ItemList>(found);
    return {};
}

std::string attributeOf(GHashTable* attributes, const char* name) {
    // An item may lack the attribute, and building a std::string from null is undefined, so it
    // reads as empty.
    auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    return value ? value : "";
}

}  // namespace

Status SecretServiceStore::copyData(const Query& query, Secret* data) {
    HashTablePtr attributes = attributesFor(query);
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &raw));
    ErrorPtr error(raw);
    // The error goes first: a failed lookup and a lookup without a match both return null, and
    // only the error tells them apart.
    if (error) return statusFor(error.get(), "reading the keychain");
    if (!value) return notFound();
    gsize length = 0;
    // The bytes belong to value, so they are copied out before it is released on return.
    const gchar* bytes = secret_value_get(value.get(), &length);
    data->assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return {};
}

Status SecretServiceStore::add(const Query& query, const std::optional<std::string>& label, const Secret& data) {
    // An empty string counts as given; only an absent field is refused, before the service is
    // contacted.
    if (!query.service || !query.account) return {kStatusMissingArgument, "service or account is missing"};
    HashTablePtr attributes = attributesFor(query);
    SecretValuePtr value = valueFor(data);
    GError* raw = nullptr;
    // The Secret Service gives every item a label; an empty one stands for none.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                               label ? label->c_str() : "", value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusFor(error.get(), "adding to the keychain");
    if (!stored) return {kStatusFailed, "adding to the keychain failed"};
    return {};
}

Status SecretServiceStore::update(const Query& query, const Secret& data) {
    const char* action = "updating the keychain";
    std::unique_ptr<ItemList> items;
    // SECRET_SEARCH_ALL is needed because a search otherwise stops at one item, and
    // SECRET_SEARCH_UNLOCK because a locked item cannot take a new secret.
    Status status =
        searchItems(query, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), action, &items);
    if (!status.ok()) return status;
    if (items->empty()) return notFound();
    SecretValuePtr value = valueFor(data);
    // Stops at the first failure without undoing earlier items: if the second of three fails, the
    // first has the new secret and the third keeps its old one.
    for (GList* node = items->begin(); node; node = node->next) {
        GError* raw = nullptr;
        secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return statusFor(error.get(), action);
    }
    return {};
}

Status SecretServiceStore::remove(const Query& query) {
    HashTablePtr attributes = attributesFor(query);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusFor(error.get(), "deleting from the keychain");
    // False without an error means that nothing was deleted.
    if (!removed) return notFound();
    return {};
}

Status SecretServiceStore::copyAttributes(const Query& query, std::vector<Value>* items) {
    std::unique_ptr<ItemList> found;
    // Without the unlock and load-secrets flags, listing asks for no unlocking and fetches no
    // secrets.
    Status status = searchItems(query, SECRET_SEARCH_ALL, "listing the keychain", &found);
    if (!status.ok()) return status;
    // Cleared only after the search succeeded, so a failure leaves the caller's list as it was; no
    // match gives an empty list and success, unlike update.
    items->clear();
    for (GList* node = found->begin(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        HashTablePtr attributes(secret_item_get_attributes(item));
        Value record = Value::object();
        record[kAttrService] = attributeOf(attributes.get(), kServiceAttribute);
        record[kAttrAccount] = attributeOf(attributes.get(), kAccountAttribute);
        if (gchar* label = secret_item_get_label(item)) {
            // add stores an empty label when none is given, so an empty one is left out here.
            if (*label) record[kAttrLabel] = label;
            g_free(label);
        }
        // The time is an unsigned 64-bit count of seconds; a double holds such whole numbers
        // exactly up to 2^53.
        record[kAttrCreated] = static_cast<double>(secret_item_get_created(item));
        record[kAttrModified] = static_cast<double>(secret_item_get_modified(item));
        items->push_back(std::move(record));
    }
    return {};
}

}  // namespace hv::keychain
