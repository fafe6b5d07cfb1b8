// What a value cell's drop-down offers from a lookup table, and what a choice from a
// drop-down means for the row: the shown value, and the key stored beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/condition_list.h"
#include "filter/condition_rows.h"

namespace varnolt {

// The lines a lookup condition drops down: the display field of every record of its
// lookup table, and the key field's text of the same record (empty without a key field).
// None without a table or when the display field is not one of its fields.
struct LookupChoices {
    std::vector<std::string> texts;
    std::vector<std::string> keys;  // parallel to texts
};
LookupChoices ReadLookupChoices(const ConditionDef& condition);

// A value to store in a value column, with the key for the key column two columns on.
struct ValueChoice {
    std::string value;
    std::optional<std::string> key;  // none: the key column is left as it is
};

// A pick list closed with acceptance. picked is the chosen text (null when nothing was
// chosen); typed is the editor's text, taken only when the condition is not drop-down
// only. A picked text of a keyed condition brings the key at its place in pickList.
// Nothing to store when a keyed list closes with nothing picked.
std::optional<ValueChoice> PickListChoice(const ConditionDef& condition, const std::string* picked,
                                          std::string_view typed);

// A lookup drop-down closed with acceptance, as the owner's handler sees it and may
// change it before it is stored.
struct LookupPick {
    std::string value;
    std::string key;
    bool locate = false;  // a record was picked, or the condition also takes typed values
    bool accept = false;  // store value (and key)
};
// picked: the index into choices, or -1; typed: the editor's text.
LookupPick StartLookupPick(const ConditionDef& condition, const LookupChoices& choices, int picked,
                           std::string_view typed);
// What an accepted pick stores: the value, and the key when the condition names a key
// field. Nothing when it was not accepted.
std::optional<ValueChoice> LookupPickChoice(const ConditionDef& condition, const LookupPick& pick);

// Stores the choice in a value column (ColumnValue1 or ColumnValue2), the key first.
// Throws ConditionError when a text does not convert to its column's type; what was
// stored before the failing text stays.
void StoreChoice(ConditionRow row, int column, const ValueChoice& choice);

}  // namespace varnolt
