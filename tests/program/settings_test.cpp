// Settings load and store over the user's hive: defaults, tolerant conversions, the
// protected password and the order of the writes.
#include "program/settings.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "program/send_settings.h"
#include "support/program.h"
#include "testkit/files.h"
#include "testkit/isolated_home.h"
#include "testkit/russian_locale.h"

namespace varnolt {
namespace {

using namespace testing_support;

// Drives LoadSettings and StoreSettings over a hive file in an isolated home and checks what
// arrives in Settings(), in WindowSettingsState and in the file itself. The usual path is to set
// values or write raw registry values, store, call ResetSettings as a restart, load and compare.
// Settings() is shared by the process, and a load leaves a value alone when the hive has none, so
// what a test puts there before Load acts as the default. Two parameterized suites cover the
// stored forms of a flag and the ways to lose the password's key, and the last test needs no hive
// at all.
constexpr RegistryRoot kCu = RegistryRoot::CurrentUser;
const char* const kKey = "Brenlow\\Varnolt";

class SettingsTest : public IsolatedHome {
protected:
    // The default subject is set last, since ResetSettings would wipe it. The brand and program
    // names must give kKey, which the tests use for direct reads and writes.
    void SetUp() override {
        IsolatedHome::SetUp();
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        ResetSettings();
        // Start-up defaults outside the organisation network.
        Settings().Subject = "Information from Kelder";
    }
    void TearDown() override {
        ResetSettings();
        ResetProgramValues();
        IsolatedHome::TearDown();
    }

    std::string HivePath() const { return home_ + "/.config/varnolt/registry.reg"; }
    // The key lives apart from the hive, so a test can take it away while the protected password
    // stays stored.
    std::string KeyPath() const { return home_ + "/.local/share/varnolt/protect.key"; }
    // Gives the raw bytes without decrypting them, or an empty string when the value is missing or
    // not binary, so two calls show whether the stored form was touched at all.
    std::string StoredBlob() const {
        const Variant stored = ReadRegistryValue(kCu, kKey, "PasAdress");
        const auto* bytes = std::get_if<Bytes>(&stored);
        return bytes ? bytes->data : std::string();
    }

    // The update folder and the update flag come back in the returned state, the other values in
    // Settings(). A fresh state each time means that nothing carries over from an earlier load.
    WindowSettingsState Load() {
        WindowSettingsState state;
        state.AutoUpdate = false;  // the loader must decide it
        LoadSettings(state);
        return state;
    }
};

TEST_F(SettingsTest, FirstRunKeepsDefaultsAndStoreWritesEveryValue) {
    Settings().SenderAddress = "from@example.org";
    const WindowSettingsState state = Load();
    EXPECT_EQ(state.UpdateFolder, "");  // no update source until one is set
    EXPECT_TRUE(state.AutoUpdate);
    EXPECT_EQ(Settings().Subject, "Information from Kelder");
    EXPECT_EQ(Settings().SenderAddress, "from@example.org");
    EXPECT_EQ(Settings().Password, "");
    EXPECT_EQ(Settings().SmtpServer, "");
    EXPECT_EQ(Settings().SmtpPort, "");
    EXPECT_TRUE(Settings().ClearFiles);
    EXPECT_EQ(Settings().SmtpTls, 0);
    EXPECT_TRUE(Settings().SubjectTranslit);
    // Has to be checked before the store below creates the key.
    EXPECT_FALSE(RegistryKeyExists(kCu, kKey));  // loading writes nothing

    StoreSettings(state);
    // Reads the whole document instead of single values, because the order of the names is part of
    // what is tested.
    const HiveDocument doc = RegistryHive(HivePath()).Load();
    std::vector<std::string> names;
    for (const RegistryKey& key : doc.Keys()) {
        if (key.path != RegistryFullPath(kCu, kKey)) continue;
        for (const RegistryValue& value : key.values) names.push_back(value.name);
    }
    // Compares names, number and order at once, so a new setting must be added here at the place
    // where it is written. PasAdress is in the list although the password is empty.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Update",     "AutoUpdate",      "TextHeader",  "OutAdress",  "PasAdress",
                         "SmtpIp",     "SmtpPort",        "ClearFiles",  "SmtpTls",    "SmtpLogin",
                         "OneSession", "SubjectTranslit", "Pacing",      "PauseMs",    "PerMinute",
                         "PerHour",    "PerDay",          "Unsubscribe", "ImapServer", "ImapPort",
                         "ImapUser",   "ImapPassword",    "ImapFolder",  "ImapCaFile"}));
    // The type counts as well: a flag stored as the text "1" would not equal Variant(1u).
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "AutoUpdate"), Variant(1u));
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "ClearFiles"), Variant(1u));
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "SmtpTls"), Variant(0u));
    // Texts that were never set are written as empty ones, not left out.
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "Update"), Variant(std::string()));
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "SmtpPort"), Variant(std::string()));
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "OneSession"), Variant(1u));
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "SmtpLogin"), Variant(1u));
}

