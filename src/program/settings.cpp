#include "program/settings.h"

#include <algorithm>

#include <filesystem>
#include <system_error>
#include <vector>

#include "program/organisation_defaults.h"
#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "support/program.h"

namespace varnolt {

namespace {

constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;

#ifdef _WIN32
constexpr const char* kFallbackUpdateFolder = "C:\\";
#else
constexpr const char* kFallbackUpdateFolder = "/";
#endif

// The stored password as the last load found it: when it could not be read, the
// person's password is still in the hive and must not be replaced by an empty one.
struct StoredPassword {
    bool unread = false;
    std::string loaded;   // what Settings().Password was given instead
    std::string problem;  // why it could not be read
};

StoredPassword& PasswordAtLoad() {
    static StoredPassword state;
    return state;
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
    PasswordAtLoad() = StoredPassword{};
    if (stored.Has("PasAdress")) {
        PasswordReading reading = ReadStoredPassword(stored.Read("PasAdress"));
        settings.Password = std::move(reading.password);
        if (!reading.read)
            PasswordAtLoad() = StoredPassword{true, settings.Password, reading.problem};
    }
    stored.Text("SmtpIp", settings.SmtpServer);
    stored.Text("SmtpPort", settings.SmtpPort);

    stored.Flag("ClearFiles", settings.ClearFiles);

    if (stored.Has("SmtpTls")) settings.SmtpTls = VariantToInt(stored.Read("SmtpTls")) == 1 ? 1 : 0;

    stored.Flag("OneSession", settings.OneSession);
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
    // Only ever the protected form; this also replaces a clear text of an earlier version.
    std::string passwordFailure;
    bool passwordWritten = false;
    if (!stored.unread || settings.Password != stored.loaded) {
        try {
            values.push_back(RegistryBinaryValue("PasAdress", ProtectPassword(settings.Password)));
            passwordWritten = true;
        } catch (const RegistryError& error) {
            passwordFailure = std::string("Пароль не сохранён. ") + error.what();
        }
    }
    values.push_back(RegistryTextValue("SmtpIp", settings.SmtpServer));
    values.push_back(RegistryTextValue("SmtpPort", settings.SmtpPort));
    values.push_back(RegistryNumberValue("ClearFiles", settings.ClearFiles ? 1 : 0));
    values.push_back(RegistryNumberValue("SmtpTls", settings.SmtpTls == 1 ? 1 : 0));
    values.push_back(RegistryNumberValue("OneSession", settings.OneSession ? 1 : 0));
    values.push_back(RegistryTextValue("Pacing", settings.PacingPreset));
    values.push_back(RegistryNumberValue("PauseMs", settings.PauseMs));
    values.push_back(RegistryNumberValue("PerMinute", settings.PerMinute));
    values.push_back(RegistryNumberValue("PerHour", settings.PerHour));
    values.push_back(RegistryNumberValue("PerDay", settings.PerDay));
    values.push_back(RegistryTextValue("Unsubscribe", settings.Unsubscribe));

    try {
        WriteRegistryValues(kRoot, key, std::move(values));
    } catch (const RegistryError& error) {
        if (passwordFailure.empty()) throw;
        throw RegistryError(std::string(error.what()) + "\n" + passwordFailure);
    }
    if (passwordWritten) PasswordAtLoad() = StoredPassword{};
    if (!passwordFailure.empty()) throw RegistryError(passwordFailure);
}

std::string PasswordStatusText() {
    if (PasswordAtLoad().unread) return PasswordAtLoad().problem;
    return ProtectionKeyProblem();
}

}  // namespace varnolt
