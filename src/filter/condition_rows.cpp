/*
 * Holds the rows of a filter grid, lets one at a time be edited in a buffer and turns them into
 * filter text. Insert, Append and Edit leave browse mode and fill the buffer; Post writes it to
 * editPos_, Cancel leaves the rows as they were. ConditionRow points at a stored row or the
 * buffer, and its setters report changes through SetModified. MakeText walks the rows in order and
 * asks ItemText for each part, which goes through CurrencyPart or WrittenValue. When a condition
 * leaves the catalogue, RemoveCondition runs first, so no stored row keeps a pointer to it.
 */
#include "filter/condition_rows.h"

#include <algorithm>
#include <array>

#include "filter/condition_error.h"
#include "filter/edit_mask.h"
#include "support/text.h"
#include "table/compiled_filter.h"

namespace varnolt {

namespace {

// The position is the operator index kept in a row, and index + 1 is the code given to
// FilterOperatorText. Reordering the entries would change the meaning of stored rows and break
// IsLikeOperator, IsRangeOperator and the enum below.
constexpr std::array<std::string_view, kOperatorCount> kShownOperators = {
    "=",    "<",     ">",     "<>",  "<=",  ">=",     "like",
    "case", "~like", "~case", "[ ]", "] [", "не [ ]", "не ] [",
};

enum OperatorIndex : int {
    OpEqualIndex = 0,
    OpLessIndex = 1,
    OpGreaterIndex = 2,
    OpNotEqualIndex = 3,
    OpLessEqualIndex = 4,
    OpGreaterEqualIndex = 5,
    OpCaseIndex = 7,
    OpNotCaseIndex = 9,
    OpBetweenIndex = 10,
    OpInRangeIndex = 11,
    OpNotBetweenIndex = 12,
    OpOutRangeIndex = 13,
};

bool IsTextType(ValueType type) {
    return type == ValueType::Char || type == ValueType::Array;
}

// Right trim of spaces and control characters.
std::string TrimRight(std::string text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    return text;
}

// A text value cut or filled to exactly `length` characters.
std::string FitArray(std::string_view value, int length, char fill) {
    // With length 4 and fill '0', "1A" becomes "1A00" and "1A2B3" becomes "1A2B". Without a fill
    // character a short value stays short.
    std::string text = LeftText(value, length);
    if (fill != 0) {
        const auto have = static_cast<int>(Utf8Length(text));
        if (have < length) text.append(static_cast<std::size_t>(length - have), fill);
    }
    return text;
}

// One value of a non-currency condition as the filter text writes it.
std::string WrittenValue(const ConditionDef& condition, ValueType type, int op,
                         const ConditionValue& value, FilterTextStyle style) {
    // Date and number types return here without quotes or outMask; text types break out and go on
    // below.
    switch (type) {
        case ValueType::Date:
            return FilterDayText(ValueAsDay(value), style);
        case ValueType::Integer:
            return std::to_string(ValueAsInteger(value));
        case ValueType::Float:
            return FilterFloatText(ValueAsFloat(value));
        case ValueType::Currency:  // written by CurrencyPart
        case ValueType::Char:
        case ValueType::Array:
            break;
    }
    const bool like = IsLikeOperator(op);
    std::string text = ValueAsText(value);
    if (!condition.outMask.empty()) text = LayOutByMask(condition.outMask, text, !like);
    // The star makes the value a prefix pattern: abc is written as 'abc*'. This comes before the
    // array branch, because filling a pattern up to a fixed length would change what it matches.
    if (like) return QuoteFilterText(text + "*");
    if (type == ValueType::Array) {
        return QuoteFilterText(
            FitArray(text, 2 * std::max(condition.arraySize, 0), condition.ArrayTerm()));
    }
    return QuoteFilterText(text);
}

// Operator and values of a currency condition. A currency amount is compared within
// 10^-(decimals + 1) of itself, so "=" becomes a narrow range and the bounds widen.
std::string CurrencyPart(int op, std::int64_t first, std::int64_t second, int multiplier) {
    // The last argument picks the amount itself (0) or a bound just below (-1) or just above it
    // (1). Equality thus spans low to high of the same amount, while "<=" turns into "<" against
    // the high bound, so an amount equal to the limit still passes.
    const auto exact = [&](std::int64_t v) { return FilterCurrencyText(v, multiplier, 0); };
    const auto low = [&](std::int64_t v) { return FilterCurrencyText(v, multiplier, -1); };
    const auto high = [&](std::int64_t v) { return FilterCurrencyText(v, multiplier, 1); };
    switch (op) {
        case OpEqualIndex:
            return "between " + low(first) + " and " + high(first);
        case OpNotEqualIndex:
            return "outrange " + low(first) + " and " + high(first);
        case OpLessEqualIndex:
            return "< " + high(first);
        case OpGreaterEqualIndex:
            return "> " + low(first);
        case OpBetweenIndex:
            return "inrange " + low(first) + " and " + high(second);
        case OpOutRangeIndex:
            return "not between " + high(first) + " and " + low(second);
        default:
            break;
    }
    // Reached by "<" and ">" and by the range operators not handled above; these write the amounts
    // unwidened.
    std::string text = std::string(OperatorWrittenText(op)) + " " + exact(first);
    if (IsRangeOperator(op)) text += " and " + exact(second);
    return text;
}

}  // namespace

std::string_view OperatorShownText(int index) {
    if (index < 0 || index >= kOperatorCount) return {};
    return kShownOperators[static_cast<std::size_t>(index)];
}

std::string_view OperatorWrittenText(int index) {
    return FilterOperatorText(index + 1);
}

bool IsLikeOperator(int index) {
    return index >= 6 && index <= 9;
}

bool IsRangeOperator(int index) {
    return index >= OpBetweenIndex && index <= OpOutRangeIndex;
}

// --- ConditionRow ---

const ConditionDef* ConditionRow::Condition() const {
    return data_ ? data_->condition : nullptr;
}

void ConditionRow::SetCondition(const ConditionDef* condition) {
    // Choosing the same condition again keeps the operator and values already entered and leaves
    // the list unmarked.
    if (!data_ || data_->condition == condition) return;
    data_->condition = condition;
    data_->op = kOperatorEqual;
    // The old values may be of another type, so they are replaced by empty values of the new
    // types. A null condition counts as Char.
    const ValueType shown = condition ? condition->displayValueType : ValueType::Char;
    const ValueType keys = condition ? condition->keyValueType : ValueType::Char;
    data_->value1 = data_->value2 = EmptyValueOf(shown);
    data_->key1 = data_->key2 = EmptyValueOf(keys);
    list_->SetModified(true);
}

int ConditionRow::Operator() const {
    return data_ ? data_->op : kOperatorEqual;
}

void ConditionRow::SetOperator(int index) {
    if (!data_ || index < 0 || index >= kOperatorCount || data_->op == index) return;
    data_->op = index;
    list_->SetModified(true);
}

bool ConditionRow::OrBind() const {
    return data_ && data_->orBind;
}

void ConditionRow::SetBind(bool orBind) {
    if (!data_ || data_->orBind == orBind) return;
    data_->orBind = orBind;
    list_->SetModified(true);
}

ValueType ConditionRow::TypeOfColumn(int column) const {
    const ConditionDef* condition = Condition();
    if (!condition) return ValueType::Char;
    return column <= ColumnValue2 ? condition->displayValueType : condition->keyValueType;
}

// Reads data_ without a check, so callers first make sure the accessor has a row. Columns that
// hold no value give null.
ConditionValue* ConditionRow::ValueOfColumn(int column) const {
    switch (column) {
        case ColumnValue1:
            return &data_->value1;
        case ColumnValue2:
            return &data_->value2;
        case ColumnKey1:
            return &data_->key1;
        case ColumnKey2:
            return &data_->key2;
        default:
            return nullptr;
    }
}

std::string ConditionRow::GetText(int column) const {
    if (!data_) return {};
    // Answered before the condition is looked at, so a row without a condition still shows its
    // bind word.
    if (column == ColumnBind) return std::string(data_->orBind ? kBindOr : kBindAnd);
    const ConditionDef* condition = data_->condition;
    if (!condition) return {};
    if (column == ColumnName) return condition->displayName;
    if (column == ColumnOperator) return std::string(OperatorShownText(data_->op));
    const ConditionValue* value = ValueOfColumn(column);
    return value ? ValueToText(TypeOfColumn(column), *value) : std::string();
}

void ConditionRow::SetText(int column, std::string_view text) {
    if (!data_) return;
    switch (column) {
        case ColumnBind:
            SetBind(text == kBindOr);
            return;
        case ColumnName:
            // An unknown name gives null and so clears the condition; Post then refuses the buffer
            // until a condition is chosen.
            SetCondition(list_->Conditions().FindByDisplayName(text));
            return;
        case ColumnOperator:
            for (int index = 0; index < kOperatorCount; ++index) {
                if (OperatorShownText(index) == text) SetOperator(index);
            }
            return;
        default:
            break;
    }
    ConditionValue* value = ValueOfColumn(column);
    // ParseValue can throw, and it runs before the assignment and before SetModified, so bad input
    // leaves both the value and the flags untouched.
    if (!value) return;
    *value = ParseValue(TypeOfColumn(column), text);
    list_->SetModified(true);
}

std::string ConditionRow::DisplayText(int column) const {
    const ConditionDef* condition = Condition();
    // The bind and name columns show in any row. The rest need a condition that names a field,
    // since without one the row writes parsText alone and its operator and values play no part.
    // The range test lets the second value through when the operator takes two.
    const bool shown =
        column == ColumnBind || column == ColumnName ||
        (condition && !condition->fieldName.empty() &&
         (column == ColumnOperator || column == ColumnValue1 || IsRangeOperator(Operator())));
    if (!shown) return {};
    std::string text = GetText(column);
    if ((column == ColumnValue1 || column == ColumnValue2) && condition &&
        IsTextType(condition->displayValueType) && !condition->editMask.empty()) {
        text = LayOutByMask(condition->editMask, text, true);
    }
    return text;
}

std::string ConditionRow::EditText(int column) const {
    std::string text = DisplayText(column);
    const ConditionDef* condition = Condition();
    if ((column == ColumnValue1 || column == ColumnValue2) && condition &&
        IsTextType(condition->displayValueType) && !condition->editMask.empty()) {
        // DisplayText lays the value out with spaces in it; the editor gets the mask's own blank
        // character in their place.
        text = ReplaceAll(text, " ", MaskBlank(condition->editMask));
    }
    return text;
}

bool ConditionRow::AcceptsKey(char32_t c) const {
    // Control characters such as backspace pass for every type, otherwise editing keys would be
    // blocked. Beyond that each character is judged alone, without its position, so a whole text
    // can still fail in ParseValue.
    if (c < 0x20 || c == 0x7f) return true;
    const bool digit = c >= '0' && c <= '9';
    const bool sign = c == '+' || c == '-';
    // Going through unsigned char keeps a separator above 0x7f from being sign-extended into a
    // huge char32_t that no typed key would equal.
    const auto decimal =
        static_cast<char32_t>(static_cast<unsigned char>(Formats().decimalSeparator));
    const ConditionDef* condition = Condition();
    switch (condition ? condition->displayValueType : ValueType::Char) {
        case ValueType::Char:
            return true;
        case ValueType::Date:
            return digit ||
                   c == static_cast<char32_t>(static_cast<unsigned char>(Formats().dateSeparator));
        case ValueType::Integer:
            return digit || sign;
        case ValueType::Float:
            return digit || sign || c == 'E' || c == 'e' || c == decimal;
        case ValueType::Currency:
            return digit || sign || c == decimal;
        case ValueType::Array:
            // The condition cannot be null here, because a missing one was treated as Char above.
            return digit || c == '*' || c == '?' ||
                   (!condition->arrayDecimal && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
    }
    return false;
}

bool ConditionRow::IsEnabled() const {
    const ConditionDef* condition = Condition();
    return !condition || condition->enabled;
}

std::vector<std::string> ConditionRow::OperatorList() const {
    const ConditionDef* condition = Condition();
    // The governing type is used rather than the display type, because with keys the filter
    // compares keys: a text list with integer keys gets no like operators.
    const ValueType type = condition ? condition->GoverningType() : ValueType::Char;
    std::vector<std::string> list;
    for (int index = 0; index < kOperatorCount; ++index) {
        // Char gets all 14 operators, Array gets 12, without the two case ones, and the other
        // types get 10, without indexes 6 to 9.
        const bool offered =
            type == ValueType::Char ||
            (type == ValueType::Array ? index != OpCaseIndex && index != OpNotCaseIndex
                                      : !IsLikeOperator(index));
        if (offered) list.emplace_back(OperatorShownText(index));
    }
    return list;
}

// Builds the part in three steps: join the template lines, write field, operator and values, then
// put that into the template or use it alone. A row without a condition gives an empty text, which
// MakeText skips.
std::string ConditionRow::ItemText(bool first, FilterTextStyle style) const {
    const ConditionDef* condition = Condition();
    if (!condition) return {};
    std::string text;
    for (std::size_t i = 0; i < condition->parsText.size(); ++i) {
        if (i > 0) text += '\n';
        text += condition->parsText[i];
    }
    const std::string field = TrimText(condition->fieldName);
    if (!field.empty()) {
        const bool keys = condition->UsesKeyValue();
        const ValueType type = condition->GoverningType();
        // Key and shown values are kept side by side in the row; the choice must match
        // GoverningType, which decides by the same UsesKeyValue, or a value would be written as
        // the wrong type.
        const ConditionValue& v1 = keys ? data_->key1 : data_->value1;
        const ConditionValue& v2 = keys ? data_->key2 : data_->value2;
        const int op = data_->op;
        std::string part;
        if (type == ValueType::Currency) {
            part = CurrencyPart(op, ValueAsCurrencyUnits(v1), ValueAsCurrencyUnits(v2),
                                condition->multiplier);
        } else {
            part = std::string(OperatorWrittenText(op)) + " " +
                   WrittenValue(*condition, type, op, v1, style);
            if (IsRangeOperator(op))
                part += " and " + WrittenValue(*condition, type, op, v2, style);
        }
        const std::string result = field + " " + part;
        // With field ST and value 1, the template "(:ST)" becomes "(ST = 1)". The search uses the
        // trimmed field name. A template without the placeholder is written unchanged.
        text = condition->parsText.empty() ? result : ReplaceAll(text, ":" + field, result);
    }
    // An empty text gets no bind word, so that MakeText can still recognise it as empty.
    if (!first && !text.empty()) text.insert(0, data_->orBind ? "or " : "and ");
    return text;
}

// --- ConditionRows ---

ConditionRows::ConditionRows(ConditionList& conditions) : conditions_(conditions) {
    // The handler captures this, which is why copying is deleted and the destructor unregisters
    // it.
    conditions_.SetRemovalHandler(
        [this](const ConditionDef& condition) { RemoveCondition(condition); });
}

ConditionRows::~ConditionRows() {
    conditions_.SetRemovalHandler(nullptr);
}

void ConditionRows::RequireBrowse() const {
    if (mode_ != ListMode::Browse) {
        throw ConditionError(ConditionError::Kind::NotBrowsing, std::string(kNotInBrowseMode));
    }
}

void ConditionRows::RequireEditing() const {
    if (mode_ == ListMode::Browse) {
        throw ConditionError(ConditionError::Kind::NotEditing, std::string(kNotInEditMode));
    }
}

void ConditionRows::ClearFlags() {
    changed_ = false;
    modified_ = false;
}

void ConditionRows::Insert() {
    RequireBrowse();
    mode_ = ListMode::Insert;
    // The new row takes the place of the current one and pushes it down: with current row 3 it
    // becomes row 3 and the old one row 4. In an empty list it becomes row 1.
    editPos_ = std::max(current_, 1);
    ClearBuffer();
}

void ConditionRows::Append() {
    // Insert checks the mode and clears the buffer; only the position differs. The rows do not
    // grow until Post, so Count() + 1 is the place after the last one.
    Insert();
    editPos_ = Count() + 1;
}

void ConditionRows::Edit() {
    RequireBrowse();
    if (rows_.empty() || current_ < 1) {
        Append();
        return;
    }
    // The buffer is a copy, so the stored row stays as it was until Post, and Cancel has nothing
    // to restore.
    buffer_ = rows_[static_cast<std::size_t>(current_ - 1)];
    mode_ = ListMode::Edit;
    editPos_ = current_;
}

bool ConditionRows::Post() {
    RequireEditing();
    // Returns before anything changes, so the operator can choose a condition and post again. This
    // check keeps conditionless rows out of rows_.
    if (!buffer_.condition) return false;
    const auto at = static_cast<std::size_t>(editPos_ - 1);
    if (mode_ == ListMode::Insert) {
        // An appended row has at equal to the size, where insert adds at the end.
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), buffer_);
    } else {
        rows_[at] = buffer_;
    }
    current_ = editPos_;
    mode_ = ListMode::Browse;
    editPos_ = 0;
    ClearFlags();
    return true;
}

