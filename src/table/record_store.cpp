/*
 * Keeps tab-separated text lines in one container and answers row, cell and field requests through
 * a view that is either all lines or a sorted list of source indexes. Reads and writes by visible
 * row go through SourceIndex, so they need not know whether a filter is on. Structural changes
 * announce themselves to the observer, drop or rebuild the view, put the cursor before the first
 * row and bring the footers up to date. Cell writes leave the view alone and mark the footer sums
 * stale. Rebuilding the footers needs the table open, so active_ is set before that step.
 */
#include "table/record_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/huge_pages.h"
#include "support/text.h"
#include "table/compiled_filter.h"

namespace varnolt {

namespace {

constexpr std::string_view kTab = "\t";

// to_chars writes '.' whatever the process locale; the program's separator replaces it.
std::string FixedText(long double value, int decimals) {
    // The largest 80-bit long double has 4933 digits before the point, so the buffer also has room
    // for the sign, the point and the 30 decimals allowed below.
    char buf[5120];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                         std::min(decimals, 30));
    if (ec != std::errc()) return {};
    std::string text(buf, end);
    std::replace(text.begin(), text.end(), '.', Formats().decimalSeparator);
    return text;
}

// Rounds up to a whole day and shifts to the day count of DateValue: 0.0 gives 693594, 1.25 gives
// 2 + 693594 = 693596.
std::int32_t DayCount(double date) {
    const double days = std::ceil(date) + kDelphiEpochDays;
    // Written as a negated "in range" test so that NaN, for which both comparisons are false, also
    // takes the fallback; converting it or an out-of-range double to int32 would be undefined.
    if (!(days > std::numeric_limits<std::int32_t>::min() &&
          days < std::numeric_limits<std::int32_t>::max())) {
        return kDelphiEpochDays;
    }
    return static_cast<std::int32_t>(days);
}

}  // namespace

FieldType NormaliseFieldType(FieldType requested) {
    switch (requested) {
        case FieldType::String:
            return FieldType::String;
        case FieldType::Integer:
        case FieldType::SmallInt:
        case FieldType::Word:
        case FieldType::Boolean:
        case FieldType::Bytes:
        case FieldType::VarBytes:
        case FieldType::AutoInc:
        case FieldType::LargeInt:
            return FieldType::Integer;
        case FieldType::Float:
        case FieldType::Currency:
            return FieldType::Float;
        case FieldType::Date:
        case FieldType::DateTime:
            return FieldType::Date;
        default:
            // Unknown, Time, Bcd, Memo and Blob end here.
            throw TableError(TableError::Kind::DataType, std::string(kDataTypeNotSupport));
    }
}

// Accumulators of the sum and average footers. Fresh while they match the visible rows,
// so an append to an unfiltered view adds one row instead of walking them all.
struct RecordStore::FooterSums {
    struct Column {
        // Index into fields_, or -1 for a footer that sums nothing; entries in columns run
        // parallel to footerColumns_.
        int field = -1;
        std::int64_t intSum = 0;
        long double floatSum = 0;
    };
    std::vector<Column> columns;
    bool fresh = false;
    // True when the sums were built without a filter. AppendLine needs this as well as fresh,
    // because sums over a filtered view lack the hidden rows.
    bool coversAllLines = false;
};

// Brackets a change of the row set for an observer, also when the change throws.
class RecordStore::ViewChange {
public:
    explicit ViewChange(const RecordStore& table) : table_(table) {
        table_.Notify(TableEvent::Kind::ViewAboutToChange);
    }
    // Runs during stack unwinding too. A destructor is noexcept by default, so an exception
    // leaving the observer here would end the program.
    ~ViewChange() { table_.Notify(TableEvent::Kind::ViewChanged); }
    ViewChange(const ViewChange&) = delete;
    ViewChange& operator=(const ViewChange&) = delete;

private:
    const RecordStore& table_;
};

