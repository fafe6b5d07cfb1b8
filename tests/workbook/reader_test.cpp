/*
 * Drives the workbook reader through its connection calls: connect, open a file, select a sheet,
 * read its name, used range and cell texts, disconnect. The connection, the error latch and the
 * number and date formats are state shared by the whole process, so the fixture resets them before
 * and after a test. Input goes from real workbooks to packages built in memory and written to a
 * temporary folder, then to damaged, encrypted and oversized files. Failures are expected as latch
 * texts, except where the limit tests call OpenWorkbookBytes directly and catch WorkbookError.
 */
#include "workbook/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/error_latch.h"
#include "support/text.h"
#include "testkit/files.h"
#include "workbook/file.h"
#include "workbook/workbook_files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::MakeXlsx;
using testkit::SheetXml;
using testkit::XlsxPackage;
using testkit::XlsxSheet;

// The latch text expected when a call needs an open workbook or a current sheet and has none, and
// when a cell outside the sheet, such as row 0, is asked for.
const std::string kServerFailure = "Ошибка OLE-сервера: 'Excel.Application'!";

// The directory is a macro that must be defined when the tests are compiled and must expand to a
// string literal.
std::string Fixture(const std::string& name) {
    return std::string(VARNOLT_FIXTURES_DIR) + "/" + name;
}

// Gives a test a fresh connection state and a folder of its own, with helpers that open a file and
// turn the used range into plain strings.
class WorkbookReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader names itself when it connects; expected error texts carry that name.
        ExcelConnect(true);
        // Disconnecting keeps the server description, so ReaderError can build expected texts
        // before a test opens its first file, as the case tables of the bad input tests do.
        ExcelDisconnect(true, true);
        ResetErrorLatch();
        Formats() = FormatSettings{};
        // The process id and the test's name make the folder unique, so tests running side by side
        // in separate processes do not overwrite each other's files.
        dir_ = fs::temp_directory_path() /
               ("varnolt-wb-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // The reader lets go of its files before the folder is deleted. The formats are put back
    // because some tests change them, and a change would carry over to tests that expect a decimal
    // comma.
    void TearDown() override {
        ExcelDisconnect(true, true);
        Formats() = FormatSettings{};
        fs::remove_all(dir_);
    }

    // The file's extension comes from the name given, which lets tests pair content with a
    // misleading extension.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        testkit::WriteBytes(path, bytes);
        return path;
    }

    // Connects and opens; the latch text when that fails, else empty.
    std::string Open(const std::string& path) {
        // The connection calls return the error flag, so false means success. The result of
        // OpenWorkbook is not checked here: its failure shows in the latch text, which tests of
        // bad files compare themselves.
        EXPECT_FALSE(ExcelConnect(true));
        OpenWorkbook(path, true);
        return ErrorLatch().ErrorText;
    }

    // Opens and selects sheet n; false (with a test failure) when either fails.
    bool OpenSheet(const std::string& path, int n = 1) {
        // Failures are recorded with EXPECT, so the helper always reaches its return and the
        // caller decides whether to stop (ASSERT_TRUE) or skip to its next case. Sheets are
        // numbered from 1.
        const std::string error = Open(path);
        EXPECT_EQ(error, "") << path;
        EXPECT_FALSE(SelectSheet(n)) << path << " sheet " << n;
        return error.empty() && !ErrorLatch().ErrorFlag;
    }

    // A reader error is the server description, a colon, a blank line with CR LF endings and then
    // the message. The description must already be set by an earlier connect.
    static std::string ReaderError(std::string_view text) {
        return WorkbookServerDescription() + ":\r\n\r\n" + std::string(text);
    }

    // The texts of the used range, row by row, cells joined by '|'.
    static std::vector<std::string> UsedTexts() {
        // Results start at the used range's first cell, not at A1: for a sheet used from B3,
        // rows[0] is row 3 and its first text is column B. An empty cell gives an empty text
        // between bars, so "|y|" means three columns with only the middle one filled.
        std::vector<std::string> rows;
        const int r0 = UsedFirstRow(), c0 = UsedFirstColumn();
        for (int r = r0; r < r0 + UsedRowCount(); ++r) {
            std::string line;
            for (int c = c0; c < c0 + UsedColumnCount(); ++c)
                line += (c > c0 ? "|" : "") + CellValue(r, c);
            rows.push_back(line);
        }
        return rows;
    }

    fs::path dir_;
};

// --- real workbooks ---

TEST_F(WorkbookReaderTest, RealWorkbooksListTheirWorksheetsInOrder) {
    // Names are listed in workbook order, and the list's length is also the expected sheet count.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"xlsx/excel2016_6sheets_datatypes.xlsx",
         {"datatypes", "Sheet1", "issue2", "issue5", "issue6", "spc_chrs"}},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx",
         {"PivotSheet1", "PivotSheet2", "PivotSheet3", "PivotSheet4", "DataSheet", "DataSheet2"}},
        {"xlsx/excel2007_3sheets_tables.xlsx", {"Sheet1", "Sheet2", "Sheet3"}},
        {"xlsx/excel2007_vba_macro.xlsm", {"Sheet1", "Sheet2", "Sheet3"}},
        {"xlsx/excel2016_range_E1_AH6.xlsx", {"Sheet1"}},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls",
         {"datatypes", "Sheet1", "issue2", "issue5", "issue6"}},
        {"ods/libreoffice51_6sheets_datatypes.ods",
         {"datatypes", "Sheet1", "issue2", "issue5", "issue6", "spc_chrs"}},
    };
    for (const auto& [file, names] : cases) {
        ASSERT_EQ(Open(Fixture(file)), "") << file;
        ASSERT_EQ(SheetCount(), static_cast<int>(names.size())) << file;
        // Sheet numbers start at 1 and the vector at 0, hence the k - 1 below.
        for (int k = 1; k <= SheetCount(); ++k) {
            EXPECT_FALSE(SelectSheet(k)) << file;
            EXPECT_EQ(SheetName(), names[static_cast<std::size_t>(k - 1)]) << file;
        }
        // A second workbook opened on a live connection does not replace the first, so each file
        // gets a connection of its own.
        ExcelDisconnect(true, true);
    }
}

