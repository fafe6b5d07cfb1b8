/*
 * Keeps the catalogue of conditions and answers what follows from a condition's settings. A fully
 * set lookup or a filled pair of pick and key lists makes a condition use keys, and GoverningType
 * picks the type from that. Conditions leave the list through Remove, which calls the registered
 * handler while the condition still exists.
 */
#include "filter/condition_list.h"

#include <algorithm>

namespace varnolt {

void ConditionDef::SetArrayTerm(char c) {
    // Raised first so that the range test needs upper case alone: 'b' is stored as 'B', 'g' stays
    // as it is and is ignored.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (c == 0 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) arrayTerm_ = c;
}

bool ConditionDef::HasLookup() const {
    return lookupTable != nullptr && !lookupKeyField.empty() && !lookupDisplayField.empty();
}

bool ConditionDef::UsesKeyValue() const {
    return HasLookup() || (!pickList.empty() && !keyList.empty()) || useKeyValue;
}

ValueType ConditionDef::GoverningType() const {
    return UsesKeyValue() ? keyValueType : displayValueType;
}

bool ConditionDef::IsDropDownOnly() const {
    return dropDownOnly || HasLookup() || (!pickList.empty() && !keyList.empty());
}

ConditionDef& ConditionList::Add() {
    items_.push_back(std::make_unique<ConditionDef>());
    return *items_.back();
}

const ConditionDef* ConditionList::FindByDisplayName(std::string_view text) const {
    for (const auto& item : items_) {
        if (item->displayName == text) return item.get();
    }
    return nullptr;
}

void ConditionList::Remove(const ConditionDef& condition) {
    // The search runs again after the handler, so no iterator is held across a call that could
    // change the list.
    const auto find = [&] {
        return std::find_if(items_.begin(), items_.end(),
                            [&](const auto& item) { return item.get() == &condition; });
    };
    if (find() == items_.end()) return;
    if (removalHandler_) removalHandler_(condition);
    items_.erase(find());
}

void ConditionList::Clear() {
    while (!items_.empty()) Remove(*items_.back());
}

std::string ConditionTitles::Title(int column) const {
    switch (column) {
        case 1:
            return displayName;
        case 2:
            return condition;
        case 3:
            return value1;
        case 4:
            return value2;
        default:
            return {};
    }
}

}  // namespace varnolt