// The mailbox bounces are read from comes back as stored, its password only ever in
// protected form; the account defaults to the sender's address, INBOX and port 993.
TEST_F(SettingsTest, TheBounceMailboxRoundTrips) {
    Settings().SenderAddress = "from@example.org";
    Load();
    // None of the mailbox values is set yet, so everything checked here is filled in by
    // ImapAccountOf.
    ImapAccount account = ImapAccountOf(Settings());
    EXPECT_EQ(account.user, "from@example.org");
    EXPECT_EQ(account.folder, "INBOX");
    EXPECT_EQ(account.port, 993);

    Settings().ImapServer = "imap.example.org";
    Settings().ImapPort = "1993";
    Settings().ImapUser = "bounces@example.org";
    Settings().ImapPassword = "imap s3cret";
    Settings().ImapFolder = "Отказы";
    StoreSettings(WindowSettingsState{});
    // Searches the raw file, so the password would be found under whatever value name it had been
    // written.
    EXPECT_EQ(testkit::ReadWholeFile(HivePath()).find("imap s3cret"), std::string::npos);
    ResetSettings();
    Load();
    account = ImapAccountOf(Settings());
    EXPECT_EQ(account.host, "imap.example.org");
    EXPECT_EQ(account.port, 1993);
    EXPECT_EQ(account.user, "bounces@example.org");
    EXPECT_EQ(account.password, "imap s3cret");
    EXPECT_EQ(account.folder, "Отказы");
    // 99999 is above 65535, the highest port, so the default 993 is used instead. No store is
    // needed, as ImapAccountOf works on the values in memory.
    Settings().ImapPort = "99999";
    EXPECT_EQ(ImapAccountOf(Settings()).port, 993);
}

// The values of big runs come back as stored; nonsense is held within bounds.
TEST_F(SettingsTest, BigRunValuesRoundTrip) {
    // This and the login flag are on by default, so switching them off shows that a stored 0
    // really comes back.
    Settings().OneSession = false;
    Settings().SmtpLogin = false;
    Settings().PacingPreset = "Gmail";
    Settings().PauseMs = 1500;
    Settings().PerMinute = 30;
    Settings().PerHour = 0;
    Settings().PerDay = 2000;
    Settings().Unsubscribe = "https://example.test/u";
    StoreSettings(WindowSettingsState{});
    ResetSettings();
    Load();
    EXPECT_FALSE(Settings().OneSession);
    EXPECT_FALSE(Settings().SmtpLogin);
    EXPECT_FALSE(SendSettingsOf(Settings()).Login);  // a relay without login: no AUTH
    EXPECT_EQ(Settings().PacingPreset, "Gmail");
    EXPECT_EQ(Settings().PauseMs, 1500);
    EXPECT_EQ(Settings().PerMinute, 30);
    EXPECT_EQ(Settings().PerDay, 2000);
    EXPECT_EQ(Settings().Unsubscribe, "https://example.test/u");
    // As a 32-bit pattern -5 is 0xfffffffb, or 4294967291 when read without a sign. The load must
    // see it as negative and hold it at 0, not turn it into a huge limit.
    WriteRegistryValue(kCu, kKey, "PerMinute", std::int32_t{-5});
    Load();
    EXPECT_EQ(Settings().PerMinute, 0);
}

