// Arbitrary text typed into a value cell of every type, with any operator. Typing may only
// fail with the condition model's error; the filter text the row makes must compile on the
// table (only a like value may be a pattern the engine refuses), a typed text value must
// reach the engine unchanged, and a shown value must read back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filter/condition_error.h"
#include "filter/condition_rows.h"
#include "table/compiled_filter.h"
#include "table/record_store.h"

namespace {

using namespace varnolt;

RecordStore& Table() {
    static RecordStore* table = [] {
        auto* t = new RecordStore;
        t->DefineField(1, "MAIL", 50, FieldType::String);
        t->DefineField(2, "N", 0, FieldType::Integer);
        t->DefineField(3, "F", 0, FieldType::Float);
        t->DefineField(4, "D", 0, FieldType::Date);
        t->Open();
        t->AppendLine("abc@mail.ru\t1\t12.34\t12.12.2019");
        t->AppendLine("O'Neil\t-5\t-1e3\t");
        t->AppendLine("\t\t\t01.01.1900");
        return t;
    }();
    return *table;
}

constexpr ValueType kTypes[] = {ValueType::Char,  ValueType::Date,     ValueType::Integer,
                                ValueType::Float, ValueType::Currency, ValueType::Array};
constexpr const char* kFields[] = {"MAIL", "D", "N", "F", "F", "MAIL"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 1024) return 0;
    const int kind = data[0] % 6;
    const int op = data[1] % kOperatorCount;
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t split = rest.find('\x01');
    const std::string_view value1 = rest.substr(0, split);
    const std::string_view value2 = split == std::string_view::npos ? "" : rest.substr(split + 1);

    ConditionList conditions;
    ConditionDef& condition = conditions.Add();
    condition.displayName = "c";
    condition.fieldName = kFields[kind];
    condition.displayValueType = kTypes[kind];
    condition.arraySize = data[1] % 5;
    condition.SetArrayTerm(static_cast<char>(data[0]));
    ConditionRows rows(conditions);
    rows.Append();
    ConditionRow row = rows.BufferItem();
    row.SetText(ColumnName, "c");
    row.SetOperator(op);
    const bool text = kTypes[kind] == ValueType::Char || kTypes[kind] == ValueType::Array;
    try {
        row.SetText(ColumnValue1, value1);
        row.SetText(ColumnValue2, value2);
    } catch (const ConditionError&) {
        if (text) std::abort();  // text is never refused
        return 0;
    }
    // What the grid shows reads back as the same value.
    for (const int column : {ColumnValue1, ColumnValue2}) {
        const std::string shown = row.GetText(column);
        row.SetText(column, shown);
        if (row.GetText(column) != shown) std::abort();
    }
    if (!rows.Post()) std::abort();

    const std::string filter = rows.MakeText(0);
    CompiledFilter compiled;
    try {
        compiled.Compile(Table(), filter);
        for (const std::string_view line : Table().Lines()) compiled.MatchRow(line);
    } catch (const TableError& e) {
        if (e.ErrorKind() != TableError::Kind::Pattern || !IsLikeOperator(op)) std::abort();
        return 0;
    }
    if (compiled.Conditions().size() != 1) std::abort();
    // Currency rewrites its operators into ranges; every other type writes its own.
    if (kTypes[kind] != ValueType::Currency && compiled.Conditions()[0].op != op + 1) std::abort();
    // The engine's word splitter stops at a NUL character, which no grid cell holds.
    const bool nul =
        value1.find('\0') != std::string_view::npos || value2.find('\0') != std::string_view::npos;
    if (kTypes[kind] == ValueType::Char && !IsLikeOperator(op) && !nul) {
        if (compiled.Conditions()[0].value1 != value1) std::abort();
        if (IsRangeOperator(op) && compiled.Conditions()[0].value2 != value2) std::abort();
    }
    return 0;
}
