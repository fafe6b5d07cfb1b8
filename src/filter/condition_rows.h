// The rows the operator entered in a filter grid and the filter text they make.
//
// ConditionRows holds the rows in order and one row being edited or inserted (the buffer).
// At rest it is in browse mode; Edit, Insert and Append move the chosen row into the
// buffer, Post stores it back and Cancel drops it. Row numbers are 1-based; Current() is
// 0 when there are no rows. ConditionRow is a light accessor on one row (or the buffer):
// it reads and writes the row as the grid's columns show it and writes the row's part of
// the filter text. An accessor stays valid until rows are added or removed.
//
// MakeText joins the rows into the filter language the record store reads:
//     MAIL like 'abc*' and ST = 1 or TEXT like 'Error*'
// (every part followed by a space, so a non-empty text ends with one).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/condition_list.h"
#include "filter/condition_value.h"

namespace varnolt {

// The operator table: index 0..13, the text the grid shows and the text written into the
// filter (the record store's operator code index + 1).
inline constexpr int kOperatorCount = 14;
inline constexpr int kOperatorEqual = 0;
std::string_view OperatorShownText(int index);
std::string_view OperatorWrittenText(int index);
bool IsLikeOperator(int index);   // 6..9
bool IsRangeOperator(int index);  // 10..13: they take a second value

// The grid's columns as the accessor reads and writes them.
enum ConditionColumn : int {
    ColumnBind = 0,      // "и" or "или"
    ColumnName = 1,      // the condition's displayName
    ColumnOperator = 2,  // the shown operator text
    ColumnValue1 = 3,
    ColumnValue2 = 4,
    ColumnKey1 = 5,
    ColumnKey2 = 6,
};

inline constexpr std::string_view kBindAnd = "и";
inline constexpr std::string_view kBindOr = "или";

// One entered row.
struct ConditionRowData {
    const ConditionDef* condition = nullptr;  // never null in a stored row
    int op = kOperatorEqual;                  // index into the operator table
    bool orBind = false;                      // joins the rows before with "or", not "and"
    ConditionValue value1 = std::string();    // shown values, by displayValueType
    ConditionValue value2 = std::string();
    ConditionValue key1 = std::string();  // keys, by keyValueType
    ConditionValue key2 = std::string();
};

class ConditionRows;

class ConditionRow {
public:
    ConditionRow() = default;
    // False for the accessor of no row (CurrentItem() of an empty list).
    explicit operator bool() const { return data_ != nullptr; }
    const ConditionRowData* Data() const { return data_; }

    const ConditionDef* Condition() const;
    // When different: stores it, resets the operator to "=" and the values to the empty
    // value of their types, and marks the list modified.
    void SetCondition(const ConditionDef* condition);
    int Operator() const;
    void SetOperator(int index);  // indexes outside the table are ignored
    bool OrBind() const;
    void SetBind(bool orBind);

    // The text of a column (ConditionColumn): the bind word, the condition's name, the
    // shown operator, or a value by its type. Without a condition all but column 0 are
    // empty.
    std::string GetText(int column) const;
    // Column 0: "или" binds with or, any other text with and. Column 1: the condition of
    // that displayName (none when no condition has it). Column 2: the operator shown so;
    // other texts change nothing. Columns 3..6: the value parsed by its type (see
    // ParseValue; throws ConditionError and keeps the old value), list marked modified.
    void SetText(int column, std::string_view text);
    // What the grid draws: empty except in columns 0 and 1, and in columns 2 and 3 (and
    // 4 with a range operator) of a row whose condition names a field. Text values of a
    // condition with an editMask are laid out by it.
    std::string DisplayText(int column) const;
    // What the in-place editor starts with: DisplayText, with every space of a masked
    // value turned into the mask's blank character.
    std::string EditText(int column) const;
    // Whether a typed character may enter a value of the condition's display type.
    bool AcceptsKey(char32_t c) const;
    // True without a row or condition, else the condition's enabled.
    bool IsEnabled() const;
    // The shown operators the condition's governing type allows, in table order.
    std::vector<std::string> OperatorList() const;
    // The row's part of the filter text, with "and "/"or " before it unless first.
    std::string ItemText(bool first, FilterTextStyle style = FilterTextStyle::DayCounts) const;

private:
    friend class ConditionRows;
    ConditionRow(ConditionRows* list, ConditionRowData* data) : list_(list), data_(data) {}
    ValueType TypeOfColumn(int column) const;
    ConditionValue* ValueOfColumn(int column) const;