// The cursor holds a pointer to this store, so a memberwise copy of the store would have a cursor
// still writing to the first one.
RecordStore::RecordStore() : cursor_(*this) {}
// Defined here because unique_ptr needs the complete FooterSums type to delete it.
RecordStore::~RecordStore() = default;

// --- fields ---

void RecordStore::DefineField(int column, std::string_view name, int size, FieldType type) {
    // Runs before the push_back, so a refused type throws with fields_ unchanged.
    const FieldType stored = NormaliseFieldType(type);
    fields_.push_back(FieldDef{std::string(name), size, stored, column});
}

// Linear search on upper-cased names; of two fields whose names differ only in case, the one
// defined first is found.
int RecordStore::FieldIndex(std::string_view name) const {
    const std::string wanted = UpperText(name);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (UpperText(fields_[i].name) == wanted) return static_cast<int>(i);
    }
    return -1;
}

// The reference points into fields_ and lasts only until another field is added.
const FieldDef& RecordStore::FieldByName(std::string_view name) const {
    const int index = FieldIndex(name);
    if (index < 0) throw TableError::FieldNotFound(name);
    return fields_[static_cast<std::size_t>(index)];
}

int RecordStore::ColumnOfField(std::string_view name) const {
    return FieldByName(name).column;
}

FieldType RecordStore::FieldTypeOf(std::string_view name) const {
    return FieldByName(name).type;
}

// --- open state ---

void RecordStore::OpenEmpty() {
    // Bookmarks are positions in lines_, so opening the unfiltered view needs no renumbering.
    if (RecordCount() == 0) return;
    // Before the first row: GetRecord(Next) steps from here onto row 0, while CurrentRecordIndex
    // already reads it as row 0.
    currentRow_ = -1;
    InitFieldDefs();
}

// Derives text fields from the first visible line when none are defined: "a", "bc" and "def"
// become FIELD001 to FIELD003 with sizes 1, 2 and 3. Later lines with more columns add no fields,
// and these sizes are what FieldValueAt cuts text to.
void RecordStore::InitFieldDefs() {
    if (!fields_.empty()) return;
    const std::string_view first = ViewLine(0);
    const int count = TokenCount(first, kTab);
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "FIELD%.3d", i);
        const auto size = static_cast<int>(Utf8Length(ExtractTokenView(first, i, kTab)));
        fields_.push_back(FieldDef{name, size, FieldType::String, i});
    }
}

void RecordStore::Open() {
    ViewChange change(*this);
    OpenEmpty();
    active_ = true;
}

void RecordStore::Close() {
    ViewChange change(*this);
    // Rows, fields and any filtered view stay, so RecordCount() is unchanged by closing.
    active_ = false;
    currentRow_ = -1;
}

// --- rows ---

void RecordStore::DropFilteredView() {
    filtered_ = false;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<std::int32_t>().swap(filteredRows_);
}

void RecordStore::ReserveLines(std::size_t more, std::size_t bytes) {
    lines_.reserve(more, bytes);
}

void RecordStore::AppendLine(std::string_view line) {
    ViewChange change(*this);
    // Has to be read before filtered_ and active_ change below. When it holds, the sums cover
    // exactly the old rows, so one more row completes them: 10 over three rows and a new cell of 5
    // make 15 over four.
    const bool footersCoverOldRows =
        !filtered_ && active_ && footerSums_ && footerSums_->fresh && footerSums_->coversAllLines;
    DropFilteredView();
    lines_.push_back(line);
    active_ = false;
    currentRow_ = -1;
    // Comes after the push_back, because the first line ever stored supplies the default fields.
    OpenEmpty();
    active_ = true;
    if (footerColumns_.empty()) return;
    if (footersCoverOldRows) {
        AddFooterRow(lines_.back());
        RenderFooters();
    } else {
        RecalcFooters();
    }
}

void RecordStore::AfterDeletion() {
    if (lines_.empty()) {
        active_ = false;
        currentRow_ = -1;
    } else {
        // Leaves active_ as it was, so deleting from a closed table does not open it.
        OpenEmpty();
    }
    RecalcFooters();
}

