/*
 * Carries out keychain reads, additions, changes and deletions as blocking libsecret calls and
 * turns their outcomes into the macOS status numbers. The four operations all start with search,
 * which finds items by service and account and refuses when one of them is locked. Until connect
 * has succeeded, search answers kStatusNotAvailable, and so do they. A list that search hands out
 * belongs to the caller, which releases it with freeItems.
 */
#include "shell/gtk/secret_keychain.hpp"

#include <string>

namespace qh::shell::gtk {

namespace {

const SecretSchema* schema() {
    // The braces zero-fill the schema, so the null name after "account" ends libsecret's attribute
    // list.
    static const SecretSchema kSchema = [] {
        SecretSchema s{};
        s.name = "de.quellhafen.app.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &kSchema;
}

// The table frees its keys and values with g_free, so literals and query strings alike go in as
// g_strdup copies. The caller unrefs the table.
GHashTable* attributes(const KeychainQuery& query) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(query.service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(query.account.c_str()));
    return table;
}

// Takes over `error` and frees it. Null is accepted and gives kStatusNotAvailable, as does any
// error other than a locked item.
int statusOf(GError* error) {
    int status = error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED
                     ? kStatusInteractionNotAllowed
                     : kStatusNotAvailable;
    g_clear_error(&error);
    return status;
}

SecretValue* valueOf(std::string_view data) {
    return secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
}

// A null list is a no-op, which add relies on when its search leaves no items.
void freeItems(GList* items) {
    g_list_free_full(items, g_object_unref);
}

} // namespace

SecretKeychain::~SecretKeychain() {
    if (service_) g_object_unref(service_);
}

bool SecretKeychain::connect() {
    GError* error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    g_clear_error(&error);
    return service_ != nullptr;
}

int SecretKeychain::search(const KeychainQuery& query, bool loadSecrets, GList*& items) {
    if (!service_) return kStatusNotAvailable;
    GError* error = nullptr;
    GHashTable* attrs = attributes(query);
    // Without SECRET_SEARCH_UNLOCK, locked items come back still locked. SECRET_SEARCH_ALL asks
    // for all matches instead of just one, so the loop below and remove see them all.
    auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    items = secret_service_search_sync(service_, schema(), attrs, flags, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        freeItems(items);
        items = nullptr;
        return statusOf(error);
    }
    if (!items) return kStatusItemNotFound;
    // One locked match refuses the whole query. The list is freed and nulled here, so callers that
    // return early leak nothing and add does not free it twice.
    for (GList* it = items; it; it = it->next) {
        if (secret_item_get_locked(SECRET_ITEM(it->data))) {
            freeItems(items);
            items = nullptr;
            return kStatusInteractionNotAllowed;
        }
    }
    return kStatusSuccess;
}

int SecretKeychain::copy(const KeychainQuery& query, std::optional<std::string>& data) {
    GList* items = nullptr;
    int status = search(query, true, items);
    if (status != kStatusSuccess) return status;
    // The first match supplies the data. When it carries no secret, `data` stays unset although
    // the status is success.
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        data = std::string(bytes, length);
        secret_value_unref(value);
    }
    freeItems(items);
    return kStatusSuccess;
}

int SecretKeychain::add(const KeychainQuery& query, std::string_view data, std::string_view label) {
    GList* items = nullptr;
    int status = search(query, false, items);
    freeItems(items);
    // secret_service_store_sync would overwrite an item with the same attributes, so the store is
    // reached only when the search found nothing.
    if (status == kStatusSuccess) return kStatusDuplicateItem;
    if (status != kStatusItemNotFound) return status;
    GError* error = nullptr;
    GHashTable* attrs = attributes(query);
    SecretValue* value = valueOf(data);
    std::string labelText(label);
    gboolean stored = secret_service_store_sync(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                labelText.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    return stored ? kStatusSuccess : statusOf(error);
}

int SecretKeychain::update(const KeychainQuery& query, std::string_view data) {
    GList* items = nullptr;
    int status = search(query, false, items);
    if (status != kStatusSuccess) return status;
    GError* error = nullptr;
    SecretValue* value = valueOf(data);
    gboolean done = secret_item_set_secret_sync(SECRET_ITEM(items->data), value, nullptr, &error);
    secret_value_unref(value);
    freeItems(items);
    return done ? kStatusSuccess : statusOf(error);
}

int SecretKeychain::remove(const KeychainQuery& query) {
    GList* items = nullptr;
    int status = search(query, false, items);
    if (status != kStatusSuccess) return status;
    // Stops at the first failure and returns its status; items deleted before it stay deleted.
    for (GList* it = items; it && status == kStatusSuccess; it = it->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &error)) status = statusOf(error);
    }
    freeItems(items);
    return status;
}

} // namespace qh::shell::gtk
