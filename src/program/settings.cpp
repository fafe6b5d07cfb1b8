#include "program/settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "platform/secret_store.h"
#include "program/organisation_defaults.h"
#include "support/program.h"

namespace varnolt {

namespace {

constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;

#ifdef _WIN32
constexpr const char* kFallbackUpdateFolder = "C:\\";
#else
constexpr const char* kFallbackUpdateFolder = "/";
#endif

// The stored password as the last load (or store) left it: when it could not be read, the
// person's password is still stored and must not be replaced by an empty one.
struct StoredPassword {
    bool unread = false;
    std::string loaded;        // what Settings().Password was given (instead)
    std::string problem;       // why it could not be read
    bool inKeyring = false;    // `loaded` is what the keyring holds for the pair below
    std::string server, user;  // the pair it is kept under
};

StoredPassword& PasswordAtLoad() {
    static StoredPassword state;
    return state;
}

// A keyring that said no is not asked again in this process, and it is said once.
struct KeyringRefusal {
    bool refused = false;
    std::string statusText;
};

KeyringRefusal& RefusalOfKeyring() {
    static KeyringRefusal refusal;
    return refusal;
}

void NoteKeyringRefusal(const std::string& problem, const std::string& statusText) {
    KeyringRefusal& refusal = RefusalOfKeyring();
    if (refusal.refused) return;
    refusal = KeyringRefusal{true, statusText};
    std::fprintf(stderr,
                 "varnolt: the desktop keyring refused (%s); until the program starts again "
                 "the password is kept in the settings file, protected as before\n",
                 problem.c_str());
}

// The keyring keeps the password of a complete pair while it runs and has not said no.
bool KeyringKeeps(const SettingsValues& settings) {
    return !RefusalOfKeyring().refused && !settings.SmtpServer.empty() &&
           !settings.SenderAddress.empty() && CurrentSecretStore().Running();
}

// The password of the stored value (when there is one), then the keyring's: a password
// found in the file while a keyring runs moves there, and leaves the file only once the
// keyring has confirmed it holds it. An empty value in the file is no password to move;
// the keyring may still hold one that a run without it could not see.
void LoadPassword(const std::string& key, const std::optional<Variant>& stored,
                  SettingsValues& settings) {
    StoredPassword& state = PasswordAtLoad();
    state = StoredPassword{};
    state.server = settings.SmtpServer;
    state.user = settings.SenderAddress;
    if (stored) {
        PasswordReading reading = ReadStoredPassword(*stored);
        settings.Password = std::move(reading.password);
        if (!reading.read) {
            state.unread = true;
            state.loaded = settings.Password;
            state.problem = reading.problem;
            return;
        }
    }
    state.loaded = settings.Password;
    if (!KeyringKeeps(settings)) return;
    SecretStore& keyring = CurrentSecretStore();
    if (stored && !settings.Password.empty()) {
        const SecretAnswer moved = keyring.Store(state.server, state.user, settings.Password);
        if (moved.outcome != SecretAnswer::Outcome::Done) {
            NoteKeyringRefusal(moved.problem, "Связка ключей не приняла пароль (" + moved.problem +
                                                  "), он хранится в файле настроек.");
            return;
        }
        state.inKeyring = true;
        try {
            DeleteRegistryValue(kRoot, key, "PasAdress");
        } catch (const RegistryError&) {
            // Still in the file as well; the next load moves the same password again.
        }
        return;
    }
    const SecretAnswer found = keyring.Lookup(state.server, state.user);
    if (found.outcome == SecretAnswer::Outcome::Done) {
        settings.Password = found.secret;
        state.loaded = found.secret;
        state.inKeyring = true;
    } else if (found.outcome == SecretAnswer::Outcome::Refused) {
        state.unread = true;
        state.problem = "Пароль из связки ключей не получен (" + found.problem + ").";
        NoteKeyringRefusal(found.problem, state.problem);
    }
}

// The mailbox's password as loaded: one that could not be decrypted is not overwritten.
struct ImapPasswordState {
    bool unread = false;
    std::string loaded;
};

ImapPasswordState& ImapPasswordAtLoad() {
    static ImapPasswordState state;
    return state;
}

enum class PasswordPlace { Unchanged, File, Keyring };

// Where this store keeps the password; a password for the keyring is stored there now.
PasswordPlace PlacePassword(const SettingsValues& settings, const StoredPassword& stored) {
    if (stored.unread && settings.Password == stored.loaded) return PasswordPlace::Unchanged;
    if (!KeyringKeeps(settings)) return PasswordPlace::File;
    const bool samePair =
        stored.server == settings.SmtpServer && stored.user == settings.SenderAddress;
    if (stored.inKeyring && samePair && settings.Password == stored.loaded)
        return PasswordPlace::Keyring;
    SecretStore& keyring = CurrentSecretStore();
    const SecretAnswer answer =
        settings.Password.empty()
            ? keyring.Remove(settings.SmtpServer, settings.SenderAddress)
            : keyring.Store(settings.SmtpServer, settings.SenderAddress, settings.Password);
    if (answer.outcome == SecretAnswer::Outcome::Done) return PasswordPlace::Keyring;
    NoteKeyringRefusal(answer.problem, "Связка ключей не приняла пароль (" + answer.problem +
                                           "), он хранится в файле настроек.");
    return PasswordPlace::File;
}

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The stored values of the settings key, from one read of the hive: read value by
// value, a big hive would be parsed some thirty times at every start.
class StoredValues {
public:
    explicit StoredValues(std::string key) : key_(std::move(key)), hive_(kRoot) {}
    bool Has(const char* name) const { return hive_.ValueExists(key_, name); }
    Variant Read(const char* name) const { return hive_.Read(key_, name); }

