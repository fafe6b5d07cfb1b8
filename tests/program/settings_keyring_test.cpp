// The password between the settings file and the desktop's keyring: it moves into a running
// keyring without loss, stays in the file when the keyring says no (said once), and the file
// keeps it as before when no keyring runs. The keyring here is a scripted one; the real one
// is tested under its own session bus (tests/keyring).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>

#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "platform/secret_store.h"
#include "program/settings.h"
#include "support/program.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

// Runs LoadSettings and StoreSettings against an in-memory keyring and a hive file in an isolated
// home, then checks which of the two ended up holding the password. SetUp installs the fixture's
// keyring with UseSecretStore, and the tests turn its flags to make it absent or unwilling.
// ResetSettings between a store and the next load plays the part of a program restart; a Load
// without it is still the same run. Settings(), Program() and the installed store are shared by
// the whole process, so SetUp and TearDown have to put them back for each test.
constexpr RegistryRoot kCurrentUser = RegistryRoot::CurrentUser;
const char* const kSettingsKey = "Brenlow\\Varnolt";
const char* const kServer = "smtp.example.test";
const char* const kUser = "sender@example.test";

class ScriptedKeyring final : public SecretStore {
public:
    using Pair = std::pair<std::string, std::string>;

    // Only Running() reports this; Lookup, Store and Remove work regardless. A caller that skips
    // the question would therefore leave a trace in items or in the counters.
    bool running = true;
    // Covers Remove as well as Store, while lookups go on working, so a test can refuse changes
    // and reading separately.
    bool refuseStore = false;
    bool refuseLookup = false;
    // Reading it with [] in an expectation adds an empty entry when the pair is missing, so a
    // store that never came shows up as "" against the expected password.
    std::map<Pair, std::string> items;
    int stores = 0, lookups = 0, removes = 0;

    bool Running() override { return running; }
    // NotFound means that the keyring holds nothing for the pair, Refused that the password is
    // unknown. The settings must tell these apart, since only an unknown password has to be
    // protected from being replaced.
    SecretAnswer Lookup(const std::string& server, const std::string& user) override {
        ++lookups;
        if (refuseLookup) return {SecretAnswer::Outcome::Refused, {}, "dismissed"};
        const auto found = items.find({server, user});
        if (found == items.end()) return {SecretAnswer::Outcome::NotFound, {}, {}};
        return {SecretAnswer::Outcome::Done, found->second, {}};
    }
    SecretAnswer Store(const std::string& server, const std::string& user,
                       const std::string& password) override {
        // Counted before the refusal, so that a refused attempt still shows in Calls().
        ++stores;
        if (refuseStore) return {SecretAnswer::Outcome::Refused, {}, "locked"};
        items[{server, user}] = password;
        return {SecretAnswer::Outcome::Done, {}, {}};
    }
    // Removing a pair that is not there still answers Done, as erase by key accepts a missing one.
    SecretAnswer Remove(const std::string& server, const std::string& user) override {
        ++removes;
        if (refuseStore) return {SecretAnswer::Outcome::Refused, {}, "locked"};
        items.erase({server, user});
        return {SecretAnswer::Outcome::Done, {}, {}};
    }
    int Calls() const { return stores + lookups + removes; }
};

class KeyringSettingsTest : public IsolatedHome {
protected:
    // The isolated home comes first, so that nothing after it touches the real user's files. The
    // two names give the key "Brenlow\\Varnolt", which must match kSettingsKey or the direct
    // registry reads would look in the wrong place.
    void SetUp() override {
        IsolatedHome::SetUp();
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        ResetSettings();
        UseSecretStore(&keyring_);
    }
    void TearDown() override {
        // The keyring is a member of the fixture and dies with it, so its pointer is withdrawn
        // first; otherwise the program would keep a dangling one.
        UseSecretStore(nullptr);
        ResetSettings();
        ResetProgramValues();
        IsolatedHome::TearDown();
    }

