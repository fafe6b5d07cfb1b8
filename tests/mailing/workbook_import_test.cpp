/*
 * Checks the path from a spreadsheet or CSV file to rows in the recipient table. Each test writes
 * its file to a temporary folder and queues the answers a user would give in FakeOperator, while
 * FakeWindow records progress and busy state. Read calls ReadWorkbookColumn directly and shows the
 * raw lines; LoadRecipientList takes the same reader through the command, which splits the lines
 * into addresses and reports a count. The error latch, the format settings and the open workbook
 * live outside the fixture, so SetUp resets the first two and tests check that no workbook stays
 * open.
 */
#include "mailing/workbook_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_window.h"
#include "mailing/recipient_commands.h"
#include "support/error_latch.h"
#include "support/text.h"
#include "testkit/fake_operator.h"
#include "workbook/file.h"
#include "workbook/reader.h"
#include "workbook/workbook_files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;
using testkit::FakeWindow;
using testkit::InlineSheetData;
using testkit::MakeXlsx;
using testkit::SheetXml;
using testkit::XlsxPackage;

class WorkbookImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The latch and the formats outlive a single test; one test below switches the decimal
        // separator to a point, which would otherwise change how later tests read numbers.
        ResetErrorLatch();
        Formats() = FormatSettings{};
        // The process id and the test name keep tests that run side by side out of each other's
        // folders.
        dir = fs::temp_directory_path() /
              ("varnolt-import-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        window.table = &table.Data();
        // Gives the command the same reader, operator and window that Read uses, so both routes
        // can be checked against the same recorded calls.
        commands.SetWorkbookReader(
            [this](const std::string& path) { return ReadWorkbookColumn(op, window, path); });
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the full path, ready to be passed to Read or queued in op.fileChoices.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        testkit::WriteBytes(path, bytes);
        return path;
    }
    TextArray Read(const std::string& path) { return ReadWorkbookColumn(op, window, path); }

    // The reader was left disconnected: no workbook is open any more.
    static bool Disconnected() { return SheetCount() == 0; }
    // The first tab-separated token of a table line is the address; the values of data columns
    // begin at the fourth.
    std::vector<std::string> Mails() const {
        std::vector<std::string> out;
        for (const auto& line : table.Data().Lines()) out.push_back(ExtractToken(line, 1, "\t"));
        return out;
    }

    // Two sheets; the second holds its table in B4:C6 below a title, as lists often do.
    std::string TwoSheets() {
        // The 4 and 2 passed with the second block are its first row and column, which place it at
        // B4, while the heading above it stays in A1.
        XlsxPackage book;
        book.sheets = {
            {"Титул", SheetXml(InlineSheetData({{"Рассылка"}}))},
            {"Адреса",
             SheetXml(InlineSheetData({{"Список клиентов"}}) +
                      InlineSheetData(
                          {{"Имя", "E-mail"}, {"Иван", "ivan@mail.ru"}, {"Пётр", "petr@mail.ru"}},
                          4, 2))},
        };
        return Write("book.xlsx", MakeXlsx(book));
    }

    RecipientTable table;
    FakeOperator op;
    FakeWindow window;
    // Declared after table, op and window because it is built from them: members are constructed
    // in this order and destroyed in reverse.
    RecipientCommands commands{table, op, window};
    fs::path dir;
};

TEST_F(WorkbookImportTest, OneSheetOneColumnAsksNothing) {
    const std::string path = Write("list.csv", "a@b.ru\nc@d.ru\n\ne@f.ru\n");
    // The blank third line is left out of the result but still counts as a row, so progress runs
    // to 4 while three addresses come back.
    EXPECT_EQ(Read(path), (TextArray{"a@b.ru", "c@d.ru", "e@f.ru"}));
    EXPECT_EQ(op.CountOf("ChooseFromList"), 0);
    EXPECT_EQ(window.progressMaximum, 4);
    EXPECT_EQ(window.positions.back(), 4);
    EXPECT_FALSE(window.progressShown);
    // The busy state is switched on once for the whole reading and has to be off again at the end.
    EXPECT_EQ(window.busyOnCount, 1);
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    EXPECT_TRUE(Disconnected());
}

