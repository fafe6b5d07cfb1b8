// The catalogue of conditions a filter grid offers: one ConditionDef per attribute the
// operator may filter on, kept in a ConditionList, and the texts of the grid's title row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

class RecordStore;

// The type of a condition's values (shown values or keys).
enum class ValueType { Char, Date, Integer, Float, Currency, Array };

// What a value cell offers: a drop-down when the condition has a pick list or lookup, or
// always an ellipsis button.
enum class ValueButton { Auto, Ellipsis };

// Key codes as the condition's short cut stores them: a virtual key plus modifier bits.
inline constexpr std::uint16_t kShortCutShift = 0x2000;
inline constexpr std::uint16_t kShortCutCtrl = 0x4000;
inline constexpr std::uint16_t kShortCutAlt = 0x8000;
inline constexpr std::uint16_t kKeyDown = 0x28;

class ConditionDef {
public:
    ValueButton buttonStyle = ValueButton::Auto;
    // The field written into the filter text; empty: the row writes its parsText alone.
    std::string fieldName;
    std::string displayName;  // shown in the grid and offered in the attribute list
    std::string lookupKeyField;
    std::string lookupDisplayField;
    int dropDownRows = 12;
    RecordStore* lookupTable = nullptr;  // not owned; read each time the value drops down
    std::vector<std::string> pickList;   // texts offered for the value
    std::vector<std::string> keyList;    // keys parallel to pickList
    // Text template; every ":" + fieldName in it is replaced by the condition text.
    std::vector<std::string> parsText;
    std::string editMask;  // see edit_mask.h
    std::string outMask;   // applied to text values written into the filter text
    ValueType displayValueType = ValueType::Char;  // Value1, Value2
    ValueType keyValueType = ValueType::Char;      // Key1, Key2
    bool dropDownOnly = false;
    bool trackChars = false;
    int maxLength = 0;  // 0: no limit
    bool caseSensitive = false;
    int multiplier = 1;  // factor for currency values in the filter text
    bool useKeyValue = false;
    std::uint16_t shortCut = kShortCutAlt | kKeyDown;  // presses the ellipsis button
    int arraySize = 0;         // Array values are written as exactly 2 * arraySize characters
    bool arrayDecimal = true;  // Array values are typed as digits, * and ? only
    int tag = 0;               // group number for the text of a subset of conditions
    bool enabled = true;

    // Fill character of Array values: 0 (none), 0..9 or A..F.
    char ArrayTerm() const { return arrayTerm_; }
    // Lower-case a..f are raised; any character other than 0, 0..9, A..F is ignored.
    void SetArrayTerm(char c);

    // Keys are written when a lookup is fully set, both lists are filled, or useKeyValue.
    bool UsesKeyValue() const;
    // The type that governs the operators and the filter text: the key type when the
    // condition uses keys, else the display type.
    ValueType GoverningType() const;
    // True also whenever a lookup is fully set or both pickList and keyList are filled.
    bool IsDropDownOnly() const;

private:
    bool HasLookup() const;
    char arrayTerm_ = 0;
};

// The conditions of one grid. Conditions keep their address for as long as they are in
// the list, so rows may point at them.
class ConditionList {
public:
    ConditionList() = default;
    ConditionList(const ConditionList&) = delete;
    ConditionList& operator=(const ConditionList&) = delete;

    ConditionDef& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // 0-based; the caller keeps index within 0..Count() - 1.
    ConditionDef& operator[](int index) { return *items_[static_cast<std::size_t>(index)]; }
    const ConditionDef& operator[](int index) const {
        return *items_[static_cast<std::size_t>(index)];
    }
    // The first condition whose displayName equals text exactly, or null.
    const ConditionDef* FindByDisplayName(std::string_view text) const;
    // Removes the condition; the rows that use it go first (see SetRemovalHandler).
    void Remove(const ConditionDef& condition);
    void Clear();

    // Called with every condition about to be removed; the results list registers here.
    // Destroying the list itself calls nothing, as the grid that owns both goes too.
    void SetRemovalHandler(std::function<void(const ConditionDef&)> handler) {
        removalHandler_ = std::move(handler);
    }

private:
    std::vector<std::unique_ptr<ConditionDef>> items_;
    std::function<void(const ConditionDef&)> removalHandler_;
};

enum class TitleAlignment { Left, Center };

// The grid's title row: column 0 has no title; the value columns share "Значение".
struct ConditionTitles {
    std::string displayName = "Название";
    std::string condition = "Условие";
    std::string value1 = "Значение";
    std::string value2 = "Значение";
    std::array<TitleAlignment, 5> alignment = {TitleAlignment::Center, TitleAlignment::Left,
                                               TitleAlignment::Center, TitleAlignment::Left,
                                               TitleAlignment::Left};

    // The title of grid column 0..4; empty for column 0 and any other column.
    std::string Title(int column) const;
};

}  // namespace varnolt
