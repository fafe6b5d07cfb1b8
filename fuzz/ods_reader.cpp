// The .ods reader on arbitrary input. Input starting with 'Z' is the archive itself;
// anything else is the body of the spreadsheet (its tables) in a small package, so that
// repeated rows and columns, covered cells and paragraphs meet the mutations. Every input
// must end in sheets or the reader's own error: no crash, no hang, no other exception,
// used ranges inside the sheet, cell texts valid UTF-8 without control characters other
// than tab and line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/text.h"
#include "workbook/file.h"
#include "workbook/workbook_files.h"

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
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string bytes =
        !input.empty() && input[0] == 'Z' ? input.substr(1) : testkit::MakeOds(input, "", true);
    workbook::ArchiveLimits limits;
    limits.maxTotalBytes = 64u << 20;
    try {
        auto book = workbook::OpenWorkbookBytes(std::move(bytes), "fuzz", limits);
        for (int s = 0; s < book->SheetCount(); ++s) {
            CheckText(book->SheetName(s));
            std::unique_ptr<workbook::SheetCells> cells;
            try {
                cells = book->LoadSheet(s);
            } catch (const workbook::WorkbookError&) {
                continue;
            }
            const workbook::UsedRange& r = cells->Range();
            if (r.firstRow < 1 || r.firstColumn < 1 || r.rowCount < 1 || r.columnCount < 1 ||
                r.firstRow + r.rowCount - 1 > workbook::kMaxRows ||
                r.firstColumn + r.columnCount - 1 > workbook::kMaxColumns)
                std::abort();
            int read = 0;
            for (int row = r.firstRow; row < r.firstRow + r.rowCount && read < 4096; ++row)
                for (int col = r.firstColumn; col < r.firstColumn + r.columnCount && read < 4096;
                     ++col, ++read)
                    CheckText(cells->Text(row, col));
            // The last row and column of the range, far out as they may be.
            CheckText(cells->Text(r.firstRow + r.rowCount - 1, r.firstColumn + r.columnCount - 1));
        }
    } catch (const workbook::WorkbookError&) {
    }
    return 0;
}
