/*
 * Runs a RecordStore through its public calls and checks what comes back. Tab-separated lines go
 * in by append, typed fields and cells are read out, and filtering, editing, deleting, bookmarks,
 * footers and observer events are checked on the same rows. Two numberings meet throughout: rows
 * and field indexes count from 0, while columns, record numbers and bookmarks count from 1. Row
 * indexes refer to the filtered view, whereas bookmarks refer to the source lines. Number and date
 * formats live in shared state behind Formats(), so tests that change them put the old value back
 * at the end.
 */
#include "table/record_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"
#include "testkit/russian_locale.h"

namespace varnolt {
namespace {

// Copies the source lines whatever filter is on, so a test can see changes to rows the view hides.
// Visible() is the counterpart that copies just the rows passing the filter.
std::vector<std::string> AllLines(const RecordStore& table) {
    return {table.Lines().begin(), table.Lines().end()};
}

// The recipient layout: address, status, comment, then five spare text columns.
void DefineRecipientFields(RecordStore& table) {
    table.DefineField(1, "MAIL", 50, FieldType::String);
    // SmallInt is stored as Integer, so FieldTypeOf("st") later answers Integer rather than the
    // type given here.
    table.DefineField(2, "ST", 0, FieldType::SmallInt);
    table.DefineField(3, "TEXT", 255, FieldType::String);
    // The loop number is both the column and the name suffix, so column 5 is P5. Calls that take a
    // field index count from 0 and reach the same field as index 4.
    for (int i = 4; i <= 8; ++i) {
        table.DefineField(i, "P" + std::to_string(i), 50, FieldType::String);
    }
}

void Fill(RecordStore& table, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) table.AppendLine(line);
}

// Goes through ViewLines(), so the result has the filter's rows in view order and its positions
// match the indexes that SelectRow and DeleteRow take.
std::vector<std::string> Visible(const RecordStore& table) {
    const LineList view = table.ViewLines();
    return {view.begin(), view.end()};
}

class RecipientTable : public ::testing::Test {
protected:
    // Fields are defined before Open and before any line arrives. A table with no definitions
    // makes its own text fields from the first line instead, and the names MAIL, ST and TEXT would
    // not exist.
    void SetUp() override {
        DefineRecipientFields(table);
        table.Open();
    }
    RecordStore table;
};

// An open table without rows is Active but has no open cursor. The first append opens the cursor
// on record 1, and deleting the last remaining row makes the table inactive.
TEST_F(RecipientTable, FirstAppendOpensOneRecordAndDeletingItCloses) {
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_FALSE(table.IsCursorOpen());

    // The trailing tab matters: it ends the second column and starts an empty third one, so the
    // line has three columns, not two.
    table.AppendLine("a@b.ru\t0\t");
    EXPECT_TRUE(table.Active());
    EXPECT_TRUE(table.IsCursorOpen());
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.RecordNumber(), 1);
    ASSERT_EQ(table.FieldCount(), 8);
    EXPECT_EQ(table.GetFieldData(0), FieldValue(std::string("a@b.ru")));
    EXPECT_EQ(table.GetFieldData(1), FieldValue(std::int32_t{0}));

    table.DeleteRow(0);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.FieldCount(), 8);  // definitions outlive the rows
}

// A column that is present but empty and a column beyond the end of the line both read as null
// through FieldValueAt, and as empty text through the cursor.
TEST_F(RecipientTable, ShortLineReadsMissingColumnsAsNullAndSetCellPads) {
    table.AppendLine("a@b.ru\t0\t");
    EXPECT_EQ(TokenCount(table.ViewLine(0), "\t"), 3);
    for (int field = 2; field < 8; ++field) {
        EXPECT_EQ(table.FieldValueAt(0, field), FieldValue()) << field;  // TEXT, P4..P8
    }
    EXPECT_EQ(table.SelectRow(0).SelectColumn(5).CellText(), "");

    // Writing column 5 of a three-column line first adds the missing separators. The columns
    // become address, 0, empty, empty, X, which takes four tabs; without the padding X would land
    // in column 4.
    table.SelectRow(0).SelectColumn(5).SetCell("X");
    EXPECT_EQ(table.Lines()[0], "a@b.ru\t0\t\t\tX");
    EXPECT_EQ(table.SelectRow(0).SelectColumn(3).CellText(), "");
    EXPECT_EQ(table.SelectRow(0).SelectColumn(4).CellText(), "");
    EXPECT_EQ(table.SelectRow(0).SelectColumn(5).CellText(), "X");
    EXPECT_EQ(table.CellAt(0, 5), "X");
    EXPECT_EQ(table.CellAt(0, 6), "");
    // Row 1 does not exist here. CellAt answers with empty text for a missing row just as it does
    // for a missing column.
    EXPECT_EQ(table.CellAt(1, 1), "");
    EXPECT_EQ(table.FieldValueAt(0, 4), FieldValue(std::string("X")));  // P5
}

