// What `mailsend --help` prints; the manual page mailsend(1) says the same.
#pragma once

#include <string_view>
#include <vector>

namespace varnolt::sender {

const std::vector<std::string_view>& HelpLines();

}  // namespace varnolt::sender