    // A password stored by a run without a keyring, under the pair.
    void StoreInFileOnly(const std::string& password) {
        keyring_.running = false;
        Settings().SmtpServer = kServer;
        Settings().SenderAddress = kUser;
        Settings().Password = password;
        StoreSettings(WindowSettingsState{});
        // Holds for an empty password too: the value is then written empty rather than left out.
        ASSERT_TRUE(RegistryValueExists(kCurrentUser, kSettingsKey, "PasAdress"));
        keyring_.running = true;
        // Forgets the password in memory, so the next Load has to find it in the file or the
        // keyring.
        ResetSettings();
    }
    WindowSettingsState Load() {
        WindowSettingsState state;
        LoadSettings(state);
        return state;
    }
    bool InFile() const { return RegistryValueExists(kCurrentUser, kSettingsKey, "PasAdress"); }
    // Text, a number or a missing value gives a null pointer here and counts as not protected;
    // only binary data that begins with the magic passes.
    bool StoredBlobIsProtected() const {
        const Variant stored = ReadRegistryValue(kCurrentUser, kSettingsKey, "PasAdress");
        const auto* bytes = std::get_if<Bytes>(&stored);
        return bytes != nullptr && bytes->data.starts_with(kProtectedMagic);
    }
    // Decodes the stored value directly, so a test can see what the file holds whatever Settings()
    // has in memory.
    std::string FilePassword() const {
        return PasswordFromRegistryValue(
            ReadRegistryValue(kCurrentUser, kSettingsKey, "PasAdress"));
    }

    ScriptedKeyring keyring_;
};

TEST_F(KeyringSettingsTest, APasswordInTheFileMovesIntoARunningKeyring) {
    StoreInFileOnly("пароль 1");
    // Loading alone makes the move; no StoreSettings call is needed for the password to leave the
    // file.
    Load();
    EXPECT_EQ(Settings().Password, "пароль 1");
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "пароль 1");
    EXPECT_FALSE(InFile());
    EXPECT_EQ(PasswordStatusText(), "");

    // From now on it comes from the keyring, and a store leaves it there.
    ResetSettings();
    const WindowSettingsState state = Load();
    EXPECT_EQ(Settings().Password, "пароль 1");
    // Taken after the second load, because the move during the first one already counted as a
    // store.
    const int stores = keyring_.stores;
    StoreSettings(state);
    EXPECT_EQ(keyring_.stores, stores);  // unchanged: not stored again
    EXPECT_FALSE(InFile());
}

// A clear text of an earlier version moves like a protected one.
TEST_F(KeyringSettingsTest, AClearTextPasswordMovesToo) {
    // Written past StoreSettings, which would have protected the password. The server and the
    // sender must be there too, since together they name the keyring entry.
    WriteRegistryValue(kCurrentUser, kSettingsKey, "SmtpIp", kServer);
    WriteRegistryValue(kCurrentUser, kSettingsKey, "OutAdress", kUser);
    WriteRegistryValue(kCurrentUser, kSettingsKey, "PasAdress", "plain old");
    Load();
    EXPECT_EQ(Settings().Password, "plain old");
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "plain old");
    EXPECT_FALSE(InFile());
}

TEST_F(KeyringSettingsTest, AKeyringThatSaysNoLeavesTheFileAloneAndIsToldOnce) {
    StoreInFileOnly("kept");
    keyring_.refuseStore = true;
    ::testing::internal::CaptureStderr();
    Load();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The refused move costs nothing: the password is usable in this run and still readable in the
    // file.
    EXPECT_EQ(Settings().Password, "kept");
    EXPECT_TRUE(InFile());
    EXPECT_EQ(FilePassword(), "kept");
    EXPECT_NE(said.find("keyring refused"), std::string::npos) << said;
    EXPECT_NE(PasswordStatusText().find("Связка ключей не приняла пароль (locked)"),
              std::string::npos)
        << PasswordStatusText();

    // Not asked again in this run, nor said again; a changed password goes to the file.
    const int calls = keyring_.Calls();
    ::testing::internal::CaptureStderr();
    // No ResetSettings before this load, so it belongs to the same run and the refusal is still
    // remembered.
    WindowSettingsState state = Load();
    Settings().Password = "changed";
    StoreSettings(state);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Calls() includes lookups, so this also shows that neither the load nor the store asked the
    // keyring anything.
    EXPECT_EQ(keyring_.Calls(), calls);
    EXPECT_EQ(FilePassword(), "changed");
    EXPECT_TRUE(keyring_.items.empty());
}

TEST_F(KeyringSettingsTest, StoringPutsThePasswordInTheKeyringUnderItsPair) {
    Load();
    Settings().SmtpServer = kServer;
    Settings().SenderAddress = kUser;
    Settings().Password = "first";
    StoreSettings(WindowSettingsState{});
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "first");
    EXPECT_FALSE(InFile());

    // Another server: the password goes under the new pair.
    Settings().SmtpServer = "relay.example.test";
    // Only the server differs and the password is still "first", so a check for a changed password
    // alone would wrongly skip this store.
    StoreSettings(WindowSettingsState{});
    EXPECT_EQ((keyring_.items[{"relay.example.test", kUser}]), "first");

    // Cleared: the keyring forgets it, and the file holds nothing either.
    Settings().Password.clear();
    StoreSettings(WindowSettingsState{});
    // Uses count, because [] would create the very entry whose absence is tested.
    EXPECT_EQ(keyring_.items.count({"relay.example.test", kUser}), 0u);
    EXPECT_FALSE(InFile());
    ResetSettings();
    Load();
    EXPECT_EQ(Settings().Password, "");
}

