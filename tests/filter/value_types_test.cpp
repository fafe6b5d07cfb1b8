// Values of every type: what a typed text stores, how it is shown, and what the filter
// text writes, applied to a real table with date, float, integer and text fields.
#include <gtest/gtest.h>

#include "filter/condition_error.h"
#include "filter/condition_value.h"
#include "filter_fixture.h"

namespace varnolt {
namespace {

using testing_filter::Enter;
using testing_filter::Entry;
using testing_filter::Kept;

// Follows values of each type from the typed text to the filter text and on to the rows a table
// keeps. Define adds a condition over one of the table's fields, and TextOf enters a single row
// and makes its text. Formats, currency decimals, multiplier, array size and masks are read when a
// value is typed or a text is made, so the tests change them between those steps and the order of
// the steps matters. The guard restores the process-wide settings afterwards.
class ValueTypes : public ::testing::Test {
protected:
    void SetUp() override {
        Formats().decimalSeparator = ',';
        Formats().shortDateFormat = "DD.MM.YYYY";
        Formats().dateSeparator = '.';
        CurrencyDecimals() = 2;
        table.DefineField(1, "D", 0, FieldType::Date);
        table.DefineField(2, "F", 0, FieldType::Float);
        table.DefineField(3, "SUM", 0, FieldType::Float);
        table.DefineField(4, "N", 0, FieldType::Integer);
        table.DefineField(5, "CODE", 20, FieldType::String);
        table.Open();
        // The amounts lie around 12.34 on purpose: 12.3399 in row 2 is close enough to count as
        // equal, and 12.35 in row 1 is not. Row 2 has no date and row 4 one before 1900, and both
        // must compare as 0.
        const char* lines[] = {
            "12.12.2019\t1.5\t12.34\t5\t1A00",    // 0
            "13.12.2019\t2,25\t12.35\t-3\t1A",    // 1
            "\t-1e3\t12.3399\t0\t1A0000",         // 2
            "01.01.1900\t0\t1234\t2147483647\t",  // 3
            "31.12.1899\t7\t0\t1\tFF",            // 4
        };
        for (const char* line : lines) table.AppendLine(line);
    }

    // The reference is to the condition inside the list, so what a test sets through it
    // afterwards, such as a template or an array size, takes effect in the next text.
    ConditionDef& Define(std::string name, std::string field, ValueType type) {
        ConditionDef& condition = conditions.Add();
        condition.displayName = std::move(name);
        condition.fieldName = std::move(field);
        condition.displayValueType = type;
        return condition;
    }

    // The style concerns how dates are written; by default they are written as day counts.
    std::string TextOf(const Entry& entry, FilterTextStyle style = FilterTextStyle::DayCounts) {
        rows.Clear();
        Enter(rows, entry);
        return rows.MakeText(0, style);
    }

