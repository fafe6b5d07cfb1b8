// The formats behind the workbook reader: one interface over .xlsx/.xlsm, .ods, .xls and
// delimited text files, and the cells of one sheet as the reader keeps them in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::workbook {

// A failure with a sentence for the person; the reader shows it under its own name.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file itself could not be read (missing, a folder, no permission).
class FileUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest sheet a spreadsheet program writes.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

// Bounds on what one workbook may inflate, so that a crafted archive ends in an error
// instead of exhausting memory or time. Real workbooks stay far below each.
struct ArchiveLimits {
    std::int64_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = 1ull << 30;  // everything inflated from one archive
    std::uint64_t maxPartBytes = 64ull << 20;  // one small part read whole (styles, rels)
    // A part that inflates more than this many times its stored size, once past
    // ratioFloorBytes, is taken for a bomb: worksheet XML stays well below 100.
    std::uint64_t maxRatio = 200;
    std::uint64_t ratioFloorBytes = 1ull << 20;
    // Files read whole before parsing (the archive itself, text files).
    std::uint64_t maxFileBytes = 512ull << 20;
};

// Error texts, in the program's own words.
inline constexpr std::string_view kNotWorkbookText =
    "Файл не является книгой: ожидается книга .xlsx, .xlsm, .xls, .ods или текст с "
    "разделителями.";
inline constexpr std::string_view kEmptyFileText = "Файл пуст (0 байт): в нём нет книги.";
inline constexpr std::string_view kDamagedArchiveText =
    "Файл повреждён: архив книги не читается (он обрезан или испорчен).";
inline constexpr std::string_view kDamagedBookText = "Файл повреждён: книга в нём не читается.";
inline constexpr std::string_view kPasswordText =
    "Книга защищена паролем. Сохраните её без пароля и загрузите снова.";
std::string DamagedPartText(std::string_view part);
std::string TooManyEntriesText(std::int64_t limit);
std::string TooBigText(std::uint64_t limitBytes);
std::string BombText(std::string_view part, std::uint64_t ratio);
std::string TooManyColumnsText(long line);
std::string BadCellText(std::string_view sheet, std::string_view reference);
std::string BadSharedStringText(std::string_view sheet, std::string_view reference,
                                std::uint64_t index, std::size_t count);

// Texts kept one after another in one buffer (shared strings, cell texts).
class TextPool {
public:
    std::uint32_t Add(std::string_view text);  // the index of the new text
    std::string_view At(std::uint32_t index) const;
    std::size_t Size() const { return offsets_.size(); }

private:
    std::string bytes_;
    std::vector<std::uint64_t> offsets_;  // start of each text; its end is the next start
};

enum class CellKind : std::uint8_t { Text, Shared, Number, Date, Boolean, Error };

// One value as a format reader hands it over.
struct CellInput {
    CellKind kind = CellKind::Text;
    std::string_view text;     // Text, Error
    double number = 0;         // Number; Date as days since 1899-12-30
    std::uint32_t shared = 0;  // Shared: index into the workbook's shared strings
    bool boolean = false;
};

// The first cell and the size of a sheet's used range (A1 and 1 x 1 when it is empty).
struct UsedRange {
    int firstRow = 1;
    int firstColumn = 1;
    int rowCount = 1;
    int columnCount = 1;
};

// The cells of one sheet: blocks of equal rows, each holding runs of equal cells, so a
// repeated row or column of a file costs one entry. Memory grows with the cells that hold
// a value (24 bytes each, plus their text), never with the size of the used range.
class SheetCells {
public:
    explicit SheetCells(const TextPool* shared = nullptr) : shared_(shared) {}

    // A value at row..row+rowSpan-1, column..column+columnSpan-1 (1-based). Cells may come
    // in any order; a cell given twice keeps its last value.
    void Add(int row, int rowSpan, int column, int columnSpan, const CellInput& value);
    // A cell that holds nothing but belongs to the used range (a formatted empty cell).
    void MarkUsed(int row, int column);
    // Call once after the last Add: sorts cells that came out of order.
    void Finish();