TEST_F(KeyringSettingsTest, AStoreTheKeyringRefusesGoesToTheFile) {
    Load();
    Settings().SmtpServer = kServer;
    Settings().SenderAddress = kUser;
    Settings().Password = "typed";
    // Set after the load, so the first refusal of this run comes from StoreSettings itself, which
    // must fall back to the file within the same call.
    keyring_.refuseStore = true;
    ::testing::internal::CaptureStderr();
    StoreSettings(WindowSettingsState{});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("keyring refused"), std::string::npos);
    EXPECT_EQ(FilePassword(), "typed");
    // The next start, with a keyring that takes it, moves it there.
    keyring_.refuseStore = false;
    // Starts a new run and so drops the remembered refusal; without it the keyring would not be
    // asked again.
    ResetSettings();
    Load();
    EXPECT_EQ(Settings().Password, "typed");
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "typed");
    EXPECT_FALSE(InFile());
}

// A keyring that would not unlock: the password is unknown, and nothing replaces it.
TEST_F(KeyringSettingsTest, AnUnreadKeyringPasswordIsNeverOverwritten) {
    keyring_.items[{kServer, kUser}] = "in the keyring";
    WriteRegistryValue(kCurrentUser, kSettingsKey, "SmtpIp", kServer);
    WriteRegistryValue(kCurrentUser, kSettingsKey, "OutAdress", kUser);
    // Stores are still accepted, so an attempt to write the empty password over the real one would
    // succeed and be caught below.
    keyring_.refuseLookup = true;
    ::testing::internal::CaptureStderr();
    const WindowSettingsState state = Load();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("keyring refused"), std::string::npos);
    EXPECT_EQ(Settings().Password, "");
    EXPECT_NE(PasswordStatusText().find("Пароль из связки ключей не получен (dismissed)"),
              std::string::npos)
        << PasswordStatusText();
    Settings().Subject = "other values are stored";
    StoreSettings(state);
    // Not even an empty value goes to the file.
    EXPECT_FALSE(InFile());
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "in the keyring");
    // Shows that StoreSettings did its work and left out only the password, rather than giving up
    // altogether.
    EXPECT_EQ(ReadRegistryValue(kCurrentUser, kSettingsKey, "TextHeader"),
              Variant(std::string("other values are stored")));
}

// A run without the keyring stores an empty value; the keyring's password still counts.
TEST_F(KeyringSettingsTest, AnEmptyFileValueDoesNotHideTheKeyringsPassword) {
    keyring_.items[{kServer, kUser}] = "safe";
    // Runs with the keyring switched off, so the entry placed above is not touched. The load must
    // then not move the empty value over "safe".
    StoreInFileOnly("");
    Load();
    EXPECT_EQ(Settings().Password, "safe");
    EXPECT_EQ((keyring_.items[{kServer, kUser}]), "safe");
}

TEST_F(KeyringSettingsTest, WithoutAKeyringOrAWholePairTheFileKeepsIt) {
    struct Case {
        // Also becomes part of the password, as in "secret of no server", so a value left from
        // another case cannot pass for this one.
        const char* name;
        bool running;
        const char* server;
        const char* user;
    };
    for (const Case& c : {Case{"no keyring", false, kServer, kUser},
                          Case{"no server", true, "", kUser}, Case{"no user", true, kServer, ""}}) {
        SCOPED_TRACE(c.name);
        // Each case starts without a hive; on the first pass there is nothing to delete, which
        // remove reports without throwing.
        std::filesystem::remove(home_ + "/.config/varnolt/registry.reg");
        ResetSettings();
        keyring_.running = c.running;
        Load();
        Settings().SmtpServer = c.server;
        Settings().SenderAddress = c.user;
        Settings().Password = std::string("secret of ") + c.name;
        StoreSettings(WindowSettingsState{});
        EXPECT_TRUE(StoredBlobIsProtected());
        EXPECT_EQ(FilePassword(), std::string("secret of ") + c.name);
        ResetSettings();
        Load();
        EXPECT_EQ(Settings().Password, std::string("secret of ") + c.name);
    }
    // Checked once for all the cases, as items is not cleared between them.
    EXPECT_TRUE(keyring_.items.empty());
}

}  // namespace
}  // namespace varnolt