// The settings file is read by this program under whatever locale it runs: its numbers
// never take the locale's form.
TEST_F(SettingsTest, NumbersAreStoredAndReadTheSameUnderTheRussianLocale) {
    // Stays alive to the end of the test, so both the store and the load run under this locale.
    const testkit::RussianLocale russian;
    if (!russian.Active()) GTEST_SKIP() << russian.SkipReason();
    Settings().SmtpPort = "465";
    Settings().PauseMs = 1500;
    Settings().PerMinute = 30;
    // Large enough for a locale to put separators between the thousands, which would spoil the
    // number.
    Settings().PerHour = 1000000;
    Settings().PerDay = 2000;
    Settings().SmtpTls = 1;
    StoreSettings(WindowSettingsState{});
    const std::string hive = testkit::ReadWholeFile(HivePath());
    // The values in hexadecimal: 1500 is 5dc, 30 is 1e, 1000000 is f4240 and 2000 is 7d0, each
    // padded to eight digits. The port is a text and stays decimal in quotes. The line end is part
    // of the search, so nothing may follow the value.
    for (const char* line : {"\"PauseMs\"=dword:000005dc", "\"PerMinute\"=dword:0000001e",
                             "\"PerHour\"=dword:000f4240", "\"PerDay\"=dword:000007d0",
                             "\"SmtpTls\"=dword:00000001", "\"SmtpPort\"=\"465\""})
        EXPECT_NE(hive.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << hive;
    // Every number of the file is hexadecimal digits or a quoted text.
    const std::regex number("=(dword|hex[^:]*):([^\n]*)");
    int numbers = 0;
    // Group 2 is what follows the colon up to the end of the line. Commas and the backslash are
    // allowed because binary values are lists of bytes that may continue on the next line; for
    // those only the first line is looked at.
    for (auto it = std::sregex_iterator(hive.begin(), hive.end(), number);
         it != std::sregex_iterator(); ++it, ++numbers)
        EXPECT_TRUE(std::regex_match((*it)[2].str(), std::regex("[0-9a-f,\\\\\\s]*")))
            << (*it)[0].str();
    // Without this the loop would also pass if the pattern matched nothing.
    EXPECT_GE(numbers, 8);

    ResetSettings();
    Load();
    EXPECT_EQ(Settings().SmtpPort, "465");
    EXPECT_EQ(Settings().PauseMs, 1500);
    EXPECT_EQ(Settings().PerMinute, 30);
    EXPECT_EQ(Settings().PerHour, 1000000);
    EXPECT_EQ(Settings().PerDay, 2000);
    EXPECT_EQ(Settings().SmtpTls, 1);
}

TEST_F(SettingsTest, UpdateFolderFallsBackToTheOrganisationFolderWhenItExists) {
    const std::string folder = root_ + "/updates";
    std::filesystem::create_directories(folder);
    // The folder is created first, because it counts only when it exists.
    WriteText(root_ + "/etc/organisation.ini", "[Organisation]\nUpdate=" + folder + "\n");
    EXPECT_EQ(Load().UpdateFolder, folder);

    WriteRegistryValue(kCu, kKey, "Update", "");  // an empty text counts as absent
    EXPECT_EQ(Load().UpdateFolder, folder);

    // A folder the user has stored wins over the organisation's.
    WriteRegistryValue(kCu, kKey, "Update", "/srv/new");
    EXPECT_EQ(Load().UpdateFolder, "/srv/new");

    // Now the organisation names a folder that does not exist, so the result is empty rather than
    // a path that leads nowhere.
    WriteText(root_ + "/etc/organisation.ini", "Update=" + root_ + "/missing\n");
    WriteRegistryValue(kCu, kKey, "Update", "");
    EXPECT_EQ(Load().UpdateFolder, "");
    // The root folder does exist, so a check for existence would let it through; it has to be
    // recognised by its text.
    WriteRegistryValue(kCu, kKey, "Update", "/");  // what earlier versions stored for none
    EXPECT_EQ(Load().UpdateFolder, "");
}

struct FlagCase {
    // Becomes the last part of the test's name, where only letters, digits and underscores are
    // allowed.
    const char* name;
    Variant stored;  // monostate: not written
    bool expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlagCase. Without it a failure would print the bytes of the struct.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredFlagTest : public SettingsTest, public ::testing::WithParamInterface<FlagCase> {};

// One stored form is written to three flags that load into different places: the window state, a
// bool and an int. The alternative held by the variant picks the write, as get_if gives null for
// the others.
TEST_P(StoredFlagTest, FlagIsOnOnlyForOne) {
    const FlagCase& c = GetParam();
    // The case holds an unsigned number while the write takes a signed one, so 0xFFFFFFFF goes in
    // as -1.
    if (const auto* n = std::get_if<std::uint32_t>(&c.stored))
        WriteRegistryValue(kCu, kKey, "AutoUpdate", static_cast<std::int32_t>(*n));
    if (const auto* n = std::get_if<std::uint32_t>(&c.stored))
        WriteRegistryValue(kCu, kKey, "ClearFiles", static_cast<std::int32_t>(*n));
    if (const auto* n = std::get_if<std::uint32_t>(&c.stored))
        WriteRegistryValue(kCu, kKey, "SmtpTls", static_cast<std::int32_t>(*n));
    if (const auto* s = std::get_if<std::string>(&c.stored)) {
        for (const char* name : {"AutoUpdate", "ClearFiles", "SmtpTls"})
            WriteRegistryValue(kCu, kKey, name, std::string_view(*s));
    }
    if (const auto* b = std::get_if<Bytes>(&c.stored)) {
        for (const char* name : {"AutoUpdate", "ClearFiles", "SmtpTls"})
            WriteRegistryValue(kCu, kKey, name, *b);
    }
    const WindowSettingsState state = Load();
    EXPECT_EQ(state.AutoUpdate, c.expected);
    // ClearFiles is on by default, so a false here comes from the stored value and not from a
    // value that was ignored.
    EXPECT_EQ(Settings().ClearFiles, c.expected);
    // The setting is an int, but the load gives only 0 or 1: a stored 2 becomes 0.
    EXPECT_EQ(Settings().SmtpTls, c.expected ? 1 : 0);
}

// The binary case holds the bytes 1, 0, 0, 0, which would be the number 1 in little-endian order,
// yet it must count as off because of its type. Its length is given as 4, since the string would
// otherwise end at the first zero byte. An empty text also means off, unlike a missing value,
// which keeps the default.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredFlagTest,
    ::testing::Values(FlagCase{"number1", Variant(1u), true},
                      FlagCase{"number0", Variant(0u), false},
                      FlagCase{"number2", Variant(2u), false},
                      FlagCase{"minus1", Variant(0xFFFFFFFFu), false},
                      FlagCase{"text1", Variant(std::string("1")), true},
                      FlagCase{"textJunk", Variant(std::string("on")), false},
                      FlagCase{"textEmpty", Variant(std::string()), false},
                      FlagCase{"binary", Variant(Bytes{std::string("\1\0\0\0", 4)}), false}),
    [](const ::testing::TestParamInfo<FlagCase>& p) { return std::string(p.param.name); });

TEST_F(SettingsTest, AbsentFlagsKeepTheirDefaults) {
    // Both are the opposite of the first-run values, so the checks tell a value left alone from
    // one that the loader reset.
    Settings().ClearFiles = false;
    Settings().SmtpTls = 1;
    WriteRegistryValue(kCu, kKey, "TextHeader", "x");  // the key exists, the flags do not
    const WindowSettingsState state = Load();
    EXPECT_TRUE(state.AutoUpdate);
    EXPECT_FALSE(Settings().ClearFiles);
    EXPECT_EQ(Settings().SmtpTls, 1);
}

TEST_F(SettingsTest, TextValuesAcceptNumbersAndKeepEmptyTexts) {
    // Stored as a number on purpose: the load turns 25 into the text "25".
    WriteRegistryValue(kCu, kKey, "SmtpPort", 25);
    WriteRegistryValue(kCu, kKey, "TextHeader", "");
    WriteRegistryValue(kCu, kKey, "SmtpIp", "smtp.example.org");
    // The spaces at both ends and the Cyrillic letters must come back as they are; nothing is
    // trimmed.
    WriteRegistryValue(kCu, kKey, "OutAdress", " Почта@example.org ");
    Load();
    EXPECT_EQ(Settings().SmtpPort, "25");
    EXPECT_EQ(Settings().Subject, "");  // an existing empty text replaces the default
    EXPECT_EQ(Settings().SmtpServer, "smtp.example.org");
    EXPECT_EQ(Settings().SenderAddress, " Почта@example.org ");
}

TEST_F(SettingsTest, EmptySubjectSurvivesARestart) {
    Settings().Subject = "";
    // Nothing is stored yet, so the load keeps the empty subject and the store writes it.
    StoreSettings(Load());
    ResetSettings();
    // Put back as at a start of the program; the stored empty text must win over it.
    Settings().Subject = "Information from Kelder";
    Load();
    EXPECT_EQ(Settings().Subject, "");
}

TEST_F(SettingsTest, RoundTripKeepsEveryValue) {
    WindowSettingsState state;
    state.UpdateFolder = "/srv/updates";
    state.AutoUpdate = false;
    // Filled by position: subject, sender, password, server, port, ClearFiles, SmtpTls; the later
    // members keep their defaults. Changing the order of the members would change what this sets.
    // The password ends in a space and has a letter outside ASCII, so trimming or a lossy
    // conversion would show.
    Settings() = SettingsValues{"Pismo", "a@b.c", "p@ss wörd ", "mx.b.c", "587", false, 1};
    StoreSettings(state);
    ResetSettings();
    const WindowSettingsState loaded = Load();
    EXPECT_EQ(loaded.UpdateFolder, "/srv/updates");
    EXPECT_FALSE(loaded.AutoUpdate);
    EXPECT_EQ(Settings().Subject, "Pismo");
    EXPECT_EQ(Settings().SenderAddress, "a@b.c");
    EXPECT_EQ(Settings().Password, "p@ss wörd ");
    EXPECT_EQ(Settings().SmtpServer, "mx.b.c");
    EXPECT_EQ(Settings().SmtpPort, "587");
    EXPECT_FALSE(Settings().ClearFiles);
    EXPECT_EQ(Settings().SmtpTls, 1);
}

TEST_F(SettingsTest, PlainPasswordOfAnEarlierVersionIsRewrittenProtected) {
    const std::string clear = "Old-Secret-Пароль";
    WriteRegistryValue(kCu, kKey, "PasAdress", std::string_view(clear));
    // The load takes the clear text as it is; only the store below turns it into the protected
    // form.
    const WindowSettingsState state = Load();
    EXPECT_EQ(Settings().Password, clear);

    StoreSettings(state);
    EXPECT_EQ(ReadWholeFile(HivePath()).find("Old-Secret"), std::string::npos);
    const Variant stored = ReadRegistryValue(kCu, kKey, "PasAdress");
    // An ASSERT, because std::get on the next line would throw if the value were still a text.
    ASSERT_TRUE(std::holds_alternative<Bytes>(stored));
    EXPECT_TRUE(std::get<Bytes>(stored).data.starts_with(kProtectedMagic));

    ResetSettings();
    Load();
    EXPECT_EQ(Settings().Password, clear);
}

TEST_F(SettingsTest, PasswordThatCannotBeDecryptedLoadsEmpty) {
    // Must not survive the load: when the stored password cannot be read the result is empty, not
    // the value that was there before.
    Settings().Password = "default";
    WriteRegistryValue(kCu, kKey, "PasAdress", Bytes{"VNP1 not a sealed box"});
    Load();
    EXPECT_EQ(Settings().Password, "");
}

// The ways a session can be left without the key of a stored password.
struct LostKeyCase {
    const char* name;
    // The two functions belong together: restore must undo exactly what lose did, since the test
    // compares the key's contents afterwards.
    std::function<void(const std::string& key)> lose;
    std::function<void(const std::string& key)> restore;
};
void PrintTo(const LostKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class LostKeyTest : public SettingsTest, public ::testing::WithParamInterface<LostKeyCase> {};

// Stores a password, makes its key unusable, then loads and stores as a normal run would. The
// empty password in memory must not replace the stored one, or it would be lost even after the key
// came back.
TEST_P(LostKeyTest, UnreadablePasswordIsNeverWrittenBack) {
    Settings().Password = "s3cret";
    StoreSettings(Load());
    // Kept byte by byte, so the later comparison notices even the same password encrypted anew.
    const std::string blob = StoredBlob();
    ASSERT_TRUE(blob.starts_with(kProtectedMagic));
    const std::string key = ReadWholeFile(KeyPath());

    GetParam().lose(KeyPath());
    ResetSettings();
    const WindowSettingsState state = Load();
    EXPECT_EQ(Settings().Password, "");
    // The user is told why the password is empty; once the key is back the text is empty again.
    EXPECT_FALSE(PasswordStatusText().empty());
    Settings().SmtpServer = "changed.example";  // other values still go out
    StoreSettings(state);
    // The password is held back, while the server below, from the same store, is written.
    EXPECT_EQ(StoredBlob(), blob);
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "SmtpIp"), Variant(std::string("changed.example")));

    // With the key back, the next normal start has the password again.
    GetParam().restore(KeyPath());
    // The old value can only be decrypted with the same key, so its contents must be those read at
    // the start.
    EXPECT_EQ(ReadWholeFile(KeyPath()), key);
    ResetSettings();
    Load();
    EXPECT_EQ(Settings().Password, "s3cret");
    EXPECT_EQ(PasswordStatusText(), "");
}

