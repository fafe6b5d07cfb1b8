// Arbitrary bytes as a recipient list file: decoded, split and loaded; the counters and
// the address index must agree with the rows afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailing/fake_window.h"
#include "mailing/recipient_commands.h"
#include "support/text.h"

using namespace varnolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RecipientTable table;
    testkit::FakeWindow window;
    RecipientCommands commands(table, NullOperator(), window);
    commands.AddRecipientLines(RecipientCommands::DecodeLines(SplitTextLines(bytes)));
    int empty = 0, invalid = 0;
    for (const std::string_view line : table.Data().Lines()) {
        if (!IsValidUtf8(line)) std::abort();
        const int st = TextToInt(ExtractToken(line, 2, "\t"));
        empty += st == StatusEmpty;
        invalid += st == StatusInvalid;
        if (!table.ContainsAddress(ExtractToken(line, 1, "\t"))) std::abort();
    }
    if (empty != table.EmptyCount() || invalid != table.InvalidCount()) std::abort();
    // Loading the same text again adds nothing.
    if (commands.AddRecipientLines(RecipientCommands::DecodeLines(SplitTextLines(bytes))) != 0)
        std::abort();
    return 0;
}