// Reads through a cursor on a missing row give empty text or 0, and writes are dropped without an
// error. Callers therefore get no signal that an edit went nowhere.
TEST_F(RecipientTable, OutOfRangeRowsAreSilent) {
    Fill(table, {"a\t0\tc", "b\t1\td"});
    auto& cursor = table.SelectRow(2).SelectColumn(1);
    EXPECT_EQ(cursor.RowLine(), "");
    EXPECT_EQ(cursor.CellText(), "");
    EXPECT_EQ(cursor.CellInt(), 0);
    cursor.SetCell("x");
    cursor.ReplaceRow("y");
    table.SelectRow(-1).ReplaceRow("z");
    EXPECT_EQ(AllLines(table), (std::vector<std::string>{"a\t0\tc", "b\t1\td"}));
    // Column 0 names no cell: a write there must not wipe the line.
    table.SelectRow(0).SelectColumn(0).SetCell("x");
    EXPECT_EQ(table.Lines()[0], "a\t0\tc");
    EXPECT_EQ(table.SelectRow(0).SelectColumn(0).CellText(), "");
}

// The bounds are those of the view, not of the source lines. With the filter on, two of three rows
// show, so index 2 is refused although a third source line exists; a check against the source size
// would let it through.
TEST_F(RecipientTable, DeleteRowOutsideTheViewChangesNothing) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t1\t"});
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        table.ApplyFilter(filtered ? "ST = 1" : "");
        const std::vector<std::string> before = Visible(table);
        for (const int index : {-1, table.RecordCount()}) {
            table.DeleteRow(index);
            EXPECT_EQ(Visible(table), before);
            EXPECT_EQ(table.IsFiltered(), filtered);
            EXPECT_EQ(table.Lines().size(), 3u);
        }
    }
}

// View index 0 is b, the second source line, so the index has to be mapped before deleting or a
// would go instead. The deletion turns the filter off but keeps its text for reapplying.
TEST_F(RecipientTable, FilteredDeleteRemovesSourceRowAndShowsAllRows) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t0\t", "d\t1\t"});
    table.ApplyFilter("ST = 1");
    ASSERT_EQ(Visible(table), (std::vector<std::string>{"b\t1\t", "d\t1\t"}));

    table.DeleteRow(0);
    EXPECT_FALSE(table.IsFiltered());
    EXPECT_EQ(Visible(table), (std::vector<std::string>{"a\t0\t", "c\t0\t", "d\t1\t"}));
    EXPECT_EQ(table.CurrentFilter(), "ST = 1");
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordNumber(), 1);
}

// Both ways of writing, by cursor and by current record, reach the source line behind a view row
// and leave the filter on. View row 1 is source line d, and record number 1 is b.
TEST_F(RecipientTable, FilteredEditsWriteThroughToTheirSourceRows) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t0\t", "d\t1\t"});
    table.ApplyFilter("ST = 1");
    table.SelectRow(1).SelectColumn(3).SetCell("sent");  // d
    table.SetRecordNumber(1);                            // b
    // Field names match without regard to case: "text" finds TEXT.
    EXPECT_TRUE(table.SetFieldText("text", "bounced"));
    EXPECT_TRUE(table.IsFiltered());
    EXPECT_EQ(Visible(table), (std::vector<std::string>{"b\t1\tbounced", "d\t1\tsent"}));

    table.ApplyFilter("");
    EXPECT_EQ(Visible(table),
              (std::vector<std::string>{"a\t0\t", "b\t1\tbounced", "c\t0\t", "d\t1\tsent"}));
}