void ConditionRows::Cancel() {
    RequireEditing();
    current_ = std::min(current_, Count());
    mode_ = ListMode::Browse;
    editPos_ = 0;
    ClearFlags();
}

void ConditionRows::Delete() {
    RequireBrowse();
    if (rows_.empty() || current_ < 1) return;
    rows_.erase(rows_.begin() + (current_ - 1));
    // The row after the deleted one becomes current. Deleting row 3 of 3 gives 2, and deleting the
    // sole row gives 0.
    current_ = std::min(current_, Count());
}

void ConditionRows::First() {
    RequireBrowse();
    current_ = rows_.empty() ? 0 : 1;
}

void ConditionRows::Last() {
    RequireBrowse();
    current_ = Count();
}

bool ConditionRows::Next() {
    RequireBrowse();
    // In an empty list 0 < 0 fails, so the answer is true at once. A loop must handle the current
    // row before calling this, as true means that no move was made.
    if (current_ < Count()) {
        ++current_;
        return false;
    }
    return true;
}

void ConditionRows::Prior() {
    RequireBrowse();
    if (current_ > 1) --current_;
}

bool ConditionRows::Eof() const {
    RequireBrowse();
    // True already on the last row, not after it, and also for an empty list, where both are 0.
    return current_ == Count();
}

