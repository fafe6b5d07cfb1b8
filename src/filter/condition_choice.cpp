/*
 * Turns a drop-down's outcome into the value and key to store in a condition row. Pick lists go
 * straight through PickListChoice. Lookup lists take three steps: ReadLookupChoices gathers the
 * lines, StartLookupPick makes a pick the caller may alter, and LookupPickChoice turns it into a
 * choice. StoreChoice then writes either kind of result.
 */
#include "filter/condition_choice.h"

#include <algorithm>

#include "table/record_store.h"

namespace varnolt {

LookupChoices ReadLookupChoices(const ConditionDef& condition) {
    LookupChoices choices;
    if (condition.lookupTable == nullptr) return choices;
    const RecordStore& table = *condition.lookupTable;
    // The fields' columns in the table's lines (CellAt counts them from 1).
    const auto columnOf = [&table](const std::string& name) {
        // -1 stands for both an unnamed field and one the table lacks; real columns start at 1, so
        // the tests below use > 0.
        const int field = name.empty() ? -1 : table.FieldIndex(name);
        return field < 0 ? -1 : table.Fields()[static_cast<std::size_t>(field)].column;
    };
    const int display = columnOf(condition.lookupDisplayField);
    const int key = columnOf(condition.lookupKeyField);
    for (int row = 0; display > 0 && row < table.RecordCount(); ++row) {
        choices.texts.emplace_back(table.CellAt(row, display));
        // Without a key column an empty text is still added, so that one index serves both lists.
        choices.keys.emplace_back(key > 0 ? std::string(table.CellAt(row, key)) : std::string());
    }
    return choices;
}

std::optional<ValueChoice> PickListChoice(const ConditionDef& condition, const std::string* picked,
                                          std::string_view typed) {
    const bool keyed = !condition.keyList.empty();
    // Nothing picked from a keyed list: no key to go with a value.
    if (picked == nullptr && condition.IsDropDownOnly() && keyed) return std::nullopt;
    // An unkeyed drop-down-only list closed with nothing picked leaves this value empty, and that
    // empty value is returned for storing.
    ValueChoice choice;
    if (picked != nullptr) {
        choice.value = *picked;
    } else if (!condition.IsDropDownOnly()) {
        choice.value = std::string(typed);
    }
    if (keyed && picked != nullptr) {
        const auto at =
            std::find(condition.pickList.begin(), condition.pickList.end(), choice.value);
        const auto position = static_cast<std::size_t>(at - condition.pickList.begin());
        // With equal texts in the pick list, the first one's key is taken. A text not found, or a
        // key list shorter than the pick list, leaves the key unset, so the key column keeps its
        // content.
        if (at != condition.pickList.end() && position < condition.keyList.size()) {
            choice.key = condition.keyList[position];
        }
    }
    return choice;
}

LookupPick StartLookupPick(const ConditionDef& condition, const LookupChoices& choices, int picked,
                           std::string_view typed) {
    LookupPick pick;
    const auto index = static_cast<std::size_t>(picked);
    // The sign is tested before the index is used, because -1 cast to size_t becomes a huge
    // number.
    const bool found = picked >= 0 && index < choices.texts.size();
    pick.value = found ? choices.texts[index] : std::string(typed);
    pick.key = found && index < choices.keys.size() ? choices.keys[index] : std::string();
    // A drop-down-only condition with no record picked starts as not accepted, although `value`
    // carries the typed text.
    pick.locate = found || !condition.IsDropDownOnly();
    pick.accept = pick.locate;
    return pick;
}

std::optional<ValueChoice> LookupPickChoice(const ConditionDef& condition, const LookupPick& pick) {
    if (!pick.accept) return std::nullopt;
    ValueChoice choice{pick.value, std::nullopt};
    // The named key field decides, not whether a key was found: a typed value carries an empty
    // key, which overwrites the old one instead of leaving a key that belongs to another value.
    if (!condition.lookupKeyField.empty()) choice.key = pick.key;
    return choice;
}

void StoreChoice(ConditionRow row, int column, const ValueChoice& choice) {
    // The key first: the shown value must not change when its key does not convert.
    if (choice.key) row.SetText(column + 2, *choice.key);
    row.SetText(column, choice.value);
}

}  // namespace varnolt