TEST_F(RecipientTable, SetFieldTextWithTheSameValueDoesNothing) {
    table.SetFooterColumns({{"ST", FooterKind::Sum}});
    Fill(table, {"a\t1\t", "b\t2\t"});
    EXPECT_EQ(table.FooterTexts()[0], "3");
    // A cursor write does not recompute footers, so the sum goes stale ...
    table.SelectRow(1).SelectColumn(2).SetCell("5");
    EXPECT_EQ(table.FooterTexts()[0], "3");
    // ... and a no-op SetFieldText leaves it stale; a real change recomputes.
    EXPECT_FALSE(table.SetFieldText("ST", "1"));
    EXPECT_EQ(table.FooterTexts()[0], "3");
    // The result 9 is 4 + 5, which shows a full recount. Adjusting the stale 3 by the change from
    // 1 to 4 would give 6 and carry the missed cursor write along.
    EXPECT_TRUE(table.SetFieldText("ST", "4"));
    EXPECT_EQ(table.FooterTexts()[0], "9");
    EXPECT_EQ(table.FieldText("ST"), "4");
}

TEST_F(RecipientTable, SetFieldTextWithoutRecordOrUnknownField) {
    // With no current record a write returns false and a read gives empty text. Once a record
    // exists, an unknown field name throws instead of returning false.
    EXPECT_FALSE(table.SetFieldText("MAIL", "x"));
    EXPECT_EQ(table.FieldText("MAIL"), "");
    table.AppendLine("a\t0\t");
    try {
        table.SetFieldText("NOPE", "x");
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_EQ(e.ErrorKind(), TableError::Kind::FieldNotFound);
        EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
    }
    EXPECT_THROW(table.ColumnOfField("NOPE"), TableError);
    EXPECT_THROW(table.FieldTypeOf(""), TableError);
    EXPECT_EQ(table.ColumnOfField("p7"), 7);
    EXPECT_EQ(table.FieldTypeOf("st"), FieldType::Integer);
}

// An empty cell is null, but text that is no number becomes zero, so the two stay distinguishable.
// Either decimal mark is understood when reading, whatever the configured separator.
TEST(CellConversion, IntegersAndFloatsWhateverTheDecimalMark) {
    RecordStore table;
    table.DefineField(1, "N", 0, FieldType::Integer);
    table.DefineField(2, "F", 0, FieldType::Currency);
    table.Open();
    // 2147483648 is one more than a 32-bit signed integer can hold. It reads as 0, not as a
    // wrapped negative number.
    Fill(table, {"abc\t3.5", "12\t3,5", "-7\t", "2147483648\tx"});
    // The separator is shared by the whole process. EXPECT checks do not leave the function when
    // they fail, so the restoring line at the end is still reached and later tests see the old
    // value.
    const char saved = Formats().decimalSeparator;
    for (const char mark : {',', '.'}) {
        SCOPED_TRACE(mark);
        Formats().decimalSeparator = mark;
        struct Case {
            int row;
            int cellInt;
            FieldValue n;
            FieldValue f;
        };
        const Case cases[] = {
            {0, 0, std::int32_t{0}, 3.5},
            {1, 12, std::int32_t{12}, 3.5},
            {2, -7, std::int32_t{-7}, FieldValue()},
            {3, 0, std::int32_t{0}, 0.0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.row);
            EXPECT_EQ(table.SelectRow(c.row).SelectColumn(1).CellInt(), c.cellInt);
            EXPECT_EQ(table.FieldValueAt(c.row, 0), c.n);
            EXPECT_EQ(table.FieldValueAt(c.row, 1), c.f);
        }
    }
    Formats().decimalSeparator = saved;
}

// Dates are day counts with 30.12.1899 as day 0 of the Delphi calendar, shifted by
// kDelphiEpochDays. 31.12.2023 is day 45291. Empty text is null, while text that does not fit the
// format gives day 0, the same value as a real 30.12.1899.
TEST(CellConversion, DatesUseTheShortDateFormat) {
    RecordStore table;
    table.DefineField(1, "D", 0, FieldType::DateTime);
    table.Open();
    Fill(table, {"31.12.2023", "30.12.1899", "", "31/12/2023"});
    EXPECT_EQ(table.FieldValueAt(0, 0), FieldValue(DateValue{45291 + kDelphiEpochDays}));
    EXPECT_EQ(table.FieldValueAt(1, 0), FieldValue(DateValue{kDelphiEpochDays}));
    EXPECT_EQ(table.FieldValueAt(2, 0), FieldValue());
    EXPECT_EQ(table.FieldValueAt(3, 0), FieldValue(DateValue{kDelphiEpochDays}));  // no date

    const std::string saved = Formats().shortDateFormat;
    // The line was appended before this change and still reads correctly afterwards, so the text
    // is converted at each read rather than once on append.
    Formats().shortDateFormat = "DD/MM/YYYY";
    EXPECT_EQ(table.FieldValueAt(3, 0), FieldValue(DateValue{45291 + kDelphiEpochDays}));
    Formats().shortDateFormat = saved;
}

