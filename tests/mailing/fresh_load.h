// A new recipient table loaded from one file through the load command, with the scripted
// operator and window that saw the load.
#pragma once

#include <string>

#include "mailing/fake_window.h"
#include "mailing/recipient_commands.h"
#include "testkit/fake_operator.h"

namespace varnolt::testkit {

struct FreshLoad {
    RecipientTable table;
    FakeOperator op;
    FakeWindow window;

    explicit FreshLoad(const std::string& path) {
        op.fileChoices = {path};
        RecipientCommands(table, op, window).LoadRecipientList();
    }
};

}  // namespace varnolt::testkit
