// The cells of a sheet, how their values read as text, and the error texts of the reader.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/civil_date.h"
#include "support/text.h"
#include "workbook/file.h"

namespace varnolt::workbook {

std::string DamagedPartText(std::string_view part) {
    return "Книга повреждена: её часть '" + std::string(part) + "' не читается.";
}

std::string TooManyEntriesText(std::int64_t limit) {
    return "Книга не прочитана: в её архиве больше " + std::to_string(limit) + " файлов.";
}

// The shift divides by 1048576 and drops the remainder, so a limit that is not a whole number of
// units is shown rounded down.
std::string TooBigText(std::uint64_t limitBytes) {
    return "Книга не прочитана: её данные занимают больше " + std::to_string(limitBytes >> 20) +
           " МБ.";
}

std::string BombText(std::string_view part, std::uint64_t ratio) {
    return "Книга не прочитана: её часть '" + std::string(part) + "' сжата больше чем в " +
           std::to_string(ratio) + " раз (так устроены архивы-бомбы).";
}

std::string TooManyColumnsText(long line) {
    return "Строка " + std::to_string(line) + " файла делится больше чем на " +
           std::to_string(kMaxColumns) + " столбцов.";
}

std::string BadCellText(std::string_view sheet, std::string_view reference) {
    return "Книга повреждена: на листе '" + std::string(sheet) + "' неверный адрес ячейки '" +
           std::string(reference) + "'.";
}

std::string BadSharedStringText(std::string_view sheet, std::string_view reference,
                                std::uint64_t index, std::size_t count) {
    return "Книга повреждена: ячейка " + std::string(reference) + " листа '" + std::string(sheet) +
           "' ссылается на строку " + std::to_string(index) + ", а строк в книге " +
           std::to_string(count) + ".";
}

// --- TextPool ---

std::uint32_t TextPool::Add(std::string_view text) {
    // Indexes are 32-bit. Stopping at this count keeps the returned index exact and also keeps
    // index + 1 in At from wrapping to 0.
    if (offsets_.size() >= UINT32_MAX) throw WorkbookError(TooBigText(bytes_.size()));
    // The start must be noted before the append. No length is stored: a text ends where the next
    // begins, so "ab", "" and "cde" get the starts 0, 2 and 2.
    offsets_.push_back(bytes_.size());
    bytes_.append(text);
    return static_cast<std::uint32_t>(offsets_.size() - 1);
}

std::string_view TextPool::At(std::uint32_t index) const {
    // An unknown index reads as empty text. The view points into the pool's own buffer, which a
    // later Add may move, so it must not be kept across one.
    if (index >= offsets_.size()) return {};
    const std::uint64_t begin = offsets_[index];
    const std::uint64_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : bytes_.size();
    return std::string_view(bytes_).substr(begin, end - begin);
}

// --- SheetCells ---

void SheetCells::Extend(int row, int rowSpan, int column, int columnSpan) {
    const int lastRow = row + rowSpan - 1;
    const int lastColumn = column + columnSpan - 1;
    // The first cell sets the bounds outright; taking minimums and maximums against the initial
    // values could stretch the range to a place no cell occupies. Bounds are inclusive: row 5 with
    // a span of 3 ends at row 7.
    if (!any_) {
        any_ = true;
        minRow_ = row;
        maxRow_ = lastRow;
        minColumn_ = column;
        maxColumn_ = lastColumn;
        return;
    }
    minRow_ = std::min(minRow_, row);
    maxRow_ = std::max(maxRow_, lastRow);
    minColumn_ = std::min(minColumn_, column);
    maxColumn_ = std::max(maxColumn_, lastColumn);
}

// Widens the used range without storing a cell, so reading that place still gives empty text.
void SheetCells::MarkUsed(int row, int column) {
    Extend(row, 1, column, 1);
}

// Stores a value as a fixed-size cell whose 64-bit payload is read according to its kind: an index
// into the sheet's own texts, an index into the shared texts, the bits of a double, or 0 or 1.
// Cells may arrive in any order, but Finish has to run after the last one, before lookups.
void SheetCells::Add(int row, int rowSpan, int column, int columnSpan, const CellInput& value) {
    Cell cell{static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(columnSpan), 0,
              value.kind};
    switch (value.kind) {
        case CellKind::Text:
        case CellKind::Error:
            cell.payload = texts_.Add(value.text);
            break;
        case CellKind::Shared:
            cell.payload = value.shared;
            break;
        case CellKind::Number:
        case CellKind::Date:
            cell.payload = std::bit_cast<std::uint64_t>(value.number);
            break;
        case CellKind::Boolean:
            cell.payload = value.boolean ? 1 : 0;
            break;
    }
    const auto urow = static_cast<std::uint32_t>(row);
    const auto uspan = static_cast<std::uint32_t>(rowSpan);
    // Neighbouring cells with the same row and row span share one block, which records only where
    // its cells start. A new block that begins inside or above the previous one breaks the order
    // Find relies on: after rows 10 to 12, a block at row 12 does, one at row 13 does not.
    if (rows_.empty() || rows_.back().row != urow || rows_.back().span != uspan) {
        if (!rows_.empty() && urow < rows_.back().row + rows_.back().span) ordered_ = false;
        rows_.push_back({urow, uspan, static_cast<std::uint32_t>(cells_.size())});
    } else if (column < lastColumn_) {
        ordered_ = false;
    }
    // This is one past the cell's last column: a cell at column 3 spanning 2 leaves 5, so a next
    // cell at 4 counts as out of order and one at 5 does not. A repeated position also falls below
    // it and thus reaches the duplicate handling in Finish.
    lastColumn_ = column + columnSpan;
    cells_.push_back(cell);
    Extend(row, rowSpan, column, columnSpan);
}

// Puts the cells in the order Find's binary searches need and publishes the used range, which is
// not updated before this point. Input that arrived in order skips the sort and its temporary
// copy.
void SheetCells::Finish() {
    if (!ordered_) {
        // Only single cells come out of order (a file's rows or cells written unsorted).
        struct Placed {
            std::uint32_t row, span;
            Cell cell;
        };
        std::vector<Placed> placed;
        placed.reserve(cells_.size());
        for (std::size_t b = 0; b < rows_.size(); ++b) {
            const std::size_t end = b + 1 < rows_.size() ? rows_[b + 1].firstCell : cells_.size();
            for (std::size_t i = rows_[b].firstCell; i < end; ++i)
                placed.push_back({rows_[b].row, rows_[b].span, cells_[i]});
        }
        // The sort must be stable: cells at the same place keep their order of arrival, and the
        // loop below takes the last of them as the winner.
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            return a.row != b.row ? a.row < b.row : a.cell.column < b.cell.column;
        });
        rows_.clear();
        cells_.clear();
        for (std::size_t i = 0; i < placed.size(); ++i) {
            // Of cells at the same place the last one given wins.
            if (i + 1 < placed.size() && placed[i + 1].row == placed[i].row &&
                placed[i + 1].cell.column == placed[i].cell.column)
                continue;
            const Placed& p = placed[i];
            if (rows_.empty() || rows_.back().row != p.row || rows_.back().span != p.span)
                rows_.push_back({p.row, p.span, static_cast<std::uint32_t>(cells_.size())});
            cells_.push_back(p.cell);
        }
        ordered_ = true;
    }
    rows_.shrink_to_fit();
    cells_.shrink_to_fit();
    // With nothing added or marked, range_ keeps its initial value. Otherwise the inclusive bounds
    // become sizes: rows 2 to 5 give a count of 4.
    if (any_) range_ = {minRow_, minColumn_, maxRow_ - minRow_ + 1, maxColumn_ - minColumn_ + 1};
}