// The size limit counts characters, not bytes, and applies to the field value alone. The cell and
// FieldText keep the whole address, so nothing is lost from the stored line.
TEST_F(RecipientTable, TextFieldShowsAtMostItsSizeInCharacters) {
    // This makes 69 characters. The first 50 take 67 bytes because each Cyrillic letter needs two
    // in UTF-8, so cutting at 50 bytes would show just 33 characters.
    const std::string address = "очень-длинный-адрес-" + std::string(40, 'x') + "@почта.рф";
    table.AppendLine(address + "\t0\t");
    const auto shown = std::get<std::string>(table.FieldValueAt(0, 0));
    EXPECT_EQ(Utf8Length(shown), 50u);
    EXPECT_EQ(shown, LeftText(address, 50));
    EXPECT_EQ(table.SelectRow(0).SelectColumn(1).CellText(), address);
    EXPECT_EQ(table.FieldText("MAIL"), address);
}

// The first line fixes both the number of fields and their sizes: "a" gives size 1 and "bc" gives
// size 2. Later lines do not widen them, so the third column of the second line has no field and
// "longer" shows as "lo".
TEST(AutomaticFields, OneTextFieldPerColumnOfTheFirstLine) {
    RecordStore table;
    table.Open();
    table.AppendLine("a\tbc");
    table.AppendLine("longer\tlonger\textra");
    ASSERT_EQ(table.FieldCount(), 2);
    EXPECT_EQ(table.Fields()[0].name, "FIELD001");
    EXPECT_EQ(table.Fields()[0].size, 1);
    EXPECT_EQ(table.Fields()[1].name, "FIELD002");
    EXPECT_EQ(table.Fields()[1].size, 2);
    EXPECT_EQ(table.Fields()[1].type, FieldType::String);
    EXPECT_EQ(table.ColumnOfField("field002"), 2);
    EXPECT_EQ(table.FieldValueAt(1, 1), FieldValue(std::string("lo")));
}

// Each request is reduced to String, Integer, Float or Date, or refused with a DataType error.
TEST(FieldDefinition, TypesAreNormalisedOrRefused) {
    const std::pair<FieldType, FieldType> accepted[] = {
        {FieldType::String, FieldType::String},    {FieldType::Integer, FieldType::Integer},
        {FieldType::SmallInt, FieldType::Integer}, {FieldType::Word, FieldType::Integer},
        {FieldType::Boolean, FieldType::Integer},  {FieldType::Bytes, FieldType::Integer},
        {FieldType::VarBytes, FieldType::Integer}, {FieldType::AutoInc, FieldType::Integer},
        {FieldType::LargeInt, FieldType::Integer}, {FieldType::Float, FieldType::Float},
        {FieldType::Currency, FieldType::Float},   {FieldType::Date, FieldType::Date},
        {FieldType::DateTime, FieldType::Date},
    };
    RecordStore table;
    for (const auto& [requested, stored] : accepted) {
        table.DefineField(1, "F", 10, requested);
        EXPECT_EQ(table.Fields().back().type, stored);
    }
    for (const FieldType refused :
         {FieldType::Unknown, FieldType::Time, FieldType::Bcd, FieldType::Memo, FieldType::Blob}) {
        try {
            table.DefineField(1, "X", 10, refused);
            ADD_FAILURE() << "accepted " << static_cast<int>(refused);
        } catch (const TableError& e) {
            EXPECT_EQ(e.ErrorKind(), TableError::Kind::DataType);
            EXPECT_EQ(std::string(e.what()), kDataTypeNotSupport);
        }
    }
    // DefineField adds a field even when the column number and name repeat, hence 13 for the 13
    // accepted types. The five refused ones leave nothing behind.
    EXPECT_EQ(table.FieldCount(), 13);
}

