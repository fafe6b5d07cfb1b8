// Conditions, rows and a real record store for the condition-model tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "filter/condition_list.h"
#include "filter/condition_rows.h"
#include "mailing/recipient_conditions.h"
#include "support/text.h"
#include "table/record_store.h"

namespace varnolt::testing_filter {

// Keeps the process-wide formats as the tests found them.
class FormatGuard {
public:
    FormatGuard() : formats_(Formats()), currencyDecimals_(CurrencyDecimals()) {}
    ~FormatGuard() {
        Formats() = formats_;
        CurrencyDecimals() = currencyDecimals_;
    }

private:
    FormatSettings formats_;
    int currencyDecimals_;
};

// One row as the operator enters it in the grid: the name, the shown operator, the
// values as typed (or picked), and "или" for an or-row.
struct Entry {
    std::string name;
    std::string op = "=";
    std::string value1;
    std::string value2;
    bool orBind = false;
};

// Appends the entry as the grid does: choose the condition, the operator, then the values;
// a picked value of a condition with keys also stores the key at the same position.
inline void Enter(ConditionRows& rows, const Entry& entry) {
    rows.Append();
    ConditionRow row = rows.BufferItem();
    row.SetText(ColumnName, entry.name);
    row.SetText(ColumnOperator, entry.op);
    row.SetBind(entry.orBind);
    const ConditionDef* condition = row.Condition();
    const std::string* values[] = {&entry.value1, &entry.value2};
    for (int k = 0; k < 2; ++k) {
        if (values[k]->empty()) continue;
        row.SetText(ColumnValue1 + k, *values[k]);
        if (condition && !condition->keyList.empty()) {
            for (std::size_t i = 0; i < condition->pickList.size(); ++i) {
                if (condition->pickList[i] == *values[k]) {
                    row.SetText(ColumnKey1 + k, condition->keyList[i]);
                }
            }
        }
    }
    ASSERT_TRUE(rows.Post());
}

// Rows the last filter kept, as 0-based indexes of the lines the table was filled with.
inline std::vector<int> Kept(const RecordStore& table) {
    std::vector<int> kept;
    for (int row = 0; row < table.RecordCount(); ++row) kept.push_back(table.Bookmark(row) - 1);
    return kept;
}

}  // namespace varnolt::testing_filter
