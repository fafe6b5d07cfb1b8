/*
 * Keeps passwords in the desktop keyring through libsecret, filed under server and user. Each
 * operation blocks until the keyring answers and turns the result into a SecretAnswer, with
 * failures passing through RefusedBy. Running only probes the session bus, and the other
 * operations do not call it themselves. CurrentSecretStore hands out the store set by
 * UseSecretStore, or the libsecret one when none is set.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

namespace varnolt {

namespace {

// The attribute names must match those passed in the calls below. Items are also matched by schema
// name, so changing it would hide passwords already stored. Static, so the returned pointer stays
// valid.
const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {
        kSecretSchemaName.data(),
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// Takes the error's message and frees it.
SecretAnswer RefusedBy(GError* error) {
    SecretAnswer answer;
    answer.outcome = SecretAnswer::Outcome::Refused;
    // Store can arrive here with a null error, when the call reports FALSE without giving a
    // reason.
    answer.problem = error != nullptr && error->message != nullptr ? error->message
                                                                   : "the keyring did not answer";
    // The message belongs to the error, so this comes after the copy.
    if (error != nullptr) g_error_free(error);
    return answer;
}

// A session bus that exists. Without one GLib would try to start a bus of its own, which
// is not the desktop's and holds no keyring.
bool SessionBusPresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus; a plain file of that name
    // does not count.
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class LibsecretStore final : public SecretStore {
public:
    bool Running() override {
        if (!SessionBusPresent()) return false;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // Only a service that owns its name now: asking through the name would start an
        // installed keyring that nobody unlocked at login.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // Must be a gboolean: GLib writes a whole int through the pointer, more than a C++ bool
        // holds.
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    SecretAnswer Lookup(const std::string& server, const std::string& user) override {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "server",
                                                   server.c_str(), "user", user.c_str(), nullptr);
        // Checked first, because a null result means either a failure or no matching item.
        if (error != nullptr) return RefusedBy(error);
        SecretAnswer answer;
        if (found == nullptr) {
            answer.outcome = SecretAnswer::Outcome::NotFound;
            return answer;
        }
        answer.outcome = SecretAnswer::Outcome::Done;
        answer.secret = found;
        // Memory from libsecret goes back through its own function, which wipes the password
        // before freeing it.
        secret_password_free(found);
        return answer;
    }

    // An item with the same server and user is replaced. The label is what keyring tools display,
    // such as "Varnolt: anna (db1)".
    SecretAnswer Store(const std::string& server, const std::string& user,
                       const std::string& password) override {
        GError* error = nullptr;
        const std::string label = "Varnolt: " + user + " (" + server + ")";
        const gboolean stored = secret_password_store_sync(
            PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
            &error, "server", server.c_str(), "user", user.c_str(), nullptr);
        if (stored == FALSE || error != nullptr) return RefusedBy(error);
        return SecretAnswer{SecretAnswer::Outcome::Done, {}, {}};
    }

    SecretAnswer Remove(const std::string& server, const std::string& user) override {
        GError* error = nullptr;
        // The return value is FALSE when nothing matched; it is ignored, so removing an absent
        // password is Done.
        secret_password_clear_sync(PasswordSchema(), nullptr, &error, "server", server.c_str(),
                                   "user", user.c_str(), nullptr);
        if (error != nullptr) return RefusedBy(error);
        return SecretAnswer{SecretAnswer::Outcome::Done, {}, {}};
    }
};

// Returns a reference to the pointer so that UseSecretStore can assign through it.
SecretStore*& StoreInUse() {
    static SecretStore* store = nullptr;
    return store;
}

}  // namespace

SecretStore& DesktopSecretStore() {
    static LibsecretStore store;
    return store;
}

SecretStore& CurrentSecretStore() {
    SecretStore* store = StoreInUse();
    return store != nullptr ? *store : DesktopSecretStore();
}

// Null brings back the desktop store. The pointer is not owned, so the object must outlive its use
// here.
void UseSecretStore(SecretStore* store) {
    StoreInUse() = store;
}

}  // namespace varnolt