// A record number outside 1 to RecordCount is ignored without an error and the position stays
// where it was. Appending, in contrast, moves it back to record 1.
TEST_F(RecipientTable, CurrentRecordMovesOnlyWithinTheView) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t2\t"});
    EXPECT_EQ(table.RecordNumber(), 1);  // every append returns to the first record
    table.SetRecordNumber(3);
    EXPECT_EQ(table.RecordNumber(), 3);
    EXPECT_EQ(table.FieldText("MAIL"), "c");
    for (const int ignored : {0, -1, 4}) {
        table.SetRecordNumber(ignored);
        EXPECT_EQ(table.RecordNumber(), 3) << ignored;
    }
    table.AppendLine("d\t0\t");
    EXPECT_EQ(table.RecordNumber(), 1);
    EXPECT_EQ(table.FieldText("MAIL"), "a");
}

// A bookmark is the source line's number from 1, so it stays valid when the filter changes. Under
// the filter view rows 0 and 1 have bookmarks 2 and 4, and an index past the view gives 0, which
// names no row.
TEST_F(RecipientTable, BookmarksNameSourceRowsAcrossFilters) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t0\t", "d\t1\t"});
    table.ApplyFilter("ST = 1");
    EXPECT_EQ(table.Bookmark(0), 2);
    EXPECT_EQ(table.Bookmark(1), 4);
    EXPECT_EQ(table.Bookmark(2), 0);
    table.GoToBookmark(4);
    EXPECT_EQ(table.FieldText("MAIL"), "d");
    for (const int missing : {1, 3, 0, 5}) {
        try {
            table.GoToBookmark(missing);
            ADD_FAILURE() << missing;
        } catch (const TableError& e) {
            EXPECT_EQ(std::string(e.what()), kBookmarkNotFound);
        }
    }

    table.ApplyFilter("");
    table.GoToBookmark(4);
    EXPECT_EQ(table.RecordNumber(), 4);
    EXPECT_EQ(table.FieldText("MAIL"), "d");
}

// A bookmark names one source row: hidden by the filter it has no visible row, and a
// write through it touches that row alone, never the visible neighbour.
TEST_F(RecipientTable, HiddenBookmarkHasNoRowAndItsWriteStaysHidden) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t0\t", "d\t1\t"});
    EXPECT_EQ(table.RowOfBookmark(3), 2);
    table.ApplyFilter("ST = 1");
    // Each pair is a bookmark and its expected view row, with -1 for both hidden and nonexistent
    // rows.
    const std::pair<int, int> rows[] = {{1, -1}, {2, 0}, {3, -1}, {4, 1}, {0, -1}, {5, -1}};
    for (const auto& [bookmark, row] : rows)
        EXPECT_EQ(table.RowOfBookmark(bookmark), row) << bookmark;

    std::vector<int> changed;
    table.SetObserver([&](const TableEvent& event) {
        if (event.kind == TableEvent::Kind::RowChanged) changed.push_back(event.row);
    });
    table.SetCellByBookmark(3, 3, "hidden note");
    // A write to a hidden row sends no RowChanged, because there is no view row to report. For
    // bookmark 4 the event carries view row 1, not source index 3.
    EXPECT_TRUE(changed.empty());
    table.SetCellByBookmark(4, 3, "shown note");
    EXPECT_EQ(changed, std::vector<int>{1});
    // The callback refers to the local vector, but the fixture's table outlives this function, so
    // the observer is removed before the vector goes.
    table.SetObserver({});
    EXPECT_EQ(AllLines(table), (std::vector<std::string>{"a\t0\t", "b\t1\t", "c\t0\thidden note",
                                                         "d\t1\tshown note"}));
    EXPECT_EQ(Visible(table), (std::vector<std::string>{"b\t1\t", "d\t1\tshown note"}));
}

