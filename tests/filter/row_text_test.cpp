// One row as the grid reads and writes it: typed values and their errors, the texts the
// grid draws and edits, the characters a value cell accepts.
#include <gtest/gtest.h>

#include "filter/condition_error.h"
#include "filter_fixture.h"

namespace varnolt {
namespace {

// Exercises a single row in the list's buffer, with one condition for each value type, and never
// posts it. SetText converts what was typed and stores it or throws; GetText, DisplayText and
// EditText read the stored value back for different uses. Row picks the condition by name, and
// that choice decides the operators, the default values and the keys the cell accepts. The number
// and date formats are process-wide, so SetUp fixes them and the guard member puts the earlier
// ones back.
class RowText : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard is a member, so it has saved the earlier formats before SetUp changes them
        // here.
        Formats().decimalSeparator = ',';
        Formats().shortDateFormat = "DD.MM.YYYY";
        Formats().dateSeparator = '.';
        CurrencyDecimals() = 2;
        const ValueType types[] = {ValueType::Char,  ValueType::Date,     ValueType::Integer,
                                   ValueType::Float, ValueType::Currency, ValueType::Array};
        // Names and types pair up by index, and the tests reach the conditions by the same index:
        // 0 is the text, 2 the integer, 5 the array.
        const char* names[] = {"Текст", "Дата", "Целое", "Дробь", "Деньги", "Массив"};
        for (int i = 0; i < 6; ++i) {
            ConditionDef& condition = conditions.Add();
            condition.displayName = names[i];
            // A field name is needed even though no table is used: without one, the row draws
            // neither its operator nor its values.
            condition.fieldName = "F" + std::to_string(i);
            condition.displayValueType = types[i];
        }
        // Leaves the list in insert mode, which BufferItem needs.
        rows.Append();
    }

    // Each call works on the same buffer. Naming the condition it already has keeps operator and
    // values, while another name resets them.
    ConditionRow Row(const char* name) {
        ConditionRow row = rows.BufferItem();
        row.SetText(ColumnName, name);
        return row;
    }

    // Declared first and so destroyed last, after the rows and conditions that were used under the
    // changed formats.
    testing_filter::FormatGuard guard;
    ConditionList conditions;
    ConditionRows rows{conditions};
};

TEST_F(RowText, TypedValuesAreStoredAndShownByType) {
    struct Case {
        const char* condition;
        const char* typed;
        const char* shown;
    };
    // Both the comma and the point are read as decimal separators, and the value is shown with the
    // one set in Formats: "1.5" comes back as "1,5". Display also normalises: "1.2.2020" gains its
    // zeros, " +7 " loses its blanks and sign, "-2,5e3" is written out as -2500, and an amount
    // gets its two decimals.
    const Case cases[] = {
        {"Текст", " a 'b' ", " a 'b' "},
        {"Дата", "12.12.2019", "12.12.2019"},
        {"Дата", "1.2.2020", "01.02.2020"},
        {"Дата", "", "00.00.0000"},
        {"Дата", "00.00.0000", "00.00.0000"},  // what the grid shows for no date reads back
        {"Дата", "31.12.1899", "00.00.0000"},  // before 1900-01-01: no date
        {"Дата", "01.01.1900", "01.01.1900"},
        {"Целое", "-2147483648", "-2147483648"},
        {"Целое", " +7 ", "7"},
        {"Дробь", "1,5", "1,5"},
        {"Дробь", "1.5", "1,5"},
        {"Дробь", "-2,5e3", "-2500"},
        {"Деньги", "3", "3,00"},
        {"Массив", "1A*?", "1A*?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " " + c.typed);
        ConditionRow row = Row(c.condition);
        row.SetText(ColumnValue1, c.typed);
        EXPECT_EQ(row.GetText(ColumnValue1), c.shown);
    }
}

TEST_F(RowText, ValuesThatDoNotConvertAreRefusedWithTheTypedText) {
    struct Case {
        const char* condition;
        const char* typed;
        const char* message;
    };
    // An empty text is refused for numbers but means "no date" for a date, so it is missing among
    // the dates here. 2147483648 is one more than a 32-bit integer holds, 2019 has no 29 February,
    // and "12.12" lacks its year. Each message starts with the typed text unchanged, so the one
    // for empty input starts with a blank.
    const Case cases[] = {
        {"Целое", "abc", "abc не является числом."},
        {"Целое", "", " не является числом."},
        {"Целое", "1,5", "1,5 не является числом."},
        {"Целое", "2147483648", "2147483648 не является числом."},
        {"Целое", "--1", "--1 не является числом."},
        {"Дробь", "1,2,3", "1,2,3 не является числом."},
        {"Дробь", "1e", "1e не является числом."},
        {"Дробь", "inf", "inf не является числом."},
        {"Дробь", "1e999", "1e999 не является числом."},
        {"Деньги", "12.3.4", "12.3.4 не является числом."},
        {"Деньги", "-", "- не является числом."},
        {"Дата", "32.13.2019", "32.13.2019 не является датой."},
        {"Дата", "29.02.2019", "29.02.2019 не является датой."},
        {"Дата", "12.12", "12.12 не является датой."},
        {"Дата", "завтра", "завтра не является датой."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " " + c.typed);
        ConditionRow row = Row(c.condition);
        const bool date = std::string(c.condition) == "Дата";
        // A valid value goes in first, so there is something a refused text could have damaged.
        row.SetText(ColumnValue1, date ? "12.12.2019" : "1");
        const std::string before = row.GetText(ColumnValue1);
        // Setting the valid value marked the list as modified. The mark is cleared here so that
        // the check after the refusal speaks for the refused text alone.
        rows.SetModified(false);
        try {
            row.SetText(ColumnValue1, c.typed);
            ADD_FAILURE() << "accepted";
        } catch (const ConditionError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.ErrorKind(),
                      date ? ConditionError::Kind::NotADate : ConditionError::Kind::NotANumber);
        }
        EXPECT_EQ(row.GetText(ColumnValue1), before);
        EXPECT_FALSE(rows.Modified());
    }
}

