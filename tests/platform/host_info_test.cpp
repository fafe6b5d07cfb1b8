/*
 * Checks that the machine has a name and that a host lookup gives IPv4 text, or an empty string on
 * failure.
 */
#include "platform/host_info.h"

#include <gtest/gtest.h>

namespace varnolt {
namespace {

TEST(HostInfo, NameAndAddress) {
    EXPECT_FALSE(ComputerName().empty());
    EXPECT_EQ(HostAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(HostAddress("127.0.0.9"), "127.0.0.9");
    EXPECT_EQ(HostAddress(""), "");
    EXPECT_EQ(HostAddress("no-such-host.invalid"), "");
}

}  // namespace
}  // namespace varnolt
