/*
 * Keeps the latch in a function-local static, and SetError derives the flag from the text so that
 * the two agree; nothing locks it.
 */
#include "support/error_latch.h"

namespace varnolt {

ErrorLatchState& ErrorLatch() {
    static ErrorLatchState state;
    return state;
}

bool SetError(std::string_view text) {
    ErrorLatchState& latch = ErrorLatch();
    latch.ErrorText.assign(text);
    latch.ErrorFlag = !text.empty();
    latch.LastDialogCancelled = false;
    return latch.ErrorFlag;
}

void ResetErrorLatch() {
    ErrorLatch() = ErrorLatchState{};
}

}  // namespace varnolt