TEST_F(RowText, ChoosingAnotherConditionResetsOperatorAndValues) {
    ConditionRow row = Row("Текст");
    row.SetText(ColumnOperator, "like");
    row.SetText(ColumnValue1, "abc");
    row.SetText(ColumnValue2, "def");
    row.SetText(ColumnName, "Целое");
    EXPECT_EQ(row.GetText(ColumnOperator), "=");
    // The texts "abc" and "def" do not carry over; both values start at the integer default.
    EXPECT_EQ(row.GetText(ColumnValue1), "0");
    EXPECT_EQ(row.GetText(ColumnValue2), "0");
    EXPECT_EQ(row.GetText(ColumnKey1), "");  // keys are Char
    row.SetText(ColumnOperator, "<>");
    row.SetText(ColumnOperator, "no such");  // unknown operator text: unchanged
    EXPECT_EQ(row.GetText(ColumnOperator), "<>");
    row.SetText(ColumnName, "Целое");  // the same condition: nothing is reset
    EXPECT_EQ(row.GetText(ColumnOperator), "<>");
    row.SetText(ColumnName, "Нет такого");
    EXPECT_EQ(row.Condition(), nullptr);
    // Counts through the column numbers from the name to the second key, which are blank without a
    // condition. The link word lies outside this range and survives, as the next check shows.
    for (int column = ColumnName; column <= ColumnKey2; ++column) {
        EXPECT_EQ(row.GetText(column), "") << column;
    }
    EXPECT_EQ(row.GetText(ColumnBind), "и");
    row.SetText(ColumnBind, "или");
    EXPECT_EQ(row.GetText(ColumnBind), "или");
    row.SetText(ColumnBind, "or");
    // Any text but "или" is tested here as "and": the row was an or-row just before, and "or"
    // turned it back.
    EXPECT_FALSE(row.OrBind());
}

TEST_F(RowText, TheGridDrawsOnlyTheCellsTheRowUses) {
    ConditionRow row = Row("Текст");
    row.SetText(ColumnValue1, "a");
    row.SetText(ColumnValue2, "b");
    EXPECT_EQ(row.DisplayText(ColumnBind), "и");
    EXPECT_EQ(row.DisplayText(ColumnName), "Текст");
    EXPECT_EQ(row.DisplayText(ColumnOperator), "=");
    EXPECT_EQ(row.DisplayText(ColumnValue1), "a");
    // The second value is stored but not drawn, because "=" uses one value. Switching to a range
    // operator below brings "b" back without typing it again.
    EXPECT_EQ(row.DisplayText(ColumnValue2), "");  // not a range operator
    row.SetText(ColumnOperator, "не [ ]");
    EXPECT_EQ(row.DisplayText(ColumnValue2), "b");
    conditions[0].fieldName.clear();
    // Without a field name the condition can still be recognised by its name, while operator and
    // values are drawn blank.
    EXPECT_EQ(row.DisplayText(ColumnName), "Текст");
    EXPECT_EQ(row.DisplayText(ColumnOperator), "");
    EXPECT_EQ(row.DisplayText(ColumnValue1), "");
    EXPECT_EQ(row.DisplayText(ColumnValue2), "");
}

