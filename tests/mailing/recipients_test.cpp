/*
 * Tests the recipient list from the judging of one address up to the commands a user gives. Pasted
 * and loaded text is split, mended, compared with the addresses already there and stored as
 * tab-separated rows with a status. The table keeps counts of Empty and Invalid rows and an index
 * of addresses beside the rows, so adding, editing and deleting have to keep all three in step.
 * The commands talk to a scripted operator and window: answers and file choices are put in place
 * before a command runs, and messages are read after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fake_window.h"
#include "fresh_load.h"
#include "mailing/recipient_commands.h"
#include "support/error_latch.h"
#include "support/text.h"
#include "testkit/fake_operator.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;
using testkit::FakeWindow;
using testkit::FreshLoad;

struct AddressCase {
    const char* text;
    int status;
};

TEST(ValidateAddress, Cases) {
    const AddressCase cases[] = {
        {"", StatusEmpty},
        {"a@b.c", StatusOk},
        {"ab.c", StatusInvalid},
        {"a@b.c;d@e.f", StatusInvalid},
        {"a@b.c,", StatusInvalid},
        {"#a@b.c", StatusInvalid},
        {"a#@b.c", StatusOk},
        {"a b@c.d", StatusOk},
        {" a@b.c", StatusOk},
        // The end is letters and digits of any script (or "_"), and nothing else.
        {"info@пример.рф", StatusOk},
        {"олег@example.test", StatusOk},
        {"a@b.рф", StatusOk},
        {"a@b.中国", StatusOk},
        {"a@b.ελ", StatusOk},
        {"a@b.рф2", StatusOk},
        {"a@b.рф-", StatusInvalid},
        {"a@b.рф!", StatusInvalid},
        {"a@b.рф ", StatusInvalid},
        {"a@b.рф\xC2\xA0", StatusInvalid},  // a no-break space is no letter
        {"a@b.—", StatusInvalid},
        {"a@b.€", StatusInvalid},
        {"a@b.·", StatusInvalid},
        {"a@пример.", StatusInvalid},
        {"пример.рф", StatusInvalid},
        {"ёa@пример.рф", StatusInvalid},
        {"a@пример.рф;b@пример.рф", StatusInvalid},
        {"a@b.c_1", StatusOk},
        {"a@b@c.d", StatusOk},
        {"ёa@b.c", StatusInvalid},
        {"Ёa@b.c", StatusInvalid},
        {"№a@b.c", StatusInvalid},
        {"'a@b.c", StatusInvalid},
        {"\\a@b.c", StatusInvalid},
        {"яa@b.c", StatusOk},
        {"a@b.c\n", StatusInvalid},  // $ only at the very end
        // Control characters: a line break or tab would split the stored row.
        {"a\n@b.c", StatusInvalid},
        {"x\ty@z.com", StatusInvalid},
        {"a\x01@b.c", StatusInvalid},
        {"a\x7f@b.c", StatusInvalid},
        {"a\xC2\x85@b.c", StatusInvalid},  // NEL, a C1 control
        {"a\xC2\xA0"
         "b@c.d",
         StatusOk},  // a no-break space is only a space
        {"a@.c", StatusInvalid},
        {"@b.c", StatusInvalid},
        {"a@b.", StatusInvalid},
        {"a@b\xFF.c", StatusInvalid},  // not UTF-8
        {"user@mail.ru", StatusOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateAddress(c.text), c.status) << "'" << c.text << "'";
    EXPECT_EQ(ValidateAddress(std::string("a\0b@x.ru", 8)), StatusInvalid);
}

TEST(ValidateAddress, PathologicalTextEndsQuickly) {
    // A matcher that tried every @ with every later dot would need about 20 billion steps here, as
    // the closing "!" spoils each attempt. The test has no timer: a slow check shows as a hang.
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "@.";
    text += "!";
    EXPECT_EQ(ValidateAddress(text), StatusInvalid);
}

// The index keeps a 32-bit tag of each hash: hashes that share it, and a table that grows
// past its first size and past a huge page, still find each row and only it.
TEST(AddressIndex, SharedTagsAndGrowthKeepEveryRow) {
    AddressIndex index;
    constexpr int kRows = 100'000;
    // Every four rows share the low 32 bits of their hash, spread over the slots.
    auto hashOf = [](int row) {
        return (std::uint64_t(row % 4) << 32) | std::uint32_t(std::uint32_t(row / 4) * 0x9E3779B1u);
    };
    for (int row = 0; row < kRows; ++row) index.Insert(hashOf(row), row);
    EXPECT_EQ(index.size(), std::size_t(kRows));
    // 997 leaves 1 when divided by 4, so the samples go through all four places in a group.
    for (int row = 0; row < kRows; row += 997) {
        EXPECT_EQ(index.Find(hashOf(row), [&](int candidate) { return candidate == row; }), row);
        // With every candidate turned down, the search still has to end and say -1.
        EXPECT_EQ(index.Find(hashOf(row), [](int) { return false; }), -1);
    }
    index.Clear();
    EXPECT_EQ(index.Find(hashOf(5), [](int) { return true; }), -1);
    index.Reserve(10);
    index.Insert(hashOf(5), 5);
    EXPECT_EQ(index.Find(hashOf(5), [](int candidate) { return candidate == 5; }), 5);
}

// Counts the rows of each status over the whole table.
void ExpectCountersRight(const RecipientTable& table) {
    int empty = 0, invalid = 0;
    for (const std::string_view line : table.Data().Lines()) {
        // The second token, counting from 1. An Empty row starts with a tab, so its blank address
        // has to count as the first token or the status would be missed.
        const int st = TextToInt(ExtractToken(line, 2, "\t"));
        empty += st == StatusEmpty;
        invalid += st == StatusInvalid;
    }
    EXPECT_EQ(table.EmptyCount(), empty);
    EXPECT_EQ(table.InvalidCount(), invalid);
}

// Gives each test an empty table, a scripted operator and window, and a folder named after the
// test. commands is built from the three members above it, so their order matters.
class RecipientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.table = &table.Data();
        SetError("");
        dir = fs::temp_directory_path() /
              ("varnolt-recipients-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Gives the owner all rights again first, or a folder that lost them could not be emptied.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::vector<std::string> Mails() const {
        std::vector<std::string> out;
        for (const auto& line : table.Data().Lines()) out.push_back(ExtractToken(line, 1, "\t"));
        return out;
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    void AddAll(std::initializer_list<const char*> addresses) {
        for (const char* a : addresses) table.AddRecipient(a);
    }

    RecipientTable table;
    FakeOperator op;
    FakeWindow window;
    RecipientCommands commands{table, op, window};
    fs::path dir;
};

TEST_F(RecipientsTest, AddLowersAsciiOnlyAndEditKeepsTyping) {
    table.AddRecipient("Ab@Cd.E");
    table.AddRecipient("Ящик@Cd.E");
    EXPECT_EQ(Mails(), (std::vector<std::string>{"ab@cd.e", "Ящик@cd.e"}));
    EXPECT_EQ(table.Data().Lines()[0], "ab@cd.e\t0\t");
    EXPECT_EQ(table.Data().RecordNumber(), 2);  // the new row is current

    table.Data().SetRecordNumber(1);
    table.Data().SelectRow(0).SelectColumn(3).SetCell("log text");
    commands.CommitMailEdit("Ab@Cd.E");
    EXPECT_EQ(table.Data().Lines()[0], "Ab@Cd.E\t0\t");  // as typed, comment dropped
}

TEST_F(RecipientsTest, EditingAnEmptyRowMovesTheCounters) {
    commands.InsertRecipient();
    EXPECT_EQ(table.EmptyCount(), 1);
    commands.CommitMailEdit("x@y.z");
    EXPECT_EQ(table.EmptyCount(), 0);
    EXPECT_EQ(table.InvalidCount(), 0);

    commands.InsertRecipient();
    commands.CommitMailEdit("not an address");
    EXPECT_EQ(table.EmptyCount(), 0);
    EXPECT_EQ(table.InvalidCount(), 1);
    ExpectCountersRight(table);
}

TEST_F(RecipientsTest, EditUnderFilterReappliesItAndKeepsThePosition) {
    AddAll({"a1@x.ru", "a2@x.ru", "b@x.ru", "a3@x.ru"});
    window.ApplyPanelFilter("MAIL like 'a*'");
    ASSERT_EQ(table.Data().RecordCount(), 3);
    table.Data().SetRecordNumber(2);
    commands.CommitMailEdit("zz@x.ru");  // no longer passes the filter
    EXPECT_EQ(table.Data().RecordCount(), 2);
    EXPECT_EQ(table.Data().RecordNumber(), 2);
    EXPECT_EQ(commands.StatusTexts().address, "a3@x.ru");
}

TEST_F(RecipientsTest, DeleteChoosesTheFollowingOrLastRow) {
    AddAll({"1@x.ru", "2@x.ru", "3@x.ru", "4@x.ru", "5@x.ru"});
    table.Data().SetRecordNumber(5);
    commands.DeleteCurrentRecipient();
    EXPECT_EQ(table.Data().RecordNumber(), 4);
    EXPECT_EQ(commands.StatusTexts().address, "4@x.ru");

    table.Data().SetRecordNumber(2);
    commands.DeleteCurrentRecipient();
    EXPECT_EQ(table.Data().RecordNumber(), 2);
    EXPECT_EQ(commands.StatusTexts().address, "3@x.ru");
    EXPECT_EQ(commands.StatusTexts().position, "2:3");
    EXPECT_FALSE(table.ContainsAddress("2@X.RU"));
}

TEST_F(RecipientsTest, DeleteListFilteredDeletesVisibleWithoutQuestion) {
    AddAll({"a@x.ru", "", "bad", "b@x.ru", "", "bad2", "c@x.ru", "k@x.ru", "", "bad3"});
    ASSERT_EQ(table.EmptyCount(), 3);
    ASSERT_EQ(table.InvalidCount(), 3);
    window.ApplyPanelFilter("MAIL like 'bad*' or MAIL = 'k@x.ru'");
    ASSERT_EQ(table.Data().RecordCount(), 4);
    commands.DeleteRecipientList();
    EXPECT_EQ(op.CountOf("AskQuestion"), 0);
    EXPECT_EQ(table.Data().Lines().size(), 6u);
    EXPECT_EQ(table.InvalidCount(), 0);
    EXPECT_EQ(table.EmptyCount(), 3);
    EXPECT_EQ(table.Data().RecordCount(), 0);  // the filter shows nothing now
    EXPECT_FALSE(table.ContainsAddress("k@x.ru"));
    EXPECT_TRUE(table.ContainsAddress("a@x.ru"));
}

TEST_F(RecipientsTest, DeleteListUnfilteredAsks) {
    AddAll({"a@x.ru", "", "bad"});
    op.questionAnswers = {AnswerNo, AnswerYes};
    commands.DeleteRecipientList();
    EXPECT_EQ(table.Data().Lines().size(), 3u);
    commands.DeleteRecipientList();
    EXPECT_EQ(op.LastOf("AskQuestion").text, "Удалить все адреса?");
    EXPECT_FALSE(op.LastOf("AskQuestion").flag);
    EXPECT_TRUE(table.Data().Lines().empty());
    EXPECT_EQ(table.EmptyCount(), 0);
    EXPECT_EQ(table.InvalidCount(), 0);
    EXPECT_FALSE(table.ContainsAddress("a@x.ru"));
}

TEST_F(RecipientsTest, CountersAndIndexSurviveRandomCommandSequences) {
    // A fixed seed repeats the same 400 steps each time, so a failure can be run again.
    std::mt19937 rng(12345);
    const char* pool[] = {"", "a@x.ru", "B@x.ru", "bad", "c@y.org", "bad;x", "d@z.com", "Ёж@x.ru"};
    for (int round = 0; round < 400; ++round) {
        switch (rng() % 7) {
            case 0:
            case 1:
                table.AddRecipient(pool[rng() % 8]);
                break;
            case 2:
                // A filter may show no row even when the table has some, and the remainder by zero
                // below would be undefined.
                if (table.Data().RecordCount() > 0) {
                    table.Data().SetRecordNumber(
                        1 + static_cast<int>(rng() % table.Data().RecordCount()));
                    commands.CommitMailEdit(pool[rng() % 8]);
                }
                break;
            case 3:
                if (table.Data().RecordCount() > 0) {
                    table.Data().SetRecordNumber(
                        1 + static_cast<int>(rng() % table.Data().RecordCount()));
                    commands.DeleteCurrentRecipient();
                }
                break;
            case 4:
                if (rng() % 4 == 0) {
                    op.questionAnswers = {AnswerYes};
                    commands.DeleteRecipientList();
                }
                break;
            case 5:
                window.ApplyPanelFilter(rng() % 2 ? "ST = 2" : "MAIL like '*x*'");
                break;
            case 6:
                window.HideFilterPanel();
                break;
        }
        ExpectCountersRight(table);
        // Runs over the hidden rows too, after every step, so a broken index shows at the step
        // that broke it.
        for (const auto& mail : Mails()) ASSERT_TRUE(table.ContainsAddress(mail)) << mail;
    }
    // The index holds nothing that is no longer in the table.
    for (const char* a : pool)
        if (*a && table.ContainsAddress(a)) {
            bool found = false;
            for (const auto& mail : Mails()) found |= LowerText(mail) == LowerText(a);
            EXPECT_TRUE(found) << a;
        }
}

TEST_F(RecipientsTest, AddLinesSplitsMendsAndSkips) {
    table.AddRecipient("Old@X.RU");
    commands.CommitMailEdit("Old@X.RU");  // stored upper-case, as typed
    const int added = commands.AddRecipientLines({
        "A@B.C; c@d.e;;",
        "x@y.rг",
        "X2@Y.RГ",
        "a@b.c, d@e.f",
        "tab@b.c\tother text\tmore",
        "old@x.ru",
        "c@d.e",
        "\x01 ctl@b.c \x02",
        "",
    });
    EXPECT_EQ(added, 7);
    EXPECT_EQ(Mails(), (std::vector<std::string>{"Old@X.RU", "a@b.c", "c@d.e", "x@y.ru", "x2@y.ru",
                                                 "a@b.c, d@e.f", "tab@b.c", "ctl@b.c"}));
    EXPECT_EQ(table.InvalidCount(), 1);
    EXPECT_EQ(op.LastMessage(), "Загружено 7 адрес(а/ов).");
    EXPECT_FALSE(window.busy);
    EXPECT_FALSE(window.progressShown);
    // Progress counts lines, not addresses, so the blank line is the ninth.
    EXPECT_EQ(window.progressMaximum, 9);
    EXPECT_EQ(window.busyOnCount, 1);

    EXPECT_EQ(commands.AddRecipientLines({"A@B.C", "X@Y.RU"}), 0);
    EXPECT_EQ(op.LastMessage(), "Загружено 0 адрес(а/ов).");
}

// Stops once it has been asked this many times.
class StoppingOperator : public FakeOperator {
public:
    int stopAfterChecks = 0;
    // Counts the call before comparing, so the request starts with call number stopAfterChecks and
    // stays on.
    bool StopRequested() override { return ++checks >= stopAfterChecks; }
    int checks = 0;
};

TEST_F(RecipientsTest, StopKeepsTheRowsAddedSoFar) {
    StoppingOperator stopping;
    stopping.stopAfterChecks = 2500;
    RecipientCommands cmd(table, stopping, window);
    TextArray lines;
    for (int i = 0; i < 10000; ++i) lines.push_back("user" + std::to_string(i) + "@x.ru");
    // The check that says stop comes after the row of its line is added; a check before the row
    // would leave 2499.
    EXPECT_EQ(cmd.AddRecipientLines(lines), 2500);
    EXPECT_EQ(table.Data().Lines().size(), 2500u);
    EXPECT_EQ(stopping.LastMessage(), "Загружено 2500 адрес(а/ов).");
}

TEST_F(RecipientsTest, LoadFileDecodesByContent) {
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2@x.ru\r\nb@x.ru";  // "Привет@x.ru"
    const std::string utf8bom = "\xEF\xBB\xBFПривет@x.ru\nb@x.ru\n";
    std::string utf16 = "\xFF\xFE";
    // Low byte first, to match the FF FE mark: П, U+041F, is written as 1F 04.
    for (char16_t c : std::u16string(u"Привет@x.ru\r\nb@x.ru")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    for (const auto& bytes : {cp1251, utf8bom, utf16}) {
        FreshLoad load(Write("list.txt", bytes));
        ASSERT_EQ(load.table.Data().Lines().size(), 2u);
        // Loading lowers Cyrillic too, so П becomes п, unlike AddRecipient, which lowers only
        // ASCII.
        EXPECT_EQ(ExtractToken(load.table.Data().Lines()[0], 1, "\t"), "привет@x.ru");
        EXPECT_EQ(load.op.LastMessage(), "Загружено 2 адрес(а/ов).");
        EXPECT_EQ(load.op.LastOf("ChooseFile").text, "Выберите файл с адресами");
    }
}

TEST_F(RecipientsTest, LoadFileHidesFilterAndSkipsDuplicatesOnSecondLoad) {
    AddAll({"z@x.ru"});
    window.ApplyPanelFilter("MAIL = 'none'");
    const std::string path = Write("l.txt", "a@x.ru\rb@x.ru\n\nc@x.ru\r\n");
    op.fileChoices = {path, path};
    commands.LoadRecipientList();
    EXPECT_FALSE(window.filterPanelShown);
    EXPECT_EQ(table.Data().RecordCount(), 4);
    commands.LoadRecipientList();
    EXPECT_EQ(op.LastMessage(), "Загружено 0 адрес(а/ов).");
}

TEST_F(RecipientsTest, BadFilesLoadWithoutHarm) {
    std::string binary;
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>(rng()));
    std::string longLine(50 * 1024 * 1024, 'a');
    longLine += "@x.ru";
    const std::string withNul = std::string("a\0b@x.ru\nc@x.ru\n", 16);
    for (const auto& bytes : {binary, longLine, withNul}) {
        FreshLoad load(Write("bad.bin", bytes));
        EXPECT_EQ(load.op.CountOf("ShowMessageBox"), 1);
        ExpectCountersRight(load.table);
        for (const auto& line : load.table.Data().Lines()) EXPECT_TRUE(IsValidUtf8(line));
    }
}

TEST_F(RecipientsTest, MissingFileAndCancelAddNothing) {
    commands.LoadRecipientList();  // cancelled choice
    op.fileChoices = {(dir / "missing.txt").string()};
    commands.LoadRecipientList();
    EXPECT_TRUE(table.Data().Lines().empty());
    ASSERT_EQ(op.Messages().size(), 1u);  // the loader's own "not found" box
    EXPECT_NE(op.LastMessage().find("не найден"), std::string::npos);
}

TEST_F(RecipientsTest, PasteSplitsLinesAndIgnoresAnEmptyClipboard) {
    commands.PasteRecipients();
    EXPECT_EQ(op.CountOf("ShowMessageBox"), 0);
    op.clipboard = "a@x.ru\r\nb@x.ru\rc@x.ru\nd@x.ru";
    commands.PasteRecipients();
    EXPECT_EQ(table.Data().Lines().size(), 4u);
    EXPECT_EQ(op.LastMessage(), "Загружено 4 адрес(а/ов).");
}

TEST_F(RecipientsTest, SaveWritesEveryRowIn1251AndLoadsBack) {
    AddAll({"Привет@x.ru", "b@x.ru", ""});
    table.Data().SelectRow(1).SelectColumn(3).SetCell("sent");
    window.ApplyPanelFilter("MAIL = 'b@x.ru'");
    op.saveFileChoices = {(dir / "out").string()};
    commands.SaveRecipientList();
    EXPECT_FALSE(window.filterPanelShown);
    const std::string bytes = testkit::ReadWholeFile(dir / "out.txt");
    EXPECT_EQ(bytes, "\xCF\xF0\xE8\xE2\xE5\xF2@x.ru\t0\t\r\nb@x.ru\t0\tsent\r\n\t1\t\r\n");

    FreshLoad back((dir / "out.txt").string());
    EXPECT_EQ(back.table.Data().Lines().size(), 2u);  // the Empty row does not load
}

TEST_F(RecipientsTest, SaveKeepsCharactersOutside1251) {
    // 1251 has no codes for these characters. The test leaves the encoding open and checks only
    // that the address comes back whole.
    AddAll({"用户@x.cn"});
    op.saveFileChoices = {(dir / "u.txt").string()};
    commands.SaveRecipientList();
    FreshLoad back((dir / "u.txt").string());
    ASSERT_EQ(back.table.Data().Lines().size(), 1u);
    EXPECT_EQ(ExtractToken(back.table.Data().Lines()[0], 1, "\t"), "用户@x.cn");
}

TEST_F(RecipientsTest, SavedLogCommentsStayOnTheirRowAndReloadAsAddresses) {
    AddAll({"a@x.ru", "b@x.ru"});
    // Line breaks and tabs of a log alike: each row stays one line of three columns.
    table.Data().SelectRow(0).SelectColumn(3).SetCell("Ok: 250 queued\r\nEHLO x\tSIZE\nmail from");
    table.Data().SelectRow(1).SelectColumn(3).SetCell("Error: permanent:\t550\r\r\nno\t\t");
    op.saveFileChoices = {(dir / "after-run.txt").string()};
    commands.SaveRecipientList();
    const std::string bytes = testkit::ReadWholeFile(dir / "after-run.txt");
    // Each line break or tab character becomes one space and none are merged: \r\n turns into two
    // spaces, \r\r\n into three.
    EXPECT_EQ(bytes,
              "a@x.ru\t0\tOk: 250 queued  EHLO x SIZE mail from\r\n"
              "b@x.ru\t0\tError: permanent: 550   no  \r\n");
    FreshLoad back((dir / "after-run.txt").string());
    ASSERT_EQ(back.table.Data().Lines().size(), 2u);
    EXPECT_EQ(back.table.InvalidCount(), 0);
}

TEST_F(RecipientsTest, SaveFailureIsReportedAndTheTableStays) {
    AddAll({"a@x.ru"});
    // A parent folder that does not exist makes the write fail without any change of permissions.
    op.saveFileChoices = {(dir / "no-such-folder" / "x.txt").string()};
    commands.SaveRecipientList();
    EXPECT_NE(op.LastMessage().find("не сохранён"), std::string::npos);
    EXPECT_EQ(table.Data().Lines().size(), 1u);
}

}  // namespace
}  // namespace varnolt
