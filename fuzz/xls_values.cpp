// The compound file container and the .xls value records on arbitrary input. Input
// starting with 'C' is taken for a whole compound file; anything else for a workbook
// stream. Every input must end without a crash or a hang, with cells inside the sheet
// limits and texts valid UTF-8 without control characters other than tab and line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/text.h"
#include "workbook/biff.h"

using namespace varnolt;

namespace {

void CheckText(const std::string& text) {
    if (!IsValidUtf8(text)) std::abort();
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == 'C') {
        const auto stream = workbook::CompoundFileStream(input.substr(1), "Workbook");
        if (!stream) return 0;
        if (stream->size() > size) std::abort();  // no stream is larger than its file
        input = *stream;
    }
    for (const workbook::BiffSheet& sheet : workbook::ReadBiffValues(input)) {
        CheckText(sheet.name);
        for (const workbook::BiffCell& cell : sheet.cells) {
            if (cell.row < 1 || cell.row > 65536 || cell.column < 1 ||
                cell.column > workbook::kMaxColumns)
                std::abort();
            CheckText(cell.text);
        }
    }
    return 0;
}