TEST_F(WorkbookImportTest, SheetAndColumnOfTheUsedRange) {
    // Answers are zero-based positions in the offered lists: 1 is the second sheet, and 2 is the
    // third column of the range, C.
    op.listChoices = {1, 2};
    EXPECT_EQ(Read(TwoSheets()), (TextArray{"E-mail", "ivan@mail.ru", "petr@mail.ru"}));
    const auto lists = op.CallsOf("ChooseFromList");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].text, "Укажите номер листа в книге");
    // The recorded lines end with a repeat of the first choice, so two sheets give three strings.
    // The column lists below have the same form.
    EXPECT_EQ(lists[0].lines, (TextArray{"1:   Титул", "2:   Адреса", "1:   Титул"}));
    EXPECT_EQ(lists[1].text, "Выберите столбец с данными в книге");
    // The range starts at A1 (the title) and spans A to C; its first row gives the titles.
    EXPECT_EQ(lists[1].lines,
              (TextArray{"A  Список клиентов", "B  ", "C  ", "A  Список клиентов"}));
    // Progress covers rows 1 to 6 of the range, although three of them are empty in column C and
    // give no line.
    EXPECT_EQ(window.progressMaximum, 6);
    EXPECT_TRUE(Disconnected());
}

TEST_F(WorkbookImportTest, ATableBelowBlankRowsLosesNothing) {
    XlsxPackage book;
    book.sheets = {
        {"S", SheetXml(InlineSheetData(
                  {{"Имя", "E-mail"}, {"Иван", "ivan@mail.ru"}, {"Пётр", "petr@mail.ru"}}, 4, 2))}};
    // With a single sheet there is no sheet question, so this one answer goes to the column list.
    op.listChoices = {1};
    EXPECT_EQ(Read(Write("b4.xlsx", MakeXlsx(book))),
              (TextArray{"E-mail", "ivan@mail.ru", "petr@mail.ru"}));
    // Nothing lies above or left of the table, so the range starts at B4: the letters begin at B,
    // position 1 means C, and progress counts 3 rows.
    EXPECT_EQ(op.LastOf("ChooseFromList").lines, (TextArray{"B  Имя", "C  E-mail", "B  Имя"}));
    EXPECT_EQ(window.progressMaximum, 3);
}

TEST_F(WorkbookImportTest, ColumnsPastZZKeepTheirLetters) {
    XlsxPackage book;
    // Column 703 is the first with three letters: 26 single letters and 676 pairs end at ZZ,
    // column 702, so the table starts at AAA.
    book.sheets = {{"S", SheetXml(InlineSheetData({{"x", "y"}, {"a@b.ru", "c@d.ru"}}, 1, 703))}};
    op.listChoices = {1};
    EXPECT_EQ(Read(Write("wide.xlsx", MakeXlsx(book))), (TextArray{"y", "c@d.ru"}));
    EXPECT_EQ(op.LastOf("ChooseFromList").lines, (TextArray{"AAA  x", "AAB  y", "AAA  x"}));
}

TEST_F(WorkbookImportTest, CancelledChoicesReadNothingAndDisconnect) {
    const std::string path = TwoSheets();
    // No answer is queued, which the fake operator treats as a cancelled choice; the column
    // question is then not asked.
    EXPECT_TRUE(Read(path).empty());  // the sheet choice cancelled
    EXPECT_EQ(op.CountOf("ChooseFromList"), 1);
    EXPECT_TRUE(Disconnected());

    op.listChoices = {1, -1};  // the column choice cancelled
    EXPECT_TRUE(Read(path).empty());
    // The count runs on from the first reading: one question there and two here make 3.
    EXPECT_EQ(op.CountOf("ChooseFromList"), 3);
    // Busy is not switched on until the choices are made, so a cancelled one leaves the count at
    // 0.
    EXPECT_EQ(window.busyOnCount, 0);
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    EXPECT_TRUE(Disconnected());
}

