#include "mailing/workbook_import.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mailing/personal_fields.h"
#include "mailing/recipient_commands.h"
#include "support/error_latch.h"
#include "workbook/reader.h"

namespace varnolt {
namespace {

// The window is let through this often while rows are read, as when lines are added.
constexpr auto kEventInterval = std::chrono::milliseconds(40);

// Column names of the whole sheet: past ZZ they go on with three letters (AAA).
std::string SheetColumnLetters(int n) {
    if (n <= 702) return ColumnLetters(n);
    return ColumnLetters((n - 1) / 26) + ColumnLetters((n - 1) % 26 + 1);
}

// A choice list shows one line per entry.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Disconnects the reader when the reading ends, however it ends.
struct ReaderSession {
    ReaderSession() = default;
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;
    ~ReaderSession() { ExcelDisconnect(true, true); }
};

// The chosen sheet's number, or 0 when none is chosen.
int ChooseSheet(Operator& op) {
    const int count = SheetCount();
    if (count == 1) return 1;
    if (count < 1) return 0;
    TextArray lines;
    for (int k = 1; k <= count; ++k) {
        if (!SelectSheet(k)) lines.push_back(std::to_string(k) + ":   " + OneLine(SheetName()));
    }
    if (lines.empty()) return 0;
    const int chosen = op.ChooseFromList("Укажите номер листа в книге", lines, lines.front());
    if (chosen < 0 || chosen >= static_cast<int>(lines.size())) return 0;
    return TextToInt(ExtractToken(lines[static_cast<std::size_t>(chosen)], 1, ":"));
}

// The chosen column's number, or 0 when none is chosen or the sheet cannot be read.
int ChooseColumn(Operator& op) {
    const int count = UsedColumnCount();
    if (count < 1) return 0;
    const int first = UsedFirstColumn();
    if (count == 1) return first;
    const int titleRow = UsedFirstRow();
    TextArray lines;
    for (int c = first; c < first + count; ++c)
        lines.push_back(SheetColumnLetters(c) + "  " + OneLine(CellValue(titleRow, c)));
    if (ErrorLatch().ErrorFlag) return 0;
    const int chosen =
        op.ChooseFromList("Выберите столбец с данными в книге", lines, lines.front());
    if (chosen < 0 || chosen >= static_cast<int>(lines.size())) return 0;
    return ColumnNumber(ExtractToken(lines[static_cast<std::size_t>(chosen)], 1, " "));
}

// A cell's text as one value of a list line: no tabs (they part the line's columns) and
// no line breaks.
std::string FieldValueText(std::string text) {
    text = OneLine(std::move(text));
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// The columns of personal data the person ticks, besides the address column; empty when
// none is ticked or the sheet has no other column. False when the choice is cancelled.
bool ChooseFieldColumns(Operator& op, int addressColumn, std::vector<int>& columns) {
    columns.clear();
    const int count = UsedColumnCount();
    const int first = UsedFirstColumn();
    const int titleRow = UsedFirstRow();
    TextArray lines;
    std::vector<int> offered;
    for (int c = first; c < first + count; ++c) {
        if (c == addressColumn) continue;
        offered.push_back(c);
        lines.push_back(SheetColumnLetters(c) + "  " + OneLine(CellValue(titleRow, c)));
    }
    if (offered.empty() || ErrorLatch().ErrorFlag) return !ErrorLatch().ErrorFlag;
    std::vector<int> chosen;
    if (!op.ChooseSeveralFromList("Выберите столбцы с данными получателя", lines, chosen))
        return false;
    // The fields follow the sheet's order of columns, each once.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (const int index : chosen) {
        if (index >= 0 && index < static_cast<int>(offered.size()))
            columns.push_back(offered[static_cast<std::size_t>(index)]);
    }
    return true;
}

}  // namespace

void AppendCellLines(std::string_view text, TextArray& lines, bool typedText) {
    for (std::string& line : SplitTextLines(text)) {
        if (typedText) std::replace(line.begin(), line.end(), ',', ';');
        lines.push_back(std::move(line));
    }
}

TextArray ReadWorkbookColumn(Operator& op, MailingWindowPort& window, const std::string& path) {
    TextArray values;
    ExcelConnect(true);
    const ReaderSession session;
    if (ErrorLatch().ErrorFlag || OpenWorkbook(path, true)) return values;

    const int sheet = ChooseSheet(op);
    if (sheet == 0 || SelectSheet(sheet)) return values;
    const int column = ChooseColumn(op);
    if (column == 0) return values;
    std::vector<int> fieldColumns;
    if (!ChooseFieldColumns(op, column, fieldColumns)) return values;

    int firstRow = UsedFirstRow();
    int rows = UsedRowCount();
    // With data columns the first row titles them: it becomes the list's "#" line.
    std::string tail;
    if (!fieldColumns.empty()) {
        std::string header = "#" + std::string(kAddressFieldTitle);
        for (std::size_t k = 0; k < fieldColumns.size(); ++k) {
            std::string title = TrimText(FieldValueText(CellValue(firstRow, fieldColumns[k])));
            header += '\t';
            header += title.empty() ? DefaultFieldTitle(k + 1) : title;
        }
        values.push_back(std::move(header));
        ++firstRow;
        --rows;
    }
    TextArray cellLines;
    window.ShowProgressBar(rows);
    window.BusyMode(true);
    auto lastEvents = std::chrono::steady_clock::now();
    int position = 0;
    while (position < rows) {
        ++position;
        const int row = firstRow + position - 1;
        // Every address of the cell gets the row's data. A tab inside a cell is a blank:
        // tabs part a list line's columns.
        tail.clear();
        for (const int c : fieldColumns) {
            tail += '\t';
            tail += FieldValueText(CellValue(row, c));
        }
        cellLines.clear();
        AppendCellLines(CellValue(row, column), cellLines, CellHoldsText(row, column));
        for (std::string& line : cellLines) {
            std::replace(line.begin(), line.end(), '\t', ' ');
            values.push_back(tail.empty() ? std::move(line) : line + tail);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvents >= kEventInterval) {
            lastEvents = now;
            window.SetProgressPosition(position);
            op.ProcessPendingEvents();
        }
        if (op.StopRequested()) break;
    }
    window.SetProgressPosition(position);
    window.HideProgressBar();
    window.BusyMode(false);
    return values;
}

}  // namespace varnolt
