// The address check every recipient passes when it enters the table or is edited.
#pragma once

#include <string_view>

namespace varnolt {

enum RecipientStatus : int { StatusOk = 0, StatusEmpty = 1, StatusInvalid = 2 };

// Compiles the address pattern (once per process; later calls do nothing). Called at
// start; ValidateAddress compiles it on first use too.
void CompileAddressPattern();
void ReleaseAddressPattern();

RecipientStatus ValidateAddress(std::string_view text);

}  // namespace varnolt
