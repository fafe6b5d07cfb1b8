// .xls (BIFF, the compound file format) through libfreexl. An encrypted .xlsx is a
// compound file too: it holds an EncryptionInfo stream beside the encrypted package.
// The library gives nothing for formula cells and numbers for booleans: those values are
// read from the workbook stream itself and take the cells' places.
#include <freexl.h>

#include <algorithm>

#include "workbook/biff.h"
#include "workbook/file.h"

namespace varnolt::workbook {
namespace {

// The constructor does the checks that can refuse the file, then collects the sheet names and the
// values the library leaves out; LoadSheet later merges those values with the library's cells. One
// sheet index serves the library, names_ and own_ alike, so the three must stay parallel.
class XlsWorkbook : public WorkbookFile {
public:
    // The library opens `path` itself while `bytes` serves the checks and values it does not
    // offer, so both must be the same file.
    XlsWorkbook(const std::string& path, std::string_view bytes) {
        const int opened = freexl_open(path.c_str(), &handle_.value);
        if (opened != FREEXL_OK) {
            if (opened == FREEXL_FILE_NOT_FOUND) throw FileUnreadable(path);
            // Asked before the missing-workbook case, because an encrypted .xlsx is a compound
            // file without a workbook stream and would otherwise be reported as no workbook at
            // all.
            if (HoldsEncryptionInfo(bytes)) throw WorkbookError(std::string(kPasswordText));
            if (opened == FREEXL_BIFF_WORKBOOK_NOT_FOUND)
                throw WorkbookError(std::string(kNotWorkbookText));
            throw WorkbookError(std::string(kDamagedBookText));
        }
        unsigned int info = 0;
        // An encrypted .xls can still open successfully, so the password state is asked for
        // separately.
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
            info == FREEXL_BIFF_OBFUSCATED)
            throw WorkbookError(std::string(kPasswordText));
        unsigned int count = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
            throw WorkbookError(std::string(kDamagedBookText));
        // The library takes the sheet index as an unsigned short; the second bound keeps the cast
        // below from wrapping round to sheet 0.
        for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) !=
                FREEXL_OK)
                throw WorkbookError(std::string(kDamagedBookText));
            // Every sheet gets an entry, even with a null name, or the later indexes would shift.
            names_.push_back(CleanCellText(name ? name : ""));
        }
        // Comes last because it sizes and pairs own_ by the finished names_.
        ReadOwnValues(bytes);
    }

    int SheetCount() const override { return static_cast<int>(names_.size()); }
    std::string SheetName(int index) const override {
        return names_.at(static_cast<std::size_t>(index));
    }

    // Walks the library's grid row by row and slips in the values of own_ where they belong. An
    // index outside names_ ends in the exception of own_.at().
    std::unique_ptr<SheetCells> LoadSheet(int index) override {
        auto cells = std::make_unique<SheetCells>();
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) !=
                FREEXL_OK ||
            freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK)
            throw WorkbookError(std::string(kDamagedBookText));
        // Both come row by row, so they are merged in that order.
        const std::vector<BiffCell>& own = own_.at(static_cast<std::size_t>(index));
        // Moves only forward through the sorted own values, so the whole merge passes over them
        // once.
        std::size_t next = 0;
        // Adds the own values strictly before a position. With own values at C2 and E2, a call for
        // D2 adds C2 and leaves E2 waiting.
        const auto addOwnBefore = [&](int row, int column) {
            for (; next < own.size() &&
                   (own[next].row < row || (own[next].row == row && own[next].column < column));
                 ++next)
                AddOwn(*cells, own[next]);
        };
        for (unsigned int r = 0; r < rows && r < static_cast<unsigned int>(kMaxRows); ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                const int row = static_cast<int>(r) + 1;
                // This also catches own values right of the library's last column: with five
                // columns, a value in I3 is added when the loop reaches A4.
                addOwnBefore(row, c + 1);
                // An own value replaces whatever the library reports here, such as the number it
                // gives for a boolean.
                if (next < own.size() && own[next].row == row && own[next].column == c + 1) {
                    AddOwn(*cells, own[next++]);
                    continue;
                }
                FreeXL_CellValue value;
                // A cell the library cannot deliver is left out; the rest of the sheet still
                // loads.
                if (freexl_get_cell_value(handle_, r, c, &value) != FREEXL_OK) continue;
                CellInput input;
                std::string text;
                double days = 0;
                switch (value.type) {
                    case FREEXL_CELL_INT:
                        input.kind = CellKind::Number;
                        input.number = value.value.int_value;
                        break;
                    case FREEXL_CELL_DOUBLE:
                        input.kind = CellKind::Number;
                        input.number = value.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        text = CleanCellText(value.value.text_value ? value.value.text_value : "");
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        // The library hands dates over as text, so they are parsed back into a day
                        // count. A time of "12:30:00" is parsed as "1899-12-30 12:30:00".
                        const std::string_view shown =
                            value.value.text_value ? value.value.text_value : "";
                        // A time alone comes as "HH:MM:SS": it is a time of the day zero.
                        if (ParseIsoDateTime(value.type == FREEXL_CELL_TIME
                                                 ? "1899-12-30 " + std::string(shown)
                                                 : std::string(shown),
                                             days)) {
                            input.kind = CellKind::Date;
                            input.number = days;
                        } else {
                            // What does not parse as a date stays visible as text instead of being
                            // lost.
                            text = CleanCellText(shown);
                        }
                        break;
                    }
                    default:
                        continue;  // an empty cell
                }
                input.text = text;
                cells->Add(row, 1, c + 1, 1, input);
            }
        }
        // Adds what is left, including rows below the library's last one. Own values beyond
        // kMaxRows stay out, as the loop above also stops there.
        addOwnBefore(kMaxRows + 1, 1);
        cells->Finish();
        return cells;
    }