// A pending edit is dropped without being posted. The buffer keeps its old content, but Insert and
// Edit refill it before CurrentItem or BufferItem hand it out again.
void ConditionRows::Clear() {
    rows_.clear();
    current_ = 0;
    editPos_ = 0;
    mode_ = ListMode::Browse;
    ClearFlags();
}

void ConditionRows::SetCurrent(int row) {
    // Allowed during an edit too: Post stores at editPos_, so moving the current row does not
    // redirect the buffer.
    if (row >= 1 && row <= Count()) current_ = row;
}

ConditionRow ConditionRows::Items(int row) {
    if (row < 1 || row > Count()) {
        throw ConditionError(ConditionError::Kind::IndexOutOfBounds,
                             std::string(kListIndexOutOfBounds));
    }
    return ConditionRow(this, &rows_[static_cast<std::size_t>(row - 1)]);
}

ConditionRow ConditionRows::CurrentItem() {
    if (mode_ != ListMode::Browse) return ConditionRow(this, &buffer_);
    if (current_ < 1 || current_ > Count()) return ConditionRow();
    return ConditionRow(this, &rows_[static_cast<std::size_t>(current_ - 1)]);
}

ConditionRow ConditionRows::BufferItem() {
    RequireEditing();
    return ConditionRow(this, &buffer_);
}

