// The main window's conditions: the text the rows make and the rows the record store keeps
// when that text is applied.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/condition_error.h"
#include "filter_fixture.h"
#include "table/table_error.h"

namespace varnolt {
namespace {

using testing_filter::Enter;
using testing_filter::Entry;
using testing_filter::Kept;

// Feeds entered grid rows through the whole filter path: the rows become a filter text, the text
// is applied to a real record store, and the lines that stay are compared by index. SetUp
// registers the recipient conditions and fills seven lines that all tests here share; TextOf
// replaces the entered rows and returns their text. The text reads the conditions when it is made,
// so a test may change a condition's tag or enabled flag after entering rows and make the text
// again.
class RecipientConditions : public ::testing::Test {
protected:
    // Fields are defined before Open and lines appended after it. The tabs in a line separate
    // MAIL, ST and TEXT in the order of the field numbers.
    void SetUp() override {
        AddRecipientConditions(conditions);
        table.DefineField(1, "MAIL", 50, FieldType::String);
        table.DefineField(2, "ST", 0, FieldType::Integer);
        table.DefineField(3, "TEXT", 255, FieldType::String);
        table.Open();
        // Rows 0 and 1 differ in the case of their first letter, which separates like from
        // likecase. Row 2 has a quote to be doubled, and row 4 has an empty MAIL, which the
        // comparison with '' must find.
        const char* lines[] = {
            "abc@mail.ru\t0\tOk: 250 accepted",                // 0
            "Abc@mail.ru\t1\tError: 550 Mailbox unavailable",  // 1
            "O'Neil@x.ru\t2\tcode=5",                          // 2
            "xyz@y.ru\t2\tError: 421 try later",               // 3
            "\t1\t",                                           // 4
            "x1@y.ru\t0\terror: lower case",                   // 5
            "a b@c.d\t0\t550 Mailbox unavailable",             // 6
        };
        for (const char* line : lines) table.AppendLine(line);
    }

    // Clearing first keeps the rows of an earlier case out of the text. The rows stay in the list
    // afterwards, so a test can call MakeText again without entering them anew.
    std::string TextOf(const std::vector<Entry>& entries) {
        rows.Clear();
        for (const Entry& entry : entries) Enter(rows, entry);
        return rows.MakeText(0);
    }

