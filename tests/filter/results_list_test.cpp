// The list of entered rows: its browse, edit and insert modes, the row positions, the
// removal of a condition's rows, and the per-row text handler.
#include <gtest/gtest.h>

#include "filter/condition_error.h"
#include "filter_fixture.h"

namespace varnolt {
namespace {

using testing_filter::Enter;

// Takes the list of entered rows through its browse, edit and insert modes. Insert, Append and
// Edit open a buffer, changes go to that buffer, and Post stores it or Cancel drops it; moving,
// deleting and making text need browse mode. Positions count from 1, and 0 means there is no row.
// The list also follows its conditions: removing one settles a pending edit and then takes that
// condition's rows away, so tests hold both objects and change either side.
class ResultsList : public ::testing::Test {
protected:
    void SetUp() override { AddRecipientConditions(conditions); }

    // The MAIL values of the rows in order, to see where rows went.
    std::string Order() {
        std::string order;
        // Items takes positions from 1 to Count. A comma follows each value, the last one too, so
        // rows a and b read "a,b," and an empty list reads "". Rows of other conditions show their
        // own first value, such as Error.
        for (int i = 1; i <= rows.Count(); ++i) order += rows.Items(i).GetText(ColumnValue1) + ",";
        return order;
    }
    // Goes through Append and Post, so the new row lands at the end and becomes the current one.
    void EnterMail(const char* value) { Enter(rows, {"E-mail", "=", value}); }

