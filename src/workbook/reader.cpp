/*
 * Keeps one process-wide reader session in a static state and turns failures while opening or
 * reading into error-latch texts. ExcelConnect comes first, then OpenWorkbook, then SelectSheet;
 * without a connection the later calls return zero, an empty result or the unchanged latch flag.
 * SelectSheet only records a number: the first range or cell call loads the cells through
 * ReadSheet and CurrentCells, and they stay until another sheet is read or the session closes.
 * Sheet numbers count from 1 here and from 0 in WorkbookFile, hence the subtractions.
 */
#include "workbook/reader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "support/error_latch.h"
#include "support/program.h"
#include "workbook/file.h"

namespace varnolt {
namespace {

using workbook::SheetCells;
using workbook::UsedRange;
using workbook::WorkbookFile;

constexpr std::string_view kReaderName = "Workbook reader";
constexpr std::string_view kServerFailureText = "Ошибка OLE-сервера: 'Excel.Application'!";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct ReaderState {
    bool connected = false;
    // Filled by ExcelConnect and not cleared by ExcelDisconnect; empty until the first connection.
    std::string description;
    std::string workbookPath;
    // Every workbook opened since the connection; the first one is the one read.
    std::vector<std::unique_ptr<WorkbookFile>> workbooks;
    int currentSheet = 0;  // from 1; 0 for none
    // New names by sheet number from 1; they last until ExcelDisconnect, across changes of sheet.
    std::map<int, std::string> renamed;
    // The current sheet's cells, read at the first call that needs them.
    int loadedSheet = 0;
    std::unique_ptr<SheetCells> cells;
};

ReaderState& State() {
    static ReaderState state;
    return state;
}

void SetReaderError(std::string_view text) {
    SetError(State().description + ":\r\n\r\n" + std::string(text));
}

// Needs a current sheet, which also guarantees a workbook: SelectSheet refuses without one, and
// ExcelDisconnect drops both together. The old cells are released before the load, so two sheets
// are not held here at once, and a load that throws leaves nothing cached and is tried again at
// the next call.
const SheetCells& CurrentCells() {
    ReaderState& s = State();
    if (!s.cells || s.loadedSheet != s.currentSheet) {
        s.cells.reset();
        s.loadedSheet = 0;
        s.cells = s.workbooks.front()->LoadSheet(s.currentSheet - 1);
        s.loadedSheet = s.currentSheet;
    }
    return *s.cells;
}

// Runs a read of the current sheet; the reader's own failures become latch texts under
// its description, anything else the generic server text.
template <typename Read, typename Result>
Result ReadSheet(Read read, Result fallback) {
    // Loading happens inside the try as well, so a damaged sheet surfaces at the first read, not
    // at SelectSheet. std::bad_alloc is a std::exception and must be caught ahead of the general
    // handler to get its own text.
    try {
        return read(CurrentCells());
    } catch (const workbook::WorkbookError& e) {
        SetReaderError(e.what());
    } catch (const std::bad_alloc&) {
        SetReaderError(workbook::TooBigText(workbook::ArchiveLimits{}.maxTotalBytes));
    } catch (const std::exception&) {
        SetError(kServerFailureText);
    }
    return fallback;
}

// The early return leaves the latch untouched; past it the latch is cleared, so a flag seen
// afterwards belongs to this read.
template <typename Pick>
int RangeValue(Pick pick) {
    const ReaderState& s = State();
    if (!s.connected || s.currentSheet == 0) return 0;
    SetError("");
    return ReadSheet([&](const SheetCells& cells) { return pick(cells.Range()); }, 0);
}

}  // namespace

std::string WorkbookServerDescription() {
    return State().description;
}

// Disconnecting first drops old workbooks, names and cells, so nothing from an earlier session can
// become the first workbook of this one.
bool ExcelConnect(bool /*visible*/) {
    ExcelDisconnect(true, true);
    SetError("");
    ReaderState& s = State();
    s.description = std::string(kReaderName) + " " + Program().ProgramVersion;
    s.connected = true;
    s.currentSheet = 0;
    return ErrorLatch().ErrorFlag;
}

bool ExcelDisconnect(bool /*close*/, bool /*minimize*/) {
    ReaderState& s = State();
    if (!s.connected) return ErrorLatch().ErrorFlag;
    s.cells.reset();
    s.loadedSheet = 0;
    s.workbooks.clear();
    s.renamed.clear();
    s.currentSheet = 0;
    s.connected = false;
    return ErrorLatch().ErrorFlag;
}

bool OpenWorkbook(const std::string& path, bool /*readOnly*/) {
    ReaderState& s = State();
    if (!s.connected) return ErrorLatch().ErrorFlag;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    s.workbookPath = ec ? path : absolute.string();
    SetError("");
    try {
        // A failed open throws before anything is appended, so the list holds only opened
        // workbooks: if the first path fails and the second opens, the second is the one read. A
        // current sheet and its cells are unaffected.
        s.workbooks.push_back(workbook::OpenWorkbookFile(s.workbookPath));
    } catch (const workbook::WorkbookError& e) {
        SetReaderError(e.what());
    } catch (const std::bad_alloc&) {
        SetReaderError(workbook::TooBigText(workbook::ArchiveLimits{}.maxTotalBytes));
    } catch (const std::exception&) {
        SetError("Ошибка открытия файла " + path + "!");
    }
    return ErrorLatch().ErrorFlag;
}

int SheetCount() {
    const ReaderState& s = State();
    if (!s.connected) return 0;
    SetError("");
    if (s.workbooks.empty()) {
        SetError(kServerFailureText);
        return 0;
    }
    return s.workbooks.front()->SheetCount();
}

bool SelectSheet(int n) {
    ReaderState& s = State();
    if (!s.connected) return ErrorLatch().ErrorFlag;
    SetError("");
    if (s.workbooks.empty()) {
        SetError(kServerFailureText);
    } else {
        const int count = s.workbooks.front()->SheetCount();
        if (n < 1 || n > count) {
            SetError("Неверный номер листа: " + std::to_string(n) + " в бланке документа (всего " +
                     std::to_string(count) + ")!");
        } else {
            s.currentSheet = n;
        }
    }
    // A refused number also drops the earlier selection, so later reads return nothing instead of
    // cells from the previous sheet.
    if (ErrorLatch().ErrorFlag) s.currentSheet = 0;
    return ErrorLatch().ErrorFlag;
}

std::string SheetName(const std::string& newName) {
    ReaderState& s = State();
    if (!s.connected) return {};
    SetError("");
    if (s.currentSheet == 0) {
        SetError(kServerFailureText);
        return {};
    }
    const auto renamed = s.renamed.find(s.currentSheet);
    std::string name = renamed != s.renamed.end()
                           ? renamed->second
                           : s.workbooks.front()->SheetName(s.currentSheet - 1);
    // The name was fetched above, so the call that renames still returns the old one: on a sheet
    // called "A", SheetName("B") gives "A" and the next SheetName() gives "B".
    if (!newName.empty()) s.renamed[s.currentSheet] = newName;
    return name;
}

int UsedColumnCount() {
    return RangeValue([](const UsedRange& r) { return r.columnCount; });
}

int UsedRowCount() {
    return RangeValue([](const UsedRange& r) { return r.rowCount; });
}

int UsedFirstRow() {
    return RangeValue([](const UsedRange& r) { return r.firstRow; });
}

int UsedFirstColumn() {
    return RangeValue([](const UsedRange& r) { return r.firstColumn; });
}

std::string CellValue(int row, int column) {
    const ReaderState& s = State();
    if (!s.connected || s.currentSheet == 0) return {};
    SetError("");
    if (row < 1 || column < 1) {
        SetError(kServerFailureText);
        return {};
    }
    return ReadSheet([&](const SheetCells& cells) { return cells.Text(row, column); },
                     std::string());
}

// Unlike CellValue, this neither clears the latch nor reports a bad position, so an error left by
// a preceding CellValue survives; a failed load still sets it.
bool CellHoldsText(int row, int column) {
    const ReaderState& s = State();
    if (!s.connected || s.currentSheet == 0 || row < 1 || column < 1) return false;
    return ReadSheet([&](const SheetCells& cells) { return cells.HoldsText(row, column); }, false);
}

std::string ColumnLetters(int n) {
    if (n < 1 || n > 702) return {};
    // There is no zero letter, so n is shifted by one: 28 gives q = 1 and r = 1, "AB", while 26
    // gives q = 0 and r = 25, "Z". At 702 q reaches 26, the last value kAlphabet can serve.
    const int q = (n - 1) / 26;
    const int r = (n - 1) % 26;
    std::string letters;
    if (q > 0) letters.push_back(kAlphabet[static_cast<std::size_t>(q - 1)]);
    letters.push_back(kAlphabet[static_cast<std::size_t>(r)]);
    return letters;
}

int ColumnNumber(std::string_view letters) {
    long long result = 0;
    for (char c : letters) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const int position = (c >= 'A' && c <= 'Z') ? c - 'A' + 1 : 0;
        result = result * 26 + position;
        // Checked after each letter, so the next multiplication by 26 stays far inside long long
        // and the final cast cannot overflow.
        if (result > INT32_MAX) return 0;  // no sheet is that wide
    }
    return static_cast<int>(result);
}

}  // namespace varnolt
