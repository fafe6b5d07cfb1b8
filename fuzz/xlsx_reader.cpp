// The .xlsx reader on arbitrary input. Input starting with 'Z' is the archive itself;
// anything else is split at "\n--\n" into the worksheet, shared strings and styles parts
// of a small package, so that the XML readers, not the zip checksums, meet the mutations.
// Every input must end in sheets or the reader's own error: no crash, no hang, no other
// exception, used ranges inside the sheet, cell texts valid UTF-8 without control
// characters other than tab and line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/text.h"
#include "workbook/file.h"
#include "workbook/workbook_files.h"

using namespace varnolt;

namespace {

std::string Piece(const std::string& input, int n) {
    std::size_t start = 0;
    for (int k = 0; k < n; ++k) {
        start = input.find("\n--\n", start);
        if (start == std::string::npos) return {};
        start += 4;
    }
    const std::size_t end = input.find("\n--\n", start);
    return input.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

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
    std::string bytes;
    if (!input.empty() && input[0] == 'Z') {
        bytes = input.substr(1);
    } else {
        testkit::XlsxPackage book;
        book.sheets = {{"S", Piece(input, 0)}, {"T", "<worksheet><sheetData/></worksheet>"}};
        book.sharedStrings = Piece(input, 1);
        book.styles = Piece(input, 2);
        book.stored = true;
        bytes = testkit::MakeXlsx(book);
    }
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
            if (!cells->Text(r.firstRow + r.rowCount, r.firstColumn).empty()) std::abort();
        }
    } catch (const workbook::WorkbookError&) {
    }
    return 0;
}
