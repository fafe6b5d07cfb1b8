#include "program/settings.h"

#include <filesystem>
#include <system_error>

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

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Replaces target with the stored text when the value exists; keeps the default otherwise.
void LoadText(const std::string& key, const char* name, std::string& target) {
    if (RegistryValueExists(kRoot, key, name))
        target = VariantToText(ReadRegistryValue(kRoot, key, name));
}

// Flags are on only when stored as 1 (a number or its text); 0, 2 or junk mean off.
void LoadFlag(const std::string& key, const char* name, bool& target) {
    if (RegistryValueExists(kRoot, key, name))
        target = VariantToInt(ReadRegistryValue(kRoot, key, name)) == 1;
}

}  // namespace

SettingsValues& Settings() {
    static SettingsValues values;
    return values;
}

void ResetSettings() {
    Settings() = SettingsValues{};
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
    const std::string key = SettingsKey();
    SettingsValues& settings = Settings();

    state.UpdateFolder = VariantToText(ReadRegistryValue(kRoot, key, "Update"));
    if (state.UpdateFolder.empty()) state.UpdateFolder = DefaultUpdateFolder();

    state.AutoUpdate = true;
    LoadFlag(key, "AutoUpdate", state.AutoUpdate);

    LoadText(key, "TextHeader", settings.Subject);
    LoadText(key, "OutAdress", settings.SenderAddress);
    if (RegistryValueExists(kRoot, key, "PasAdress"))
        settings.Password = PasswordFromRegistryValue(ReadRegistryValue(kRoot, key, "PasAdress"));
    LoadText(key, "SmtpIp", settings.SmtpServer);
    LoadText(key, "SmtpPort", settings.SmtpPort);

    LoadFlag(key, "ClearFiles", settings.ClearFiles);

    if (RegistryValueExists(kRoot, key, "SmtpTls"))
        settings.SmtpTls = VariantToInt(ReadRegistryValue(kRoot, key, "SmtpTls")) == 1 ? 1 : 0;
}

void StoreSettings(const WindowSettingsState& state) {
    const std::string key = SettingsKey();
    const SettingsValues& settings = Settings();

    WriteRegistryValue(kRoot, key, "Update", std::string_view(state.UpdateFolder));
    WriteRegistryValue(kRoot, key, "AutoUpdate", std::int32_t{state.AutoUpdate ? 1 : 0});
    WriteRegistryValue(kRoot, key, "TextHeader", std::string_view(settings.Subject));
    WriteRegistryValue(kRoot, key, "OutAdress", std::string_view(settings.SenderAddress));
    // Only ever the protected form; this also replaces a clear text of an earlier version.
    WriteRegistryValue(kRoot, key, "PasAdress", ProtectPassword(settings.Password));
    WriteRegistryValue(kRoot, key, "SmtpIp", std::string_view(settings.SmtpServer));
    WriteRegistryValue(kRoot, key, "SmtpPort", std::string_view(settings.SmtpPort));
    WriteRegistryValue(kRoot, key, "ClearFiles", std::int32_t{settings.ClearFiles ? 1 : 0});
    WriteRegistryValue(kRoot, key, "SmtpTls", std::int32_t{settings.SmtpTls == 1 ? 1 : 0});
}

}  // namespace varnolt