// GetRecord has a position that can lie before the first row or after the last. Running off either
// end is reported as Bof or Eof even when checking is requested; the check matters for Current,
// which throws without a row under it and otherwise returns Error.
TEST_F(RecipientTable, GetRecordWalksTheViewAndChecksTheCurrentRecord) {
    using Mode = RecordStore::GetMode;
    using Result = RecordStore::GetResult;
    int bookmark = 0;
    EXPECT_EQ(table.GetRecord(Mode::Next, true, &bookmark), Result::Eof);
    Fill(table, {"a\t0\t", "b\t1\t"});
    // After the appends the position is still before the first row, although RecordNumber would
    // say 1. That is why Prior meets Bof and Current has no row yet.
    EXPECT_EQ(table.GetRecord(Mode::Prior, false), Result::Bof);
    EXPECT_EQ(table.GetRecord(Mode::Current, false), Result::Error);
    try {
        table.GetRecord(Mode::Current, true);
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_EQ(e.ErrorKind(), TableError::Kind::NoRecords);
        EXPECT_EQ(std::string(e.what()), kNoRecords);
    }
    EXPECT_EQ(table.GetRecord(Mode::Next, true, &bookmark), Result::Ok);
    EXPECT_EQ(bookmark, 1);
    EXPECT_EQ(table.GetRecord(Mode::Next, true, &bookmark), Result::Ok);
    EXPECT_EQ(bookmark, 2);
    EXPECT_EQ(table.GetRecord(Mode::Next, true, &bookmark), Result::Eof);
    // Reaching Eof does not move off the last row, so Current still succeeds. MoveAfterLast does
    // move past it, and Prior then comes back to row 2.
    EXPECT_EQ(table.GetRecord(Mode::Current, true, &bookmark), Result::Ok);
    table.MoveAfterLast();
    EXPECT_EQ(table.RecordNumber(), 3);  // past the last row: CurrentRow + 1
    table.MoveBeforeFirst();
    EXPECT_EQ(table.RecordNumber(), 1);
    table.MoveAfterLast();
    EXPECT_EQ(table.GetRecord(Mode::Prior, true, &bookmark), Result::Ok);
    EXPECT_EQ(bookmark, 2);
}

// A new line is shown whether or not it passes the old condition, because the append turns the
// filter off. The kept text lets the caller apply the same condition again, now including the new
// row.
TEST_F(RecipientTable, AppendDropsTheFilterButKeepsItsText) {
    Fill(table, {"a\t0\t", "b\t1\t"});
    table.ApplyFilter("ST = 1");
    table.SetRecordNumber(1);
    table.AppendLine("c\t1\t");
    EXPECT_FALSE(table.IsFiltered());
    EXPECT_EQ(table.CurrentFilter(), "ST = 1");
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.Bookmark(2), 3);
    EXPECT_EQ(table.RecordNumber(), 1);
    table.ApplyFilter(table.CurrentFilter());
    EXPECT_EQ(Visible(table), (std::vector<std::string>{"b\t1\t", "c\t1\t"}));
}

TEST_F(RecipientTable, DeleteVisibleRowsRemovesExactlyTheView) {
    Fill(table, {"a\t0\t", "b\t1\t", "c\t0\t", "d\t1\t", "e\t1\t"});
    table.ApplyFilter("ST = 1");
    table.DeleteVisibleRows();
    EXPECT_EQ(AllLines(table), (std::vector<std::string>{"a\t0\t", "c\t0\t"}));
    EXPECT_FALSE(table.IsFiltered());
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.CurrentFilter(), "ST = 1");

    // With the filter off the view is the whole table, so a repeated call removes all remaining
    // rows and makes the table inactive.
    table.DeleteVisibleRows();
    EXPECT_TRUE(table.Lines().empty());
    EXPECT_FALSE(table.Active());
}

