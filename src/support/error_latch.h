// The process-wide error latch: routines that can fail record a text here and return
// normally; the caller tests the flag and shows the text.
#pragma once

#include <string>
#include <string_view>

namespace varnolt {

struct ErrorLatchState {
    bool ErrorFlag = false;
    std::string ErrorText;
    bool LastDialogCancelled = false;
};

ErrorLatchState& ErrorLatch();
// Sets the text (empty clears), clears LastDialogCancelled, returns the new flag.
bool SetError(std::string_view text);
// Back to the start state (tests).
void ResetErrorLatch();

}  // namespace varnolt