void ConditionRows::ClearBuffer() {
    buffer_ = ConditionRowData{};
}

void ConditionRows::SetModified(bool modified) {
    modified_ = modified;
    // Changed stays set when Modified is taken back, and lasts until Post, Cancel or Clear.
    if (modified) changed_ = true;
}

void ConditionRows::RemoveCondition(const ConditionDef& condition) {
    // The pending edit is settled first, because the buffer may point at the condition too. Once
    // posted, such a row is found by the loop below; a buffer without a condition cannot be posted
    // and is cancelled.
    if (mode_ != ListMode::Browse && !Post()) Cancel();
    // Going from the end keeps the numbers of the rows still to be visited. With rows X, Y, X, Y
    // and current row 4, removing X takes out rows 3 and 1, and current falls to 3 and then 2,
    // still the same Y.
    for (int row = Count(); row >= 1; --row) {
        if (rows_[static_cast<std::size_t>(row - 1)].condition != &condition) continue;
        rows_.erase(rows_.begin() + (row - 1));
        if (row < current_) --current_;
    }
    // If the current row itself was removed, its number now means the next remaining row, or the
    // last one if none follows.
    current_ = std::min(current_, Count());
}

std::string ConditionRows::MakeText(int tag, FilterTextStyle style) {
    RequireBrowse();
    std::string result;
    // Counts written rows, not grid rows: if row 1 is disabled, row 2 comes first and loses its
    // bind word, so the text never starts with "and " or "or ".
    int written = 1;
    for (auto& row : rows_) {
        const ConditionDef* condition = row.condition;
        if (!condition || (tag != 0 && tag != condition->tag) || !condition->enabled) continue;
        std::string text = ConditionRow(this, &row).ItemText(written == 1, style);
        // The handler sees the text before the trim and the empty test. Emptying the text
        // therefore drops the row, and the next one takes over its number.
        if (onMakeText_) onMakeText_(*this, written, row, text);
        text = TrimRight(std::move(text));
        if (text.empty()) continue;
        result += text + " ";
        ++written;
    }
    return result;
}

}  // namespace varnolt