    ConditionRows* list_ = nullptr;
    ConditionRowData* data_ = nullptr;
};

enum class ListMode { Browse, Edit, Insert };

class ConditionRows {
public:
    // Registers with the conditions so that removing one removes the rows that use it;
    // the conditions outlive the rows.
    explicit ConditionRows(ConditionList& conditions);
    ~ConditionRows();
    ConditionRows(const ConditionRows&) = delete;
    ConditionRows& operator=(const ConditionRows&) = delete;

    ConditionList& Conditions() { return conditions_; }
    const ConditionList& Conditions() const { return conditions_; }

    ListMode Mode() const { return mode_; }
    int Count() const { return static_cast<int>(rows_.size()); }
    int Current() const { return current_; }
    int EditPos() const { return editPos_; }     // where the buffer goes; 0 when browsing
    bool Changed() const { return changed_; }    // the buffer changed during this edit
    bool Modified() const { return modified_; }  // a change not yet taken from the editor

    // The mode errors are ConditionError (kNotInBrowseMode, kNotInEditMode).
    void Insert();  // browse: an empty buffer at max(Current, 1)
    void Append();  // browse: an empty buffer after the last row
    void Edit();    // browse: the current row into the buffer (Append when empty)
    // Edit or insert: stores the buffer and browses again. A buffer without a condition
    // is not stored: false, and the list stays in edit or insert mode.
    bool Post();
    void Cancel();  // edit or insert: drops the buffer
    void Delete();  // browse: removes the current row
    void First();
    void Last();
    bool Next();  // browse: true when it was already at the last row
    void Prior();
    bool Eof() const;
    void Clear();              // any mode: no rows, browse
    void SetCurrent(int row);  // ignored outside 1..Count

    ConditionRow Items(int row);  // throws kListIndexOutOfBounds outside 1..Count
    // The buffer while editing, else the current row (a null accessor when empty).
    ConditionRow CurrentItem();
    ConditionRow BufferItem();  // edit or insert mode
    void ClearBuffer();
    void SetModified(bool modified);

    // Posts (or, failing that, cancels) a pending edit, then removes every row of the
    // condition; Current follows the removals.
    void RemoveCondition(const ConditionDef& condition);

    // Called for every row that goes into the text: the list, the row's 1-based number
    // among those written so far, the row and its text, which the handler may change.
    using MakeTextHandler = std::function<void(const ConditionRows& rows, int index,
                                               const ConditionRowData& row, std::string& text)>;
    void SetOnMakeText(MakeTextHandler handler) { onMakeText_ = std::move(handler); }

    // Browse mode: the text of the enabled rows whose condition has this tag (0: every
    // tag), each followed by a space; empty when no row writes anything.
    std::string MakeText(int tag, FilterTextStyle style = FilterTextStyle::DayCounts);

private:
    void RequireBrowse() const;
    void RequireEditing() const;
    void ClearFlags();

    ConditionList& conditions_;
    std::vector<ConditionRowData> rows_;
    ConditionRowData buffer_;
    ListMode mode_ = ListMode::Browse;
    int current_ = 0;
    int editPos_ = 0;
    bool changed_ = false;
    bool modified_ = false;
    MakeTextHandler onMakeText_;
};

}  // namespace varnolt