// Formatting alone does not stretch the used range: a styled cell without a value is left out of
// it, and a sheet with no values at all counts as A1 alone.
TEST_F(WorkbookReaderTest, UsedRangesComeFromTheCellsThemselves) {
    struct Case {
        const char* file;
        int sheet;
        int firstRow, firstColumn, rows, columns;
    };
    // The columns after the file are sheet, first row, first column, row count and column count.
    // For E1:AH6, E is column 5 and AH is 1 * 26 + 8 = 34, so the width is 34 - 5 + 1 = 30 columns
    // over 6 rows.
    const Case cases[] = {
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 1, 1, 6, 1},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 2, 2, 1, 1, 1},  // only A2
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 3, 1, 1, 3, 2},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 5, 1, 1, 6, 1},  // A6 formatted, no value
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 6, 1, 1, 8, 1},
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 1, 5, 6, 30},  // E1:AH6
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 1, 1, 1, 5, 6},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 1, 1, 11, 10},
        {"xlsx/excel2007_3sheets_tables.xlsx", 3, 1, 1, 11, 2},
        {"xlsx/excel2007_vba_macro.xlsm", 1, 1, 1, 1, 1},  // empty: A1 alone
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 3, 1, 1, 3, 2},
        {"ods/libreoffice51_6sheets_datatypes.ods", 1, 1, 1, 1,
         1},  // styled empty cells do not count
        {"ods/libreoffice51_6sheets_datatypes.ods", 2, 2, 1, 1, 1},
        {"ods/libreoffice51_6sheets_datatypes.ods", 3, 1, 1, 3, 2},
        {"ods/libreoffice51_6sheets_datatypes.ods", 5, 1, 1, 4, 1},
        {"ods/libreoffice51_6sheets_datatypes.ods", 6, 1, 1, 8, 1},
    };
    for (const Case& c : cases) {
        // OpenSheet has already recorded the failure, so the loop just goes on to the next case.
        if (!OpenSheet(Fixture(c.file), c.sheet)) continue;
        EXPECT_EQ(UsedFirstRow(), c.firstRow) << c.file << " " << c.sheet;
        EXPECT_EQ(UsedFirstColumn(), c.firstColumn) << c.file << " " << c.sheet;
        EXPECT_EQ(UsedRowCount(), c.rows) << c.file << " " << c.sheet;
        EXPECT_EQ(UsedColumnCount(), c.columns) << c.file << " " << c.sheet;
        EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
        ExcelDisconnect(true, true);
    }
}

// Expected texts follow the default formats: a decimal comma, dates as dd.mm.yyyy and booleans as
// TRUE or FALSE, whatever language the workbook was saved in.
TEST_F(WorkbookReaderTest, RealCellsReadAsAPersonSeesThem) {
    struct Case {
        const char* file;
        int sheet, row, column;
        const char* text;
    };
    // Numbers come out with up to 15 significant digits: the stored 10.199999999999999 rounds to
    // 10.2 and reads "10,2", while 5,61797752808989 uses all 15. A number format such as 0 does
    // not round the value, so 0.5 stays "0,5".
    const Case cases[] = {
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 1, 1, "1"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 2, 1, "1,5"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 3, 1, "ab"},     // formula text
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 4, 1, "FALSE"},  // formula boolean
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 5, 1, "test"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 1, 6, 1, "20.10.2016"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 4, 1, 1,
         "0,5"},  // the value, not "1" of format 0
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 6, 4, 1, "aaa ' aaa"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 6, 5, 1, "\""},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 6, 6, 1, "☺"},
        {"xlsx/excel2016_6sheets_datatypes.xlsx", 6, 8, 1, "àâéêèçöïî«»"},
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 1, 16, ""},  // P1: an empty shared string
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 5, 8, "120000"},
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 5, 10, "10,2"},  // stored 10.199999999999999
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 5, 15, "-1"},
        {"xlsx/excel2016_range_E1_AH6.xlsx", 1, 6, 29, "2208,9375"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 1, 1, "Id"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 2, 6, "01.11.2024"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 9, 6, "01.01.1999"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 2, 7, "5,61797752808989"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 2, 8, "TRUE"},  // date style, boolean
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 4, 10, "01.02.2024"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 5, 10, "#DIV/0!"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 11, 10, "blue"},
        {"xlsx/excel365mac_pivots_6sheets_dates.xlsx", 5, 2, 9, ""},  // formatted, no value
        {"xlsx/excel2007_3sheets_tables.xlsx", 2, 4, 2, "0,55"},
        {"xlsx/excel2007_3sheets_tables.xlsx", 3, 7, 2, "Units"},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 1, 2, 1, "1,5"},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 1, 5, 1, "test"},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 1, 6, 1, "20.10.2016"},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 4, 1, 1, "0,5"},
        {"ods/libreoffice51_6sheets_datatypes.ods", 1, 1, 1, "abc"},  // a span inside the text
        {"ods/libreoffice51_6sheets_datatypes.ods", 4, 1, 1, "0,5"},
        {"ods/libreoffice51_6sheets_datatypes.ods", 5, 3, 1, "ab"},
        {"ods/libreoffice51_6sheets_datatypes.ods", 5, 4, 1, "FALSE"},  // shown as FAUX there
        {"ods/libreoffice51_6sheets_datatypes.ods", 6, 4, 1, "aaa ' aaa"},
        {"ods/libreoffice51_6sheets_datatypes.ods", 6, 7, 1, "֍"},
    };
    for (const Case& c : cases) {
        if (!OpenSheet(Fixture(c.file), c.sheet)) continue;
        EXPECT_EQ(CellValue(c.row, c.column), c.text)
            << c.file << " sheet " << c.sheet << " R" << c.row << "C" << c.column;
        EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
        ExcelDisconnect(true, true);
    }
}

// Sheet 3 holds the same six cells in all three files, so a difference between the format readers
// shows up here as one file failing against a common expectation.
TEST_F(WorkbookReaderTest, OneSheetInThreeFormatsReadsTheSame) {
    const char* files[] = {"xlsx/excel2016_6sheets_datatypes.xlsx",
                           "xls/excel_biff8_5sheets_datatypes_vba.xls",
                           "ods/libreoffice51_6sheets_datatypes.ods"};
    for (const char* file : files) {
        ASSERT_TRUE(OpenSheet(Fixture(file), 3));
        EXPECT_EQ(SheetName(), "issue2");
        EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"1|a", "2|b", "3|c"})) << file;
        ExcelDisconnect(true, true);
    }
}

// The general .xls library gives nothing for formula cells: their results are read from
// the records themselves, numbers, texts, booleans, errors and dates alike.
TEST_F(WorkbookReaderTest, XlsFormulaCellsReadAsTheirResults) {
    struct Case {
        const char* file;
        int sheet, row, column;
        const char* text;
    };
    // The comma in "6,552" is the decimal separator, so that cell is a little over six and a half,
    // while "6552" is the whole number. Both are listed to catch a lost or shifted decimal point.
    const Case cases[] = {
        // an Enron-era workbook of 118 formula cells
        {"xls/excel_biff8_118_formulas.xls", 1, 10, 13, "6,552"},
        {"xls/excel_biff8_118_formulas.xls", 1, 10, 27, "6552"},
        {"xls/excel_biff8_118_formulas.xls", 1, 11, 9, "0,256407"},
        {"xls/excel_biff8_118_formulas.xls", 1, 39, 9, "713000,256407"},
        {"xls/excel_biff8_118_formulas.xls", 1, 39, 25, "-240397"},
        {"xls/excel_biff8_118_formulas.xls", 2, 13, 5, "104298"},
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 1, 3, 1, "ab"},     // formula text
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 1, 4, 1, "FALSE"},  // formula boolean
        {"xls/excel_biff8_5sheets_datatypes_vba.xls", 2, 2, 1, "0"},
        // a workbook stream small enough for the mini stream, dates counted from 1904: the
        // day after A1's date, by a date-formatted formula
        {"xls/excel_biff8_date_formula_ministream.xls", 1, 1, 1, "27.02.2017"},
        {"xls/excel_biff8_date_formula_ministream.xls", 1, 2, 1, "28.02.2017"},
    };
    for (const Case& c : cases) {
        if (!OpenSheet(Fixture(c.file), c.sheet)) continue;
        EXPECT_EQ(CellValue(c.row, c.column), c.text)
            << c.file << " sheet " << c.sheet << " R" << c.row << "C" << c.column;
        EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
        ExcelDisconnect(true, true);
    }

    // Addresses made by =LOWER(B2), long texts that go on in further records, errors, the
    // empty text and a date result, in a workbook saved by another spreadsheet program.
    ASSERT_TRUE(OpenSheet(Fixture("xls/libreoffice_formula_addresses.xls")));
    // The sheet name and texts are Cyrillic, so this also checks that strings from the records
    // arrive as UTF-8.
    EXPECT_EQ(SheetName(), "Адреса");
    const std::vector<std::string> rows = UsedTexts();
    // Stops the test if the count differs, because the lines below index rows[0] to rows[4].
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "Имя|Адрес|E-mail|Сумма|Флаг|Ошибка|Дата");
    EXPECT_EQ(rows[1], "Иван|Ivan.Petrov@Mail.RU|ivan.petrov@mail.ru|6552|TRUE|#DIV/0!|29.02.2024");
    EXPECT_EQ(rows[2], "Пётр|PETR@MAIL.RU|petr@mail.ru|6,552|FALSE|#N/A|01.03.2024");
    // (that program keeps a typed TRUE as the number 1)
    EXPECT_EQ(rows[3], "Ольга|Olga@Почта.РФ|olga@почта.рф|104298|1||2,28");
    // Five thousand Cyrillic letters take 10000 bytes as UTF-16, more than the 8224 bytes one
    // BIFF8 record can hold, so the text must be joined from more than one record.
    std::string long5000;
    for (int i = 0; i < 5000; ++i) long5000 += "ж";
    const std::string expected = "Длинный||" + long5000 + "|2,28|0|#VALUE!|";
    EXPECT_EQ(rows[4].size(), expected.size());
    // Compared as a boolean so that a failure prints only the first and last 40 bytes and not two
    // texts of about 10000 bytes each.
    EXPECT_TRUE(rows[4] == expected)
        << rows[4].substr(0, 40) << "..." << rows[4].substr(rows[4].size() - 40);
    EXPECT_FALSE(SelectSheet(2));
    // Selecting another sheet of the same open workbook must give that sheet's own range and not
    // leftovers of the long first one.
    EXPECT_EQ(UsedTexts(), std::vector<std::string>{"x|xy"});
}