void RecordStore::DeleteRow(int index) {
    // Translated while the filtered view still exists; once it is dropped, the same index would
    // name a different line. An index outside the view returns before the observer hears anything.
    const int source = SourceIndex(index);
    if (source < 0) return;
    ViewChange change(*this);
    DropFilteredView();
    lines_.erase(static_cast<std::size_t>(source));
    AfterDeletion();
}

void RecordStore::DeleteVisibleRows() {
    ViewChange change(*this);
    if (filtered_) {
        // One compaction pass instead of one erase per visible row.
        std::vector<bool> doomed(lines_.size(), false);
        for (const std::int32_t source : filteredRows_)
            doomed[static_cast<std::size_t>(source)] = true;
        lines_.keep_if([&](std::size_t i) { return !doomed[i]; });
    } else {
        lines_.clear();
    }
    // The stored indexes no longer fit the compacted lines, so they go before AfterDeletion reads
    // the view.
    DropFilteredView();
    AfterDeletion();
}

// The bounds check behind the row operations. With filteredRows_ holding 2, 5, 7, row 1 gives 5
// and row 3 gives -1.
int RecordStore::SourceIndex(int row) const {
    if (row < 0 || row >= RecordCount()) return -1;
    return filtered_ ? filteredRows_[static_cast<std::size_t>(row)] : row;
}

std::string_view RecordStore::ViewLine(int row) const {
    const int source = SourceIndex(row);
    if (source < 0) return {};
    return lines_[static_cast<std::size_t>(source)];
}

std::string_view RecordStore::CellAt(int row, int column) const {
    return ExtractTokenView(ViewLine(row), column, kTab);
}

int RecordStore::Bookmark(int row) const {
    // Outside the view this is -1 + 1 = 0, which no row has as its bookmark.
    return SourceIndex(row) + 1;
}

// With filteredRows_ holding 2, 5, 7, bookmark 6 is source 5 and gives row 1; bookmark 5 is source
// 4, the search stops at 5 instead, and the result is -1.
int RecordStore::RowOfBookmark(int bookmark) const {
    const int source = bookmark - 1;
    if (source < 0 || source >= static_cast<int>(lines_.size())) return -1;
    if (!filtered_) return source;
    // The filtered view keeps the order of Lines().
    const auto it = std::lower_bound(filteredRows_.begin(), filteredRows_.end(), source);
    if (it == filteredRows_.end() || *it != source) return -1;
    return static_cast<int>(it - filteredRows_.begin());
}

void RecordStore::SetCellByBookmark(int bookmark, int column, std::string_view value) {
    const int source = bookmark - 1;
    if (column < 1 || source < 0 || source >= static_cast<int>(lines_.size())) return;
    const auto index = static_cast<std::size_t>(source);
    lines_.set(index, ReplaceToken(lines_[index], value, column, kTab));
    // Only marks the sums; the footer texts keep their old values until RecalcFooters runs.
    if (footerSums_) footerSums_->fresh = false;
    // A row hidden by the filter is written without an event. The filter is not evaluated again,
    // so a visible row stays in the view even if it no longer matches.
    if (const int row = RowOfBookmark(bookmark); row >= 0)
        Notify(TableEvent::Kind::RowChanged, row);
}

// The shared write path of ReplaceRow, SetCell and SetFieldText. Like SetCellByBookmark it does
// not evaluate the filter again.
void RecordStore::StoreRow(int row, std::string_view line) {
    const int source = SourceIndex(row);
    if (source < 0) return;
    lines_.set(static_cast<std::size_t>(source), line);
    // Without this, the next AppendLine would add its row to sums that still contain the replaced
    // cells.
    if (footerSums_) footerSums_->fresh = false;
    Notify(TableEvent::Kind::RowChanged, row);
}

// --- cursor ---

