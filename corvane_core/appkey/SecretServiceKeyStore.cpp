// The Secret Service key store. libsecret, GLib and GObject are opened by name at run time so the
// program starts and falls back to the key file on a machine without them; only libsecret's header
// is used at build time, for its types and constants.
#include "corvane_core/appkey/AppKey.h"

#include "corvane_core/support/Bytes.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstring>
#include <mutex>

namespace cv {

namespace {

// The libsecret and GLib functions used here, as pointers. decltype takes their types from the
// headers without referring to the functions themselves, so the program needs none of these
// libraries at link time.
struct SecretApi {
    decltype(&secret_service_get_sync) serviceGetSync = nullptr;
    decltype(&secret_password_storev_sync) storevSync = nullptr;
    decltype(&secret_password_lookupv_sync) lookupvSync = nullptr;
    decltype(&secret_password_free) passwordFree = nullptr;
    decltype(&g_hash_table_new) hashTableNew = nullptr;
    decltype(&g_str_hash) strHash = nullptr;
    decltype(&g_str_equal) strEqual = nullptr;
    decltype(&g_hash_table_insert) hashTableInsert = nullptr;
    decltype(&g_hash_table_unref) hashTableUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
};

// Held through the whole of loadSecretApi, since several workers may ask for the functions at
// once.
std::mutex g_loadMutex;

// Opens the three libraries (kept open for the process once all three open) and finds the
// functions; none when any library or function is missing, so the next check tries again.
std::optional<SecretApi> loadSecretApi()
{
    std::lock_guard lock(g_loadMutex);
    static std::optional<SecretApi> loaded;
    if (loaded)
        return loaded;
    auto& names = secretServiceLibraries();
    // RTLD_NOW resolves a library's symbols while it is opened, so an incomplete one fails here
    // and not in the middle of a later call. RTLD_LOCAL keeps those symbols out of the lookup of
    // other libraries.
    void* secret = dlopen(names.secret.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* glib = dlopen(names.glib.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* gobject = dlopen(names.gobject.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!secret || !glib || !gobject) {
        for (void* handle : { secret, glib, gobject })
            if (handle)
                dlclose(handle);
        return std::nullopt;
    }
    SecretApi api;
    auto find = [](void* handle, const char* name, auto& slot) {
        // dlsym answers an untyped pointer, and the slot's own type decides the cast.
        // decltype(slot) is a reference type, so the reference has to be removed first.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        return slot != nullptr;
    };
    bool ok = find(secret, "secret_service_get_sync", api.serviceGetSync) && find(secret, "secret_password_storev_sync", api.storevSync)
        && find(secret, "secret_password_lookupv_sync", api.lookupvSync) && find(secret, "secret_password_free", api.passwordFree)
        && find(glib, "g_hash_table_new", api.hashTableNew) && find(glib, "g_str_hash", api.strHash)
        && find(glib, "g_str_equal", api.strEqual) && find(glib, "g_hash_table_insert", api.hashTableInsert)
        && find(glib, "g_hash_table_unref", api.hashTableUnref) && find(glib, "g_error_free", api.errorFree)
        && find(gobject, "g_object_unref", api.objectUnref);
    if (!ok)
        return std::nullopt;
    // Only a complete table is kept, so a caller that gets one may call each pointer without
    // checking it.
    loaded = api;
    return loaded;
}

// Copies the message into a string of its own, because the GError is freed while the exception
// built from it is still under way. A null error or an empty message gives "unknown error".
std::string errorMessageOf(GError* error)
{
    return error && error->message && *error->message ? std::string(error->message) : std::string("unknown error");
}

// One call with the entry's schema and attributes; the error slot, table and copies are released
// whatever the operation does.
template<typename Operation>
auto withSecretServiceEntry(const SecretApi& api, const std::string& service, const std::string& account, Operation operation)
{
    // The schema and the table hold bare pointers into these strings, so the strings must stay
    // alive and unchanged until the operation has returned. The local copies also give the
    // non-const pointers that the table insert takes.
    std::string schemaName = "org.corvane.AppKey";
    std::string serviceKey = "service";
    std::string accountKey = "account";
    std::string serviceValue = service;
    std::string accountValue = account;
    SecretSchema schema {};
    schema.name = schemaName.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = { serviceKey.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING };
    schema.attributes[1] = { accountKey.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING };
    // An entry with a null name ends the attribute list.
    schema.attributes[2] = { nullptr, static_cast<SecretSchemaAttributeType>(0) };
    // Hashing and comparing by content lets libsecret find "service" through a pointer of its own.
    // A table made this way does not free its keys or values, so the strings above remain the
    // owners.
    GHashTable* attributes = api.hashTableNew(api.strHash, api.strEqual);
    api.hashTableInsert(attributes, serviceKey.data(), serviceValue.data());
    api.hashTableInsert(attributes, accountKey.data(), accountValue.data());
    GError* error = nullptr;
    // Runs on a normal return and on a throw alike. It is declared last, so it drops the table
    // while the strings are still alive, and it holds the error slot by reference to see an error
    // that the operation sets later.
    struct Release {
        const SecretApi& api;
        GError*& error;
        GHashTable* attributes;
        ~Release()
        {
            if (error)
                api.errorFree(error);
            api.hashTableUnref(attributes);
        }
    } release { api, error, attributes };
    return operation(&schema, attributes, &error);
}

// Turns missing libraries into an exception for read and write, where isSecretServiceAvailable
// answers false. Both call it inside the worker's function, so the exception arises there.
SecretApi requireApi()
{
    auto api = loadSecretApi();
    if (!api)
        throw StateError("libsecret is not available on this machine.");
    return *api;
}

} // namespace

SecretServiceLibraries& secretServiceLibraries()
{
    static SecretServiceLibraries names;
    return names;
}

Task<bool> isSecretServiceAvailable()
{
    // The call to the service waits for an answer over the bus, hence the blocking lane.
    return runOnWorker([]() -> bool {
        auto api = loadSecretApi();
        if (!api)
            return false;
        GError* error = nullptr;
        // Opening a session makes a real round trip: a bus without the service answers no service.
        SecretService* service = api->serviceGetSync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error)
            api->errorFree(error);
        if (!service)
            return false;
        // The call hands over a reference to the service object, which has to be given back even
        // though only its existence matters.
        api->objectUnref(service);
        return true;
    }, WorkerLane::blocking);
}

CVSecretServiceKeyStore::CVSecretServiceKeyStore(std::string service, std::string account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

// Ends in one of three ways: a failed lookup throws, an absent or unusable entry gives none, and
// an entry that is base64 of 32 bytes gives the key. loadOrCreateAppKey relies on the difference,
// since it replaces a key on none but not after an exception.
Task<std::optional<Bytes>> CVSecretServiceKeyStore::read()
{
    // The names are copied into the function, so the worker does not need this store object to be
    // alive any more.
    return runOnWorker([service = m_service, account = m_account]() -> std::optional<Bytes> {
        auto api = requireApi();
        return withSecretServiceEntry(api, service, account, [&](const SecretSchema* schema, GHashTable* attributes, GError** error) {
            gchar* secret = api.lookupvSync(schema, attributes, nullptr, error);
            // The secret belongs to libsecret's allocator and must go back through its own free
            // function, also when a check below throws or returns early.
            struct FreeSecret {
                const SecretApi& api;
                gchar* secret;
                ~FreeSecret()
                {
                    if (secret)
                        api.passwordFree(secret);
                }
            } freeSecret { api, secret };
            // A null secret can mean a failure or simply no entry, so the error slot must be
            // looked at first. In the other order a failed lookup would pass for an empty store,
            // and a new key would be made.
            if (*error)
                throw StateError("Secret Service lookup failed: " + errorMessageOf(*error));
            if (!secret)
                return std::optional<Bytes>();
            std::string text(secret);
            // Text that sanitizing changes was not valid UTF-8 and is refused before decoding.
            if (sanitizeUtf8(text) != text)
                return std::optional<Bytes>();
            auto bytes = base64Decode(text);
            if (!bytes || bytes->size() != 32)
                return std::optional<Bytes>();
            return bytes;
        });
    }, WorkerLane::blocking);
}

// The key is stored as base64 because libsecret takes a zero-terminated string and a raw key may
// contain zero bytes; 32 bytes become 44 characters. Schema and attributes are those of read, so
// the entry is found again, and a later write updates it.
Task<void> CVSecretServiceKeyStore::write(Bytes key)
{
    return runOnWorker([service = m_service, account = m_account, key = std::move(key)] {
        auto api = requireApi();
        withSecretServiceEntry(api, service, account, [&](const SecretSchema* schema, GHashTable* attributes, GError** error) {
            std::string label = "Corvane application key (" + service + ")";
            std::string secret = base64Encode(key);
            // The first null picks the default collection, the second means that the call cannot
            // be cancelled.
            gboolean stored = api.storevSync(schema, attributes, nullptr, label.c_str(), secret.c_str(), nullptr, error);
            std::fill(secret.begin(), secret.end(), '\0');
            if (!stored)
                throw StateError("Secret Service refused to store the key: " + errorMessageOf(*error));
            return 0;
        });
    }, WorkerLane::blocking);
}

} // namespace cv