// Repeated rows are one block of the sheet: the rows after it hold their own cells, and a
// row after it without cells is empty, not the block's.
TEST_F(WorkbookReaderTest, SpreadsheetRowsAfterARepeatedBlockKeepTheirOwnCells) {
    // The rows run as follows: 1 to 3 are the repeated block of x, 4 has y in column 2, 5 is
    // empty, 6 and 7 repeat 2.5, and 8 has w in column 3. The last element repeats an empty row
    // 1048567 times, which must not enlarge the used range.
    const std::string tables =
        "<table:table table:name=\"S\">"
        "<table:table-row table:number-rows-repeated=\"3\">"
        "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"3\">"
        "<text:p>x</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"string\">"
        "<text:p>y</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
        "office:value-type=\"float\" office:value=\"2.5\"/></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
        "<table:table-cell office:value-type=\"string\"><text:p>w</text:p></table:table-cell>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048567\"><table:table-cell/>"
        "</table:table-row></table:table>";
    ASSERT_TRUE(OpenSheet(Write("blocks.ods", testkit::MakeOds(tables))));
    // Eight rows are expected, since the range ends at the last row with a value. Row 5 lies
    // between filled rows and so still appears, as "||".
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"x|x|x", "x|x|x", "x|x|x", "|y|", "||",
                                                     "2,5||", "2,5||", "||w"}));
    // Reads just outside the blocks: row 9 lies below the used range, and row 4 has nothing in
    // column 1 although the block above it does. Column 4 of row 3 is one past the three repeated
    // cells.
    EXPECT_EQ(CellValue(9, 1), "");
    EXPECT_EQ(CellValue(9, 3), "");
    EXPECT_EQ(CellValue(4, 1), "");
    EXPECT_EQ(CellValue(3, 4), "");
}

TEST_F(WorkbookReaderTest, ReadingLeavesTheFileAsItWas) {
    const std::string source = Fixture("xlsx/excel365mac_pivots_6sheets_dates.xlsx");
    // Works on a copy, so a reader that did write would spoil the temporary file and not the
    // fixture. The write time is taken before the file is opened, to have something to compare
    // with.
    const std::string path = Write("copy.xlsx", testkit::ReadWholeFile(source));
    const auto written = fs::last_write_time(path);
    ASSERT_TRUE(OpenSheet(path, 5));
    // Goes through every used cell first, because a sheet's content is loaded at the first read
    // and opening alone would prove little.
    EXPECT_EQ(UsedTexts().size(), 11u);
    ExcelDisconnect(true, true);
    EXPECT_EQ(testkit::ReadWholeFile(path), testkit::ReadWholeFile(source));
    EXPECT_EQ(fs::last_write_time(path), written);
}

// --- the operations' states and results ---

TEST_F(WorkbookReaderTest, SheetNumberOutOfRangeLeavesNoCurrentSheet) {
    // Starts from a valid sheet with five rows, so that the zero row count later shows the
    // selection was dropped and not merely never made.
    ASSERT_TRUE(OpenSheet(Fixture("xlsx/excel2007_3sheets_tables.xlsx"), 2));
    EXPECT_EQ(UsedRowCount(), 5);
    // The workbook has three sheets, so 0 and 4 are the nearest numbers outside the range. From
    // the second pass on, the latch still holds the failure left by SheetName, and the new message
    // must replace it.
    for (const int n : {0, 4, -1}) {
        EXPECT_TRUE(SelectSheet(n));
        EXPECT_EQ(ErrorLatch().ErrorText,
                  "Неверный номер листа: " + std::to_string(n) + " в бланке документа (всего 3)!");
        // Row count and cell reads return 0 and an empty text when no sheet is current. The call
        // to SheetName then sets the server failure, which is why the range message is compared
        // before it.
        EXPECT_EQ(UsedRowCount(), 0);
        EXPECT_EQ(CellValue(1, 1), "");
        EXPECT_EQ(SheetName(), "");
        EXPECT_EQ(ErrorLatch().ErrorText, kServerFailure);
    }
}

TEST_F(WorkbookReaderTest, ReadsBeforeASheetIsSelected) {
    // Opening a workbook does not select a sheet; callers have to do that themselves.
    ASSERT_EQ(Open(Fixture("xlsx/excel2007_3sheets_tables.xlsx")), "");
    EXPECT_EQ(UsedColumnCount(), 0);
    EXPECT_EQ(UsedRowCount(), 0);
    EXPECT_EQ(CellValue(1, 1), "");
    // The flag is checked before SheetName is called: the range and cell reads above stay quiet
    // without a current sheet, while SheetName latches an error.
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    EXPECT_EQ(SheetName(), "");
    EXPECT_EQ(ErrorLatch().ErrorText, kServerFailure);
    // SelectSheet reports success although SheetName has just set the latch, so with a workbook
    // open an earlier error does not count against a valid selection.
    EXPECT_FALSE(SelectSheet(1));
    EXPECT_EQ(CellValue(0, 1), "");  // no such cell
    EXPECT_EQ(ErrorLatch().ErrorText, kServerFailure);
    // A valid read still works straight after the failed one; the latched error does not block the
    // sheet.
    EXPECT_EQ(CellValue(1, 1), "Item");
}