    ConditionList conditions;
    // Built from conditions, so it must be declared after them: members are constructed in
    // declaration order and destroyed in reverse.
    ConditionRows rows{conditions};
    RecordStore table;
};

TEST_F(RecipientConditions, TextIsWhatTheRecordStoreReads) {
    // In the cases, like respects letter case and case ignores it: 'abc*' keeps row 0 under like,
    // but rows 0 and 1 under likecase. A status is picked by its words and written as its key, so
    // "Неверный e-mail" becomes 2.
    struct Case {
        std::vector<Entry> entries;
        std::string text;
        std::vector<int> kept;
    };
    // The range operators differ at their ends. With 0 and 2, inrange leaves out both ends and
    // keeps status 1, while outrange is its opposite and keeps 0 and 2; between includes its ends.
    // In the three-row case, row 3 passes the first test, fails ST = 1, and is then saved by the
    // or, because its MAIL starts with x.
    const Case cases[] = {
        {{{"E-mail", "like", "abc"}}, "MAIL like 'abc*' ", {0}},
        {{{"E-mail", "case", "abc"}}, "MAIL likecase 'abc*' ", {0, 1}},
        {{{"E-mail", "~like", "a"}}, "MAIL not like 'a*' ", {1, 2, 3, 4, 5}},
        {{{"E-mail", "~case", "A"}}, "MAIL not likecase 'A*' ", {2, 3, 4, 5}},
        {{{"E-mail", "=", "O'Neil@x.ru"}}, "MAIL = 'O''Neil@x.ru' ", {2}},
        {{{"E-mail", "=", "a b@c.d"}}, "MAIL = 'a b@c.d' ", {6}},
        {{{"E-mail", "like", ""}}, "MAIL like '*' ", {0, 1, 2, 3, 4, 5, 6}},
        {{{"E-mail", "=", ""}}, "MAIL = '' ", {4}},
        {{{"E-mail", "<>", "xyz@y.ru"}}, "MAIL <> 'xyz@y.ru' ", {0, 1, 2, 4, 5, 6}},
        {{{"Статус", "=", "Неверный e-mail"}}, "ST = 2 ", {2, 3}},
        {{{"Статус", "=", "Ок"}}, "ST = 0 ", {0, 5, 6}},
        {{{"Статус", "[ ]", "Ок", "Пустой e-mail"}}, "ST between 0 and 1 ", {0, 1, 4, 5, 6}},
        {{{"Статус", "] [", "Ок", "Неверный e-mail"}}, "ST inrange 0 and 2 ", {1, 4}},
        {{{"Статус", "не [ ]", "Пустой e-mail", "Неверный e-mail"}},
         "ST not between 1 and 2 ",
         {0, 5, 6}},
        {{{"Статус", "не ] [", "Ок", "Неверный e-mail"}}, "ST outrange 0 and 2 ", {0, 2, 3, 5, 6}},
        {{{"Статус", ">=", "Пустой e-mail"}}, "ST >= 1 ", {1, 2, 3, 4}},
        // A non-range operator ignores the second value.
        {{{"Статус", "<", "Неверный e-mail", "Ок"}}, "ST < 2 ", {0, 1, 4, 5, 6}},
        {{{"Комментарий", "like", "Error"}}, "TEXT like 'Error*' ", {1, 3}},
        {{{"Комментарий", "=", "550 Mailbox unavailable"}},
         "TEXT = '550 Mailbox unavailable' ",
         {6}},
        {{{"Комментарий", "=", "code=5"}}, "TEXT = 'code=5' ", {2}},
        // Rows join left to right with their own link words.
        {{{"E-mail", "like", "x"}, {"Статус", "=", "Неверный e-mail", "", true}},
         "MAIL like 'x*' or ST = 2 ",
         {2, 3, 5}},
        {{{"E-mail", "like", "x"}, {"Статус", "=", "Неверный e-mail"}},
         "MAIL like 'x*' and ST = 2 ",
         {3}},
        {{{"Комментарий", "like", "Error"},
          {"Статус", "=", "Пустой e-mail"},
          {"E-mail", "like", "x", "", true}},
         "TEXT like 'Error*' and ST = 1 or MAIL like 'x*' ",
         {1, 3}},  // no precedence: row 5 stops at the first false before "and"
        // The first written row has no link word, even when it binds with or.
        {{{"E-mail", "like", "abc", "", true}}, "MAIL like 'abc*' ", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = TextOf(c.entries);
        EXPECT_EQ(text, c.text);
        table.ApplyFilter(text);
        EXPECT_EQ(Kept(table), c.kept);
        // The main window's invert keeps exactly the other rows.
        table.ApplyFilter("not ( " + text + " )");
        std::vector<int> others;
        // Lines() still holds the lines a filter hides, whereas RecordCount covers the kept ones,
        // so the complement is built from Lines(). With kept {0}, others becomes 1 to 6.
        for (int i = 0; i < static_cast<int>(table.Lines().size()); ++i) {
            if (std::find(c.kept.begin(), c.kept.end(), i) == c.kept.end()) others.push_back(i);
        }
        EXPECT_EQ(Kept(table), others);
    }
}

TEST_F(RecipientConditions, NoRowsMakeNoText) {
    // The empty text is also the filter that shows every row, so a list without rows filters
    // nothing out.
    EXPECT_EQ(rows.MakeText(0), "");
}

TEST_F(RecipientConditions, DisabledOrTagExcludedRowsLetTheNextRowBeFirst) {
    Enter(rows, {"E-mail", "like", "abc"});
    Enter(rows, {"Статус", "=", "Неверный e-mail", "", true});
    Enter(rows, {"Комментарий", "like", "Error"});
    // Tag 0 takes rows whatever their condition's tag is, so the first text still has the status
    // row; tag 7 leaves that row alone in the text, and its "or" falls away because it is now the
    // first one written.
    conditions[1].tag = 7;
    EXPECT_EQ(rows.MakeText(0), "MAIL like 'abc*' or ST = 2 and TEXT like 'Error*' ");
    EXPECT_EQ(rows.MakeText(7), "ST = 2 ");
    conditions[0].enabled = false;
    EXPECT_EQ(rows.MakeText(0), "ST = 2 and TEXT like 'Error*' ");
    conditions[1].enabled = false;
    EXPECT_EQ(rows.MakeText(0), "TEXT like 'Error*' ");
    // The one condition with tag 7 is disabled by now, and being disabled wins over a matching
    // tag.
    EXPECT_EQ(rows.MakeText(7), "");
}

TEST_F(RecipientConditions, StatusOffersNoLikeOperatorsAndIsPickedOnly) {
    rows.Append();
    ConditionRow row = rows.BufferItem();
    row.SetText(ColumnName, "Статус");
    // The four like operators are missing because the condition compares by its integer key,
    // although the operator sees words.
    EXPECT_EQ(row.OperatorList(), (std::vector<std::string>{"=", "<", ">", "<>", "<=", ">=", "[ ]",
                                                            "] [", "не [ ]", "не ] ["}));
    EXPECT_TRUE(conditions[1].IsDropDownOnly());
    EXPECT_TRUE(conditions[1].UsesKeyValue());
    EXPECT_EQ(conditions[1].GoverningType(), ValueType::Integer);
    row.SetText(ColumnName, "E-mail");
    // Six comparisons, four like forms and four ranges. Choosing another name on the same row
    // changes the offer at once.
    EXPECT_EQ(row.OperatorList().size(), 14u);
    EXPECT_FALSE(conditions[0].IsDropDownOnly());
}

TEST_F(RecipientConditions, LikeValueWithPatternCharactersStaysLiteralOrFailsCleanly) {
    // . ( ) { [ ? * are the like language's; the engine turns the others into patterns.
    EXPECT_EQ(TextOf({{"E-mail", "like", "a.b(c)"}}), "MAIL like 'a.b(c)*' ");
    table.ApplyFilter(rows.MakeText(0));
    EXPECT_TRUE(Kept(table).empty());
    // A value the pattern engine refuses reaches the caller as the table's error, and the
    // empty filter shows every row again.
    const std::string text = TextOf({{"E-mail", "like", "+"}});
    // MakeText does not judge the pattern, so the refusal surfaces when the table is given the
    // text.
    EXPECT_THROW(table.ApplyFilter(text), TableError);
    table.ApplyFilter("");
    EXPECT_EQ(table.RecordCount(), 7);
}

}  // namespace
}  // namespace varnolt
