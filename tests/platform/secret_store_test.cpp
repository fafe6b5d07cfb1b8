// Without a session bus there is no keyring: the desktop store says so at once and starts
// no bus of its own. (With one, tests/keyring tries the real keyring.)
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

class NoKeyringTest : public IsolatedHome {};

TEST_F(NoKeyringTest, NoSessionBusMeansNoKeyring) {
    // A bus address that leads nowhere, and none at all with no bus in the runtime folder.
    Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus");
    EXPECT_FALSE(DesktopSecretStore().Running());
    Set("DBUS_SESSION_BUS_ADDRESS", "");
    EXPECT_FALSE(DesktopSecretStore().Running());
    EXPECT_FALSE(Exists(root_ + "/runtime/bus"));
}

}  // namespace
}  // namespace varnolt