TEST_F(WorkbookReaderTest, WithoutAConnectionNothingIsRead) {
    const std::string path = Fixture("xlsx/excel2007_3sheets_tables.xlsx");
    // An error is planted first to show that calls without a connection neither clear nor replace
    // it.
    SetError("earlier");
    EXPECT_TRUE(OpenWorkbook(path, true));  // the latch flag, unchanged
    EXPECT_TRUE(SelectSheet(1));
    EXPECT_EQ(ErrorLatch().ErrorText, "earlier");
    ResetErrorLatch();
    // With the latch clear the same call returns false. Here that means only that no error is
    // latched, not that the file was opened, as the sheet count of 0 shows.
    EXPECT_FALSE(OpenWorkbook(path, true));
    EXPECT_EQ(SheetCount(), 0);
    EXPECT_EQ(SheetName(), "");
    EXPECT_EQ(UsedRowCount(), 0);
    EXPECT_FALSE(ExcelDisconnect(true, true));

    // Connected but nothing open.
    EXPECT_FALSE(ExcelConnect(true));
    // The count is 0 with or without a connection, but once connected the failure is also latched.
    EXPECT_EQ(SheetCount(), 0);
    EXPECT_EQ(ErrorLatch().ErrorText, kServerFailure);
    EXPECT_TRUE(WorkbookServerDescription().starts_with("Workbook reader "));
}

TEST_F(WorkbookReaderTest, TheFirstWorkbookIsReadAndDisconnectClosesAll) {
    ASSERT_EQ(Open(Fixture("xlsx/excel2007_3sheets_tables.xlsx")), "");
    // Opening a second file is no error, yet it changes nothing that is read: the count stays at
    // the 3 sheets of the first file and does not become the 6 of the second.
    EXPECT_FALSE(OpenWorkbook(Fixture("ods/libreoffice51_6sheets_datatypes.ods"), true));
    EXPECT_EQ(SheetCount(), 3);
    // Taken while connected, to be compared with what is left after the disconnect.
    const std::string description = WorkbookServerDescription();
    EXPECT_FALSE(ExcelDisconnect(true, true));
    EXPECT_EQ(SheetCount(), 0);
    EXPECT_EQ(WorkbookServerDescription(), description);  // kept after disconnect
    EXPECT_FALSE(ExcelConnect(true));
    EXPECT_EQ(SheetCount(), 0);  // a new connection starts with no workbook
}

// Given a name, SheetName sets it and returns the old one. The new name lives in the open workbook
// only: later calls see it, and the file keeps its bytes even after the disconnect.
TEST_F(WorkbookReaderTest, RenamingASheetNeverTouchesTheFile) {
    const std::string path =
        Write("b.xlsx", testkit::ReadWholeFile(Fixture("xlsx/excel2007_3sheets_tables.xlsx")));
    ASSERT_TRUE(OpenSheet(path, 2));
    EXPECT_EQ(SheetName("Цены"), "Sheet2");
    EXPECT_EQ(SheetName(), "Цены");
    ExcelDisconnect(true, true);
    EXPECT_EQ(testkit::ReadWholeFile(path),
              testkit::ReadWholeFile(Fixture("xlsx/excel2007_3sheets_tables.xlsx")));
}

TEST(ColumnNames, LettersAndNumbers) {
    // Column letters count in base 26 without a zero: AZ is 1 * 26 + 26 = 52 and ZZ is 26 * 26 +
    // 26 = 702. Numbers outside 1 to 702 give an empty text, so three-letter names are not
    // produced.
    const std::pair<int, const char*> letters[] = {{1, "A"},   {26, "Z"},  {27, "AA"},
                                                   {52, "AZ"}, {53, "BA"}, {702, "ZZ"},
                                                   {703, ""},  {0, ""},    {-5, ""}};
    for (const auto& [n, text] : letters) EXPECT_EQ(ColumnLetters(n), text) << n;
    // This direction does go past ZZ: XFD is 24 * 676 + 6 * 26 + 4 = 16384. Case does not matter.
    // A digit takes a place but adds nothing, so "A1" gives 1 * 26 + 0 = 26, and a name too long
    // for an int gives 0.
    const std::pair<const char*, int> numbers[] = {
        {"A", 1},     {"z", 26},      {"AA", 27}, {"ab", 28}, {"ZZ", 702},
        {"AAA", 703}, {"XFD", 16384}, {"", 0},    {"A1", 26}, {"ZZZZZZZZZZZZZZ", 0}};
    for (const auto& [text, n] : numbers) EXPECT_EQ(ColumnNumber(text), n) << text;
}

// --- values of generated workbooks ---

std::string Styles(std::string_view numFmts, std::initializer_list<int> xfFormats) {
    // A cell's s attribute is an index from 0 into cellXfs, so the order of xfFormats decides
    // which s a test must write. The numFmts text goes in unchanged and has to be valid XML
    // already.
    std::string xml = "<?xml version=\"1.0\"?><styleSheet xmlns=\"" +
                      std::string(testkit::kMainNs) + "\"><numFmts>" + std::string(numFmts) +
                      "</numFmts><cellXfs>";
    for (const int id : xfFormats) xml += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
    return xml + "</cellXfs></styleSheet>";
}

TEST_F(WorkbookReaderTest, NumbersAndDatesByTheCellsFormat) {
    // In the list, s="1" is format 14, "2" is 164, "3" is 21 and "4" to "7" are 165 to 168.
    // Formats 166 and 168 contain a letter d, in the quoted word day and in the colour Red, and
    // still must not be taken for dates; [h] in 167 is a time.
    const std::string styles = Styles(
        "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"0.00\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"&quot;day&quot;\\ 0\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"[h]:mm\"/>"
        "<numFmt numFmtId=\"168\" formatCode=\"[Red]0.0\"/>",
        {0, 14, 164, 21, 165, 166, 167, 168});
    // Column A checks mainly how the format changes a value, while column B checks mainly how
    // plain numbers are written. Cells without s use the first format.
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45292</v></c><c r=\"B1\"><v>45292</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"2\"><v>45292.5</v></c><c r=\"B2\"><v>1.5</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" s=\"3\"><v>0.75</v></c><c r=\"B3\"><v>79161234567</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" s=\"4\"><v>45292</v></c><c r=\"B4\"><v>1E+20</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" s=\"5\"><v>3</v></c><c r=\"B5\"><v>1e-7</v></c></row>"
        "<row r=\"6\"><c r=\"A6\" s=\"1\"><v>59</v></c><c r=\"B6\"><v>-0</v></c></row>"
        "<row r=\"7\"><c r=\"A7\" s=\"1\"><v>1</v></c><c r=\"B7\"><v>0.1</v></c></row>"
        "<row r=\"8\"><c r=\"A8\" t=\"d\"><v>2016-10-20T00:00:00</v></c><c r=\"B8\" "
        "s=\"6\"><v>1.25</v></c></row>"
        "<row r=\"9\"><c r=\"A9\" s=\"7\"><v>2</v></c><c r=\"B9\" s=\"1\"><v>-3</v></c></row>";
    // Serial 45292 is 01.01.2024, and its .5 adds 12:00:00. A value below 1, such as 0.75, is a
    // time alone. Serial 1.25 is the first day plus a quarter, 01.01.1900 06:00:00. A negative
    // number cannot be a date, so -3 stays a number in spite of its date style.
    const std::vector<std::string> expected = {"01.01.2024|45292",
                                               "01.01.2024 12:00:00|1,5",
                                               "18:00:00|79161234567",
                                               "45292|1E20",
                                               "3|1E-7",
                                               "28.02.1900|0",
                                               "01.01.1900|0,1",
                                               "20.10.2016|01.01.1900 06:00:00",
                                               "2|-3"};
    XlsxPackage book;
    book.sheets = {{"S", SheetXml(data)}};
    book.styles = styles;
    ASSERT_TRUE(OpenSheet(Write("dates.xlsx", MakeXlsx(book))));
    EXPECT_EQ(UsedTexts(), expected);

    // The program's own formats decide how numbers and dates read.
    Formats().decimalSeparator = '.';
    Formats().shortDateFormat = "YYYY-MM-DD";
    // Read from the workbook opened above: cell texts are made at the time of the read, so a
    // change of formats shows without opening the file again.
    EXPECT_EQ(CellValue(1, 1), "2024-01-01");
    EXPECT_EQ(CellValue(2, 2), "1.5");
    ExcelDisconnect(true, true);
    // Back to the defaults, because the 1904 dates below are expected as dd.mm.yyyy.
    Formats() = FormatSettings{};

    // In the 1904 date system day 0 is 1 January 1904.
    book.workbookPr = "<workbookPr date1904=\"1\"/>";
    // The two date systems lie 1462 days apart, so 01.01.2024 is 45292 - 1462 = 43830 here.
    book.sheets = {{"S", SheetXml("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c>"
                                  "<c r=\"B1\" s=\"1\"><v>43830</v></c></row>")}};
    ASSERT_TRUE(OpenSheet(Write("1904.xlsx", MakeXlsx(book))));
    EXPECT_EQ(UsedTexts(), std::vector<std::string>{"01.01.1904|01.01.2024"});
}