    // Replaces target with the stored text when the value exists; keeps the default
    // otherwise.
    void Text(const char* name, std::string& target) const {
        if (Has(name)) target = VariantToText(Read(name));
    }
    // Flags are on only when stored as 1 (a number or its text); 0, 2 or junk mean off.
    void Flag(const char* name, bool& target) const {
        if (Has(name)) target = VariantToInt(Read(name)) == 1;
    }

private:
    std::string key_;
    RegistrySnapshot hive_;
};

}  // namespace

SettingsValues& Settings() {
    static SettingsValues values;
    return values;
}

void ResetSettings() {
    Settings() = SettingsValues{};
    PasswordAtLoad() = StoredPassword{};
    ImapPasswordAtLoad() = {};
    RefusalOfKeyring() = KeyringRefusal{};
}

std::string SettingsKey() {
    const ProgramValues& program = Program();
    const std::string brand = program.BrandName.empty() ? "Brenlow" : program.BrandName;
    // Without a program name (nothing set it yet) the key still names the program.
    const std::string name = program.ProgramName.empty() ? "Varnolt" : program.ProgramName;
    return brand + "\\" + name;
}

std::string DefaultUpdateFolder() {
    const OrganisationDefaults defaults = LoadOrganisationDefaults();
    if (FolderExists(defaults.UpdateLocation)) return defaults.UpdateLocation;
    return kFallbackUpdateFolder;
}

void LoadSettings(WindowSettingsState& state) {
    const StoredValues stored(SettingsKey());
    SettingsValues& settings = Settings();

    state.UpdateFolder = VariantToText(stored.Read("Update"));
    // An unset folder is no update source here: the root of the file system is nobody's
    // update folder. The organisation's location counts when it exists.
    if (state.UpdateFolder.empty() || state.UpdateFolder == kFallbackUpdateFolder) {
        const std::string organisation = DefaultUpdateFolder();
        state.UpdateFolder = organisation == kFallbackUpdateFolder ? std::string() : organisation;
    }

    state.AutoUpdate = true;
    stored.Flag("AutoUpdate", state.AutoUpdate);

    stored.Text("TextHeader", settings.Subject);
    stored.Text("OutAdress", settings.SenderAddress);
    std::optional<Variant> storedPassword;
    if (stored.Has("PasAdress")) storedPassword = stored.Read("PasAdress");
    stored.Text("SmtpIp", settings.SmtpServer);
    stored.Text("SmtpPort", settings.SmtpPort);

    stored.Flag("ClearFiles", settings.ClearFiles);

    if (stored.Has("SmtpTls")) settings.SmtpTls = VariantToInt(stored.Read("SmtpTls")) == 1 ? 1 : 0;

    stored.Flag("SmtpLogin", settings.SmtpLogin);
    stored.Flag("OneSession", settings.OneSession);
    stored.Flag("SubjectTranslit", settings.SubjectTranslit);
    stored.Text("Pacing", settings.PacingPreset);
    const auto number = [&stored](const char* name, int& target, int most) {
        if (!stored.Has(name)) return;
        const int value = VariantToInt(stored.Read(name));
        target = value < 0 ? 0 : std::min(value, most);
    };
    number("PauseMs", settings.PauseMs, 3600 * 1000);
    number("PerMinute", settings.PerMinute, 1000000);
    number("PerHour", settings.PerHour, 1000000);
    number("PerDay", settings.PerDay, 1000000);
    stored.Text("Unsubscribe", settings.Unsubscribe);
    stored.Text("ImapServer", settings.ImapServer);
    stored.Text("ImapPort", settings.ImapPort);
    stored.Text("ImapUser", settings.ImapUser);
    stored.Text("ImapFolder", settings.ImapFolder);
    stored.Text("ImapCaFile", settings.ImapCaFile);
    {
        // A password that cannot be read now stays as it is stored until it is changed.
        ImapPasswordAtLoad() = {};
        if (stored.Has("ImapPassword")) {
            PasswordReading reading = ReadStoredPassword(stored.Read("ImapPassword"));
            settings.ImapPassword = std::move(reading.password);
            ImapPasswordAtLoad() = {!reading.read, settings.ImapPassword};
        }
    }
    // Last: the keyring keeps it under the server and the user just read.
    LoadPassword(SettingsKey(), storedPassword, settings);
}

void StoreSettings(const WindowSettingsState& state) {
    const std::string key = SettingsKey();
    const SettingsValues& settings = Settings();
    const StoredPassword stored = PasswordAtLoad();

    std::vector<RegistryValue> values;
    values.push_back(RegistryTextValue("Update", state.UpdateFolder));
    values.push_back(RegistryNumberValue("AutoUpdate", state.AutoUpdate ? 1 : 0));
    values.push_back(RegistryTextValue("TextHeader", settings.Subject));
    values.push_back(RegistryTextValue("OutAdress", settings.SenderAddress));
    // In the file only ever the protected form; this also replaces a clear text of an
    // earlier version. A password the keyring holds leaves the file.
    std::string passwordFailure;
    bool passwordWritten = false;
    std::vector<std::string> removed;
    const PasswordPlace place = PlacePassword(settings, stored);
    if (place == PasswordPlace::File) {
        try {
            values.push_back(RegistryBinaryValue("PasAdress", ProtectPassword(settings.Password)));
            passwordWritten = true;
        } catch (const RegistryError& error) {
            passwordFailure = std::string("Пароль не сохранён. ") + error.what();
        }
    } else if (place == PasswordPlace::Keyring) {
        removed.emplace_back("PasAdress");
        passwordWritten = true;
    }
    values.push_back(RegistryTextValue("SmtpIp", settings.SmtpServer));
    values.push_back(RegistryTextValue("SmtpPort", settings.SmtpPort));
    values.push_back(RegistryNumberValue("ClearFiles", settings.ClearFiles ? 1 : 0));
    values.push_back(RegistryNumberValue("SmtpTls", settings.SmtpTls == 1 ? 1 : 0));
    values.push_back(RegistryNumberValue("SmtpLogin", settings.SmtpLogin ? 1 : 0));
    values.push_back(RegistryNumberValue("OneSession", settings.OneSession ? 1 : 0));
    values.push_back(RegistryNumberValue("SubjectTranslit", settings.SubjectTranslit ? 1 : 0));
    values.push_back(RegistryTextValue("Pacing", settings.PacingPreset));
    values.push_back(RegistryNumberValue("PauseMs", settings.PauseMs));
    values.push_back(RegistryNumberValue("PerMinute", settings.PerMinute));
    values.push_back(RegistryNumberValue("PerHour", settings.PerHour));
    values.push_back(RegistryNumberValue("PerDay", settings.PerDay));
    values.push_back(RegistryTextValue("Unsubscribe", settings.Unsubscribe));
    values.push_back(RegistryTextValue("ImapServer", settings.ImapServer));
    values.push_back(RegistryTextValue("ImapPort", settings.ImapPort));
    values.push_back(RegistryTextValue("ImapUser", settings.ImapUser));
    const ImapPasswordState imapStored = ImapPasswordAtLoad();
    bool imapPasswordWritten = false;
    if (!(imapStored.unread && settings.ImapPassword == imapStored.loaded)) {
        try {
            values.push_back(
                RegistryBinaryValue("ImapPassword", ProtectPassword(settings.ImapPassword)));
            imapPasswordWritten = true;
        } catch (const RegistryError& error) {
            if (passwordFailure.empty())
                passwordFailure = std::string("Пароль не сохранён. ") + error.what();
        }
    }
    values.push_back(RegistryTextValue("ImapFolder", settings.ImapFolder));
    values.push_back(RegistryTextValue("ImapCaFile", settings.ImapCaFile));

    try {
        WriteRegistryValues(kRoot, key, std::move(values), removed);
    } catch (const RegistryError& error) {
        if (passwordFailure.empty()) throw;
        throw RegistryError(std::string(error.what()) + "\n" + passwordFailure);
    }
    if (passwordWritten) {
        PasswordAtLoad() = StoredPassword{false,
                                          settings.Password,
                                          {},
                                          place == PasswordPlace::Keyring,
                                          settings.SmtpServer,
                                          settings.SenderAddress};
    }
    if (imapPasswordWritten) ImapPasswordAtLoad() = {false, settings.ImapPassword};
    if (!passwordFailure.empty()) throw RegistryError(passwordFailure);
}

std::string PasswordStatusText() {
    if (PasswordAtLoad().unread) return PasswordAtLoad().problem;
    if (RefusalOfKeyring().refused) return RefusalOfKeyring().statusText;
    return ProtectionKeyProblem();
}

}  // namespace varnolt