std::string RecordCursor::RowLine() const {
    return std::string(owner_->ViewLine(row_));
}

std::string RecordCursor::CellText() const {
    return ExtractToken(owner_->ViewLine(row_), column_, kTab);
}

int RecordCursor::CellInt() const {
    return TextToInt(ExtractTokenView(owner_->ViewLine(row_), column_, kTab));
}

void RecordCursor::ReplaceRow(std::string_view line) {
    owner_->StoreRow(row_, line);
}

void RecordCursor::SetCell(std::string_view value) {
    // A column below 1 names no cell; writing it would wipe the whole line.
    if (column_ < 1 || owner_->SourceIndex(row_) < 0) return;
    owner_->StoreRow(row_, ReplaceToken(owner_->ViewLine(row_), value, column_, kTab));
}

// --- field values ---

FieldValue RecordStore::FieldValueAt(int row, int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= FieldCount()) return {};
    const FieldDef& field = fields_[static_cast<std::size_t>(fieldIndex)];
    const std::string_view cell = ExtractTokenView(ViewLine(row), field.column, kTab);
    // Null for every field type, decided before conversion so that an empty number is not read as
    // zero. A row outside the view also arrives here as an empty cell.
    if (cell.empty()) return {};
    switch (field.type) {
        case FieldType::Float:
            return TextToFloat(cell);
        case FieldType::Integer:
            return static_cast<std::int32_t>(TextToInt(cell));
        case FieldType::Date:
            return DateValue{DayCount(TextToDate(cell, Formats().shortDateFormat))};
        default: {
            // A size of 3 turns "abcdef" into "abc"; a size of zero or less leaves no text, and
            // the value is null.
            std::string text = LeftText(cell, std::max(field.size, 0));
            if (text.empty()) return {};
            return text;
        }
    }
}

FieldValue RecordStore::GetFieldData(int fieldIndex) const {
    return FieldValueAt(CurrentRecordIndex(), fieldIndex);
}

std::string RecordStore::FieldText(std::string_view name) const {
    const FieldDef& field = FieldByName(name);
    return ExtractToken(ViewLine(CurrentRecordIndex()), field.column, kTab);
}

bool RecordStore::SetFieldText(std::string_view name, std::string_view value) {
    const FieldDef& field = FieldByName(name);
    const int row = CurrentRecordIndex();
    if (row < 0 || field.column < 1) return false;
    const std::string_view line = ViewLine(row);
    // Leaves before the write, so storing the same text again raises no event and costs no footer
    // pass.
    if (ExtractTokenView(line, field.column, kTab) == value) return false;
    StoreRow(row, ReplaceToken(line, value, field.column, kTab));
    // Walks every visible row, so each changed cell costs a full pass; SetCellByBookmark avoids
    // that for loops.
    RecalcFooters();
    return true;
}

// --- current record ---

int RecordStore::CurrentRecordIndex() const {
    const int count = RecordCount();
    // Needed before the clamp, whose upper bound would otherwise be -1, below its lower bound,
    // which is undefined.
    if (count == 0) return -1;
    // Both off-row positions read as the nearest row: with three rows, -1 gives 0 and 3 gives 2.
    return std::clamp(currentRow_, 0, count - 1);
}

// With three rows, the raw cursor values -1, 0, 2 and 3 give 1, 1, 3 and 4.
int RecordStore::RecordNumber() const {
    const int count = RecordCount();
    if (count == 0) return 0;
    // After MoveAfterLast the cursor stands past the last row: count + 1.
    return std::clamp(currentRow_, 0, count) + 1;
}

void RecordStore::SetRecordNumber(int n) {
    if (n < 1 || n > RecordCount()) return;
    currentRow_ = n - 1;
    // The other ways to move the cursor, such as GoToBookmark and GetRecord, send no event. The
    // row passed on is 0-based.
    Notify(TableEvent::Kind::CurrentChanged, currentRow_);
}