// 2024 and 2000 are leap years, 2100 and 1900 are not, whatever way a file writes a date.
TEST_F(WorkbookReaderTest, TheTwentyNinthOfFebruaryIsADateInLeapYearsOnly) {
    XlsxPackage book;
    book.styles = Styles("", {0, 14});
    // Row 1 gives dates as ISO text and row 2 gives them as serial numbers with the date style,
    // since the two take different ways to a date.
    book.sheets = {
        {"S",
         SheetXml("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-02-29</v></c>"
                  "<c r=\"B1\" t=\"d\"><v>2100-02-29</v></c><c r=\"C1\" t=\"d\"><v>2000-02-29</v>"
                  "</c><c r=\"D1\" t=\"d\"><v>1900-02-29T00:00:00</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45351</v></c><c r=\"B2\" s=\"1\"><v>73109"
                  "</v></c><c r=\"C2\" s=\"1\"><v>73110</v></c><c r=\"D2\" s=\"1\"><v>36585</v>"
                  "</c></row>")}};
    ASSERT_TRUE(OpenSheet(Write("leap.xlsx", MakeXlsx(book))));
    // An ISO date that does not exist is kept exactly as written, time part included. Serials
    // cannot name such a day: 73109 is 28.02.2100 and the next one, 73110, is already 01.03.2100.
    EXPECT_EQ(UsedTexts(),
              (std::vector<std::string>{"29.02.2024|2100-02-29|29.02.2000|1900-02-29T00:00:00",
                                        "29.02.2024|28.02.2100|01.03.2100|29.02.2000"}));
    ExcelDisconnect(true, true);

    // The paragraph says "shown" before the date, so the result tells which source was used: the
    // date attribute, or the visible text when the attribute is not a real date.
    const auto dateCell = [](const char* value) {
        return std::string("<table:table-cell office:value-type=\"date\" office:date-value=\"") +
               value + "\"><text:p>shown " + value + "</text:p></table:table-cell>";
    };
    const std::string tables = "<table:table table:name=\"S\"><table:table-row>" +
                               dateCell("2024-02-29") + dateCell("2100-02-29") +
                               dateCell("2000-02-29T12:00:00") + dateCell("2023-02-29") +
                               "</table:table-row></table:table>";
    ASSERT_TRUE(OpenSheet(Write("leap.ods", testkit::MakeOds(tables))));
    EXPECT_EQ(UsedTexts(), std::vector<std::string>{"29.02.2024|shown 2100-02-29|29.02.2000 "
                                                    "12:00:00|shown 2023-02-29"});
}

TEST_F(WorkbookReaderTest, TextsBooleansAndErrors) {
    XlsxPackage book;
    // The second string is made of two formatted runs that must be joined, plus a phonetic hint
    // that must be dropped. In the third, _x000D_ and _x000A_ are escapes for CR and LF.
    book.sharedStrings = "<sst xmlns=\"" + std::string(testkit::kMainNs) +
                         "\"><si><t>Петров &lt;petrov@почта.рф&gt;</t></si>"
                         "<si><r><t>Ива</t></r><r><rPr><b/></rPr><t>нов@mail.ru</t></r>"
                         "<rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh></si>"
                         "<si><t>line one&#10;line_x000D__x000A_two</t></si></sst>";
    // A cell without a type is numeric, but B3 holds words, which are kept as text. For C2 the
    // stored result is read and not the formula. Row 3 has two cells in a range of three columns,
    // so its line ends with an empty text.
    book.sheets = {
        {"Адреса",
         SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c r=\"B2\" t=\"e\"><v>#N/A</v></c>"
                  "<c r=\"C2\" t=\"str\"><f>A1</f><v>формула</v></c></row>"
                  "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><r><t>Сидоров</t></r>"
                  "<r><t xml:space=\"preserve\"> С.</t></r></is></c><c r=\"B3\"><v>not a "
                  "number</v></c></row>")}};
    ASSERT_TRUE(OpenSheet(Write("texts.xlsx", MakeXlsx(book))));
    EXPECT_EQ(SheetName(), "Адреса");
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{
                               "Петров <petrov@почта.рф>|Иванов@mail.ru|line one\nline\r\ntwo",
                               "TRUE|#N/A|формула", "Сидоров С.|not a number|"}));
}

TEST_F(WorkbookReaderTest, WorksheetsOnlyAndPrefixedMarkup) {
    XlsxPackage book;
    // The same markup with an x: prefix on every element: tags have to be matched by namespace and
    // local name, not by the way they are spelled.
    const std::string prefixed =
        "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"" + std::string(testkit::kMainNs) +
        "\"><x:sheetData><x:row r=\"2\"><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>b@c.ru</x:t>"
        "</x:is></x:c></x:row></x:sheetData></x:worksheet>";
    // The package has three entries but the first is a chart sheet, which is not counted, so sheet
    // 1 is the second entry.
    book.sheets = {
        {"Диаграмма", "<chartsheet/>", true}, {"Список", prefixed}, {"Пусто", SheetXml("")}};
    ASSERT_EQ(Open(Write("kinds.xlsx", MakeXlsx(book))), "");
    ASSERT_EQ(SheetCount(), 2);
    SelectSheet(1);
    EXPECT_EQ(SheetName(), "Список");
    EXPECT_EQ(CellValue(2, 2), "b@c.ru");
    // The single cell is B2, so the range starts at column 2.
    EXPECT_EQ(UsedFirstColumn(), 2);
}

