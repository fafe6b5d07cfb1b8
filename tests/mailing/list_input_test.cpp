// Addresses that arrive by editing, pasting and loading: a row is never split, long lines
// stay stoppable, and every file decodes to what its lines really are.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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

std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

class ListInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.table = &table.Data();
        SetError("");
        dir = fs::temp_directory_path() /
              ("varnolt-list-input-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    static std::vector<std::string> Rows(const RecipientTable& t) {
        return {t.Data().Lines().begin(), t.Data().Lines().end()};
    }
    static void ExpectCountersRight(const RecipientTable& t) {
        int empty = 0, invalid = 0;
        for (const std::string_view line : t.Data().Lines()) {
            // Every row is address, status, comment: never more columns than that.
            EXPECT_LE(TokenCount(line, "\t"), 3) << line;
            const int st = TextToInt(ExtractToken(line, 2, "\t"));
            empty += st == StatusEmpty;
            invalid += st == StatusInvalid;
        }
        EXPECT_EQ(t.EmptyCount(), empty);
        EXPECT_EQ(t.InvalidCount(), invalid);
    }

    RecipientTable table;
    FakeOperator op;
    FakeWindow window;
    RecipientCommands commands{table, op, window};
    fs::path dir;
};

TEST_F(ListInputTest, AnEditedAddressIsCutAtItsFirstTabOrLineBreak) {
    table.AddRecipient("old@x.ru");
    table.AddRecipient("keep@x.ru");
    table.Data().SetRecordNumber(1);
    commands.CommitMailEdit("x\ty@z.com");
    EXPECT_EQ(Rows(table), (std::vector<std::string>{"x\t2\t", "keep@x.ru\t0\t"}));
    EXPECT_EQ(commands.StatusTexts().address, "x");

    // A pasted block: the first line stays in the edited row, the others become rows of
    // their own as in a paste (lower-cased, split at ";", duplicates skipped). A Stop left
    // over from an earlier load is no request to this edit.
    op.stopRequested = true;
    commands.CommitMailEdit("First@X.ru\r\nB@x.ru; keep@x.ru\nc@x.ru\tnote\r\n");
    EXPECT_EQ(Rows(table), (std::vector<std::string>{"First@X.ru\t0\t", "keep@x.ru\t0\t",
                                                     "b@x.ru\t0\t", "c@x.ru\t0\t"}));
    EXPECT_EQ(table.Data().RecordNumber(), 1);  // the edited row stays current
    EXPECT_EQ(op.CountOf("ShowMessageBox"), 0);
    EXPECT_TRUE(table.ContainsAddress("C@X.RU"));
    ExpectCountersRight(table);

    // A block whose first line is empty leaves an Empty row behind.
    commands.CommitMailEdit("\nd@x.ru");
    EXPECT_EQ(table.Data().Lines()[0], "\t1\t");
    EXPECT_EQ(table.Data().Lines().back(), "d@x.ru\t0\t");
    ExpectCountersRight(table);
}

TEST_F(ListInputTest, EditedBlockUnderAFilterKeepsTheFilterAndThePosition) {
    table.AddRecipient("a1@x.ru");
    table.AddRecipient("a2@x.ru");
    window.ApplyPanelFilter("MAIL like 'a*'");
    table.Data().SetRecordNumber(2);
    commands.CommitMailEdit("a3@x.ru\nzz@x.ru\na4@x.ru");
    EXPECT_TRUE(table.Data().IsFiltered());
    EXPECT_EQ(table.Data().RecordCount(), 3);  // a1, a3, a4 pass; zz does not
    EXPECT_EQ(commands.StatusTexts().address, "a3@x.ru");
    EXPECT_EQ(table.Data().Lines().size(), 4u);
}

TEST_F(ListInputTest, RowOperationsNeverStoreATabOrLineBreak) {
    table.AddRecipient("p@q.ru\tr@s.ru");
    table.AddRecipient("t@u.ru\nv@w.ru");
    EXPECT_TRUE(table.AddIfAbsent("m@n.ru\rsecond"));
    EXPECT_EQ(Rows(table), (std::vector<std::string>{"p@q.ru\t0\t", "t@u.ru\t0\t", "m@n.ru\t0\t"}));
    table.Data().SetRecordNumber(1);
    table.ReplaceRecipient("a@b.ru\t1\tforged comment");
    EXPECT_EQ(table.Data().Lines()[0], "a@b.ru\t0\t");
    ExpectCountersRight(table);
}

