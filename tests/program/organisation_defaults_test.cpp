/*
 * Checks how the organisation's defaults are read from organisation.ini and when they apply to an
 * address. The tests write files into an isolated home, call LoadOrganisationDefaults and compare
 * the merged result. The installed file under etc gives the base and the user's file replaces
 * single keys. OrganisationDefaultsApply then decides by the network prefix.
 */
#include "program/organisation_defaults.h"

#include <gtest/gtest.h>

#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

class OrganisationTest : public IsolatedHome {};

TEST_F(OrganisationTest, WithoutAFileTheyNeverApply) {
    const OrganisationDefaults defaults = LoadOrganisationDefaults();
    EXPECT_FALSE(defaults.present);
    EXPECT_FALSE(OrganisationDefaultsApply(defaults, "10.20.1.1"));
}

TEST_F(OrganisationTest, UserFileOverridesSystemFileKeyByKey) {
    WriteText(root_ + "/etc/organisation.ini",
              "; installed\n[Organisation]\nNetworkPrefix = 10.20.\nSubject=Hello\n"
              "Server=smtp.org\nPort=25\nUpdate=/srv/update\n[Other]\nServer=ignored\n");
    // This file has no section line, one quoted value and CRLF line ends, and is still read.
    // Subject is not in it and stays "Hello"; Port goes from 25 to 587.
    WriteText(home_ + "/.config/varnolt/organisation.ini", "Server=\"smtp.mine\"\r\nPort=587\r\n");
    const OrganisationDefaults d = LoadOrganisationDefaults();
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.NetworkPrefix, "10.20.");
    EXPECT_EQ(d.Subject, "Hello");
    EXPECT_EQ(d.Server, "smtp.mine");
    EXPECT_EQ(d.Port, "587");
    EXPECT_EQ(d.UpdateLocation, "/srv/update");

    struct Case {
        const char* address;
        bool applies;
    };
    for (const Case& c : {Case{"10.20.3.4", true}, Case{"192.10.20.7", true},
                          Case{"192.168.1.1", false}, Case{"", false}})
        EXPECT_EQ(OrganisationDefaultsApply(d, c.address), c.applies) << c.address;
    // Every address contains the empty text, so an empty prefix has to mean that the defaults do
    // not apply.
    OrganisationDefaults noPrefix = d;
    noPrefix.NetworkPrefix.clear();
    EXPECT_FALSE(OrganisationDefaultsApply(noPrefix, "10.20.3.4"));
}

TEST_F(OrganisationTest, PasswordOnlyFromAPrivateFile) {
    const std::string path = home_ + "/.config/varnolt/organisation.ini";
    // With mode 0644 others can read the file: the password is dropped, the sender is kept.
    WriteText(path, "Sender=a@org\nPassword=top\n", 0644);
    ::testing::internal::CaptureStderr();
    OrganisationDefaults d = LoadOrganisationDefaults();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.Sender, "a@org");
    EXPECT_EQ(d.Password, "");
    EXPECT_NE(said.find("other users can read"), std::string::npos);
    // The warning must not print the password itself.
    EXPECT_EQ(said.find("top"), std::string::npos);

    // Same content, now private to the owner, and the password counts.
    chmod(path.c_str(), 0600);
    d = LoadOrganisationDefaults();
    EXPECT_EQ(d.Password, "top");
}

}  // namespace
}  // namespace varnolt
