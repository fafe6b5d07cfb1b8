// The settings in memory and their load and store over the user's registry hive.
// They hold the start-up defaults until the main window loads them, and reach the hive
// only when the main window is destroyed.
#pragma once

#include <string>

namespace varnolt {

struct SettingsValues {
    std::string Subject;        // TextHeader
    std::string SenderAddress;  // OutAdress; also the SMTP user name
    std::string Password;       // PasAdress, stored only in protected form
    std::string SmtpServer;     // SmtpIp
    std::string SmtpPort;       // SmtpPort, decimal text
    bool ClearFiles = true;     // ClearFiles
    int SmtpTls = 0;            // SmtpTls: 0 TLS when offered, 1 TLS required
    bool SmtpLogin = true;      // SmtpLogin: 1 the server wants a login, 0 a relay without one
    // Values of our own, for big lists:
    bool OneSession = true;  // OneSession: one sender and one SMTP session per run
    // SubjectTranslit: the subject is saved in Latin letters (the sender's old habit); off,
    // it is kept in Cyrillic, which the sender encodes.
    bool SubjectTranslit = true;
    std::string PacingPreset;  // Pacing: a preset's name; empty: the values below
    int PauseMs = 0;           // PauseMs: between two messages
    int PerMinute = 0;         // PerMinute, PerHour, PerDay: 0 no limit
    int PerHour = 0;
    int PerDay = 0;
    std::string Unsubscribe;  // Unsubscribe: a mail address or an https link; empty: none
    // The mailbox bounces come back to, read over IMAP with TLS:
    std::string ImapServer;            // ImapServer; empty: no mailbox to check
    std::string ImapPort = "993";      // ImapPort, decimal text
    std::string ImapUser;              // ImapUser; empty: the sender's address
    std::string ImapPassword;          // ImapPassword, stored only in protected form
    std::string ImapFolder = "INBOX";  // ImapFolder
    std::string ImapCaFile;            // ImapCaFile: certificates to trust; empty: the system's
};

SettingsValues& Settings();
void ResetSettings();  // tests

// State the main window keeps itself but loads and stores with the settings.
struct WindowSettingsState {
    std::string UpdateFolder;  // Update
    bool AutoUpdate = true;    // AutoUpdate
};

// "Brenlow\" + ProgramName: the key of the settings in the user's hive.
std::string SettingsKey();

// The update folder when none is stored: the organisation's update location when that
// folder exists, else the root of the file system ("/" here, "C:\\" on Windows).
std::string DefaultUpdateFolder();

// Reads the hive into Settings() and state, with the defaults and tolerant conversions
// of each value. Never fails: what cannot be read keeps its default. A stored password
// that cannot be decrypted loads empty and is kept as it is stored (see StoreSettings).
void LoadSettings(WindowSettingsState& state);
// Writes every value, in a fixed order, in one durable rewrite of the hive. A stored
// password that could not be read at load is left as it is stored unless the person
// has changed it since. When the password cannot be protected (no key can be had) every
// other value is still written and then RegistryError says so; a write the hive refuses
// throws and writes nothing.
void StoreSettings(const WindowSettingsState& state);

// For the settings dialog's status line: why the stored password could not be read, or
// why the key of the password is refused; empty when all is well.
std::string PasswordStatusText();

}  // namespace varnolt