TEST_F(RowText, MaskedValuesAreLaidOutAndEditedWithTheBlank) {
    conditions[0].editMask = ">AA-999;_";
    ConditionRow row = Row("Текст");
    row.SetText(ColumnValue1, "ab12");
    // The mask raises the letters, inserts the hyphen and leaves one place open. That place is a
    // space when drawn and the mask's blank "_" when edited.
    EXPECT_EQ(row.DisplayText(ColumnValue1), "AB-12 ");
    EXPECT_EQ(row.EditText(ColumnValue1), "AB-12_");
    row.SetText(ColumnValue1, "ab-123");  // the literal already in place
    // A hyphen typed at its own place is taken as the mask's hyphen and not doubled.
    EXPECT_EQ(row.DisplayText(ColumnValue1), "AB-123");
    row.SetText(ColumnValue1, "");
    EXPECT_EQ(row.EditText(ColumnValue1), "__-___");
    // Numbers are never masked.
    conditions[2].editMask = "99-99";
    ConditionRow number = Row("Целое");
    number.SetText(ColumnValue1, "1234");
    // With the mask applied, this would read 12-34.
    EXPECT_EQ(number.DisplayText(ColumnValue1), "1234");
}

TEST_F(RowText, ValueCellsAcceptTheCharactersOfTheirType) {
    // Off, the array cell takes the hexadecimal digits in both cases as well as the wildcards; on,
    // the letter A is refused.
    conditions[5].arrayDecimal = false;
    struct Case {
        const char* condition;
        const char32_t* accepted;
        const char32_t* refused;
    };
    // Keys are stricter than stored text. A float cell refuses the point while the separator is a
    // comma, although SetText would read "1.5". An amount takes no exponent, so e and E pass for
    // the float alone.
    const Case cases[] = {
        {"Текст", U"aZ,.-+ я*", U""},   {"Дата", U"0189.", U",-/a "},
        {"Целое", U"+-09", U",.eE a"},  {"Дробь", U"+-09eE,", U". a$"},
        {"Деньги", U"+-09,", U".eE a"}, {"Массив", U"09*?AFaf", U"gG+-,. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        ConditionRow row = Row(c.condition);
        // The keys are char32_t, so a Cyrillic letter counts as one key and not as the bytes of
        // its encoding.
        for (const char32_t* k = c.accepted; *k; ++k) EXPECT_TRUE(row.AcceptsKey(*k)) << int(*k);
        for (const char32_t* k = c.refused; *k; ++k) EXPECT_FALSE(row.AcceptsKey(*k)) << int(*k);
        // Control keys always pass.
        EXPECT_TRUE(row.AcceptsKey(U'\b'));
        EXPECT_TRUE(row.AcceptsKey(U'\x7f'));
    }
    conditions[5].arrayDecimal = true;
    EXPECT_FALSE(Row("Массив").AcceptsKey(U'A'));
    // The separator is looked up at each key, so the float cell swaps point and comma without
    // being set up again.
    Formats().decimalSeparator = '.';
    EXPECT_TRUE(Row("Дробь").AcceptsKey(U'.'));
    EXPECT_FALSE(Row("Дробь").AcceptsKey(U','));
}

TEST_F(RowText, OperatorsOfferedByType) {
    EXPECT_EQ(Row("Текст").OperatorList().size(), 14u);
    // Twelve of the text's fourteen operators: an array has like and ~like but not the two forms
    // that ignore case.
    const std::vector<std::string> array = {
        "=", "<", ">", "<>", "<=", ">=", "like", "~like", "[ ]", "] [", "не [ ]", "не ] ["};
    EXPECT_EQ(Row("Массив").OperatorList(), array);
    const std::vector<std::string> ordered = {
        "=", "<", ">", "<>", "<=", ">=", "[ ]", "] [", "не [ ]", "не ] ["};
    for (const char* name : {"Дата", "Целое", "Дробь", "Деньги"}) {
        EXPECT_EQ(Row(name).OperatorList(), ordered) << name;
    }
    // A condition with keys is governed by the key type.
    conditions[0].useKeyValue = true;
    conditions[0].keyValueType = ValueType::Integer;
    // The shown type is still text, yet the offer shrinks from fourteen to ten because the key is
    // an integer.
    EXPECT_EQ(Row("Текст").OperatorList(), ordered);
}

}  // namespace
}  // namespace varnolt
