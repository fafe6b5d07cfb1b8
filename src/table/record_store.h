// RecordStore: the in-memory table. Every row is one line of text whose columns are joined by a
// tab; fields name columns and give them a type. A filter narrows the visible view to the
// rows that match (see compiled_filter.h for the filter language).
//
// Views. Lines() holds every row in insertion order. The visible view is either all of
// Lines() or, after ApplyFilter with a non-empty text, the matching rows in the order of
// Lines(). Row numbers given to the row and cell operations are 0-based positions in the
// visible view. A row's bookmark is its 1-based position in Lines(), so a bookmark taken in
// the filtered view still names the same row when the filter is dropped.
//
// Edits. AppendLine, DeleteRow and DeleteVisibleRows drop the filtered view but keep
// CurrentFilter(); the caller re-applies it when it wants the view filtered again.
// SetFieldText, ReplaceRow and SetCell keep the filtered view and write through to Lines().
//
// Open state. The table is open (Active()) once Open() ran, and every AppendLine and
// ApplyFilter closes and reopens it, which puts the current record back on the first row.
// A deletion that empties Lines() closes it. A filter that fails (unknown field, bad
// pattern) leaves it closed with an empty or partial view until the next ApplyFilter; a
// view should show no rows while Active() is false.
//
// For a grid (the Qt model): RecordCount(), ViewLine(row), FieldValueAt(row, field),
// Fields(), SelectRow(row).SelectColumn(col).SetCell(text), RecordNumber()/SetRecordNumber(), the
// footer texts, and SetObserver() to learn when to reset or repaint.
//
// All errors are TableError (table_error.h). Single-threaded, like the GUI that drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "table/row_texts.h"
#include "table/table_error.h"

namespace varnolt {

// Requested field types. The store keeps only String, Integer, Float and Date; DefineField
// maps the other integer, float and date kinds onto those and refuses the rest.
enum class FieldType {
    Unknown,
    String,
    Integer,
    SmallInt,
    Word,
    Boolean,
    Bytes,
    VarBytes,
    AutoInc,
    LargeInt,
    Float,
    Currency,
    Date,
    DateTime,
    Time,
    Bcd,
    Memo,
    Blob,
};

// The stored type for a requested one; throws TableError "DataType not support".
FieldType NormaliseFieldType(FieldType requested);

struct FieldDef {
    std::string name;
    int size = 0;  // characters; what a view shows of a text cell
    FieldType type = FieldType::String;
    int column = 0;  // 1-based column of the line
};

// A date as a view receives it: a whole day count in which 0001-01-01 is day 1, so
// 1899-12-30 is day 693594.
struct DateValue {
    std::int32_t days = 0;
    bool operator==(const DateValue&) const = default;
};
inline constexpr std::int32_t kDelphiEpochDays = 693594;  // 1899-12-30

// A field value as a view reads it: monostate for null (empty cell), std::string for text
// (cut to the field size), int32 for integer, double for float, DateValue for date.
using FieldValue = std::variant<std::monostate, std::string, std::int32_t, double, DateValue>;

// Footers a grid asks for, one per grid column that shows one.
enum class FooterKind { None, Count, Sum, Average };
struct FooterColumn {
    std::string field;  // may be empty for a column that names no field (count still works)
    FooterKind kind = FooterKind::None;
    int decimals = -1;  // display format: fixed decimals for float sums and averages; -1 none
};

// What changed, for a view that mirrors the table.
struct TableEvent {
    enum class Kind {
        ViewAboutToChange,  // rows are about to be added, removed or refiltered
        ViewChanged,        // ... done (also after a failure); re-read everything
        RowChanged,         // one visible row's line was rewritten; row is set
        CurrentChanged,     // SetRecordNumber moved the current record
        FootersChanged,     // FooterTexts() were recomputed or cleared
    };
    Kind kind;
    int row = -1;
};

class RecordStore;

// The row/column cursor of a table: SelectRow(row).SelectColumn(column).CellText() and so
// on. Row is a 0-based visible row, Column a 1-based column of the line. Rows outside the
// view read as empty and are never written.
class RecordCursor {
public:
    RecordCursor& SelectColumn(int column) {
        column_ = column;
        return *this;
    }
    int Row() const { return row_; }
    int Column() const { return column_; }

    std::string RowLine() const;
    std::string CellText() const;
    int CellInt() const;  // 0 when the cell does not convert
    // Rewrites the visible line (and its source row when filtered). No reopen, no footers.
    void ReplaceRow(std::string_view line);
    // Writes the cell, padding the line with empty columns when it has fewer.
    void SetCell(std::string_view value);

private:
    friend class RecordStore;
    explicit RecordCursor(RecordStore& owner) : owner_(&owner) {}
    RecordStore* owner_;
    int row_ = 0;
    int column_ = 1;
};

// The visible lines, by reference: no copy of the rows is made.
class LineList {
public:
    using iterator = RowIterator<LineList>;

    LineList(const RowTexts& lines, const std::vector<std::int32_t>* rows)
        : lines_(&lines), rows_(rows) {}
    std::size_t size() const { return rows_ ? rows_->size() : lines_->size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        return rows_ ? (*lines_)[static_cast<std::size_t>((*rows_)[i])] : (*lines_)[i];
    }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    const RowTexts* lines_;
    const std::vector<std::int32_t>* rows_;  // source indexes when filtered, else null
};

class RecordStore {
public:
    static constexpr char Separator = '\t';

    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // --- fields ---
    // Normalises the type (throws "DataType not support" and defines nothing for others).
    void DefineField(int column, std::string_view name, int size, FieldType type);
    const std::vector<FieldDef>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // 0-based index of the field, found without regard to letter case; -1 when unknown.
    int FieldIndex(std::string_view name) const;
    // These throw "Field 'NAME' not found" for an unknown name.
    int ColumnOfField(std::string_view name) const;
    FieldType FieldTypeOf(std::string_view name) const;