    ConditionList conditions;
    // Holds on to conditions for its whole life, so it is declared after them and destroyed before
    // them.
    ConditionRows rows{conditions};
};

TEST_F(ResultsList, ModeErrorsCarryTheFixedTexts) {
    // Checks the kind and the exact text together. An action that throws nothing is reported under
    // its expected text, and an exception of another type leaves the lambda and fails the test.
    const auto expectError = [](auto action, ConditionError::Kind kind, const char* text) {
        try {
            action();
            ADD_FAILURE() << "no error for " << text;
        } catch (const ConditionError& e) {
            EXPECT_EQ(e.ErrorKind(), kind);
            EXPECT_STREQ(e.what(), text);
        }
    };
    const auto notEditing = ConditionError::Kind::NotEditing;
    // A fresh list browses, so there is no buffer to post, cancel or hand out.
    expectError([&] { rows.Post(); }, notEditing, "List not in edit or insert mode.");
    expectError([&] { rows.Cancel(); }, notEditing, "List not in edit or insert mode.");
    expectError([&] { rows.BufferItem(); }, notEditing, "List not in edit or insert mode.");
    expectError([&] { rows.Items(1); }, ConditionError::Kind::IndexOutOfBounds,
                "List index out of bounds");
    // With one row stored, 1 is the one valid position; 0 and 2 fall just outside on either side.
    EnterMail("a");
    expectError([&] { rows.Items(0); }, ConditionError::Kind::IndexOutOfBounds,
                "List index out of bounds");
    expectError([&] { rows.Items(2); }, ConditionError::Kind::IndexOutOfBounds,
                "List index out of bounds");
    // There is a current row, so this opens an edit and the calls below are refused until it ends.
    // MakeText is among them: a text cannot be made while a row is half entered.
    rows.Edit();
    const auto notBrowsing = ConditionError::Kind::NotBrowsing;
    const char* browse = "List not in browse mode.";
    expectError([&] { rows.Insert(); }, notBrowsing, browse);
    expectError([&] { rows.Append(); }, notBrowsing, browse);
    expectError([&] { rows.Edit(); }, notBrowsing, browse);
    expectError([&] { rows.Delete(); }, notBrowsing, browse);
    expectError([&] { rows.First(); }, notBrowsing, browse);
    expectError([&] { rows.Last(); }, notBrowsing, browse);
    expectError([&] { rows.Next(); }, notBrowsing, browse);
    expectError([&] { rows.Prior(); }, notBrowsing, browse);
    expectError([&] { rows.Eof(); }, notBrowsing, browse);
    expectError([&] { rows.MakeText(0); }, notBrowsing, browse);
    // Clear works in any mode and browses again.
    rows.Clear();
    EXPECT_EQ(rows.Mode(), ListMode::Browse);
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_EQ(rows.Current(), 0);
}

TEST_F(ResultsList, InsertAppendEditAndDeleteKeepThePositions) {
    EXPECT_EQ(rows.Current(), 0);
    EXPECT_FALSE(rows.CurrentItem());
    rows.Edit();  // no rows: appends
    EXPECT_EQ(rows.Mode(), ListMode::Insert);
    EXPECT_EQ(rows.EditPos(), 1);
    rows.Cancel();
    EnterMail("a");
    EnterMail("c");
    // Posting an appended row makes it current, so after two entries the position is 2.
    EXPECT_EQ(rows.Current(), 2);
    rows.SetCurrent(2);
    rows.Insert();  // before the current row
    EXPECT_EQ(rows.EditPos(), 2);
    // The name goes first, because choosing a condition resets the values already in the row.
    rows.BufferItem().SetText(ColumnName, "E-mail");
    rows.BufferItem().SetText(ColumnValue1, "b");
    EXPECT_EQ(rows.Count(), 2);  // not stored before Post
    ASSERT_TRUE(rows.Post());
    EXPECT_EQ(Order(), "a,b,c,");
    EXPECT_EQ(rows.Current(), 2);

    rows.Edit();
    EXPECT_EQ(rows.Mode(), ListMode::Edit);
    // While an edit is open, CurrentItem leads to the buffer and Items to the stored row, which is
    // why the next check still reads "b".
    rows.CurrentItem().SetText(ColumnValue1, "B");  // the buffer, not the stored row
    EXPECT_EQ(rows.Items(2).GetText(ColumnValue1), "b");
    ASSERT_TRUE(rows.Post());
    EXPECT_EQ(Order(), "a,B,c,");

    rows.Edit();
    rows.CurrentItem().SetText(ColumnValue1, "lost");
    rows.Cancel();
    EXPECT_EQ(Order(), "a,B,c,");
    // Outside an edit or insert the edit position is 0, as it is after this Cancel.
    EXPECT_EQ(rows.EditPos(), 0);

    rows.Last();
    EXPECT_TRUE(rows.Eof());
    EXPECT_TRUE(rows.Next());  // already at the end
    // The last of three rows goes, so the current position falls from 3 to 2 and stays on a row.
    rows.Delete();
    EXPECT_EQ(Order(), "a,B,");
    EXPECT_EQ(rows.Current(), 2);
    rows.First();
    EXPECT_FALSE(rows.Eof());
    // Next returns true when it had nowhere to go. Here it moves from 1 to 2 and returns false
    // although 2 is the last row, so a loop that stops on true still handles that row.
    EXPECT_FALSE(rows.Next());
    EXPECT_EQ(rows.Current(), 2);
    rows.Prior();
    // The second Prior finds the first row already current and leaves it there.
    rows.Prior();
    EXPECT_EQ(rows.Current(), 1);
    rows.SetCurrent(5);  // outside: ignored
    EXPECT_EQ(rows.Current(), 1);
    rows.Delete();
    rows.Delete();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_EQ(rows.Current(), 0);
    rows.Delete();  // nothing to delete
    rows.First();
    // Moving in an empty list neither throws nor invents a position; current remains 0.
    EXPECT_EQ(rows.Current(), 0);
}

TEST_F(ResultsList, AppendedRowThatIsCancelledLeavesNoTrace) {
    EnterMail("a");
    rows.Append();
    // An appended row would be stored behind the last one, here at 2, while Count still says 1.
    EXPECT_EQ(rows.EditPos(), 2);
    rows.Cancel();
    EXPECT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.Current(), 1);
    EXPECT_EQ(rows.MakeText(0), "MAIL = 'a' ");
}

TEST_F(ResultsList, RowWithoutConditionIsNotPosted) {
    rows.Append();
    rows.BufferItem().SetText(ColumnValue1, "x");
    // A missing condition is answered with false, not an exception, and the list stays in insert
    // mode, so the same buffer can be completed and posted below.
    EXPECT_FALSE(rows.Post());
    EXPECT_EQ(rows.Mode(), ListMode::Insert);
    EXPECT_EQ(rows.Count(), 0);
    rows.BufferItem().SetText(ColumnName, "Комментарий");
    EXPECT_TRUE(rows.Post());
    EXPECT_EQ(rows.Count(), 1);
}

TEST_F(ResultsList, ChangedAndModifiedFollowTheEdit) {
    rows.Append();
    // Opening the buffer is no change by itself. Modified can be reset in the middle of an edit,
    // while Changed stays set until the edit ends.
    EXPECT_FALSE(rows.Changed());
    rows.BufferItem().SetText(ColumnName, "E-mail");
    EXPECT_TRUE(rows.Modified());
    EXPECT_TRUE(rows.Changed());
    rows.SetModified(false);  // the editor's text was taken over
    EXPECT_FALSE(rows.Modified());
    EXPECT_TRUE(rows.Changed());
    rows.BufferItem().SetOperator(0);  // the same operator: no change
    EXPECT_FALSE(rows.Modified());
    rows.BufferItem().SetOperator(99);  // no such operator: ignored
    EXPECT_EQ(rows.BufferItem().Operator(), 0);
    EXPECT_FALSE(rows.Modified());
    rows.BufferItem().SetBind(true);
    EXPECT_TRUE(rows.Modified());
    ASSERT_TRUE(rows.Post());
    EXPECT_FALSE(rows.Modified());
    EXPECT_FALSE(rows.Changed());
}

TEST_F(ResultsList, RemovingAConditionRemovesItsRows) {
    EnterMail("a");
    Enter(rows, {"Статус", "=", "Ок"});
    EnterMail("b");
    Enter(rows, {"Комментарий", "like", "Error"});
    rows.SetCurrent(4);
    // A pending edit is posted first.
    rows.Append();
    rows.BufferItem().SetText(ColumnName, "E-mail");
    rows.BufferItem().SetText(ColumnValue1, "c");
    // The pending "c" is first stored as row 5 and becomes current. Then row 2 goes, the rows
    // behind it move up by one, and current follows from 5 to 4. The conditions move up too, so
    // conditions[1] is "Комментарий" afterwards.
    conditions.Remove(conditions[1]);  // "Статус"
    EXPECT_EQ(rows.Mode(), ListMode::Browse);
    EXPECT_EQ(Order(), "a,b,Error,c,");
    EXPECT_EQ(rows.Current(), 4);
    EXPECT_EQ(rows.MakeText(0), "MAIL = 'a' and MAIL = 'b' and TEXT like 'Error*' and MAIL = 'c' ");
    // A pending row without a condition is cancelled.
    rows.SetCurrent(3);
    rows.Insert();
    conditions.Remove(conditions[0]);  // "E-mail"
    EXPECT_EQ(rows.Mode(), ListMode::Browse);
    EXPECT_EQ(rows.Count(), 1);
    // Current stood on the Error row at 3; the two rows before it are gone, so that same row is
    // now at 1.
    EXPECT_EQ(rows.Current(), 1);
    EXPECT_EQ(rows.MakeText(0), "TEXT like 'Error*' ");
    conditions.Clear();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_EQ(rows.Current(), 0);
}

TEST_F(ResultsList, RemovingTheCurrentRowMovesCurrentToTheNextRow) {
    EnterMail("a");
    Enter(rows, {"Статус", "=", "Ок"});
    EnterMail("b");
    Enter(rows, {"Статус", "=", "Ок"});
    rows.SetCurrent(2);
    conditions.Remove(conditions[1]);
    EXPECT_EQ(Order(), "a,b,");
    // The number stays 2 but the row behind it changes: "b" moved up from 3 into the place of the
    // removed row.
    EXPECT_EQ(rows.Current(), 2);
    EXPECT_EQ(rows.CurrentItem().GetText(ColumnValue1), "b");
}

TEST_F(ResultsList, MakeTextHandlerSeesEveryWrittenRowAndMayChangeIt) {
    EnterMail("a");
    Enter(rows, {"Статус", "=", "Неверный e-mail", "", true});
    Enter(rows, {"Комментарий", "like", "Error"});
    conditions[1].enabled = false;
    std::vector<std::pair<int, std::string>> seen;
    rows.SetOnMakeText([&](const ConditionRows& sender, int index, const ConditionRowData& row,
                           std::string& text) {
        EXPECT_EQ(&sender, &rows);
        // The handler gets the bare text, before a link word or the closing space is added. Blank
        // text drops the row, and a dropped row uses up no number, so the third entered row is
        // also seen as 1 and is written without "and".
        seen.emplace_back(index, text);
        if (row.condition == &conditions[0]) text = "  \t";  // drops the row
    });
    EXPECT_EQ(rows.MakeText(0), "TEXT like 'Error*' ");
    const std::vector<std::pair<int, std::string>> expected = {{1, "MAIL = 'a'"},
                                                               {1, "TEXT like 'Error*'"}};
    // The disabled status row is absent: it is passed over before the handler is called.
    EXPECT_EQ(seen, expected);
}

TEST_F(ResultsList, TitlesHaveTheirDefaults) {
    const ConditionTitles titles;
    EXPECT_EQ(titles.Title(0), "");
    EXPECT_EQ(titles.Title(1), "Название");
    EXPECT_EQ(titles.Title(2), "Условие");
    EXPECT_EQ(titles.Title(3), "Значение");
    EXPECT_EQ(titles.Title(4), "Значение");
    EXPECT_EQ(titles.alignment[0], TitleAlignment::Center);
    EXPECT_EQ(titles.alignment[2], TitleAlignment::Center);
    EXPECT_EQ(titles.alignment[4], TitleAlignment::Left);
    EXPECT_EQ(conditions.FindByDisplayName("Статус"), &conditions[1]);
    // The lookup is case-sensitive, and an unknown name gives a null pointer.
    EXPECT_EQ(conditions.FindByDisplayName("статус"), nullptr);
}

}  // namespace
}  // namespace varnolt