void RecordStore::GoToBookmark(int bookmark) {
    int row = -1;
    if (filtered_) {
        const auto it = std::lower_bound(filteredRows_.begin(), filteredRows_.end(), bookmark - 1);
        if (it != filteredRows_.end() && *it == bookmark - 1) {
            row = static_cast<int>(it - filteredRows_.begin());
        }
    } else if (bookmark >= 1 && bookmark <= RecordCount()) {
        row = bookmark - 1;
    }
    // Also reached for a row that exists but is hidden by the filter; the cursor has not moved
    // yet.
    if (row < 0) throw TableError(TableError::Kind::Bookmark, std::string(kBookmarkNotFound));
    currentRow_ = row;
}

RecordStore::GetResult RecordStore::GetRecord(GetMode mode, bool check, int* bookmark) {
    const int count = RecordCount();
    // An empty view is Eof in every mode, Current included, so check does not throw here.
    if (count == 0) return GetResult::Eof;
    GetResult result = GetResult::Ok;
    switch (mode) {
        case GetMode::Current:
            if (currentRow_ < 0 || currentRow_ >= count) result = GetResult::Error;
            break;
        case GetMode::Next:
            // From -1, repeated calls visit 0 to count - 1 and then return Eof with the cursor
            // still on the last row. Prior mirrors this, and from the position after the last row
            // it steps onto the last row.
            if (currentRow_ < count - 1) {
                ++currentRow_;
            } else {
                result = GetResult::Eof;
            }
            break;
        case GetMode::Prior:
            if (currentRow_ > 0) {
                --currentRow_;
            } else {
                result = GetResult::Bof;
            }
            break;
    }
    if (result == GetResult::Ok && bookmark) *bookmark = Bookmark(currentRow_);
    if (result == GetResult::Error && check) {
        throw TableError(TableError::Kind::NoRecords, std::string(kNoRecords));
    }
    return result;
}

// --- filter ---

void RecordStore::ApplyFilter(std::string_view text) {
    if (lines_.empty()) return;
    ViewChange change(*this);
    currentFilter_ = std::string(text);
    if (text.empty()) {
        DropFilteredView();
    } else {
        // The next view reuses this one's room: a person tries filter after filter.
        filtered_ = false;
        filteredRows_.clear();
    }
    active_ = false;
    currentRow_ = -1;
    if (footerSums_) footerSums_->fresh = false;
    if (!text.empty()) {
        // A failure below leaves the table closed with what was matched so far.
        filtered_ = true;
        CompiledFilter filter;
        filter.Compile(*this, text);
        // Room for every row at once: growing by doubling copied and faulted in the kept
        // rows of a million again and again.
        if (filteredRows_.capacity() < lines_.size()) {
            filteredRows_.reserve(lines_.size());
            // Has to follow the reserve, which settles the address, and precede the first
            // push_back, since pages are backed when first written. A million rows take 4 MB.
            AdviseHugePages(filteredRows_.data(), filteredRows_.capacity() * sizeof(std::int32_t));
        }
        // Walking upwards keeps filteredRows_ sorted, which the binary searches in RowOfBookmark
        // and GoToBookmark depend on.
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (filter.MatchRow(lines_[i])) filteredRows_.push_back(static_cast<std::int32_t>(i));
        }
        filter.Release();
    }
    OpenEmpty();
    // Set even when nothing matched, so an open table can have no rows. RecalcFooters would return
    // at once if this came after it.
    active_ = true;
    RecalcFooters();
}

// --- footers ---

void RecordStore::SetFooterColumns(std::vector<FooterColumn> columns) {
    footerColumns_ = std::move(columns);
    footerTexts_.assign(footerColumns_.size(), std::string());
    // The old sums are parallel to the old column list. On a closed table the call below returns
    // early, and the new texts stay empty until a later recalculation.
    footerSums_.reset();
    RecalcFooters();
}