TEST_F(WorkbookImportTest, ACellWithSeveralAddressesGivesThemAll) {
    TextArray lines;
    // Commas become semicolons, while CRLF and a lone LF both start a new line. The empty line
    // between two breaks is kept here as an empty string.
    AppendCellLines("a@b.ru; c@d.ru, e@f.ru\r\nG@h.ru\n\nx@y.ru", lines);
    EXPECT_EQ(lines, (TextArray{"a@b.ru; c@d.ru; e@f.ru", "G@h.ru", "", "x@y.ru"}));

    XlsxPackage book;
    book.sheets = {
        {"S", SheetXml(InlineSheetData(
                  {{"a@b.ru; c@d.ru, e@f.ru\nG@h.ru"}, {"x@y.ru,"}, {"Иванов, Иван"}}))}};
    // The first cell gives four addresses and the second one, as its trailing comma adds no empty
    // recipient. The name in the third splits at its comma into two entries, which makes 7.
    // Addresses are stored in lower case.
    op.fileChoices = {Write("several.xlsx", MakeXlsx(book))};
    commands.LoadRecipientList();
    EXPECT_EQ(Mails(), (std::vector<std::string>{"a@b.ru", "c@d.ru", "e@f.ru", "g@h.ru", "x@y.ru",
                                                 "иванов", "иван"}));
    EXPECT_EQ(op.LastMessage(), "Загружено 7 адрес(а/ов).");
}

TEST_F(WorkbookImportTest, LoadCommandAddsTheColumnWithItsTitle) {
    op.fileChoices = {TwoSheets()};
    op.listChoices = {1, 2};
    commands.LoadRecipientList();
    EXPECT_EQ(Mails(), (std::vector<std::string>{"e-mail", "ivan@mail.ru", "petr@mail.ru"}));
    // The title row is loaded like any other line, so it counts among the 3 reported and is marked
    // invalid.
    EXPECT_EQ(table.InvalidCount(), 1);  // the title
    EXPECT_EQ(op.LastMessage(), "Загружено 3 адрес(а/ов).");

    // The same file again adds nothing; a cancelled choice reports 0 as well.
    op.fileChoices = {TwoSheets()};
    op.listChoices = {1, 2};
    commands.LoadRecipientList();
    // The earlier answers are used up and no new ones are queued, so this load stops at the sheet
    // question.
    op.fileChoices = {TwoSheets()};
    commands.LoadRecipientList();
    EXPECT_EQ(op.Messages().size(), 3u);
    EXPECT_EQ(op.Messages()[1], "Загружено 0 адрес(а/ов).");
    EXPECT_EQ(op.Messages()[2], "Загружено 0 адрес(а/ов).");
    // Repeats are dropped for the invalid title as well as for the two real addresses.
    EXPECT_EQ(table.Data().Lines().size(), 3u);
}

// Ticked data columns: the first row titles them, each address gets its row's values.
TEST_F(WorkbookImportTest, TickedColumnsBecomeTheRecipientsFields) {
    XlsxPackage book;
    book.sheets = {{"S", SheetXml(InlineSheetData({{"Имя", "E-mail", "Компания", "Город"},
                                                   {"Анна", "anna@example.org", "ООО Ромашка"},
                                                   {"Пётр", "petr@example.org; p@example.org",
                                                    "ИП\tПетров\nи сыновья", "Тула"}}))}};
    const std::string path = Write("fields.xlsx", MakeXlsx(book));
    op.listChoices = {1};
    // These positions refer to the list without the address column, so 0 is A and 1 is C, not B.
    op.severalChoices = {{0, 1}};
    // With data columns chosen, the first line starts with "#" and carries the titles. The tab and
    // newline inside the company cell become spaces, since a tab separates the fields here. Both
    // addresses of one cell stay together on this level.
    EXPECT_EQ(Read(path),
              (TextArray{"#E-mail\tИмя\tКомпания", "anna@example.org\tАнна\tООО Ромашка",
                         "petr@example.org; p@example.org\tПётр\tИП Петров и сыновья"}));
    const auto several = op.CallsOf("ChooseSeveralFromList");
    ASSERT_EQ(several.size(), 1u);
    EXPECT_EQ(several[0].text, "Выберите столбцы с данными получателя");
    // The address column itself is not offered.
    EXPECT_EQ(several[0].lines, (TextArray{"A  Имя", "C  Компания", "D  Город"}));

    op.fileChoices = {path};
    op.listChoices = {1};
    // Ticked in reverse order, the columns still come out in the order of the sheet.
    op.severalChoices = {{2, 0}};
    commands.LoadRecipientList();
    EXPECT_EQ(table.FieldTitles(), (std::vector<std::string>{"Имя", "Город"}));
    EXPECT_EQ(Mails(),
              (std::vector<std::string>{"anna@example.org", "petr@example.org", "p@example.org"}));
    const auto& lines = table.Data().Lines();
    // Three lines from two data rows, because the command splits the cell with two addresses. It
    // also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(ExtractToken(lines[0], 4, "\t"), "Анна");
    // Anna's row ends before the city column, so her value is empty and does not shift the others.
    EXPECT_EQ(ExtractToken(lines[0], 5, "\t"), "");
    EXPECT_EQ(ExtractToken(lines[2], 4, "\t"), "Пётр");
    EXPECT_EQ(ExtractToken(lines[2], 5, "\t"), "Тула");
    EXPECT_EQ(op.LastMessage(), "Загружено 3 адрес(а/ов).");
}