// Searches twice, for the row block and then for the cell inside it. Each search finds the first
// start beyond the target and steps back one, so the candidate is the last start at or before it,
// and its span decides. With blocks at row 2 (span 1) and row 5 (span 3), row 7 falls in the
// second, while row 4 falls in neither. The result points into cells_.
const SheetCells::Cell* SheetCells::Find(int row, int column) const {
    // Tested before the casts, which would turn a negative number into a huge unsigned one.
    if (row < 1 || column < 1) return nullptr;
    const auto urow = static_cast<std::uint32_t>(row);
    const auto ucol = static_cast<std::uint32_t>(column);
    auto block = std::upper_bound(rows_.begin(), rows_.end(), urow,
                                  [](std::uint32_t r, const RowBlock& b) { return r < b.row; });
    if (block == rows_.begin()) return nullptr;
    --block;
    // The block starts at or before the row, so this unsigned difference cannot wrap; the column
    // test below rests on the same rule.
    if (urow - block->row >= block->span) return nullptr;
    const auto first = cells_.begin() + block->firstCell;
    const auto last =
        block + 1 == rows_.end() ? cells_.end() : cells_.begin() + (block + 1)->firstCell;
    auto cell = std::upper_bound(first, last, ucol,
                                 [](std::uint32_t c, const Cell& x) { return c < x.column; });
    if (cell == first) return nullptr;
    --cell;
    if (ucol - cell->column >= cell->span) return nullptr;
    return &*cell;
}