private:
    // The values the library leaves out, for each of its sheets: paired by position when
    // both list the same number of sheets, else by name.
    void ReadOwnValues(std::string_view bytes) {
        // Sized first, so that LoadSheet finds an entry, if an empty one, for each sheet even when
        // no stream is found.
        own_.assign(names_.size(), {});
        std::optional<std::string> stream = CompoundFileStream(bytes, "Workbook");
        if (!stream) stream = CompoundFileStream(bytes, "Book");  // BIFF5
        if (!stream) return;
        std::vector<BiffSheet> sheets = ReadBiffValues(*stream);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            // By position k is simply i. By name, a sheet without a match gets k equal to
            // sheets.size() and is passed over below, keeping its empty list.
            std::size_t k = i;
            if (sheets.size() != names_.size()) {
                k = static_cast<std::size_t>(
                    std::find_if(sheets.begin(), sheets.end(),
                                 [&](const BiffSheet& s) { return s.name == names_[i]; }) -
                    sheets.begin());
            }
            if (k >= sheets.size()) continue;
            own_[i] = std::move(sheets[k].cells);
            // LoadSheet's merge relies on this order by row, then column; values at the same
            // position keep their order from the stream.
            std::stable_sort(own_[i].begin(), own_[i].end(),
                             [](const BiffCell& a, const BiffCell& b) {
                                 return a.row != b.row ? a.row < b.row : a.column < b.column;
                             });
        }
    }

    static void AddOwn(SheetCells& cells, const BiffCell& cell) {
        CellInput input;
        input.kind = cell.kind;
        input.number = cell.number;
        input.boolean = cell.boolean;
        input.text = cell.text;
        cells.Add(cell.row, 1, cell.column, 1, input);
    }

    // Closed also when the constructor throws: the library wants a close after a failed
    // open too.
    struct Handle {
        // Stays null until freexl_open sets it, and the destructor closes only what was set.
        const void* value = nullptr;
        Handle() = default;
        // A copy would close the same library handle twice.
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() {
            if (value) freexl_close(value);
        }
        // Lets handle_ be passed straight to the library's functions.
        operator const void*() const { return value; }
    };
    Handle handle_;
    std::vector<std::string> names_;
    // Indexed like names_, each list sorted by row and column.
    std::vector<std::vector<BiffCell>> own_;
};

}  // namespace

// Compound files store stream names as UTF-16LE, so each letter is followed by a zero byte: "En"
// becomes 45 00 6E 00. The whole content is searched for that pattern without reading the
// directory.
bool HoldsEncryptionInfo(std::string_view bytes) {
    std::string name;
    for (const char c : std::string_view("EncryptionInfo")) {
        name.push_back(c);
        name.push_back('\0');
    }
    return bytes.find(name) != std::string_view::npos;
}

std::unique_ptr<WorkbookFile> OpenXls(const std::string& path, std::string_view bytes) {
    return std::make_unique<XlsWorkbook>(path, bytes);
}

}  // namespace varnolt::workbook
