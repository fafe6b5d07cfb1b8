// The desktop's keyring for real: GNOME Keyring on a private session bus (with_keyring.sh),
// reached through libsecret as the program reaches it.
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "platform/secret_store.h"
#include "program/settings.h"
#include "support/program.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;
using Outcome = SecretAnswer::Outcome;

constexpr RegistryRoot kCu = RegistryRoot::CurrentUser;
// Joins the BrandName and ProgramName that SetUp sets. The two must agree, or LoadSettings would
// not find the values the test writes under this key.
const char* const kKey = "Brenlow\\Varnolt";

// The three stored entries share either the server or the user with another one, so a lookup that
// ignored half of the pair would return a wrong password.
TEST(DesktopKeyring, KeepsOnePasswordPerServerAndUser) {
    SecretStore& keyring = DesktopSecretStore();
    // Stops the test at once, since each later check would fail for the same reason.
    ASSERT_TRUE(keyring.Running()) << "no Secret Service on this bus";

    const std::string server = "smtp.pairs.test";
    ASSERT_EQ(keyring.Store(server, "anna@pairs.test", "пароль Анны").outcome, Outcome::Done);
    ASSERT_EQ(keyring.Store(server, "boris@pairs.test", "b's \"secret\"").outcome, Outcome::Done);
    ASSERT_EQ(keyring.Store("imap.pairs.test", "anna@pairs.test", "imap one").outcome,
              Outcome::Done);

    SecretAnswer anna = keyring.Lookup(server, "anna@pairs.test");
    EXPECT_EQ(anna.outcome, Outcome::Done);
    EXPECT_EQ(anna.secret, "пароль Анны");
    EXPECT_EQ(keyring.Lookup(server, "boris@pairs.test").secret, "b's \"secret\"");
    EXPECT_EQ(keyring.Lookup("imap.pairs.test", "anna@pairs.test").secret, "imap one");
    EXPECT_EQ(keyring.Lookup(server, "nobody@pairs.test").outcome, Outcome::NotFound);

    // A second store replaces; a removal takes only its own pair, and may find nothing.
    ASSERT_EQ(keyring.Store(server, "anna@pairs.test", "new").outcome, Outcome::Done);
    EXPECT_EQ(keyring.Lookup(server, "anna@pairs.test").secret, "new");
    EXPECT_EQ(keyring.Remove(server, "anna@pairs.test").outcome, Outcome::Done);
    EXPECT_EQ(keyring.Lookup(server, "anna@pairs.test").outcome, Outcome::NotFound);
    EXPECT_EQ(keyring.Lookup(server, "boris@pairs.test").secret, "b's \"secret\"");
    // Removing a pair that is already gone still answers Done, unlike Lookup, which answers
    // NotFound.
    EXPECT_EQ(keyring.Remove(server, "anna@pairs.test").outcome, Outcome::Done);
}

// Settings and program values are global to the process, so they are reset before and after each
// test. The base class goes first in SetUp and last in TearDown, which keeps the resets inside the
// isolated home.
class KeyringSettings : public IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        ResetSettings();
    }
    void TearDown() override {
        ResetSettings();
        ResetProgramValues();
        IsolatedHome::TearDown();
    }
};

TEST_F(KeyringSettings, TheSettingsPasswordMovesIntoTheKeyringAndStaysThere) {
    // What a run without a keyring left: the protected value in the settings file.
    WriteRegistryValue(kCu, kKey, "SmtpIp", "smtp.move.test");
    WriteRegistryValue(kCu, kKey, "OutAdress", "mover@move.test");
    WriteRegistryValue(kCu, kKey, "PasAdress", ProtectPassword("перенесённый"));

    WindowSettingsState state;
    LoadSettings(state);
    EXPECT_EQ(Settings().Password, "перенесённый");
    // After the move the password must be in one place only, the keyring.
    EXPECT_FALSE(RegistryValueExists(kCu, kKey, "PasAdress"));
    EXPECT_EQ(DesktopSecretStore().Lookup("smtp.move.test", "mover@move.test").secret,
              "перенесённый");
    EXPECT_EQ(PasswordStatusText(), "");

    Settings().Password = "changed in the dialog";
    // Storing replaces the keyring's entry for the same server and user and must not bring the
    // value in the settings file back.
    StoreSettings(state);
    EXPECT_FALSE(RegistryValueExists(kCu, kKey, "PasAdress"));
    EXPECT_EQ(DesktopSecretStore().Lookup("smtp.move.test", "mover@move.test").secret,
              "changed in the dialog");

    // Clears the values in memory, so what the next load returns can only come from the settings
    // file and the keyring.
    ResetSettings();
    LoadSettings(state);
    EXPECT_EQ(Settings().Password, "changed in the dialog");
    EXPECT_EQ(Settings().SmtpServer, "smtp.move.test");
}

}  // namespace
}  // namespace varnolt