// None ticked reads the addresses alone, the title row with them, as before; a cancelled
// choice reads nothing. A sixth column is refused by name and nothing is added.
TEST_F(WorkbookImportTest, FieldChoiceNoneCancelledOrTooMany) {
    XlsxPackage book;
    book.sheets = {
        {"S", SheetXml(InlineSheetData({{"E-mail", "a", "b", "c", "d", "e", "Шестой"},
                                        {"x@example.org", "1", "2", "3", "4", "5", "6"}}))}};
    const std::string path = Write("wide.xlsx", MakeXlsx(book));
    op.listChoices = {0, 0};
    // One answer for each reading below: an empty set ticks nothing, while -1 stands for a
    // cancelled choice.
    op.severalChoices = {{}, {-1}};
    EXPECT_EQ(Read(path), (TextArray{"E-mail", "x@example.org"}));
    EXPECT_TRUE(Read(path).empty());
    EXPECT_TRUE(Disconnected());

    op.fileChoices = {path};
    op.listChoices = {0};
    // Ticks all six columns offered beside the address, one more than is accepted.
    op.severalChoices = {{0, 1, 2, 3, 4, 5}};
    commands.LoadRecipientList();
    // The load is refused as a whole: neither addresses nor titles are stored, and the columns are
    // not cut down to the first five.
    EXPECT_TRUE(table.Data().Lines().empty());
    EXPECT_TRUE(table.FieldTitles().empty());
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error));
    EXPECT_NE(op.LastMessage().find("Шестой"), std::string::npos) << op.LastMessage();
}

// An address column made by formulas (=LOWER(B2)) loads its results.
TEST_F(WorkbookImportTest, AnAddressColumnOfFormulasLoadsItsResults) {
    op.fileChoices = {std::string(VARNOLT_FIXTURES_DIR) + "/xls/libreoffice_formula_addresses.xls"};
    op.listChoices = {0, 2};  // the first sheet, column C
    commands.LoadRecipientList();
    const std::vector<std::string> mails = Mails();
    // Stops the test on a shorter list, since the comparison below takes four elements from its
    // start. The fifth entry is counted but its text is not compared.
    ASSERT_EQ(mails.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(mails.begin(), mails.begin() + 4),
              (std::vector<std::string>{"e-mail", "ivan.petrov@mail.ru", "petr@mail.ru",
                                        "olga@почта.рф"}));
    EXPECT_EQ(op.LastMessage(), "Загружено 5 адрес(а/ов).");
}

// A number's decimal comma is no separator of addresses; a comma typed in a text is.
TEST_F(WorkbookImportTest, NumbersKeepTheirDecimalSeparator) {
    TextArray lines;
    // The last argument tells whether commas separate addresses: false leaves a number whole, true
    // turns the comma of a text into a semicolon.
    AppendCellLines("2,28", lines, false);
    AppendCellLines("a@b.ru,c@d.ru", lines, true);
    EXPECT_EQ(lines, (TextArray{"2,28", "a@b.ru;c@d.ru"}));

    XlsxPackage book;
    // Four kinds of cell: a stored number, the same digits typed as text, a formula whose result
    // is a string, and a number with an exponent.
    book.sheets = {{"S", SheetXml("<row r=\"1\"><c r=\"A1\"><v>2.28</v></c></row>"
                                  "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>2,28</t></is>"
                                  "</c></row><row r=\"3\"><c r=\"A3\" t=\"str\"><f>A1*1000</f>"
                                  "<v>2280.5</v></c></row>"
                                  "<row r=\"4\"><c r=\"A4\"><v>-1.5E-7</v></c></row>")}};
    const std::string path = Write("numbers.xlsx", MakeXlsx(book));
    // Stored numbers are written with the configured separator, a comma by default. The typed text
    // is split at its comma, and the formula's string result keeps its point.
    EXPECT_EQ(Read(path), (TextArray{"2,28", "2;28", "2280.5", "-1,5E-7"}));
    Formats().decimalSeparator = '.';
    // Only the two stored numbers follow the new setting; both text cells read as before.
    EXPECT_EQ(Read(path), (TextArray{"2.28", "2;28", "2280.5", "-1.5E-7"}));
}