// In each case the key's contents survive somewhere, so they can be brought back. Only the first
// case really takes the file away; in the other two the contents can still be read at the usual
// path, and the key must be refused for its mode, 0644 instead of 0600, or for being a link.
INSTANTIATE_TEST_SUITE_P(
    Ways, LostKeyTest,
    ::testing::Values(LostKeyCase{"missing",
                                  [](const std::string& key) {
                                      ASSERT_EQ(rename(key.c_str(), (key + ".away").c_str()), 0);
                                  },
                                  [](const std::string& key) {
                                      ASSERT_EQ(rename((key + ".away").c_str(), key.c_str()), 0);
                                  }},
                      LostKeyCase{
                          "openToOthers",
                          [](const std::string& key) { ASSERT_EQ(chmod(key.c_str(), 0644), 0); },
                          [](const std::string& key) { ASSERT_EQ(chmod(key.c_str(), 0600), 0); }},
                      LostKeyCase{"symbolicLink",
                                  [](const std::string& key) {
                                      ASSERT_EQ(rename(key.c_str(), (key + ".real").c_str()), 0);
                                      // The link leads to the intact key, so following it would
                                      // give the right password; the load must not do so.
                                      ASSERT_EQ(symlink((key + ".real").c_str(), key.c_str()), 0);
                                  },
                                  [](const std::string& key) {
                                      // Removes the link only; the real key beside it is then
                                      // moved back into place.
                                      ASSERT_EQ(unlink(key.c_str()), 0);
                                      ASSERT_EQ(rename((key + ".real").c_str(), key.c_str()), 0);
                                  }}),
    [](const ::testing::TestParamInfo<LostKeyCase>& p) { return std::string(p.param.name); });