std::string SheetCells::Text(int row, int column) const {
    const Cell* cell = Find(row, column);
    if (!cell) return {};
    switch (cell->kind) {
        case CellKind::Text:
        case CellKind::Error:
            return std::string(texts_.At(static_cast<std::uint32_t>(cell->payload)));
        case CellKind::Shared:
            // A shared cell holds only an index, so without the shared table there is no text to
            // give.
            return shared_ ? std::string(shared_->At(static_cast<std::uint32_t>(cell->payload)))
                           : std::string();
        case CellKind::Number:
            return FloatToText(std::bit_cast<double>(cell->payload));
        case CellKind::Date:
            return DateTimeText(std::bit_cast<double>(cell->payload));
        case CellKind::Boolean:
            return cell->payload ? "TRUE" : "FALSE";
    }
    return {};
}

// Error values live in the same pool as texts but do not count as text here, nor does a boolean,
// though it reads as TRUE or FALSE.
bool SheetCells::HoldsText(int row, int column) const {
    const Cell* cell = Find(row, column);
    return cell && (cell->kind == CellKind::Text || cell->kind == CellKind::Shared);
}

// --- value helpers ---

std::string CleanCellText(std::string_view text) {
    // Looks for control characters other than tab, line feed and carriage return, and for 0x7F.
    // The cast to unsigned matters: bytes of non-ASCII letters are 0x80 and above, and as negative
    // chars they would pass for control characters and be dropped.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F;
    });
    std::string valid = IsValidUtf8(text) ? std::string(text) : SanitizeUtf8(text);
    if (plain) return valid;
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F) continue;
        out.push_back(c);
    }
    return out;
}