TEST_F(WorkbookImportTest, FailuresAreShownAndAddNothing) {
    XlsxPackage badSheet;
    // The shared string table holds one entry, index 0, while the cell below asks for index 7. The
    // expected message names the sheet, the cell, that index and the table's size.
    badSheet.sharedStrings = testkit::SharedStringsXml({"a@b.ru"});
    badSheet.sheets = {{"S", SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>")}};
    // The first file has a ZIP signature with no archive behind it. The second has the two streams
    // in which a password-protected workbook is stored.
    const std::pair<std::string, std::string> cases[] = {
        {Write("damaged.xlsx", "PK\x03\x04 not really"),
         std::string(workbook::kDamagedArchiveText)},
        {Write("locked.xlsx",
               testkit::MakeCompoundFile({{"EncryptionInfo", ""}, {"EncryptedPackage", ""}})),
         std::string(workbook::kPasswordText)},
        {Write("index.xlsx", MakeXlsx(badSheet)), workbook::BadSharedStringText("S", "A1", 7, 1)},
    };
    for (const auto& [path, text] : cases) {
        // Clears the recorded calls so that the counts below apply to one file at a time.
        op.ClearCalls();
        op.fileChoices = {path};
        commands.LoadRecipientList();
        // A failure shows a single message box and comes before any sheet or column question.
        EXPECT_EQ(op.CountOf("ShowMessageBox"), 1) << path;
        EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error)) << path;
        EXPECT_EQ(op.LastMessage(), WorkbookServerDescription() + ":\r\n\r\n" + text) << path;
        EXPECT_EQ(op.CountOf("ChooseFromList"), 0) << path;
        EXPECT_TRUE(table.Data().Lines().empty());
        EXPECT_TRUE(Disconnected());
    }
}

TEST_F(WorkbookImportTest, StopEndsTheReadingWithTheRowsSoFar) {
    std::string csv;
    // Enough rows that the reading is still under way when the window is let through and the stop
    // takes effect.
    const int rows = 200000;
    for (int i = 0; i < rows; ++i) csv += "user" + std::to_string(i) + "@example.com\n";
    const std::string path = Write("big.csv", csv);

    op.stopRequested = true;  // pressed before the first row was read
    // A stop already requested is noticed after a row has been stored, so the first address is
    // still returned.
    EXPECT_EQ(Read(path), (TextArray{"user0@example.com"}));
    EXPECT_FALSE(window.progressShown);
    EXPECT_FALSE(window.busy);
    EXPECT_TRUE(Disconnected());

    // Pressed while the rows are read: the window is let through during the reading.
    op.stopRequested = false;
    // Event calls add up over the whole test, so the limit is set relative to the count reached so
    // far.
    op.stopAfterEvents = op.eventCalls + 1;
    const TextArray read = Read(path);
    EXPECT_GT(op.eventCalls, 0);
    EXPECT_GT(read.size(), 0u);
    // How many rows are read before the stop is not fixed, so the size is checked against bounds:
    // more than none, fewer than all.
    EXPECT_LT(read.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(window.positions.back(), static_cast<int>(read.size()));
    // Row numbers start at 0, so with n lines read the last has to be user n-1: the result is an
    // unbroken run from the top, and the final progress position is n too.
    EXPECT_EQ(read.back(), "user" + std::to_string(read.size() - 1) + "@example.com");
}

}  // namespace
}  // namespace varnolt