    // --- open state ---
    void Open();
    void Close();
    bool Active() const { return active_; }
    bool IsCursorOpen() const { return RecordCount() > 0; }

    // --- rows ---
    // Amortised constant time: the table reopens on the new row set without renumbering.
    void AppendLine(std::string_view line);
    // Room for `more` rows of about `bytes` text in all, so a large load does not move the
    // rows as it grows; a large reservation comes on huge pages.
    void ReserveLines(std::size_t more, std::size_t bytes);
    void DeleteRow(int index);
    void DeleteVisibleRows();
    RecordCursor& SelectRow(int row) {
        cursor_.row_ = row;
        return cursor_;
    }
    RecordCursor& RowCursor() { return cursor_; }

    // A view of a row lasts through appends, not through any other change of the rows.
    const RowTexts& Lines() const { return lines_; }
    LineList ViewLines() const { return LineList(lines_, filtered_ ? &filteredRows_ : nullptr); }
    int RecordCount() const {
        return static_cast<int>(filtered_ ? filteredRows_.size() : lines_.size());
    }
    bool IsFiltered() const { return filtered_; }
    // The visible line at row, or empty text outside the view.
    std::string_view ViewLine(int row) const;
    // Column (1-based) of the visible line at row; empty outside the view or the line.
    std::string_view CellAt(int row, int column) const;
    // The visible row's bookmark (1-based position in Lines()), or 0 outside the view.
    int Bookmark(int row) const;
    // The visible row of a bookmark, or -1 when that row is not in the view.
    int RowOfBookmark(int bookmark) const;
    // Writes one cell of the row with this bookmark, visible or not, without touching the
    // current record: for loops that fill rows while the operator moves around the grid.
    void SetCellByBookmark(int bookmark, int column, std::string_view value);

    // --- field values as a view reads them (fieldIndex is 0-based into Fields()) ---
    FieldValue FieldValueAt(int row, int fieldIndex) const;
    // The same for the current record (null when there is none).
    FieldValue GetFieldData(int fieldIndex) const;
    // The named field's whole cell in the current record (not cut to the field size).
    std::string FieldText(std::string_view name) const;
    // Stores value in the current record's cell; false (and nothing else happens) when the
    // cell already holds exactly that text or there is no current record.
    bool SetFieldText(std::string_view name, std::string_view value);

    // --- the current record and bookmarks ---
    // 1-based number of the current record; 0 when there are no records, 1 before the first
    // row, RecordCount() + 1 after MoveAfterLast.
    int RecordNumber() const;
    // Moves to record n (1-based); any n outside 1..count is ignored.
    void SetRecordNumber(int n);
    // The raw cursor: -1 before the first row, RecordCount() after the last.
    int CurrentRow() const { return currentRow_; }
    void MoveBeforeFirst() { currentRow_ = -1; }
    void MoveAfterLast() { currentRow_ = RecordCount(); }
    // Moves to the visible row with this bookmark; throws "Bookmark not found".
    void GoToBookmark(int bookmark);
    // Record fetch for a cursor-driven view. On Ok, *bookmark receives the record's bookmark.
    // With check set, Error throws "No Records".
    enum class GetMode { Current, Next, Prior };
    enum class GetResult { Ok, Bof, Eof, Error };
    GetResult GetRecord(GetMode mode, bool check, int* bookmark = nullptr);

    // --- filter ---
    // Shows the rows that match text, or every row for an empty text, and records text as
    // CurrentFilter(). Does nothing at all on a table without rows. Throws TableError for an
    // unknown field, a condition without operator or a bad pattern (see the class comment).
    void ApplyFilter(std::string_view text);
    const std::string& CurrentFilter() const { return currentFilter_; }

    // --- footers ---
    // The footers a bound grid shows; an empty list switches footer work off.
    void SetFooterColumns(std::vector<FooterColumn> columns);
    const std::vector<FooterColumn>& FooterColumns() const { return footerColumns_; }
    // One text per footer column (empty until computed).
    const std::vector<std::string>& FooterTexts() const { return footerTexts_; }
    // Recomputes count, sum and average over the visible rows; runs after every structural
    // change and SetFieldText, only while the table is open and footers are set.
    void RecalcFooters();
    // Clears the computed texts.
    void RestoreFooters();

    void SetObserver(std::function<void(const TableEvent&)> observer) {
        observer_ = std::move(observer);
    }

private:
    friend class RecordCursor;
    struct FooterSums;
    class ViewChange;

    int CurrentRecordIndex() const;
    int SourceIndex(int row) const;  // 0-based index into lines_, -1 outside the view
    void StoreRow(int row, std::string_view line);
    void OpenEmpty();
    void InitFieldDefs();
    void DropFilteredView();
    void AfterDeletion();
    const FieldDef& FieldByName(std::string_view name) const;
    void AddFooterRow(std::string_view line);
    void RenderFooters();
    void Notify(TableEvent::Kind kind, int row = -1) const;

    RecordCursor cursor_;
    RowTexts lines_;
    std::vector<std::int32_t> filteredRows_;  // source indexes of the filtered view
    bool filtered_ = false;
    bool active_ = false;
    int currentRow_ = -1;
    std::string currentFilter_;
    std::vector<FieldDef> fields_;

    std::vector<FooterColumn> footerColumns_;
    std::vector<std::string> footerTexts_;
    std::unique_ptr<FooterSums> footerSums_;

    std::function<void(const TableEvent&)> observer_;
};

}  // namespace varnolt