    testing_filter::FormatGuard guard;
    ConditionList conditions;
    ConditionRows rows{conditions};
    RecordStore table;
};

struct FilterCase {
    Entry entry;
    std::string text;
    // Line indexes counted from 0, in table order, as Kept returns them.
    std::vector<int> kept;
};

TEST_F(ValueTypes, DatesAreDayCountsTheTableReads) {
    Define("Дата", "D", ValueType::Date);
    // Days are counted with 01.01.1900 as day 1, which makes 12.12.2019 day 43810 and the day
    // after it 43811. That leaves 0 free to mean no date.
    const FilterCase cases[] = {
        {{"Дата", "=", "12.12.2019"}, "D = 43810 ", {0}},
        {{"Дата", ">", "12.12.2019"}, "D > 43810 ", {1}},
        {{"Дата", "[ ]", "12.12.2019", "13.12.2019"}, "D between 43810 and 43811 ", {0, 1}},
        {{"Дата", "=", "01.01.1900"}, "D = 1 ", {3}},
        // No date, and dates before 1900-01-01, are written as 0: the empty cells.
        {{"Дата", "=", "00.00.0000"}, "D = 0 ", {2, 4}},
        {{"Дата", "=", "31.12.1899"}, "D = 0 ", {2, 4}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = TextOf(c.entry);
        EXPECT_EQ(text, c.text);
        table.ApplyFilter(text);
        EXPECT_EQ(Kept(table), c.kept);
    }
    EXPECT_EQ(TextOf({"Дата", "=", "12.12.2019"}, FilterTextStyle::DollarDates),
              "D = $12-12-2019 ");
    // The dollar form needs a real date; no date is still written as 0.
    EXPECT_EQ(TextOf({"Дата", "=", ""}, FilterTextStyle::DollarDates), "D = 0 ");
}

TEST_F(ValueTypes, NumbersAreWrittenWithAPoint) {
    Define("Дробь", "F", ValueType::Float);
    Define("Число", "N", ValueType::Integer);
    // The text has a point whatever the display separator is, and an exponent is written out:
    // "-1e3" becomes -1000. In the last case outrange keeps its ends 0 and 5, so the one line left
    // out is row 4 with N = 1.
    const FilterCase cases[] = {
        {{"Дробь", "=", "1,5"}, "F = 1.5 ", {0}},
        {{"Дробь", "=", "2.25"}, "F = 2.25 ", {1}},
        {{"Дробь", "=", "-1e3"}, "F = -1000 ", {2}},
        {{"Дробь", "<", "0"}, "F < 0 ", {2}},
        {{"Дробь", "[ ]", "1,5", "7"}, "F between 1.5 and 7 ", {0, 1, 4}},
        {{"Число", "=", "-3"}, "N = -3 ", {1}},
        {{"Число", "=", "2147483647"}, "N = 2147483647 ", {3}},
        {{"Число", "не ] [", "0", "5"}, "N outrange 0 and 5 ", {0, 1, 2, 3}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = TextOf(c.entry);
        EXPECT_EQ(text, c.text);
        table.ApplyFilter(text);
        EXPECT_EQ(Kept(table), c.kept);
    }
}

TEST_F(ValueTypes, CurrencyComparesWithinATenthOfItsLastDecimal) {
    Define("Сумма", "SUM", ValueType::Currency);
    // The margin is a tenth of the last decimal, 0.001 at two decimals. "=" becomes 12.339 to
    // 12.341 and so finds 12.3399. "<=", ">=" and "[ ]" move their bounds outward by it. "не ] ["
    // moves them inward, so that its own ends are kept: 12.34 and 1234 stay, and 12.35 goes. The
    // strict operators "<", ">", "] [" and "не [ ]" use the amounts unchanged, which is why "не [
    // ]" keeps row 2.
    const FilterCase cases[] = {
        {{"Сумма", "=", "12,34"}, "SUM between 12.339 and 12.341 ", {0, 2}},
        {{"Сумма", "<>", "12,34"}, "SUM outrange 12.339 and 12.341 ", {1, 3, 4}},
        {{"Сумма", "<=", "12,34"}, "SUM < 12.341 ", {0, 2, 4}},
        {{"Сумма", ">=", "12,35"}, "SUM > 12.349 ", {1, 3}},
        {{"Сумма", "<", "12,35"}, "SUM < 12.35 ", {0, 2, 4}},
        {{"Сумма", ">", "12,34"}, "SUM > 12.34 ", {1, 3}},
        {{"Сумма", "[ ]", "12,34", "12,35"}, "SUM inrange 12.339 and 12.351 ", {0, 1, 2}},
        {{"Сумма", "не ] [", "12,34", "1234"},
         "SUM not between 12.341 and 1233.999 ",
         {0, 2, 3, 4}},
        {{"Сумма", "] [", "12,34", "12,35"}, "SUM inrange 12.34 and 12.35 ", {}},
        {{"Сумма", "не [ ]", "12,34", "12,35"}, "SUM not between 12.34 and 12.35 ", {2, 3, 4}},
        {{"Сумма", "=", "-0,5"}, "SUM between -0.501 and -0.499 ", {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = TextOf(c.entry);
        EXPECT_EQ(text, c.text);
        table.ApplyFilter(text);
        EXPECT_EQ(Kept(table), c.kept);
    }
    conditions[0].multiplier = 100;
    const std::string text = TextOf({"Сумма", "=", "12,34"});
    // The margin is multiplied along with the amount: 12.34 × 100 is 1234 and 0.001 × 100 is 0.1,
    // giving 1233.9 to 1234.1.
    EXPECT_EQ(text, "SUM between 1233.900 and 1234.100 ");
    table.ApplyFilter(text);
    EXPECT_EQ(Kept(table), std::vector<int>{3});
}

TEST_F(ValueTypes, CurrencyRoundsHalfToEvenAndKeepsItsBounds) {
    ConditionDef& sum = Define("Сумма", "SUM", ValueType::Currency);
    rows.Append();
    ConditionRow row = rows.BufferItem();
    row.SetText(ColumnName, "Сумма");
    struct Case {
        int decimals;
        const char* typed;
        const char* shown;
    };
    // Exact ties go to the even digit: 12.345 to 12.34, but 12.355 to 12.36. Anything above the
    // tie rounds up, as 12.3451 does. The last rows are the widest amounts, a 64-bit integer
    // counted in ten-thousandths.
    const Case cases[] = {
        {2, "12.345", "12,34"},
        {2, "12.355", "12,36"},
        {2, "12.3451", "12,35"},
        {2, "-12.345", "-12,34"},
        {2, "0,005", "0,00"},
        {2, "7", "7,00"},
        {0, "12.5", "12"},
        {0, "13,5", "14"},
        {4, "1.23456", "1,2346"},
        {2, "922337203685477.58", "922337203685477,58"},
        {2, "-922337203685477.58", "-922337203685477,58"},
        {4, "922337203685477.5807", "922337203685477,5807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Set before typing, because an amount is rounded to the decimals in force when it is
        // entered.
        CurrencyDecimals() = c.decimals;
        row.SetText(ColumnValue1, c.typed);
        EXPECT_EQ(row.GetText(ColumnValue1), c.shown);
    }
    CurrencyDecimals() = 2;
    // The limit is 922337203685477.5807, so .58 still fits at two decimals while .59 does not.
    for (const char* beyond : {"922337203685477.59", "1000000000000000", "-922337203685477.59"}) {
        EXPECT_THROW(row.SetText(ColumnValue1, beyond), ConditionError) << beyond;
    }
    // The widest amount times the widest multiplier is still written exactly.
    sum.multiplier = 2147483647;
    row.SetText(ColumnValue1, "922337203685477.58");
    // Ends the insert begun at the top; MakeText is refused before that.
    ASSERT_TRUE(rows.Post());
    // The bounds lie 0.001 × 2147483647 = 2147483.647 on either side of the product. Written out
    // they have 28 digits, more than a double can hold.
    EXPECT_EQ(rows.MakeText(0),
              "SUM between 1980704061934271232287650.613 and 1980704061934271236582617.907 ");
    // With no currency decimals the bounds lie a tenth away.
    CurrencyDecimals() = 0;
    sum.multiplier = 1;
    rows.Clear();
    Enter(rows, {"Сумма", "=", "12"});
    // One unit is the last decimal here, and a tenth of it gives 11.9 and 12.1.
    EXPECT_EQ(rows.MakeText(0), "SUM between 11.9 and 12.1 ");
}

// An amount typed with more decimals than are shown now (the currency decimals were
// fewer when it is shown than when it was typed) is shown and filtered rounded half to
// even at the shown decimals, as every currency amount.
TEST_F(ValueTypes, StoredAmountsRoundTiesToEvenAtTheShownDecimals) {
    Define("Сумма", "SUM", ValueType::Currency);
    struct Case {
        const char* typed;  // at four currency decimals
        const char* shown;  // at two
        const char* text;
    };
    // The bounds are laid around the rounded amount, not the stored one: 12.3451 is shown as 12,35
    // and filtered from 12.349 to 12.351. Ties are judged on the size of the number, so -12.345
    // mirrors 12.345. An amount that rounds to zero still gets a margin on both sides, -0.001 to
    // 0.001.
    const Case cases[] = {
        {"12.345", "12,34", "SUM between 12.339 and 12.341 "},
        {"12.355", "12,36", "SUM between 12.359 and 12.361 "},
        {"12.3451", "12,35", "SUM between 12.349 and 12.351 "},
        {"12.3449", "12,34", "SUM between 12.339 and 12.341 "},
        {"-12.345", "-12,34", "SUM between -12.341 and -12.339 "},
        {"-12.355", "-12,36", "SUM between -12.361 and -12.359 "},
        {"0.005", "0,00", "SUM between -0.001 and 0.001 "},
        {"0.015", "0,02", "SUM between 0.019 and 0.021 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Four decimals let the typed amount be stored in full; at two it would be rounded on
        // entry and no tie would be left to show.
        CurrencyDecimals() = 4;
        rows.Clear();
        Enter(rows, {"Сумма", "=", c.typed});
        // Lowered before reading, so the rounding happens in GetText and MakeText on the stored
        // amount.
        CurrencyDecimals() = 2;
        EXPECT_EQ(rows.Items(1).GetText(ColumnValue1), c.shown);
        EXPECT_EQ(rows.MakeText(0), c.text);
    }
}

TEST_F(ValueTypes, ArraysAreCutOrFilledToTwiceTheirSize) {
    ConditionDef& code = Define("Код", "CODE", ValueType::Array);
    code.SetArrayTerm('0');
    code.arraySize = 2;
    // Size 2 means four characters, so "1A" is filled with two zeros.
    EXPECT_EQ(TextOf({"Код", "=", "1A"}), "CODE = '1A00' ");
    table.ApplyFilter(rows.MakeText(0));
    EXPECT_EQ(Kept(table), std::vector<int>{0});
    code.arraySize = 1;
    // The stored value is still "1A". Cutting and filling happen while the text is made, so a new
    // size needs no new entry.
    EXPECT_EQ(rows.MakeText(0), "CODE = '1A' ");
    code.arraySize = 3;
    code.SetArrayTerm('\0');
    EXPECT_EQ(rows.MakeText(0), "CODE = '1A' ");  // no fill character: not filled
    code.arraySize = 0;
    // Size 0 cuts the value to nothing, and the comparison then finds the line whose CODE is
    // empty.
    EXPECT_EQ(rows.MakeText(0), "CODE = '' ");
    table.ApplyFilter(rows.MakeText(0));
    EXPECT_EQ(Kept(table), std::vector<int>{3});
    // Like operators neither cut nor fill.
    EXPECT_EQ(TextOf({"Код", "like", "1A"}), "CODE like '1A*' ");
    table.ApplyFilter(rows.MakeText(0));
    EXPECT_EQ(Kept(table), (std::vector<int>{0, 1, 2}));

    code.SetArrayTerm('f');
    // Hexadecimal digits are accepted as fill characters, with letters stored in upper case.
    // Others, such as x and G below, are ignored and the previous one stays.
    EXPECT_EQ(code.ArrayTerm(), 'F');
    code.SetArrayTerm('x');
    code.SetArrayTerm('G');
    EXPECT_EQ(code.ArrayTerm(), 'F');
    code.SetArrayTerm('7');
    EXPECT_EQ(code.ArrayTerm(), '7');
}

TEST_F(ValueTypes, TemplateTextTakesTheConditionText) {
    ConditionDef& sum = Define("Сумма", "SUM", ValueType::Integer);
    // ":SUM" is the field name behind a colon and is replaced by the condition's own text, "SUM =
    // 5" here. The SUM without a colon stays as it is.
    sum.parsText = {"(SUM IS NULL OR :SUM)"};
    // Template lines are joined with a line break, which the expected text contains as \n.
    Define("Число", "N", ValueType::Integer).parsText = {"N > 0", "or :N"};
    ConditionDef& fixed = Define("Всегда", "", ValueType::Char);
    // There is no placeholder and no field name, so the template is written as it stands and the
    // entered value does not appear.
    fixed.parsText = {"ST = 0"};
    rows.Clear();
    Enter(rows, {"Сумма", "=", "5"});
    Enter(rows, {"Число", "<", "2"});
    Enter(rows, {"Всегда", "=", "ignored"});
    EXPECT_EQ(rows.MakeText(0), "(SUM IS NULL OR SUM = 5) and N > 0\nor N < 2 and ST = 0 ");
    // A condition without a field name and template writes nothing and takes no number.
    fixed.parsText.clear();
    rows.First();
    // Removes the "Сумма" row. The "Число" row is then the first one written and loses its "and",
    // while the "or" inside its template remains.
    rows.Delete();
    EXPECT_EQ(rows.MakeText(0), "N > 0\nor N < 2 ");
}

TEST_F(ValueTypes, OutMaskLaysTextOutAndPadsOnlyForComparisons) {
    Define("Телефон", "CODE", ValueType::Char).outMask = "000-000";
    // The mask supplies the hyphen, and a hyphen already typed at its place is not doubled, so
    // both entries give the same text.
    EXPECT_EQ(TextOf({"Телефон", "=", "123456"}), "CODE = '123-456' ");
    EXPECT_EQ(TextOf({"Телефон", "=", "123-456"}), "CODE = '123-456' ");
    // "1234" fills five of the mask's seven places, and two spaces make up the rest for "=".
    EXPECT_EQ(TextOf({"Телефон", "=", "1234"}), "CODE = '123-4  ' ");
    EXPECT_EQ(TextOf({"Телефон", "like", "12"}), "CODE like '12*' ");
    // Padding before the "*" would demand those spaces in the data, so like gets the laid-out part
    // alone. The hyphen appears once a fourth digit follows it; "12" stays without one.
    EXPECT_EQ(TextOf({"Телефон", "like", "1234"}), "CODE like '123-4*' ");
}

}  // namespace
}  // namespace varnolt