TEST_F(WorkbookReaderTest, UsedRangeIgnoresALyingDimension) {
    struct Case {
        const char* dimension;
        std::string data;
        int firstRow, firstColumn, rows, columns;
    };
    // The first case claims A1:Z1000 while its data fills B3:C5. The second claims one cell, but
    // has values in rows 1 and 10, and the empty rows between them count, giving 10. The third
    // claims C3 and has no cells, so it falls back to A1 alone.
    const Case cases[] = {
        {"A1:Z1000",
         testkit::InlineSheetData({{"Имя", "E-mail"}, {"a", "a@b.ru"}, {"b", "b@c.ru"}}, 3, 2), 3,
         2, 3, 2},
        {"A1", testkit::InlineSheetData({{"x"}, {}, {}, {}, {}, {}, {}, {}, {}, {"y"}}), 1, 1, 10,
         1},
        {"C3:C3", "", 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        XlsxPackage book;
        book.sheets = {
            {"S", SheetXml(c.data, "<dimension ref=\"" + std::string(c.dimension) + "\"/>")}};
        ASSERT_TRUE(OpenSheet(Write("dim.xlsx", MakeXlsx(book))));
        EXPECT_EQ(UsedFirstRow(), c.firstRow) << c.dimension;
        EXPECT_EQ(UsedFirstColumn(), c.firstColumn) << c.dimension;
        EXPECT_EQ(UsedRowCount(), c.rows) << c.dimension;
        EXPECT_EQ(UsedColumnCount(), c.columns) << c.dimension;
        ExcelDisconnect(true, true);
    }
}

TEST_F(WorkbookReaderTest, CellsOutOfOrderOrWithoutReferences) {
    XlsxPackage book;
    // Apart from the second value of A1, the digits name the place: 32 is row 3, column 2. Rows
    // come as 3, 1 and then one without a number, and the result must still be in sheet order.
    book.sheets = {
        {"S", SheetXml("<row r=\"3\"><c r=\"B3\"><v>32</v></c><c r=\"A3\"><v>31</v></c></row>"
                       "<row r=\"1\"><c r=\"A1\"><v>11</v></c><c r=\"A1\"><v>12</v></c></row>"
                       "<row><c><v>21</v></c><c><v>22</v></c></row>")}};
    ASSERT_TRUE(OpenSheet(Write("order.xlsx", MakeXlsx(book))));
    // The row without a number follows row 1; a cell given twice keeps its last value.
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"12|", "21|22", "31|32"}));
}

TEST_F(WorkbookReaderTest, SpreadsheetRowsColumnsAndParagraphs) {
    // Two empty rows come first, so the used range starts at row 3. The covered cell under the
    // span keeps its column, which puts E-mail in column 3. The final row repeats far more often
    // than an int can count, but it is empty.
    const std::string tables =
        "<table:table table:name=\"Лист1\">"
        "<table:table-column table:number-columns-repeated=\"1024\"/>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
        "table:number-columns-repeated=\"1024\"/></table:table-row>"
        "<table:table-header-rows><table:table-row>"
        "<table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>Имя</text:p></table:table-cell><table:covered-table-cell/>"
        "<table:table-cell office:value-type=\"string\"><text:p>E-mail</text:p></table:table-cell>"
        "</table:table-row></table:table-header-rows>"
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"2\">"
        "<text:p>x</text:p></table:table-cell>"
        "<table:table-cell><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d"
        "<text:span>e</text:span></text:p><text:p>f</text:p>"
        "<office:annotation><text:p>comment</text:p></office:annotation></table:table-cell>"
        "</table:table-row>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"date\" "
        "office:date-value=\"2024-01-01T12:30:00\"><text:p>?</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT18H00M00S\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
        "<table:table-cell office:value-type=\"percentage\" "
        "office:value=\"0.25\"><text:p>25%</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" "
        "office:value=\"0\" "
        "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "</table:table-row>"
        "<table:table-row "
        "table:number-rows-repeated=\"99999999999\"><table:table-cell/></table:table-row>"
        "</table:table>"
        "<table:table table:name=\"Second\"/>";
    ASSERT_EQ(Open(Write("cells.ods", testkit::MakeOds(tables))), "");
    ASSERT_EQ(SheetCount(), 2);
    SelectSheet(1);
    EXPECT_EQ(UsedFirstRow(), 3);
    EXPECT_EQ(UsedRowCount(), 4);
    EXPECT_EQ(UsedColumnCount(), 5);
    // Comments are left out, paragraphs are joined with a line feed, and text:s with a count of 3
    // becomes three spaces. Values come from the attributes, so the date ignores "?" and the
    // percentage reads 0,25; the error cell is the exception and shows its paragraph text.
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{
                               "Имя||E-mail||", "x|x|a   b\tc\nde\nf||", "x|x|a   b\tc\nde\nf||",
                               "01.01.2024 12:30:00|18:00:00|TRUE|0,25|#DIV/0!"}));
    EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
    SelectSheet(2);
    EXPECT_EQ(SheetName(), "Second");
    // A table without rows behaves like an empty worksheet: one row, A1.
    EXPECT_EQ(UsedRowCount(), 1);
}

TEST_F(WorkbookReaderTest, DelimitedTextIsOneSheet) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> texts;
    };
    // The byte order mark is a literal of its own because a hex escape would take the following
    // letter a as one more digit. The lengths are given since the text contains zero bytes: 8
    // characters of 2 bytes make 16.
    const std::string utf16 =
        std::string("\xFF\xFE", 2) + std::string("a\0;\0b\0\n\0c\0;\0d\0\n\0", 16);
    // Encoding and separator are found from the content. A comma counts when it splits the lines
    // evenly, as in comma.csv. Quoted fields may hold separators and line breaks, and a doubled
    // quote stands for one. Leading blank lines fall outside the used range, while a blank line
    // between values stays as an empty row.
    const Case cases[] = {
        {"cp1251.csv",
         Utf8ToCp1251("Имя;E-mail\r\nИван;ivan@mail.ru\r\n"),
         {"Имя|E-mail", "Иван|ivan@mail.ru"}},
        {"comma.csv", "name,email\nA,a@b.ru\n", {"name|email", "A|a@b.ru"}},
        {"tabs.txt", "a\tb\tc\nd\t\tf\n", {"a|b|c", "d||f"}},
        // A comma in one line of five is no column separator.
        {"list.csv",
         "a@b.ru\nc@d.ru, e@f.ru\ng@h.ru\ni@j.ru\nk@l.ru\n",
         {"a@b.ru", "c@d.ru, e@f.ru", "g@h.ru", "i@j.ru", "k@l.ru"}},
        {"one-line.csv", "a@b.ru, c@d.ru", {"a@b.ru, c@d.ru"}},
        {"quoted.csv",
         "\"Иванов; Иван\";\"a@b.ru\nc@d.ru\"\r\n\"say \"\"hi\"\"\";x\r\n",
         {"Иванов; Иван|a@b.ru\nc@d.ru", "say \"hi\"|x"}},
        {"bom.csv", "\xEF\xBB\xBFx;y\nz;w\n", {"x|y", "z|w"}},
        {"utf16.txt", utf16, {"a|b", "c|d"}},
        {"blank-lines.csv", "\n\nx\n\ny\n", {"x", "", "y"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenSheet(Write(c.name, c.bytes))) << c.name;
        EXPECT_EQ(SheetCount(), 1);
        // The sheet is named after the file without its extension, so one-line.csv gives
        // "one-line".
        EXPECT_EQ(SheetName(), fs::path(c.name).stem().string());
        EXPECT_EQ(UsedTexts(), c.texts) << c.name;
        ExcelDisconnect(true, true);
    }
}

// --- bad input: a latch text in the reader's words, never a crash ---

