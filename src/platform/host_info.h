// The computer's own network name and address.
#pragma once

#include <string>

namespace varnolt {

// The host name (at most 255 characters); empty when the system refuses.
std::string ComputerName();
// The first IPv4 address of the name in dotted form; empty when the look-up fails or
// gives no IPv4 address.
std::string HostAddress(const std::string& hostName);

}  // namespace varnolt