namespace {

int MonthDays(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 is, 1900 is not. The month must
    // already be 1 to 12, since it indexes the table.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string TwoDigits(int v) {
    return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// The date in the program's short date format ("DD.MM.YYYY" and the like).
std::string FormatDate(int year, int month, int day) {
    const std::string& format = Formats().shortDateFormat;
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        const bool letter = u >= 'A' && u <= 'Z';
        std::size_t run = 1;
        // A run is the same character repeated, with letters matched in either case, so "Dd" is
        // one field. Day and month take two digits whatever the run's length; only the year
        // depends on it. For 5 March 2024 "DD.MM.YYYY" gives 05.03.2024 and "d/m/yy" gives
        // 05/03/24.
        while (i + run < format.size() &&
               (format[i + run] == c ||
                (letter && (format[i + run] == u || format[i + run] == static_cast<char>(u + 32)))))
            ++run;
        if (u == 'D') {
            out += TwoDigits(day);
        } else if (u == 'M') {
            out += TwoDigits(month);
        } else if (u == 'Y') {
            out += run <= 2 ? TwoDigits(year % 100) : std::to_string(year);
        } else {
            out.append(format, i, run);
        }
        i += run;
    }
    return out;
}

// Takes exactly count digits off the front. On failure the text is left as it was, but value may
// already have been overwritten.
bool ReadDigits(std::string_view& text, int count, int& value) {
    if (text.size() < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(static_cast<std::size_t>(count));
    return true;
}

// Consumes the character only when it matches, so the caller can also use it to test for an
// optional part.
bool Expect(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool ParseNumberText(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    // from_chars accepts neither leading spaces nor a plus sign, hence the trimming above, and it
    // ignores the locale: the decimal separator is a point.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12 kg" and "1,5" are not numbers. from_chars also reads
    // "inf" and "nan", which the last test turns away. The caller must heed the result, as value
    // can be written even when it is false.
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

bool ParseIsoDateTime(std::string_view text, double& days) {
    int year = 0, month = 0, day = 0;
    if (!ReadDigits(text, 4, year) || !Expect(text, '-') || !ReadDigits(text, 2, month) ||
        !Expect(text, '-') || !ReadDigits(text, 2, day))
        return false;
    // The month is checked before MonthDays is evaluated, which keeps its table index in range.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > MonthDays(year, month))
        return false;
    double seconds = 0;
    if (!text.empty() && (text.front() == 'T' || text.front() == ' ')) {
        text.remove_prefix(1);
        int hour = 0, minute = 0, second = 0;
        if (!ReadDigits(text, 2, hour) || !Expect(text, ':') || !ReadDigits(text, 2, minute))
            return false;
        // Seconds may be left out altogether, but a second colon must be followed by two digits.
        if (Expect(text, ':') && !ReadDigits(text, 2, second)) return false;
        if (hour > 23 || minute > 59 || second > 59) return false;
        double fraction = 0;
        if (Expect(text, '.')) {
            // Each digit weighs a tenth of the one before: ".25" adds 2 × 0.1 and 5 × 0.01 of a
            // second.
            double scale = 0.1;
            while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                fraction += (text.front() - '0') * scale;
                scale /= 10;
                text.remove_prefix(1);
            }
        }
        seconds = hour * 3600.0 + minute * 60.0 + second + fraction;
    }
    // A closing Z is dropped without shifting the time. An offset such as +02:00 stays in the text
    // and makes the next check fail.
    Expect(text, 'Z');
    if (!text.empty()) return false;
    // The time becomes a fraction of a day, so 12:00 adds 43200 / 86400 = 0.5. The output is
    // written only here, after every check has passed.
    days = static_cast<double>(
               DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
           seconds / 86400.0;
    return true;
}

std::string DateTimeText(double days) {
    // Outside the years 1 to 9999 no calendar date exists: the number is what there is.
    if (!std::isfinite(days) || days < -693593.0 || days >= 2958466.0) return FloatToText(days);
    // Rounding down, not toward zero, keeps the time part from being negative: -0.25 is day -1 at
    // 18:00.
    auto whole = static_cast<std::int64_t>(std::floor(days));
    auto seconds =
        static_cast<std::int64_t>(std::llround((days - static_cast<double>(whole)) * 86400.0));
    // Rounding to whole seconds can reach a full day: 0.999999 of a day is 86399.91 seconds and
    // becomes 86400. Without the carry it would print as 24:00:00.
    if (seconds >= 86400) {
        ++whole;
        seconds -= 86400;
    }
    const std::string time = TwoDigits(static_cast<int>(seconds / 3600)) + ":" +
                             TwoDigits(static_cast<int>(seconds / 60 % 60)) + ":" +
                             TwoDigits(static_cast<int>(seconds % 60));
    // Day 0 with a time is a time alone, so 0.5 reads "12:00:00"; exactly 0 is still written as a
    // date. On other days midnight prints no time.
    if (whole == 0 && seconds > 0) return time;
    const CivilDate civil = CivilFromDays(whole);
    const std::string date = FormatDate(civil.year, civil.month, civil.day);
    return seconds == 0 ? date : date + " " + time;
}

bool IsDateFormat(int id, std::string_view code) {
    // These ids settle the matter without a look at the code; other ids are judged by the letters
    // in their code.
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58))
        return true;
    if (code.empty()) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            // Quoted text is skipped, so the d in 0" d" does not make a date. A quote that never
            // closes ends the search with false.
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character stands for itself
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            // [h], [mm], [ss]: elapsed time
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos)
                return true;
            // Other brackets are skipped whole: in [Red]0 the d belongs to the colour name and
            // must not count as a day.
            i = close;
        } else if (std::strchr("dDmMyYhHsS", c)) {
            return true;
        }
    }
    return false;
}

double SerialToDays(double serial, bool date1904) {
    // Under the 1904 system serial 0 is 1 January 1904, which lies 1462 days after day 0, 30
    // December 1899.
    if (date1904) return serial + 1462;
    // The 1900 system counts a 29 February 1900 that never existed, as serial 60, so earlier dates
    // are one behind: serial 1, 1 January 1900, is day 2. From 61 on the two counts agree. Values
    // below 1 stay unshifted, which keeps bare times on day 0, where DateTimeText prints the time
    // alone.
    if (serial >= 1 && serial < 60) return serial + 1;
    return serial;
}

bool ParseCellReference(std::string_view text, int& row, int& column) {
    std::size_t i = 0;
    int col = 0;
    // At most four letters are taken, so col cannot overflow before the limit check; a fifth is
    // refused by the digit loop. "ab12" gives 1 × 26 + 2 = 28 and row 12.
    while (i < text.size() && i < 4) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
        ++i;
    }
    if (i == 0 || col > kMaxColumns) return false;
    const std::size_t digitsStart = i;
    int r = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Seven digits at most keep r below ten million, well within int. Characters after the
        // letters must be digits, so "A$1" or "A1:B2" fails.
        if (c < '0' || c > '9' || i - digitsStart >= 7) return false;
        r = r * 10 + (c - '0');
    }
    if (i == digitsStart || r < 1 || r > kMaxRows) return false;
    // Both outputs are assigned only on success, so a refused reference leaves the caller's values
    // alone.
    row = r;
    column = col;
    return true;
}

}  // namespace varnolt::workbook