void RecordStore::RecalcFooters() {
    if (footerColumns_.empty() || !active_) return;
    if (!footerSums_) footerSums_ = std::make_unique<FooterSums>();
    footerSums_->columns.assign(footerColumns_.size(), FooterSums::Column{});
    for (std::size_t i = 0; i < footerColumns_.size(); ++i) {
        const FooterColumn& column = footerColumns_[i];
        if (column.kind == FooterKind::Sum || column.kind == FooterKind::Average) {
            // An unknown field name gives -1 and later an empty footer text, not an exception.
            footerSums_->columns[i].field = column.field.empty() ? -1 : FieldIndex(column.field);
        }
    }
    for (const std::string_view line : ViewLines()) AddFooterRow(line);
    footerSums_->fresh = true;
    // Together with fresh, this lets the next AppendLine add just its own row.
    footerSums_->coversAllLines = !filtered_;
    RenderFooters();
}

void RecordStore::AddFooterRow(std::string_view line) {
    for (FooterSums::Column& sum : footerSums_->columns) {
        if (sum.field < 0) continue;
        const FieldDef& field = fields_[static_cast<std::size_t>(sum.field)];
        const std::string_view cell = ExtractTokenView(line, field.column, kTab);
        // An empty cell adds nothing but its row still counts in the average: 4, empty and 8 give
        // 12 / 3 = 4. Text and date fields match neither branch below and add nothing.
        if (cell.empty()) continue;
        if (field.type == FieldType::Integer) {
            sum.intSum += TextToInt(cell);
        } else if (field.type == FieldType::Float) {
            sum.floatSum += TextToFloat(cell);
        }
    }
}

void RecordStore::RenderFooters() {
    const int count = RecordCount();
    for (std::size_t i = 0; i < footerColumns_.size(); ++i) {
        const FooterColumn& column = footerColumns_[i];
        const FooterSums::Column& sum = footerSums_->columns[i];
        const FieldType type =
            sum.field < 0 ? FieldType::Unknown : fields_[static_cast<std::size_t>(sum.field)].type;
        std::string text;
        switch (column.kind) {
            case FooterKind::Count:
                text = std::to_string(count);
                break;
            case FooterKind::Sum:
                if (type == FieldType::Integer) {
                    text = std::to_string(sum.intSum);
                } else if (type == FieldType::Float) {
                    // Without a display format the sum is narrowed to double and FloatToText
                    // chooses the form.
                    text = column.decimals >= 0 ? FixedText(sum.floatSum, column.decimals)
                                                : FloatToText(static_cast<double>(sum.floatSum));
                }
                break;
            case FooterKind::Average:
                // No visible record, no average.
                if (count == 0) break;
                if (type == FieldType::Integer) {
                    // Integer division drops the fraction towards zero: 7 over two rows gives 3,
                    // and -7 gives -3.
                    text = std::to_string(sum.intSum / count);
                } else if (type == FieldType::Float) {
                    // Four decimals when none are set: 10 over four rows becomes 2.5000, with the
                    // configured separator.
                    text =
                        FixedText(sum.floatSum / count, column.decimals >= 0 ? column.decimals : 4);
                }
                break;
            case FooterKind::None:
                break;
        }
        footerTexts_[i] = std::move(text);
    }
    // During an append, a deletion or a filter change this arrives between ViewAboutToChange and
    // ViewChanged.
    Notify(TableEvent::Kind::FootersChanged);
}

void RecordStore::RestoreFooters() {
    footerTexts_.assign(footerColumns_.size(), std::string());
    // The footer columns stay set, so the next recalculation fills the texts again; with the sums
    // gone, an append walks all rows once.
    footerSums_.reset();
    Notify(TableEvent::Kind::FootersChanged);
}

void RecordStore::Notify(TableEvent::Kind kind, int row) const {
    // Calls the observer synchronously, in the middle of the operation that reports. The row stays
    // -1 except for RowChanged and CurrentChanged.
    if (observer_) observer_(TableEvent{kind, row});
}

}  // namespace varnolt