TEST_F(SettingsTest, NewPasswordTypedAfterAnUnreadableOneIsStored) {
    Settings().Password = "old";
    StoreSettings(Load());
    // Here the key is gone for good, so the old password can never be read again.
    ASSERT_EQ(unlink(KeyPath().c_str()), 0);
    ResetSettings();
    const WindowSettingsState state = Load();
    EXPECT_EQ(Settings().Password, "");
    // A password that is not empty ends the protection of the unreadable one: it is the user's new
    // choice and may replace it. The load that follows can read it, so a usable key exists again.
    Settings().Password = "new one";
    StoreSettings(state);
    ResetSettings();
    Load();
    EXPECT_EQ(Settings().Password, "new one");
    EXPECT_EQ(PasswordStatusText(), "");
}

TEST_F(SettingsTest, WithoutAKeyEveryOtherValueIsStoredAndTheFailureSaidOnce) {
    // The key's folder cannot be made: a file stands where it would go.
    WriteText(root_ + "/blocked", "not a folder");
    // The data folder now lies at a plain file, so no folder can be made below it and there is no
    // place for a key.
    Set("XDG_DATA_HOME", root_ + "/blocked");
    WindowSettingsState state;
    state.UpdateFolder = "/srv/updates";
    state.AutoUpdate = false;
    Settings() = SettingsValues{"Pismo", "a@b.c", "secret", "mx.b.c", "587", false, 1};
    int failures = 0;
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    try {
        StoreSettings(state);
    } catch (const RegistryError& error) {
        ++failures;
        // Only the stem of the Russian word for password, so that any of its endings matches.
        EXPECT_NE(std::string(error.what()).find("парол"), std::string::npos) << error.what();
    }
    EXPECT_EQ(failures, 1);
    ResetSettings();
    // The exception comes although the other values were written: StoreSettings must not stop at
    // the password.
    const WindowSettingsState loaded = Load();
    EXPECT_EQ(loaded.UpdateFolder, "/srv/updates");
    EXPECT_FALSE(loaded.AutoUpdate);
    EXPECT_EQ(Settings().Subject, "Pismo");
    EXPECT_EQ(Settings().SmtpServer, "mx.b.c");
    EXPECT_EQ(Settings().SmtpPort, "587");
    EXPECT_FALSE(Settings().ClearFiles);
    EXPECT_EQ(Settings().SmtpTls, 1);
    EXPECT_FALSE(RegistryValueExists(kCu, kKey, "PasAdress"));  // never a clear text
}

