/*
 * Checks how a password is sealed into a blob under a key file in the user's data folder, and
 * opened again. Protecting creates the key when there is none and throws RegistryError when the
 * key file is refused, while unprotecting answers a bad blob or key with an empty string. A
 * protected empty password also opens as an empty string, so that result alone does not tell
 * failure from an empty password.
 */
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

class ProtectionTest : public IsolatedHome {
protected:
    std::string KeyPath() const { return home_ + "/.local/share/varnolt/protect.key"; }
};

TEST_F(ProtectionTest, RoundTripUnderAPrivateKey) {
    const Bytes blob = ProtectPassword("пароль s3cret");
    ASSERT_TRUE(Exists(KeyPath()));
    struct stat info {};
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_TRUE(blob.data.starts_with(kProtectedMagic));
    EXPECT_EQ(blob.data.find("s3cret"), std::string::npos);
    EXPECT_EQ(UnprotectPassword(blob), "пароль s3cret");
    // A fresh nonce each time; the same key is used again.
    EXPECT_NE(ProtectPassword("пароль s3cret").data, blob.data);
    EXPECT_EQ(UnprotectPassword(ProtectPassword("")), "");
}

TEST_F(ProtectionTest, DamagedBlobsAndOtherKeysGiveEmpty) {
    const Bytes blob = ProtectPassword("secret");
    Bytes flipped = blob;
    // One changed bit in the last byte must be noticed, so a blob opens whole or not at all.
    flipped.data.back() ^= 1;
    EXPECT_EQ(UnprotectPassword(flipped), "");
    EXPECT_EQ(UnprotectPassword(Bytes{blob.data.substr(0, 20)}), "");
    // The length and the remaining bytes stay right here; just the first four bytes, where the
    // marker begins, are wrong.
    EXPECT_EQ(UnprotectPassword(Bytes{"XXXX" + blob.data.substr(4)}), "");
    EXPECT_EQ(UnprotectPassword(Bytes{}), "");

    // Another user (another key) cannot read it.
    Set("XDG_DATA_HOME", root_ + "/other-user");
    EXPECT_EQ(UnprotectPassword(blob), "");
}

TEST_F(ProtectionTest, StoredValuesOfEveryForm) {
    // A stored value may be plain text, nothing, or a protected blob. Text is passed through as it
    // stands, and binary data is unprotected.
    EXPECT_EQ(PasswordFromRegistryValue(Variant(std::string("clear text"))), "clear text");
    EXPECT_EQ(PasswordFromRegistryValue(Variant()), "");
    EXPECT_EQ(PasswordFromRegistryValue(Variant(ProtectPassword("p@ss"))), "p@ss");
}

TEST_F(ProtectionTest, EmptyKeyFileIsReplacedWithoutACrash) {
    WriteText(KeyPath(), "", 0600);
    // The blob starts with the right marker and has 60 filler bytes, so the marker is no reason to
    // refuse it and the empty key file has to be coped with.
    EXPECT_EQ(UnprotectPassword(Bytes{std::string(kProtectedMagic) + std::string(60, 'x')}), "");
    const Bytes blob = ProtectPassword("after");
    EXPECT_EQ(UnprotectPassword(blob), "after");
    struct stat info {};
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(ProtectionTest, KeyReadableByOthersIsRefused) {
    const Bytes blob = ProtectPassword("secret");
    const std::string key = ReadWholeFile(KeyPath());
    // The modes let in the group, then others, then both, so each read bit is enough by itself to
    // refuse the key.
    for (const mode_t mode : {0640u, 0604u, 0644u}) {
        ASSERT_EQ(chmod(KeyPath().c_str(), mode), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(UnprotectPassword(blob), "") << std::oct << mode;
        EXPECT_THROW(ProtectPassword("other"), RegistryError) << std::oct << mode;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(KeyPath()), std::string::npos) << said;
        // Left as it is for the person to put right; no new key replaces it.
        EXPECT_EQ(ReadWholeFile(KeyPath()), key);
    }
    // Writable by the group but readable by nobody else is still private enough to read.
    ASSERT_EQ(chmod(KeyPath().c_str(), 0620), 0);
    EXPECT_EQ(UnprotectPassword(blob), "secret");
    ASSERT_EQ(chmod(KeyPath().c_str(), 0600), 0);
    EXPECT_EQ(UnprotectPassword(blob), "secret");
}

TEST_F(ProtectionTest, KeyThatIsASymbolicLinkIsRefusedAndNotReplaced) {
    const Bytes blob = ProtectPassword("secret");
    const std::string real = root_ + "/elsewhere.key";
    // The rename keeps the key's bytes and its 0600 mode, which leaves the link itself as the one
    // thing wrong with the key.
    ASSERT_EQ(rename(KeyPath().c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), KeyPath().c_str()), 0);
    const std::string key = ReadWholeFile(real);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UnprotectPassword(blob), "");
    EXPECT_THROW(ProtectPassword("other"), RegistryError);
    (void)::testing::internal::GetCapturedStderr();
    struct stat info {};
    // lstat looks at the link itself; stat would follow it to the target and could not show
    // whether the link had been replaced.
    ASSERT_EQ(lstat(KeyPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWholeFile(real), key);
    // A dangling link is refused too rather than written through or replaced.
    ASSERT_EQ(unlink(real.c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(ProtectPassword("other"), RegistryError);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Exists(real));
    ASSERT_EQ(lstat(KeyPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
}  // namespace varnolt
