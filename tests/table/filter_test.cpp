/*
 * Checks which rows a filter text keeps in a RecordStore and what such texts compile to.
 * ApplyFilter is judged by the row indexes left in the table, while CompiledFilter, LikeToPattern
 * and the Match functions are judged by their direct results. Rows have to be added before a
 * filter is applied, because filtering an empty table does nothing. A filter that fails leaves the
 * table closed until another one is applied, so the error tests reset it between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/compiled_filter.h"
#include "table/record_store.h"

namespace varnolt {
namespace {

// Rows kept by a filter, as indexes into the rows the table was filled with.
std::vector<int> Kept(const RecordStore& table) {
    std::vector<int> rows;
    // A bookmark numbers the row from 1 in the order of filling and keeps that number while a
    // filter hides other rows, so minus 1 gives the index used in the expected lists.
    for (int row = 0; row < table.RecordCount(); ++row) rows.push_back(table.Bookmark(row) - 1);
    return rows;
}

class RecipientFilter : public ::testing::Test {
protected:
    void SetUp() override {
        // Column numbers start at 1 and follow the order of the cells in the tab-separated lines
        // added below.
        table.DefineField(1, "MAIL", 50, FieldType::String);
        table.DefineField(2, "ST", 0, FieldType::Integer);
        table.DefineField(3, "TEXT", 255, FieldType::String);
        table.Open();
        // The expected lists refer to these positions, so a new row belongs at the end; one put in
        // the middle shifts the indexes behind it.
        const char* rows[][3] = {
            {"abc@mail.ru", "0", "550 Mailbox unavailable"},  // 0
            {"Abc@mail.ru", "1", "code=5"},                   // 1
            {"abd@mail.ru", "2", "b"},                        // 2
            {"a.b@x.ru", "0", "c"},                           // 3
            {"axb@x.ru", "1", "a"},                           // 4
            {"axc", "2", "d"},                                // 5
            {"x1@y.ru", "0", "code=55"},                      // 6
            {"", "1", ""},                                    // 7
            {"xyz@y.ru", "2", "ca"},                          // 8
            {"a.c", "0", ""},                                 // 9
            {"q@q.q", "0", "it's here"},                      // 10
        };
        for (const auto& row : rows) {
            table.AppendLine(std::string(row[0]) + "\t" + row[1] + "\t" + row[2]);
        }
    }
    RecordStore table;
};

TEST_F(RecipientFilter, KeepsTheRowsEachFilterSelects) {
    struct Case {
        const char* filter;
        std::vector<int> kept;
    };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Conditions are walked from the left, and a link can end the walk: false before "and" rejects
    // the row, true before "or" accepts it. For "ST = 1 and MAIL like 'A*' or ST = 2", row 2 fails
    // at ST = 1 and never gets to ST = 2, so only row 1 stays. The two-value operators differ at
    // their ends: between 0 and 1 keeps both, inrange 0 and 2 keeps only 1, and outrange 0 and 2
    // keeps 0 and 2.
    const Case cases[] = {
        {"MAIL like 'abc*'", {0}},
        {"MAIL like 'A*'", {1}},
        {"MAIL likecase 'A*'", {0, 1, 2, 3, 4, 5, 9}},
        {"MAIL like 'a.b*'", {3}},
        {"MAIL like 'a?c'", {5, 9}},
        {"MAIL not like 'a*'", {1, 6, 7, 8, 10}},
        {"MAIL not likecase 'A*'", {6, 7, 8, 10}},
        {"ST = 1", {1, 4, 7}},
        {"ST <> 0", {1, 2, 4, 5, 7, 8}},
        {"ST < 1", {0, 3, 6, 9, 10}},
        {"ST > 1", {2, 5, 8}},
        {"ST <= 0", {0, 3, 6, 9, 10}},
        {"ST >= 2", {2, 5, 8}},
        {"ST between 0 and 1", {0, 1, 3, 4, 6, 7, 9, 10}},
        {"ST inrange 0 and 2", {1, 4, 7}},
        {"ST not between 1 and 1", {0, 2, 3, 5, 6, 8, 9, 10}},
        {"ST outrange 0 and 2", {0, 2, 3, 5, 6, 8, 9, 10}},
        {"not ( MAIL like 'abc*' )", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"MAIL like 'x*' or ST = 2", {2, 5, 6, 8}},
        {"MAIL like 'x*' and ST = 2", {8}},
        // A like condition takes one value; the link after it is read as a link.
        {"MAIL not likecase '*x*' and ST = 0", {0, 9, 10}},
        {"MAIL not like '*b*' or ST = 2", {2, 5, 6, 7, 8, 9, 10}},
        {"TEXT = '550 Mailbox unavailable'", {0}},
        {"TEXT = 'code=5'", {1}},
        {"TEXT = 'it''s here'", {10}},
        {"TEXT between 'a' and 'c'", {2, 3, 4}},
        {"MAIL = ''", {7}},
        {"MAIL like '*'", all},
        {"mail like 'abc*'", {0}},  // field names ignore letter case
        // Left to right with early stops, no precedence: A and B or C.
        {"ST = 1 and MAIL like 'A*' or ST = 2", {1}},
        {"ST = 0 or ST = 1 and MAIL like 'a*'", {0, 3, 4, 6, 9, 10}},
        // An unknown link word ends the list; what follows is never evaluated.
        {"MAIL like 'x*' so ST = 2", {6, 8}},
        {"MAIL like 'x*' and", {6, 8}},
        // Regular-expression characters other than ? * . ( ) { [ keep their meaning.
        {"MAIL like 'abc*|xyz*'", {0, 8}},
        {"MAIL like 'a[.]*'", {}},
        {"MAIL like 'a+b*'", {0, 2}},
        // Operator texts are case-sensitive; an unknown one matches nothing.
        {"MAIL LIKE 'a*'", {}},
        {"ST foo 1", {}},
        {"   ", all},
        {"not ( )", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        table.ApplyFilter(c.filter);
        EXPECT_TRUE(table.Active());
        // This holds even for the filter of three spaces, which keeps every row; it takes the
        // empty string after the loop to remove filtering.
        EXPECT_TRUE(table.IsFiltered());
        EXPECT_EQ(table.CurrentFilter(), c.filter);
        EXPECT_EQ(Kept(table), c.kept);
    }
    table.ApplyFilter("");
    EXPECT_FALSE(table.IsFiltered());
    EXPECT_EQ(Kept(table), all);
    EXPECT_EQ(table.CurrentFilter(), "");
}

TEST_F(RecipientFilter, NoMatchLeavesAnOpenEmptyTable) {
    table.ApplyFilter("ST = 7");
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.RecordNumber(), 0);
}

TEST(FilterOnEmptyTable, DoesNothing) {
    RecordStore table;
    table.DefineField(1, "MAIL", 50, FieldType::String);
    table.Open();
    table.AppendLine("a");
    table.ApplyFilter("MAIL = 'a'");
    table.DeleteRow(0);
    // The table has no rows now, so the new text is not even remembered and the earlier one stays.
    table.ApplyFilter("MAIL = 'b'");
    EXPECT_EQ(table.CurrentFilter(), "MAIL = 'a'");
    EXPECT_FALSE(table.IsFiltered());
    // On a table with rows the same text raises FieldNotFound.
    EXPECT_NO_THROW(table.ApplyFilter("NOPE = 1"));  // not even compiled
}

TEST_F(RecipientFilter, ErrorsLeaveTheTableClosedUntilTheNextFilter) {
    struct Case {
        const char* filter;
        TableError::Kind kind;
        const char* message;
    };
    // A field name runs to the next space, so "ST=1" is one name, and quotes around MAIL become
    // part of the name. A second space before the operator reads as a missing operator. The value
    // '+a' turns into the pattern ^+a$, where the quantifier has only the anchor before it.
    const Case cases[] = {
        {"NOPE = 1", TableError::Kind::FieldNotFound, "Field 'NOPE' not found"},
        {"ST = 1 and 'MAIL' = 1", TableError::Kind::FieldNotFound, "Field ''MAIL'' not found"},
        // The name as written, operators and all, without the compiler's codes.
        {"ST=1", TableError::Kind::FieldNotFound, "Field 'ST=1' not found"},
        {"MAIL<>'a' or ST not between 1 and 2", TableError::Kind::FieldNotFound,
         "Field 'MAIL<>'a'' not found"},
        {"MAIL", TableError::Kind::Syntax,
         "В условии фильтра для поля 'MAIL' не указана операция сравнения."},
        {"MAIL  = 'x'", TableError::Kind::Syntax,
         "В условии фильтра для поля 'MAIL' не указана операция сравнения."},
        {"ST = 1 and TEXT", TableError::Kind::Syntax,
         "В условии фильтра для поля 'TEXT' не указана операция сравнения."},
        {"MAIL like '+a'", TableError::Kind::Pattern,
         "quantifier does not follow a repeatable item at offset 1"},
        {"MAIL likecase '+x'", TableError::Kind::Pattern, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        try {
            table.ApplyFilter(c.filter);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no error";
        } catch (const TableError& e) {
            EXPECT_EQ(e.ErrorKind(), c.kind);
            // A null message leaves the wording unchecked and tests only the kind.
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        EXPECT_FALSE(table.Active());
        // The failing text is remembered although the table is closed, so CurrentFilter alone does
        // not tell that a filter took effect.
        EXPECT_EQ(table.CurrentFilter(), c.filter);
        // The empty filter works on a closed table too and brings back all rows for the next case.
        table.ApplyFilter("");
        EXPECT_TRUE(table.Active());
        EXPECT_EQ(table.RecordCount(), 11);
    }
}

TEST(FilterErrors, BadPatternStopsAtTheFirstRowThatReachesIt) {
    RecordStore table;
    table.DefineField(1, "MAIL", 50, FieldType::String);
    table.DefineField(2, "ST", 0, FieldType::Integer);
    table.Open();
    for (const char* line : {"a\t1", "b\t1", "c\t0", "d\t1"}) table.AppendLine(line);

    // Never reached: no error.
    table.ApplyFilter("ST = 5 and MAIL like '+'");
    EXPECT_EQ(table.RecordCount(), 0);

    // Rows a and b pass on ST = 1 and stop at "or". Row c has ST = 0, goes on to the pattern and
    // throws, so d is not counted although its ST is 1.
    EXPECT_THROW(table.ApplyFilter("ST = 1 or MAIL like '+'"), TableError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordCount(), 2);  // the rows matched before the failure
    // Filtering starts again from all four rows, not from the two that were left, and finds a, b
    // and d.
    table.ApplyFilter("ST = 1");
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 3);
}

TEST(LikeMatching, PatternEngineOptions) {
    RecordStore table;
    table.DefineField(1, "TEXT", 255, FieldType::String);
    table.Open();
    const std::vector<std::string> rows = {"a\nb",   "ab\n",  "ab",   "Привет, Мир", "ПРИВЕТ",
                                           "word_1", "слово", "ёлка", "ЁЛКА"};
    for (const std::string& row : rows) table.AppendLine(row);
    struct Case {
        const char* filter;
        std::vector<int> kept;
    };
    // The backslashes between the question marks keep the compiler from reading a trigraph; the
    // filter itself holds six plain question marks. They fit "ПРИВЕТ", six letters in twelve
    // bytes, and "word_1".
    const Case cases[] = {
        {"TEXT like 'a?b'", {0}},             // dot matches a line break
        {"TEXT like 'ab'", {2}},              // $ only at the very end
        {"TEXT like 'привет*'", {}},          // case matters for like
        {"TEXT likecase 'привет*'", {3, 4}},  // Cyrillic ignores case for likecase
        {"TEXT likecase 'ЁЛКА'", {7, 8}},
        {"TEXT like '\\w+'", {2, 5}},         // \w is ASCII only
        {"TEXT like '?\?\?\?\?\?'", {4, 5}},  // ? is one character, not one byte
        {"TEXT not likecase '*и*'", {0, 1, 2, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        table.ApplyFilter(c.filter);
        EXPECT_EQ(Kept(table), c.kept);
    }
}

TEST(TypedFilters, FloatAndDateFields) {
    RecordStore table;
    table.DefineField(1, "F", 0, FieldType::Float);
    table.DefineField(2, "D", 0, FieldType::Date);
    table.Open();
    for (const char* line : {"3.5\t01.01.1900", "3,5\t02.01.1900", "2\t", "\tbad", "-1\t31.12.2023",
                             "x\t31.12.1899"}) {
        table.AppendLine(line);
    }
    struct Case {
        const char* filter;
        std::vector<int> kept;
    };
    // Point and comma both work as decimal sign, in cells and in filter values. Empty and
    // unreadable dates count as 0, which is also the number of 31.12.1899, so "D = 0" keeps rows
    // 2, 3 and 5 alike. A like condition keeps nothing on a Float field, even though two cells
    // start with 3.
    const Case cases[] = {
        {"F = 3.5", {0, 1}},
        {"F = 3,5", {0, 1}},
        {"F between 1 and 3", {2}},
        {"F < 0", {4}},
        {"F = 0", {3, 5}},  // empty and unreadable cells count as 0
        {"F like '3*'", {}},
        // Dates count days since 1899-12-31.
        {"D = 1", {0}},
        {"D > 1", {1, 4}},
        {"D = 45290", {4}},
        {"D = 0", {2, 3, 5}},
        {"D inrange 0 and 2", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        table.ApplyFilter(c.filter);
        EXPECT_EQ(Kept(table), c.kept);
    }
}

TEST(FilterCompiler, CompiledConditions) {
    RecordStore table;
    table.DefineField(1, "MAIL", 50, FieldType::String);
    table.DefineField(2, "ST", 0, FieldType::Integer);
    table.DefineField(3, "TEXT", 255, FieldType::String);

    CompiledFilter filter;
    // The table only supplies field names, columns and types here, so it needs neither rows nor a
    // call to Open.
    filter.Compile(table,
                   "not ( mail likecase 'a''b*' or ST between 1 and 2 and TEXT <> 'x <> y' )");
    // The outer "not" is kept as a flag for the whole list; the operators and links inside stay as
    // written.
    EXPECT_TRUE(filter.Inverted());
    const auto& conditions = filter.Conditions();
    ASSERT_EQ(conditions.size(), 3u);
    // The name is stored as typed, while the column comes from the table, where the field is
    // called MAIL.
    EXPECT_EQ(conditions[0].field, "mail");
    EXPECT_EQ(conditions[0].column, 1);
    EXPECT_EQ(conditions[0].op, OpLikeCase);
    // The doubled quote becomes one, * becomes .*, and (?i) carries the case rule of likecase.
    EXPECT_EQ(conditions[0].value1, "(?i)^a'b.*$");
    EXPECT_EQ(conditions[0].link, LinkOr);
    EXPECT_EQ(conditions[1].type, FieldType::Integer);
    EXPECT_EQ(conditions[1].op, OpBetween);
    EXPECT_EQ(conditions[1].int1, 1);
    EXPECT_EQ(conditions[1].int2, 2);
    // A link is stored with the condition before it. The "and" between 1 and 2 was used up by
    // between, so this one is the link to TEXT.
    EXPECT_EQ(conditions[1].link, LinkAnd);
    EXPECT_EQ(conditions[2].op, OpNotEqual);
    EXPECT_EQ(conditions[2].value1, "x <> y");  // operators inside quotes stay text
    EXPECT_EQ(conditions[2].link, LinkEnd);

    // An unknown operator compiles to its first byte; above 10 it takes two values.
    filter.Compile(table, "ST foo 1 and MAIL or TEXT = 'x'");
    ASSERT_EQ(filter.Conditions().size(), 2u);
    EXPECT_EQ(filter.Conditions()[0].op, 'f');
    EXPECT_EQ(filter.Conditions()[0].value1, "1");
    EXPECT_EQ(filter.Conditions()[0].value2, "MAIL");
    EXPECT_EQ(filter.Conditions()[0].link, LinkOr);
    // The unknown operator matches nothing, so TEXT decides: y fails and x passes. The pair also
    // shows that the inversion from the earlier Compile is gone, since it would swap both results.
    EXPECT_FALSE(filter.MatchRow("a\t1\ty"));
    EXPECT_TRUE(filter.MatchRow("a\t1\tx"));

    // A quote never closed runs to the end and stays in the value.
    filter.Compile(table, "TEXT = 'a b");
    ASSERT_EQ(filter.Conditions().size(), 1u);
    EXPECT_EQ(filter.Conditions()[0].value1, "'a b");

    filter.Release();
    EXPECT_TRUE(filter.Conditions().empty());
    EXPECT_FALSE(filter.Inverted());
}

TEST(FilterCompiler, LikeValuesBecomeAnchoredPatterns) {
    // The characters . ( ) { [ turn into one-character classes such as [.]{1}, so they match
    // themselves, while ? becomes .{1} and * becomes .*. The closing ] and } pass through
    // unchanged, as do + | ^ $ and the backslash. An empty value gives ^$, which fits only an
    // empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"abc*", "^abc.*$"},    {"a.b*", "^a[.]{1}b.*$"},
        {"a?c", "^a.{1}c$"},    {"(x){y}[z]", "^[(]{1}x[)]{1}[{]{1}y}[[]{1}z]$"},
        {"+|^$\\", "^+|^$\\$"}, {"", "^$"},
    };
    for (const auto& [value, pattern] : cases) {
        EXPECT_EQ(LikeToPattern(value, false), pattern) << value;
        // Ignoring case adds just the prefix; the rest of the pattern has to be identical.
        EXPECT_EQ(LikeToPattern(value, true), std::string("(?i)") + pattern) << value;
    }
}

TEST(Comparisons, EveryOperatorCode) {
    struct Case {
        int code;
        bool below, low, inside, high, above;  // c = 0, 1, 2, 3, 4 against x = 1, y = 3
    };
    // Operators with one value look at x alone, so "high" and "above" agree for them. The like
    // codes give false here because these functions only compare values and run no pattern; codes
    // that stand for no operator, such as 0 and 15, give false as well.
    const Case cases[] = {
        {OpEqual, false, true, false, false, false},
        {OpLess, true, false, false, false, false},
        {OpGreater, false, false, true, true, true},
        {OpNotEqual, true, false, true, true, true},
        {OpLessEqual, true, true, false, false, false},
        {OpGreaterEqual, false, true, true, true, true},
        {OpBetween, false, true, true, true, false},
        {OpInRange, false, false, true, false, false},
        {OpNotBetween, true, false, false, false, true},
        {OpOutRange, true, true, false, true, true},
        {OpLike, false, false, false, false, false},
        {OpNotLikeCase, false, false, false, false, false},
        {0, false, false, false, false, false},
        {15, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const bool expected[] = {c.below, c.low, c.inside, c.high, c.above};
        // One table serves three types because each keeps the same order: integers 0 to 4 against
        // 1 and 3, floats 0.5 to 4.5 against 1.5 and 3.5, and letters a to e against b and d. For
        // v = 3 these are 3, 3.5 and "d", each equal to the upper value. The halves are exact in
        // binary, so the equality checks on floats are reliable.
        for (int v = 0; v < 5; ++v) {
            EXPECT_EQ(MatchInteger(c.code, v, 1, 3), expected[v]) << v;
            EXPECT_EQ(MatchFloat(c.code, v + 0.5, 1.5, 3.5), expected[v]) << v;
            const std::string s(1, static_cast<char>('a' + v));
            EXPECT_EQ(MatchString(c.code, s, "b", "d"), expected[v]) << v;
        }
    }
}

}  // namespace
}  // namespace varnolt