TEST_F(WorkbookReaderTest, BadFilesGiveAClearError) {
    // A valid one-cell workbook, needed as the source of the half-length file in the table below.
    XlsxPackage good;
    good.sheets = {{"S", SheetXml(testkit::InlineSheetData({{"a@b.ru"}}))}};
    const std::string xlsx = MakeXlsx(good);

    std::string flipped;  // a stored sheet whose bytes no longer match their checksum
    {
        const std::string sheet = SheetXml(testkit::InlineSheetData({{"a@b.ru"}}));
        flipped = testkit::MakeZip(
            {{"[Content_Types].xml", "<Types/>"},
             {"xl/workbook.xml",
              "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships><Relationship Id=\"1\" Type=\"x/worksheet\" "
              "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/worksheets/sheet1.xml", sheet, true}});
        // The search works because the sheet is stored without compression and its text stands in
        // the archive as it is. Replacing one letter keeps every length and offset, so the archive
        // opens and only the checksum disagrees.
        flipped[flipped.find("a@b.ru")] = 'A';
    }
    // A sound archive and package whose main part is a text document, so the expected answer is
    // "not a workbook" and not "damaged".
    const std::string docx =
        testkit::MakeZip({{"[Content_Types].xml", "<Types/>"},
                          {"_rels/.rels",
                           "<Relationships><Relationship Id=\"1\" Type=\"x/officeDocument\" "
                           "Target=\"word/document.xml\"/></Relationships>"},
                          {"word/document.xml", "<w:document xmlns:w=\"w\"/>"}});

    using namespace workbook;
    struct Case {
        const char* name;
        std::string bytes;
        std::string openError;   // at OpenWorkbook
        std::string sheetError;  // else at the first read of sheet 1
    };
    // Half of a zip loses the directory kept at its end, so it counts as damaged. The picture and
    // the compound file with only a WordDocument stream can be recognised, but as something else.
    // The picture's length is given because its bytes include zeros.
    const Case cases[] = {
        {"truncated.xlsx", testkit::ReadWholeFile(Fixture("broken/truncated_no_eocd.zip")),
         ReaderError(kDamagedArchiveText), ""},
        {"central.xlsx", testkit::ReadWholeFile(Fixture("broken/bad_central_dir_magic.zip")),
         ReaderError(kDamagedArchiveText), ""},
        {"half.xlsx", xlsx.substr(0, xlsx.size() / 2), ReaderError(kDamagedArchiveText), ""},
        {"empty.xlsx", "", ReaderError(kEmptyFileText), ""},
        {"empty.xls", "", ReaderError(kEmptyFileText), ""},
        {"empty.ods", "", ReaderError(kEmptyFileText), ""},
        {"empty.csv", "", "", ""},  // an empty list: one empty sheet
        {"checksum.xlsx", flipped, "", ReaderError(DamagedPartText("xl/worksheets/sheet1.xml"))},
        {"document.xlsx", docx, ReaderError(kNotWorkbookText), ""},
        {"picture.xlsx", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
         ReaderError(kNotWorkbookText), ""},
        {"word.xls", testkit::MakeCompoundFile({{"WordDocument", std::string(4096, 'w')}}),
         ReaderError(kNotWorkbookText), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(Write(c.name, c.bytes)), c.openError) << c.name;
        if (c.openError.empty()) {
            // Selecting a sheet succeeds even when its part is damaged, because the content is
            // read later. UsedRowCount is called for that load alone, and its result does not
            // matter here.
            EXPECT_FALSE(SelectSheet(1)) << c.name;
            UsedRowCount();
            EXPECT_EQ(ErrorLatch().ErrorText, c.sheetError) << c.name;
        }
        ExcelDisconnect(true, true);
    }

    // A file that cannot be opened at all gives the message with its path and without the reader's
    // description in front, so ReaderError is not used. A directory is treated the same way as a
    // missing file.
    EXPECT_EQ(Open((dir_ / "missing.xlsx").string()),
              "Ошибка открытия файла " + (dir_ / "missing.xlsx").string() + "!");
    ExcelDisconnect(true, true);
    EXPECT_EQ(Open(dir_.string()), "Ошибка открытия файла " + dir_.string() + "!");
}

// The content decides, not the extension: one xlsx is read properly under three wrong names, and
// plain text named .xlsx is read as a list.
TEST_F(WorkbookReaderTest, AnotherFormatsExtensionIsReadForWhatItIs) {
    const std::string xlsx = testkit::ReadWholeFile(Fixture("xlsx/excel2007_3sheets_tables.xlsx"));
    for (const char* name : {"book.xls", "book.ods", "book.csv"}) {
        ASSERT_TRUE(OpenSheet(Write(name, xlsx))) << name;
        EXPECT_EQ(SheetCount(), 3) << name;
        EXPECT_EQ(CellValue(1, 1), "Item") << name;
        ExcelDisconnect(true, true);
    }
    ASSERT_TRUE(OpenSheet(
        Write("list.xlsx", testkit::ReadWholeFile(Fixture("broken/text_named_as.docx")))));
    EXPECT_EQ(CellValue(1, 1), "This is totally not a docx");
}

TEST_F(WorkbookReaderTest, BrokenSheetContentNamesTheFault) {
    using namespace workbook;
    struct Case {
        std::string data;
        std::string error;
    };
    // The limits are tested one step outside: XFE is column 16385, one past XFD, and 1048577 is
    // one past the last row. A cell without a reference is named by its position, A1, and the
    // index -1 is reported as 0. A single text of 20 MB is refused as damage.
    const Case cases[] = {
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
         "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>5</v></c></row>",
         BadSharedStringText("S", "A2", 5, 1)},
        {"<row r=\"1\"><c t=\"s\"><v>-1</v></c></row>", BadSharedStringText("S", "A1", 0, 1)},
        {"<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>", BadCellText("S", "A0")},
        {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", BadCellText("S", "XFE1")},
        {"<row r=\"1048577\"><c><v>1</v></c></row>", BadCellText("S", "1048577")},
        {"<row r=\"1\"><c r=\"A1\"><v>1</v></row>", DamagedPartText("xl/worksheets/sheet1.xml")},
        {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(20u << 20, 'x') +
             "</t></is></c></row>",
         DamagedPartText("xl/worksheets/sheet1.xml")},
    };
    for (const Case& c : cases) {
        XlsxPackage book;
        book.sharedStrings = testkit::SharedStringsXml({"a@b.ru"});
        book.sheets = {{"S", SheetXml(c.data)}};
        ASSERT_TRUE(OpenSheet(Write("bad.xlsx", MakeXlsx(book))));
        // One fault empties the whole sheet, including the good first row of the first case: no
        // rows are reported and cells read as empty.
        EXPECT_EQ(UsedRowCount(), 0);
        EXPECT_EQ(ErrorLatch().ErrorText, ReaderError(c.error));
        EXPECT_EQ(CellValue(1, 1), "");
        ExcelDisconnect(true, true);
    }
}