// Footers cover the visible rows alone and are updated by appends and filter changes. A Sum over a
// text field stays blank.
TEST(Footers, CountSumAndAverageOverTheVisibleRows) {
    RecordStore table;
    table.DefineField(1, "NAME", 10, FieldType::String);
    table.DefineField(2, "N", 0, FieldType::Integer);
    table.DefineField(3, "F", 0, FieldType::Float);
    table.SetFooterColumns({{"NAME", FooterKind::Count},
                            {"N", FooterKind::Sum},
                            {"N", FooterKind::Average},
                            {"F", FooterKind::Sum},
                            {"F", FooterKind::Average},
                            {"F", FooterKind::Sum, 2},
                            {"NAME", FooterKind::Sum}});
    const char saved = Formats().decimalSeparator;
    Formats().decimalSeparator = ',';
    table.Open();
    EXPECT_EQ(table.FooterTexts()[0], "");  // nothing computed on an empty table

    // N sums to 7 over four rows; 7 / 4 is cut to 1 because the field is an integer. F gives 0.5 +
    // 1.25 = 1.75 and 1.75 / 4 = 0.4375, so empty and unreadable cells add nothing but still count
    // in the divisor.
    Fill(table, {"a\t1\t0.5", "b\t2\t", "c\t\t1,25", "d\t4\tx"});
    EXPECT_EQ(table.FooterTexts(),
              (std::vector<std::string>{"4", "7", "1", "1,75", "0,4375", "1,75", ""}));

    // Rows b and d remain, while c drops out because its N is empty. Their F cells are empty and
    // "x", so the sum is 0, and the zeros show the decimal places each column writes.
    table.ApplyFilter("N >= 2");
    EXPECT_EQ(table.FooterTexts(),
              (std::vector<std::string>{"2", "6", "3", "0", "0,0000", "0,00", ""}));

    // Incremental sums after appends agree with a full recount.
    table.ApplyFilter("");
    table.AppendLine("e\t10\t2.5");
    const std::vector<std::string> incremental = table.FooterTexts();
    table.RecalcFooters();
    EXPECT_EQ(table.FooterTexts(), incremental);
    EXPECT_EQ(incremental[1], "17");

    table.ApplyFilter("N > 100");
    EXPECT_EQ(table.FooterTexts()[0], "0");
    EXPECT_EQ(table.FooterTexts()[2], "");  // no average without records

    // Replaces the computed "0" with the blank text the column had before any rows came.
    table.RestoreFooters();
    EXPECT_EQ(table.FooterTexts()[0], "");
    Formats().decimalSeparator = saved;
}

// Sums and numbers are written with the program's separator, never the process locale's.
TEST(Footers, NumbersFollowTheProgramsSeparatorUnderAnyLocale) {
    const testkit::RussianLocale russian;
    // The test needs a process locale that really is in force; where it cannot be set, the test is
    // skipped rather than passing without having checked anything.
    if (!russian.Active()) GTEST_SKIP() << russian.SkipReason();
    RecordStore table;
    table.DefineField(1, "F", 0, FieldType::Float);
    table.SetFooterColumns({{"F", FooterKind::Sum, 2}, {"F", FooterKind::Average, 3}});
    table.Open();
    Fill(table, {"1.25", "2,5"});
    const char saved = Formats().decimalSeparator;
    for (const char separator : {'.', ','}) {
        Formats().decimalSeparator = separator;
        // Footer texts are recalculated after the separator changes, so that the comparison is
        // with texts written under the new one. The sum is 3.75 and the average 1.875.
        table.RecalcFooters();
        const std::string s(1, separator);
        EXPECT_EQ(table.FooterTexts(), (std::vector<std::string>{"3" + s + "75", "1" + s + "875"}));
        EXPECT_EQ(FloatToText(2.28), "2" + s + "28");
        EXPECT_EQ(FloatToText(-1.5e-7), "-1" + s + "5E-7");
        EXPECT_DOUBLE_EQ(TextToFloat("2.28"), 2.28);
        EXPECT_DOUBLE_EQ(TextToFloat("2,28"), 2.28);
    }
    Formats().decimalSeparator = saved;
}

// An append or filter change sends ViewAboutToChange and then ViewChanged, while a cell edit sends
// a single RowChanged.
TEST(Observer, StructuralChangesAreBracketedEvenWhenTheyFail) {
    RecordStore table;
    DefineRecipientFields(table);
    table.Open();
    std::vector<TableEvent::Kind> events;
    table.SetObserver([&](const TableEvent& e) { events.push_back(e.kind); });
    using K = TableEvent::Kind;

    table.AppendLine("a\t0\t");
    EXPECT_EQ(events, (std::vector<K>{K::ViewAboutToChange, K::ViewChanged}));
    events.clear();
    table.SelectRow(0).SelectColumn(3).SetCell("x");
    EXPECT_EQ(events, (std::vector<K>{K::RowChanged}));
    events.clear();
    // The unknown field makes the filter throw, yet ViewChanged is still sent. A listener that
    // suspends its work on the first event would otherwise wait for an end that never comes.
    EXPECT_THROW(table.ApplyFilter("NOPE = 1"), TableError);
    EXPECT_EQ(events, (std::vector<K>{K::ViewAboutToChange, K::ViewChanged}));
}

}  // namespace
}  // namespace varnolt