// Slow to answer the first Stop check, so the window's turn falls due inside the line.
class SlowFirstCheck : public FakeOperator {
public:
    bool StopRequested() override {
        if (stopChecks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return FakeOperator::StopRequested();
    }
};

TEST_F(ListInputTest, EventsAndStopAreTakenInsideOneLongLine) {
    constexpr int kAddresses = 10'000;
    std::string line;
    for (int i = 0; i < kAddresses; ++i) line += "u" + std::to_string(i) + "@x.ru;";
    SlowFirstCheck slow;
    RecipientCommands cmd(table, slow, window);
    std::size_t rowsAtEvents = 0;
    slow.onEvents = [&] {
        rowsAtEvents = table.Data().Lines().size();
        slow.stopRequested = true;  // Stop pressed while the window had its turn
    };
    const int added = cmd.AddRecipientLines({line, "late@x.ru"});
    EXPECT_GT(rowsAtEvents, 0u);
    EXPECT_LT(rowsAtEvents, static_cast<std::size_t>(kAddresses));
    EXPECT_EQ(static_cast<std::size_t>(added), rowsAtEvents);  // stopped right there
    EXPECT_EQ(table.Data().Lines().size(), static_cast<std::size_t>(added));
    EXPECT_FALSE(table.ContainsAddress("late@x.ru"));
    EXPECT_EQ(slow.LastMessage(), "Загружено " + std::to_string(added) + " адрес(а/ов).");
    EXPECT_FALSE(window.busy);
}

TEST_F(ListInputTest, LongLinesOfSeparatorsLoadEveryAddress) {
    std::string line = "A@x.ru" + std::string(20'000, ';') + " b@x.ru ;;c@x.rг";
    for (int i = 0; i < 3000; ++i) line += ";n" + std::to_string(i) + "@y.ru";
    EXPECT_EQ(commands.AddRecipientLines({line}), 3003);
    EXPECT_EQ(table.Data().Lines()[0], "a@x.ru\t0\t");
    EXPECT_EQ(table.Data().Lines()[2], "c@x.ru\t0\t");
    EXPECT_EQ(table.Data().Lines().back(), "n2999@y.ru\t0\t");
}

TEST_F(ListInputTest, PastedCrLfTextGivesOneLinePerPair) {
    op.clipboard = "a@x.ru\r\nb@x.ru\r\nc@x.ru\r\n";
    commands.PasteRecipients();
    EXPECT_EQ(window.progressMaximum, 3);  // one line per CR LF pair, no empty lines between
    EXPECT_EQ(table.Data().Lines().size(), 3u);
    EXPECT_EQ(SplitTextLines("a\r\n\r\nb\n\rc\r"), (TextArray{"a", "", "b", "", "c"}));
}

// The reader a file and a paste go through: its count and its lines are SplitTextLines'.
TEST(TextLineReader, CountsAndCutsAsSplitTextLines) {
    for (const char* text : {"", "a", "\n", "\r", "\r\n", "a\r\n\r\nb\n\rc\r", "a\n\n", "\n\na",
                             "a\r\rb", "a\r\n", "x\ty\r\nz"}) {
        TextLineReader reader(text);
        TextArray lines;
        std::string_view line;
        while (reader.Next(line)) lines.emplace_back(line);
        EXPECT_EQ(lines, SplitTextLines(text)) << text;
        EXPECT_EQ(TextLineReader(text).Count(), lines.size()) << text;
    }
}

TEST_F(ListInputTest, ListSavedAsUtf8StartsWithTheByteOrderMark) {
    table.AddRecipient("用户@x.cn");
    table.AddRecipient("b@x.ru");
    op.saveFileChoices = {(dir / "u.txt").string()};
    commands.SaveRecipientList();
    EXPECT_EQ(testkit::ReadWholeFile(dir / "u.txt"),
              "\xEF\xBB\xBF用户@x.cn\t0\t\r\nb@x.ru\t0\t\r\n");
}

TEST_F(ListInputTest, FileMixingUtf8And1251LinesDecodesEachLineAsWhatItIs) {
    const std::string bytes =
        "Привет@x.ru\r\n"
        "\xCF\xF0\xE8\xE2\xE5\xF2@y.ru\r\n"  // "Привет@y.ru" in 1251
        "ёж@x.ru\r\n";
    FreshLoad load(Write("mixed.txt", bytes));
    EXPECT_EQ(Rows(load.table),
              (std::vector<std::string>{"привет@x.ru\t0\t", "привет@y.ru\t0\t", "ёж@x.ru\t2\t"}));
    // The same lines as decoded text, for callers that read the file whole.
    EXPECT_EQ(DecodeIncomingText(bytes), "Привет@x.ru\r\nПривет@y.ru\r\nёж@x.ru\r\n");
}

TEST_F(ListInputTest, Utf16WithoutByteOrderMarkIsRecognisedByItsZeroBytes) {
    const std::u16string text = u"Привет@x.ru\r\nb@x.ru\r\nящик@x.ru\r\n";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        FreshLoad load(Write("utf16.txt", Utf16(text, bigEndian)));
        EXPECT_EQ(Rows(load.table),
                  (std::vector<std::string>{"привет@x.ru\t0\t", "b@x.ru\t0\t", "ящик@x.ru\t0\t"}));
    }
}

TEST_F(ListInputTest, AnAddressWithANulByteIsInvalid) {
    FreshLoad load(Write("nul.txt", std::string("a\0b@x.ru\r\nc@x.ru\r\nd@x.ru\r\n", 26)));
    ASSERT_EQ(load.table.Data().Lines().size(), 3u);
    EXPECT_EQ(ExtractToken(load.table.Data().Lines()[0], 2, "\t"), "2");
    EXPECT_EQ(load.table.InvalidCount(), 1);
    EXPECT_EQ(load.table.Data().Lines()[1], "c@x.ru\t0\t");
}

}  // namespace
}  // namespace varnolt