TEST_F(WorkbookReaderTest, ControlCharactersAreLeftOut) {
    XlsxPackage book;
    // The length of 8 covers the six letters and signs of the address and the two control
    // characters after it.
    book.sharedStrings = testkit::SharedStringsXml({std::string("a@b.ru\x01\x7F", 8)});
    book.sheets = {{std::string("Ли\x02ст"),
                    SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                             "<c r=\"B1\" t=\"inlineStr\"><is><t>_x0007_c@d.ru_x0000_</t></is></c>"
                             "<c r=\"C1\" t=\"inlineStr\"><is><t>x&#9;y&#10;z&#x1B;</t></is></c>"
                             "<c r=\"D1\" t=\"str\"><v>\xFF\xFEq</v></c></row>"
                             // a stray <v> beside the inline string, and one instead of it
                             "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>e@f.ru</t></is>"
                             "<v>\x01\xFF</v></c><c r=\"B2\" t=\"inlineStr\"><v>g@h.ru\x02\xC0</v>"
                             "</c><c r=\"C2\" t=\"inlineStr\"><v>\x03</v><is><t>i@j.ru</t></is></c>"
                             "</row>")}};
    ASSERT_TRUE(OpenSheet(Write("controls.xlsx", MakeXlsx(book))));
    EXPECT_EQ(SheetName(), "Лист");
    const std::vector<std::string> texts = UsedTexts();
    // Tab and line feed survive, and other control characters vanish, whether written raw, as a
    // character reference or as an _x0007_ escape. Each invalid byte becomes one replacement
    // character: two in D1, one in B2. An inline string wins over a stray v in either order, and v
    // is used only when there is none.
    EXPECT_EQ(texts, (std::vector<std::string>{"a@b.ru|c@d.ru|x\ty\nz|\xEF\xBF\xBD\xEF\xBF\xBDq",
                                               "e@f.ru|g@h.ru\xEF\xBF\xBD|i@j.ru|"}));
    for (const std::string& text : texts) EXPECT_TRUE(IsValidUtf8(text)) << text;
    for (const char* text : {"a@b.ru", "c@d.ru"}) EXPECT_TRUE(IsValidUtf8(text));
}

TEST_F(WorkbookReaderTest, PasswordProtectedWorkbooksSaySo) {
    using namespace workbook;
    // Lengths are passed because the records contain zero bytes. The length fields must match what
    // follows: BOF announces 16 bytes, 4 plus 12 zeros, and FILEPASS announces 54, 6 plus 48.
    std::string workbookStream = std::string("\x09\x08\x10\x00", 4) +
                                 std::string("\x00\x06\x05\x00", 4) +
                                 std::string(12, '\0') +  // BOF
                                 std::string("\x2F\x00\x36\x00\x01\x00\x01\x00\x01\x00", 10) +
                                 std::string(48, '\x11') +            // FILEPASS, RC4
                                 std::string("\x0A\x00\x00\x00", 4);  // EOF
    // Zeros after the EOF record fill the stream to 4096 bytes, the size from which the compound
    // file format keeps a stream in regular sectors and not in the mini stream.
    workbookStream.resize(4096, '\0');
    const std::string encryptedPart =
        testkit::MakeZip({{"[Content_Types].xml", "<Types/>"},
                          {"xl/workbook.xml", "<workbook><sheets/></workbook>", false, "secret"}});
    // The second case has both encryption streams empty and an .xls name, so the names of the
    // streams must be enough to recognise protection.
    const std::pair<const char*, std::string> cases[] = {
        {"agile.xlsx",
         testkit::MakeCompoundFile({{"EncryptionInfo", std::string(4096, '\4')},
                                    {"EncryptedPackage", std::string(4096, '\x5A')}})},
        {"agile-named.xls",
         testkit::MakeCompoundFile({{"EncryptionInfo", ""}, {"EncryptedPackage", ""}})},
        {"rc4.xls", testkit::MakeCompoundFile({{"Workbook", workbookStream}})},
        {"encrypted.ods",
         testkit::MakeOds("<table:table table:name=\"A\"/>", "<manifest:encryption-data/>")},
    };
    for (const auto& [name, bytes] : cases) {
        // The message is expected from opening alone, before a sheet is selected.
        EXPECT_EQ(Open(Write(name, bytes)), ReaderError(kPasswordText)) << name;
        ExcelDisconnect(true, true);
    }
    // A zip entry with a password of its own is found when it is read.
    EXPECT_EQ(Open(Write("zip-password.xlsx", encryptedPart)), ReaderError(kPasswordText));
}

TEST_F(WorkbookReaderTest, ArchiveBombsStopAtTheLimits) {
    using namespace workbook;
    // Megabytes of blanks inflate from a few kilobytes: far beyond any real sheet's ratio.
    XlsxPackage bomb;
    bomb.sheets = {{"S", SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                                  std::string(8u << 20, ' '))}};
    ASSERT_TRUE(OpenSheet(Write("bomb.xlsx", MakeXlsx(bomb))));
    // Opening succeeds; the limit is met when the sheet is inflated at the first read, and the
    // latch then names the part and the ratio allowed.
    EXPECT_EQ(UsedRowCount(), 0);
    EXPECT_EQ(ErrorLatch().ErrorText,
              ReaderError(BombText("xl/worksheets/sheet1.xml", ArchiveLimits{}.maxRatio)));

    XlsxPackage plain;
    plain.sheets = {{"S", SheetXml(testkit::InlineSheetData({{"a@b.ru"}, {"c@d.ru"}}))}};
    const std::string bytes = MakeXlsx(plain);
    ArchiveLimits few;
    // The fault must show while the archive is opened, before a sheet is asked for.
    few.maxEntries = 3;  // the package has five parts
    try {
        // This entry point reports by throwing and does not go through the latch. The line after
        // it is reached only if nothing was thrown, so it records a failure.
        OpenWorkbookBytes(bytes, "x", few);
        ADD_FAILURE() << "too many entries accepted";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.what(), TooManyEntriesText(3));
    }
    ArchiveLimits small;
    small.maxTotalBytes = 600;  // less than the parts inflate to
    try {
        // The limit is on the sum of the parts, so it may be passed while opening or while loading
        // the sheet; both calls stand in the try block. LoadSheet counts from 0, unlike
        // SelectSheet.
        auto book = OpenWorkbookBytes(bytes, "x", small);
        book->LoadSheet(0);
        ADD_FAILURE() << "total size over the limit accepted";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.what(), TooBigText(600));
    }
}

TEST_F(WorkbookReaderTest, AMillionRowSheet) {
    std::string data;
    // A row takes at most 36 characters of markup and three numbers of 7 digits, 57 bytes. For
    // 1048576 rows that is 59768832 bytes, which fits in the 62914560 reserved, so the text never
    // has to be moved while it grows.
    data.reserve(60u << 20);
    for (int r = 1; r <= workbook::kMaxRows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
    }
    XlsxPackage book;
    book.sheets = {{"S", SheetXml(data)}};
    data = {};
    ASSERT_TRUE(OpenSheet(Write("million.xlsx", MakeXlsx(book))));
    EXPECT_EQ(UsedRowCount(), workbook::kMaxRows);
    EXPECT_EQ(UsedColumnCount(), 1);
    // Each cell holds its own row number, so the first, middle and last rows show at once whether
    // rows were lost or shifted on the way.
    EXPECT_EQ(CellValue(1, 1), "1");
    EXPECT_EQ(CellValue(524288, 1), "524288");
    EXPECT_EQ(CellValue(workbook::kMaxRows, 1), "1048576");
    // Column B is empty on the last row, just outside the used range, and reading it must not set
    // the latch checked below.
    EXPECT_EQ(CellValue(workbook::kMaxRows, 2), "");
    EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
}

}  // namespace
}  // namespace varnolt