TEST_F(SettingsTest, OneStoreIsOneRewriteOfTheHive) {
    // A watch can only be placed on a folder that exists.
    StoreSettings(Load());  // the hive and its folder exist now
    // Non-blocking, so that the read below fails once the queue is empty, which ends the loop
    // instead of waiting for ever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The hive is replaced by moving a finished file over it, so each rewrite gives one such event
    // with the hive's name.
    ASSERT_GE(inotify_add_watch(watch, (home_ + "/.config/varnolt").c_str(), IN_MOVED_TO), 0);
    const WindowSettingsState state = Load();
    Settings().SmtpServer = "mx.example";
    // The password takes its own path through protection, yet it must go out in the same rewrite
    // as the server.
    Settings().Password = "pw";
    StoreSettings(state);
    int replaced = 0;
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // One read can return several events of different lengths. Each is a header followed by
        // len bytes of name with padding, so the step is the sum of the two.
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // An event without a name has len 0 and no text to compare.
            if (event->len > 0 && std::string(event->name) == "registry.reg") ++replaced;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(ReadRegistryValue(kCu, kKey, "SmtpIp"), Variant(std::string("mx.example")));
}

TEST_F(SettingsTest, ValuesOfOtherTypesLoadWithoutHarm) {
    // Written as raw text, because some of these values have forms that a normal store would not
    // produce, such as a number of only two bytes.
    WriteText(HivePath(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\r\n"
              "\"Update\"=hex:2f,74,6d,70\r\n"
              "\"TextHeader\"=hex(7):41,00,00,00,00,00\r\n"
              "\"OutAdress\"=hex:\r\n"
              "\"SmtpIp\"=dword:0000000a\r\n"
              "\"SmtpPort\"=hex(4):19,00\r\n"
              "\"PasAdress\"=dword:00000007\r\n"
              "\"AutoUpdate\"=hex:01\r\n"
              "\"ClearFiles\"=\"yes\"\r\n",
              0600);
    // Set to on, so that the text "yes" has to switch it off to pass.
    Settings().ClearFiles = true;
    const WindowSettingsState state = Load();
    EXPECT_EQ(state.UpdateFolder, "");  // bytes are no text: no update source
    EXPECT_FALSE(state.AutoUpdate);
    // A list of texts is not taken as a text: the subject becomes empty, and the start-up default
    // does not stay, because the value exists.
    EXPECT_EQ(Settings().Subject, "");
    EXPECT_EQ(Settings().SenderAddress, "");
    // dword 0000000a is 10, and a number is accepted where a text is expected.
    EXPECT_EQ(Settings().SmtpServer, "10");
    // hex(4) is the number type, but two bytes are too few for its four, so no port is made of
    // 19,00.
    EXPECT_EQ(Settings().SmtpPort, "");
    // A number in the password's place is taken as its decimal text, like in any other text value.
    EXPECT_EQ(Settings().Password, "7");
    EXPECT_FALSE(Settings().ClearFiles);
}

TEST_F(SettingsTest, UnreadableHiveGivesTheDefaults) {
    WriteText(HivePath(), "\x01\x02 this is not a hive", 0600);
    // Set before the load to show that a broken hive leaves values alone instead of clearing them;
    // the load does not throw either.
    Settings().SmtpPort = "25";
    const WindowSettingsState state = Load();
    EXPECT_TRUE(state.AutoUpdate);
    EXPECT_EQ(Settings().SmtpPort, "25");
    EXPECT_EQ(Settings().Subject, "Information from Kelder");
}

TEST_F(SettingsTest, RefusedWriteThrows) {
    // A folder stands where the file should go, so the store cannot put the hive there and must
    // report it.
    std::filesystem::create_directories(HivePath());  // the hive cannot be replaced
    EXPECT_THROW(StoreSettings(Load()), RegistryError);
}

TEST_F(SettingsTest, KeyFollowsBrandAndProgramName) {
    EXPECT_EQ(SettingsKey(), "Brenlow\\Varnolt");
    // An empty brand falls back to "Brenlow", so the key never begins with a bare backslash.
    Program().BrandName.clear();
    Program().ProgramName = "Mailer";
    EXPECT_EQ(SettingsKey(), "Brenlow\\Mailer");

    // Another program name has its own settings.
    Settings().SmtpServer = "mailer.host";
    // The key follows the names as they are at the time of the call, so this goes under the new
    // name and leaves the usual key uncreated.
    StoreSettings(Load());
    EXPECT_TRUE(RegistryKeyExists(kCu, "Brenlow\\Mailer"));
    EXPECT_FALSE(RegistryKeyExists(kCu, kKey));
}

}  // namespace
}  // namespace varnolt

namespace varnolt {
namespace {

// Requests by mail count only when the mailings name a mail address to unsubscribe at.
TEST(UnsubscribeTargetTest, OnlyAMailAddressTakesRequestsByMail) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"unsubscribe@example.org", true},
        {"mailto:unsubscribe@example.org", true},
        {"https://example.org/off?u=a@b.c", false},
        {"HTTP://example.org/off", false},
        {"https://example.org/off", false},
    };
    for (const auto& [target, byMail] : cases) {
        // Made anew for each case with only the target set, so the answer depends on nothing else.
        SettingsValues settings;
        settings.Unsubscribe = target;
        EXPECT_EQ(UnsubscribesByMail(settings), byMail) << target;
    }
}

}  // namespace
}  // namespace varnolt
