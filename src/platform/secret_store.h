// Passwords in the desktop's keyring: any Secret Service (GNOME Keyring, KWallet's, KeePassXC's),
// each password under a pair (server, user) in a schema of our own. The settings keep a
// password there while one runs and in their own file otherwise; tests put in a store of
// their own to make the keyring refuse.
#pragma once

#include <string>
#include <string_view>

namespace varnolt {

// The schema of our items and its two attributes, as other keyring tools show them.
inline constexpr std::string_view kSecretSchemaName = "io.github.varnolt.Varnolt.Password";

struct SecretAnswer {
    enum class Outcome {
        Done,      // stored, found or removed
        NotFound,  // a lookup found no item for the pair
        Refused,   // the keyring said no (a dismissed unlock, an error); problem says why
    };
    Outcome outcome = Outcome::Refused;
    std::string secret;   // a lookup's password
    std::string problem;  // the keyring's own words
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // A Secret Service is running now. Starts none and asks nothing of one.
    virtual bool Running() = 0;
    // A locked keyring asks the person to unlock it through the desktop.
    virtual SecretAnswer Lookup(const std::string& server, const std::string& user) = 0;
    // Done only once the keyring has confirmed it holds the password; replaces the pair's
    // earlier one.
    virtual SecretAnswer Store(const std::string& server, const std::string& user,
                               const std::string& password) = 0;
    // Done also when the pair had no item.
    virtual SecretAnswer Remove(const std::string& server, const std::string& user) = 0;
};

// The desktop's keyring, through libsecret over the session bus.
SecretStore& DesktopSecretStore();

// The store the settings use: the desktop's, or the one a test put in (nullptr puts the
// desktop's back).
SecretStore& CurrentSecretStore();
void UseSecretStore(SecretStore* store);

}  // namespace varnolt
