#include "mailing/workbook_import.h"

#include <algorithm>
#include <chrono>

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

    const int firstRow = UsedFirstRow();
    const int rows = UsedRowCount();
    window.ShowProgressBar(rows);
    window.BusyMode(true);
    auto lastEvents = std::chrono::steady_clock::now();
    int position = 0;
    while (position < rows) {
        ++position;
        const int row = firstRow + position - 1;
        AppendCellLines(CellValue(row, column), values, CellHoldsText(row, column));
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