    const UsedRange& Range() const { return range_; }
    // The cell's text as a person sees it in the sheet; empty for a cell without a value.
    std::string Text(int row, int column) const;
    // Whether the cell holds text (typed, shared or a formula's), not a value the reader
    // formats: a number, date, boolean or error.
    bool HoldsText(int row, int column) const;
    std::size_t CellCount() const { return cells_.size(); }

private:
    struct Cell {
        std::uint32_t column;
        std::uint32_t span;
        std::uint64_t payload;  // double bits, shared index, or pool index of a text
        CellKind kind;
    };
    struct RowBlock {
        std::uint32_t row;
        std::uint32_t span;
        std::uint32_t firstCell;
    };

    void Extend(int row, int rowSpan, int column, int columnSpan);
    const Cell* Find(int row, int column) const;

    const TextPool* shared_;
    TextPool texts_;
    std::vector<RowBlock> rows_;
    std::vector<Cell> cells_;
    bool ordered_ = true;
    bool any_ = false;
    int lastColumn_ = 0;  // end of the last cell added, to see cells out of order
    int minRow_ = 0, maxRow_ = 0, minColumn_ = 0, maxColumn_ = 0;
    UsedRange range_;
};

// An open workbook of any of the formats.
class WorkbookFile {
public:
    virtual ~WorkbookFile() = default;
    // Worksheets only, in the workbook's order (chart sheets are not worksheets).
    virtual int SheetCount() const = 0;
    virtual std::string SheetName(int index) const = 0;  // 0-based
    // Reads one sheet's cells; throws WorkbookError when the sheet cannot be read.
    virtual std::unique_ptr<SheetCells> LoadSheet(int index) = 0;
};

// Opens a file by its content, whatever its extension says: a zip archive holding a
// workbook (.xlsx, .xlsm) or a spreadsheet (.ods), a compound file (.xls), or text.
// Throws FileUnreadable or WorkbookError.
std::unique_ptr<WorkbookFile> OpenWorkbookFile(const std::string& path,
                                               const ArchiveLimits& limits = {});
// The same over bytes held in memory; `name` gives a text file its sheet's name.
// Compound files (.xls) need a path and are refused here.
std::unique_ptr<WorkbookFile> OpenWorkbookBytes(std::string bytes, std::string_view name,
                                                const ArchiveLimits& limits = {});

// Format readers (used by the two openers above, and by the fuzz targets).
std::unique_ptr<WorkbookFile> OpenXlsx(std::string bytes, const ArchiveLimits& limits);
std::unique_ptr<WorkbookFile> OpenOds(std::string bytes, const ArchiveLimits& limits);
std::unique_ptr<WorkbookFile> OpenXls(const std::string& path, std::string_view bytes);
std::unique_ptr<WorkbookFile> OpenDelimitedText(std::string_view bytes, std::string sheetName);

// --- helpers shared by the format readers ---

// Whether a compound file names an EncryptionInfo stream: an .xlsx saved with a password.
bool HoldsEncryptionInfo(std::string_view bytes);

// Cell text without the control characters a person cannot see (tab and line breaks stay),
// and valid UTF-8.
std::string CleanCellText(std::string_view text);
// A number as files write it ("1.5", "-2E-3"), blanks around allowed; false otherwise.
bool ParseNumberText(std::string_view text, double& value);
// "2016-10-20", "2016-10-20T12:30:00", "2016-10-20 12:30:00.5": days since 1899-12-30 with
// the time as the fraction; false when the text is no such date.
bool ParseIsoDateTime(std::string_view text, double& days);
// Days since 1899-12-30 as the program writes dates: its short date format, then the time
// of day (HH:MM:SS) when there is one; only the time for a value below one day.
std::string DateTimeText(double days);
// Whether a number format shows a date or a time: a built-in date format, or a format
// code with day, month, year, hour or second fields outside quoted text and brackets.
bool IsDateFormat(int id, std::string_view code);
// A spreadsheet's serial day number as days since 1899-12-30: the 1904 system counts from
// 1904-01-01, and the 1900 system counts the nonexistent 29 February 1900, so its first
// two months are one day off.
double SerialToDays(double serial, bool date1904);
// "B7" into 1-based row and column; false when it is no reference inside the sheet limits.
bool ParseCellReference(std::string_view text, int& row, int& column);

}  // namespace varnolt::workbook
