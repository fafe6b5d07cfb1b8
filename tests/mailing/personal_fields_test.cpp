// Personal fields from text lists and pastes: columns after the address, a title line,
// display names; a list the table cannot take is refused whole; a save loads back the same;
// a restored run gets its fields back; personal attachments that cannot go are found.
#include "mailing/personal_fields.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_window.h"
#include "fresh_load.h"
#include "mailing/recipient_commands.h"
#include "mailing/run_recovery.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;
using testkit::FakeWindow;
using testkit::FreshLoad;
using Titles = std::vector<std::string>;
using Rows = std::vector<std::string>;

// Each test runs the real table and commands against a scripted operator and window, with a
// scratch folder of its own. Members are built in the order they are declared, so commands must
// stay below the table, op and window it is given; tests change op after that and expect commands
// to see the change.
class PersonalFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.table = &table.Data();
        dir = fs::temp_directory_path() /
              ("varnolt-personal-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run cut short may have left under the same name; a folder that does not
        // exist is no error to remove_all.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void Paste(const std::string& text) {
        op.clipboard = text;
        commands.PasteRecipients();
    }
    Rows TableRows() const { return {table.Data().Lines().begin(), table.Data().Lines().end()}; }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }

    RecipientTable table;
    FakeOperator op;
    FakeWindow window;
    RecipientCommands commands{table, op, window};
    fs::path dir;
};

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(PersonalFieldsTest, ListsBringTheirFieldsOrAreRefusedWhole) {
    struct Case {
        const char* what;
        std::string text;
        Titles titles;
        Rows rows;
        std::string message;  // the last box: the count, or the refusal
    };
    // The limit counts characters: this value is 1000 bytes long in UTF-8 and is still taken,
    // while the over-long case adds a single "я" and is refused.
    const std::string name500 = Repeat("я", 500);
    const Case cases[] = {
        {"columns without titles",
         "a@x.ru\tАнна\tООО \"Ромашка\"\r\nB@x.ru\t\tЗАО",
         {"Поле 1", "Поле 2"},
         {"a@x.ru\t0\t\tАнна\tООО \"Ромашка\"", "b@x.ru\t0\t\t\tЗАО"},
         "Загружено 2 адрес(а/ов)."},
        {"a title line; values trimmed, trailing empty ones left out",
         "#E-mail\tИмя\tКомпания\na@x.ru\t Анна \t\nb@x.ru; c@x.ru\tБорис\tАО",
         {"Имя", "Компания"},
         {"a@x.ru\t0\t\tАнна", "b@x.ru\t0\t\tБорис\tАО", "c@x.ru\t0\t\tБорис\tАО"},
         "Загружено 3 адрес(а/ов)."},
        {"display names, quoted commas and several on a line",
         "Анна Петрова <Anna@Example.org>\n\"Петрова, Анна\" <p@x.ru>, Борис <b@x.ru>; c@x.ru",
         {"Имя"},
         {"anna@example.org\t0\t\tАнна Петрова", "p@x.ru\t0\t\tПетрова, Анна", "b@x.ru\t0\t\tБорис",
          "c@x.ru\t0\t"},
         "Загружено 4 адрес(а/ов)."},
        {"an address in angle brackets alone: no name, no field",
         "<a@x.ru>\n\"\" <b@x.ru>",
         {},
         {"a@x.ru\t0\t", "b@x.ru\t0\t"},
         "Загружено 2 адрес(а/ов)."},
        {"a display name fills the titled column only where it is empty",
         "#E-mail\tимя\tГород\nАнна <a@x.ru>\t\tМосква\nБорис <b@x.ru>\tБоря\tТверь",
         {"имя", "Город"},
         {"a@x.ru\t0\t\tАнна\tМосква", "b@x.ru\t0\t\tБоря\tТверь"},
         "Загружено 2 адрес(а/ов)."},
        {"rows this program saved without fields bring none",
         "a@x.ru\t0\tOk: 250 queued\nb@x.ru\t2\t\n\t1\t",
         {},
         {"a@x.ru\t0\t", "b@x.ru\t0\t"},
         "Загружено 2 адрес(а/ов)."},
        {"empty extra columns and a title line alone make no field",
         "# мой список\na@x.ru\t\t\t",
         {},
         {"a@x.ru\t0\t"},
         "Загружено 1 адрес(а/ов)."},
        {"a value of 500 characters is taken",
         "a@x.ru\t" + name500,
         {"Поле 1"},
         {"a@x.ru\t0\t\t" + name500},
         "Загружено 1 адрес(а/ов)."},
        {"a sixth column",
         "a@x.ru\t1\t2\t3\t4\t5\nb@x.ru\t1\t2\t3\t4\t5\t6\t7",
         {},
         {},
         "Список не загружен: у получателя может быть не больше 5 полей, а вместе с этим "
         "списком их больше. Лишние столбцы: \"Поле 6\", \"Поле 7\"."},
        {"a display name beyond five titled columns",
         "#E-mail\tA\tB\tC\tD\tE\nАнна <a@x.ru>",
         {},
         {},
         "Список не загружен: у получателя может быть не больше 5 полей, а вместе с этим "
         "списком их больше. Лишние столбцы: \"Имя\"."},
        {"an over-long value",
         "#E-mail\tКомпания\na@x.ru\tАО\nb@x.ru\t" + name500 + "я",
         {},
         {},
         "Список не загружен: в строке 3 значение поля \"Компания\" длиннее 500 символов."},
        {"two columns of one title",
         "#E-mail\tИмя\t ИМЯ \na@x.ru\tА\tБ",
         {},
         {},
         "Список не загружен: два столбца списка названы \"ИМЯ\". Дайте столбцам разные "
         "названия."},
        {"a field titled as the address",
         "#Адрес\te-mail\na@x.ru\tb@x.ru",
         {},
         {},
         "Список не загружен: два столбца списка названы \"e-mail\". Дайте столбцам разные "
         "названия."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecipientTable fresh;
        FakeOperator freshOp;
        FakeWindow freshWindow;
        freshOp.clipboard = c.text;
        RecipientCommands(fresh, freshOp, freshWindow).PasteRecipients();
        EXPECT_EQ(fresh.FieldTitles(), c.titles);
        EXPECT_EQ(Rows(fresh.Data().Lines().begin(), fresh.Data().Lines().end()), c.rows);
        EXPECT_EQ(freshOp.LastMessage(), c.message);
        // One box in all: a refusal is not followed by a count of loaded addresses.
        EXPECT_EQ(freshOp.CountOf("ShowMessageBox"), 1);
        EXPECT_FALSE(freshWindow.busy);
    }
}

TEST_F(PersonalFieldsTest, ALaterListJoinsTheFieldsOfTheTableByTitle) {
    Paste("#E-mail\tИмя\tКомпания\na@x.ru\tАнна\tАО");
    // Titles match without case; a new one is added after them.
    Paste("#E-mail\tКОМПАНИЯ\tГород\nb@x.ru\tЗАО\tТверь");
    EXPECT_EQ(table.FieldTitles(), (Titles{"Имя", "Компания", "Город"}));
    EXPECT_EQ(TableRows(), (Rows{"a@x.ru\t0\t\tАнна\tАО", "b@x.ru\t0\t\t\tЗАО\tТверь"}));

    // Three more would make six: refused, and the table stays as it was.
    Paste("c@x.ru\t1\t2\t3");
    // The three titles in the table leave room for two more, so "Поле 1" and "Поле 2" would fit
    // and only "Поле 3" is named. Untitled columns are numbered by their place in the list, not in
    // the table.
    EXPECT_EQ(op.LastMessage(),
              "Список не загружен: у получателя может быть не больше 5 полей, а вместе с этим "
              "списком их больше. Лишние столбцы: \"Поле 3\".");
    EXPECT_EQ(table.FieldTitles().size(), 3u);
    EXPECT_EQ(table.Data().Lines().size(), 2u);

    // An edited address keeps its recipient's fields.
    table.Data().SetRecordNumber(1);
    commands.CommitMailEdit("anna@x.ru");
    EXPECT_EQ(table.Data().Lines()[0], "anna@x.ru\t0\t\tАнна\tАО");

    // A list loaded into the emptied table starts its titles over.
    op.questionAnswers = {AnswerYes};
    commands.DeleteRecipientList();
    EXPECT_TRUE(table.FieldTitles().empty());
    Paste("z@x.ru\tЗоя");
    EXPECT_EQ(table.FieldTitles(), (Titles{"Поле 1"}));
    // So does a plain list, after the last row was deleted on its own.
    commands.DeleteCurrentRecipient();
    Paste("p@x.ru");
    EXPECT_TRUE(table.FieldTitles().empty());
}

TEST_F(PersonalFieldsTest, ASavedListLoadsBackWithItsFieldsStatusesAndComments) {
    const std::string list = Write(
        "in.txt", "\xEF\xBB\xBF#E-mail\tИмя\tКомпания\r\nАнна <a@x.ru>\t\tООО\r\nbad\tБорис\r\n");
    FreshLoad first(list);
    ASSERT_EQ(first.table.FieldTitles(), (Titles{"Имя", "Компания"}));
    EXPECT_EQ(first.table.ListFolder(), dir.string());
    first.table.Data().SelectRow(0).SelectColumn(RecipientTable::ColText).SetCell("Ok: 250");

    first.op.saveFileChoices = {(dir / "out.txt").string()};
    RecipientCommands(first.table, first.op, first.window).SaveRecipientList();
    std::ifstream in(dir / "out.txt", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // All of it fits 1251: written so, the header first.
    EXPECT_EQ(bytes, Utf8ToCp1251("#E-mail\tСтатус\tКомментарий\tИмя\tКомпания\r\n"
                                  "a@x.ru\t0\tOk: 250\tАнна\tООО\r\n"
                                  "bad\t2\t\tБорис\r\n"));

    // The title line also names the status and comment columns, which must be recognised on the
    // way back and not become two more fields.
    FreshLoad back((dir / "out.txt").string());
    EXPECT_EQ(back.table.FieldTitles(), first.table.FieldTitles());
    // Statuses are computed afresh and comments dropped, as a list without fields does.
    EXPECT_EQ(Rows(back.table.Data().Lines().begin(), back.table.Data().Lines().end()),
              (Rows{"a@x.ru\t0\t\tАнна\tООО", "bad\t2\t\tБорис"}));
}

TEST_F(PersonalFieldsTest, ARestoredRunGetsItsFieldsBackAndAnOlderJournalNone) {
    // The journal path below is relative, and the current folder belongs to the whole process, so
    // the old one is kept and put back at the end.
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    fs::create_directories("journal");
    AttachmentTable attachments;
    const Titles titles = {"Имя", "Вложение"};
    {
        SendJournal journal("journal");
        JournalRunInfo info{"Тема", "Text.htm", {}, {}};
        info.fieldTitles = titles;
        info.listFolder = "/data/lists";
        info.rows = {{1, "a@x.ru", {}, {"Анна", "счёт 1.pdf"}}, {2, "b@x.ru", {}, {}}};
        ASSERT_TRUE(journal.StartRun(info));
        ASSERT_TRUE(journal.NoteSending(1, "a@x.ru"));
        ASSERT_TRUE(journal.NoteOutcome(1, "a@x.ru", "Ok: 250"));
    }
    const auto runs = FindUnfinishedRuns("journal");
    ASSERT_EQ(runs.size(), 1u);
    const auto run = ReadSendJournal(runs[0]);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->fieldTitles, titles);
    EXPECT_EQ(run->listFolder, "/data/lists");
    RestoreRun(*run, table, attachments);
    EXPECT_EQ(table.FieldTitles(), titles);
    EXPECT_EQ(table.ListFolder(), "/data/lists");
    EXPECT_EQ(TableRows(), (Rows{"a@x.ru\t0\tOk: 250\tАнна\tсчёт 1.pdf", "b@x.ru\t0\t"}));

    // A run without fields writes none, and restoring it clears the titles.
    {
        SendJournal journal("journal");
        ASSERT_TRUE(journal.StartRun({"Тема", "Text.htm", {}, {{1, "c@x.ru", {}}}}));
    }
    for (const std::string& path : FindUnfinishedRuns("journal")) {
        const auto plain = ReadSendJournal(path);
        ASSERT_TRUE(plain);
        // The first run's journal still lies in the same folder, so the loop picks the plain run
        // by its address.
        if (plain->rows[0].address != "c@x.ru") continue;
        EXPECT_TRUE(plain->fieldTitles.empty());
        // The table still holds the titles and rows of the first run here, so the restore has to
        // replace both.
        RestoreRun(*plain, table, attachments);
        EXPECT_TRUE(table.FieldTitles().empty());
        EXPECT_EQ(TableRows(), (Rows{"c@x.ru\t0\t"}));
    }
    fs::current_path(old);
}

TEST_F(PersonalFieldsTest, PersonalAttachmentsThatCannotGoAreFoundPerRow) {
    // A folder whose name looks like a PDF: a check for mere existence would let it through.
    fs::create_directories(dir / "счета" / "папка.pdf");
    std::ofstream(dir / "счета" / "1.pdf") << "%PDF";
    const std::string absolute = (dir / "счета" / "1.pdf").string();
    // Titled "Вложение счёт", the column counts as an attachment field; the title "Счёт" used at
    // the end of the test does not.
    Paste(
        "#E-mail\tИмя\tВложение счёт\n"
        "a@x.ru\tАнна\tсчета/1.pdf\n"  // beside the list
        "b@x.ru\tБорис\t" +
        absolute +
        "\n"
        "c@x.ru\tВера\tсчета/2.pdf\n"      // missing
        "d@x.ru\tГлеб\n"                   // none
        "e@x.ru\tДина\tсчета/папка.pdf");  // a folder
    // The pasted text comes from no file, so the folder in which "счета/1.pdf" is looked for is
    // set by hand.
    table.SetListFolder(dir.string());
    const auto problems =
        FindMissingPersonalAttachments(table.Data(), table.FieldTitles(), table.ListFolder());
    ASSERT_EQ(problems.size(), 2u);
    // Here row counts from 0 and bookmark from 1, so the third recipient is row 2 with bookmark 3.
    EXPECT_EQ(problems[0].row, 2);
    EXPECT_EQ(problems[0].bookmark, 3);
    EXPECT_EQ(problems[0].comment, "Error: permanent: the attachment счета/2.pdf is missing");
    EXPECT_EQ(problems[1].row, 4);
    EXPECT_EQ(problems[1].comment, "Error: permanent: the attachment счета/папка.pdf is missing");

    // Relative names resolve against the list's folder, not the current one.
    table.SetListFolder((dir / "elsewhere").string());
    EXPECT_EQ(FindMissingPersonalAttachments(table.Data(), table.FieldTitles(), table.ListFolder())
                  .size(),
              3u);
    // Without an attachment field nothing is looked at.
    EXPECT_TRUE(FindMissingPersonalAttachments(table.Data(), {"Имя", "Счёт"}, "").empty());
}

}  // namespace
}  // namespace varnolt
