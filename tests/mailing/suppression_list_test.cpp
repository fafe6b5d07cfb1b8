// The suppression list file: where it lives, how addresses compare, what survives a save,
// the import and export, and edits by two processes at once.
#include "mailing/suppression_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::WriteText;

// Supplies home_ and work_ to the tests below: home_ for the default path, work_ for lists given a
// path of their own.
class SuppressionListTest : public testing_support::IsolatedHome {};

TEST(SuppressionAddresses, DomainIgnoresCaseLocalPartDoesNot) {
    // Spaces and angle brackets around an address are dropped before the comparison, and domain
    // case folding has to reach Cyrillic as well as ASCII. The two false rows differ in one part
    // each: the local part's case, then the domain itself.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"anna@example.com", "anna@EXAMPLE.com", true},
        {" <anna@example.com> ", "anna@example.com", true},
        {"anna@почта.рф", "anna@ПОЧТА.РФ", true},
        {"Anna@example.com", "anna@example.com", false},
        {"anna@example.com", "anna@example.org", false},
        {"a@b@example.com", "a@b@EXAMPLE.COM", true},  // the domain follows the last "@"
    };
    for (const auto& c : cases) EXPECT_EQ(SameMailbox(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(SuppressionListTest, LivesBesideTheSettingsAndSurvivesASave) {
    EXPECT_EQ(SuppressionList::DefaultPath(), home_ + "/.config/varnolt/suppression.txt");
    SuppressionList list;
    ASSERT_TRUE(list.Load()) << list.Error();  // no file yet: an empty list
    EXPECT_TRUE(list.Entries().empty());

    // The reason holds a tab and a newline, the file's own column and line separators. Stored as
    // they are, they would split the entry, so the tab becomes a space and the trailing newline is
    // dropped.
    EXPECT_TRUE(list.Add("Anna@Example.com", "bounced: 5.1.1 User\tunknown\n", "2025-03-01"));
    // Without a date argument the entry gets the current day, so the text checks below have to
    // step around that column.
    EXPECT_TRUE(list.Add("<boris@example.org>", "отписался"));
    EXPECT_FALSE(list.Add("Anna@EXAMPLE.COM", "again"));                 // the same mailbox
    EXPECT_TRUE(list.Add("anna@example.com", "by hand", "2025-03-02"));  // another one
    EXPECT_FALSE(list.Add("no address", "x"));
    ASSERT_TRUE(list.Save()) << list.Error();

    // Tab-separated UTF-8, one address a line, private to the user, no temporary left.
    const std::string path = SuppressionList::DefaultPath();
    const std::string text = ReadWholeFile(path);
    // The comparison stops at the tab after Boris's address because the date that follows changes
    // from day to day; the next check resumes at the tab behind it.
    EXPECT_TRUE(
        text.starts_with("Anna@Example.com\t2025-03-01\tbounced: 5.1.1 User unknown\n"
                         "boris@example.org\t"))
        << text;
    EXPECT_NE(text.find("\tотписался\nanna@example.com\t2025-03-02\tby hand\n"), std::string::npos)
        << text;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".copy")) << entry.path();

    // A second object starts from the disk alone, so what it finds was really written and is not
    // left over in the first one's memory.
    SuppressionList again;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Entries().size(), 3u);
    EXPECT_TRUE(again.Contains("anna@EXAMPLE.com"));
    // Find returns a pointer, null when no entry matches, so it is asserted here before the reason
    // is read through it.
    ASSERT_NE(again.Find("Anna@example.COM"), nullptr);
    EXPECT_EQ(again.Find("ANNA@example.com"), nullptr) << "the local part keeps its case";
    EXPECT_EQ(again.Find("Anna@example.COM")->reason, "bounced: 5.1.1 User unknown");
    EXPECT_EQ(again.Find("boris@example.org")->date.size(), 10u);  // today, YYYY-MM-DD

    // Removal matches like Add and Contains, ignoring the domain's case. The second call returns
    // false because the entry is already gone.
    EXPECT_TRUE(again.Remove("boris@EXAMPLE.org"));
    EXPECT_FALSE(again.Remove("boris@example.org"));
    EXPECT_FALSE(again.Contains("boris@example.org"));
}

TEST_F(SuppressionListTest, AHandEditedFileIsReadAsWellAsItCanBe) {
    const std::string path = work_ + "/list.txt";
    // Six lines give three entries: the comment and the blank line are skipped, and the fifth line
    // repeats the mailbox of the fourth, whose earlier date stays. The CRLF endings and outer
    // spaces must not end up in any value.
    WriteText(path,
              "# kept by hand\r\n"
              "\r\n"
              "  plain@example.com  \r\n"
              "dated@example.com\t2024-01-02\r\n"
              "dated@EXAMPLE.COM\t2024-05-05\tthe same mailbox again\r\n"
              "odd@example.com\t2024-01-03\tone\textra\tcolumn\r\n");
    SuppressionList list(path);
    ASSERT_TRUE(list.Load()) << list.Error();
    ASSERT_EQ(list.Entries().size(), 3u);
    EXPECT_EQ(list.Entries()[0].address, "plain@example.com");
    // A line with an address alone keeps an empty date; loading does not fill in the current day
    // as Add does.
    EXPECT_EQ(list.Entries()[0].date, "");
    EXPECT_EQ(list.Entries()[1].date, "2024-01-02");
    // Text past the third column belongs to the reason, with each further tab turned into a space.
    EXPECT_EQ(list.Entries()[2].reason, "one extra column");
}

TEST_F(SuppressionListTest, AFailedSaveSaysSoAndKeepsTheOldFile) {
    // A file where the folder should be: nothing can be written there.
    WriteText(work_ + "/blocked", "a file");
    SuppressionList nowhere(work_ + "/blocked/suppression.txt");
    // Add changes the list in memory, so it succeeds even where the path cannot be written; the
    // failure first appears in Save.
    ASSERT_TRUE(nowhere.Add("a@example.com", "x"));
    EXPECT_FALSE(nowhere.Save());
    EXPECT_EQ(nowhere.Error(), "Файл '" + work_ + "/blocked/suppression.txt' не удалось записать!");

    // A write that fails half way (here: over the process's file size limit, which binds
    // root too) leaves the old list as it was.
    const std::string path = work_ + "/suppression.txt";
    SuppressionList list(path);
    ASSERT_TRUE(list.Add("kept@example.com", "first", "2025-01-01"));
    ASSERT_TRUE(list.Save()) << list.Error();
    // The size limit and the ignored signal belong to a process, so they are set in a child and
    // leave the test runner alone. The child returns 0 when Save fails as expected, 1 when it
    // succeeds, and 2 when the limit could not be set.
    const pid_t child = testing_support::ForkChild([&] {
        // SIGXFSZ ends a process by default. Ignored, it lets the write fail with an error that
        // Save can report.
        signal(SIGXFSZ, SIG_IGN);
        // 64 bytes hold the kept line, which takes 34, but not the twenty longer ones added below,
        // so the write breaks off after it has begun.
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        for (int i = 0; i < 20; ++i)
            list.Add("more" + std::to_string(i) + "@example.com", "second");
        return list.Save() ? 1 : 0;
    });
    EXPECT_EQ(testing_support::WaitChild(child), 0);
    // The child worked on its own copy of the list object but on the same file, so the file is
    // what has to be compared here.
    EXPECT_EQ(ReadWholeFile(path), "kept@example.com\t2025-01-01\tfirst\n");
    for (const auto& entry : fs::directory_iterator(work_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".copy")) << entry.path();
}

TEST_F(SuppressionListTest, ImportTakesTheFirstColumnAndExportWritesTheList) {
    // UTF-16 with a byte-order mark, as a spreadsheet program saves "Unicode text".
    const std::u16string text =
        u"\uFEFFemail;name\r\n"
        u"anna@example.com;Анна\r\n"
        u"\"Boris Petrov\" <boris@example.org>,x\r\n"
        u"anna@EXAMPLE.com\tduplicate\r\n"
        u"\r\n"
        u"vera@example.net\r\n";
    std::string bytes;
    // Each unit is written low byte first, which makes the file UTF-16LE and turns the leading
    // U+FEFF into the bytes FF FE.
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    WriteText(work_ + "/import.txt", bytes);

    SuppressionList list(work_ + "/list.txt");
    // Puts one of the file's addresses in the list beforehand, so the import meets an old entry as
    // well as a repeat within the file.
    ASSERT_TRUE(list.Add("vera@example.net", "earlier"));
    SuppressionImport result;
    ASSERT_TRUE(list.ImportFile(work_ + "/import.txt", "импорт", result)) << list.Error();
    // Of the six lines, five are counted: 2 added, 2 present and 1 invalid. The blank line falls
    // under none of them.
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.present, 2);  // anna@EXAMPLE.com is anna@example.com; vera was there
    EXPECT_EQ(result.invalid, 1);  // the heading
    ASSERT_EQ(list.Entries().size(), 3u);
    // The earlier entry keeps index 0 and imported ones follow in file order. Boris's address is
    // taken out of its quoted name and angle brackets.
    EXPECT_EQ(list.Entries()[1].address, "anna@example.com");
    EXPECT_EQ(list.Entries()[1].reason, "импорт");
    EXPECT_EQ(list.Entries()[2].address, "boris@example.org");

    SuppressionImport none;
    EXPECT_FALSE(list.ImportFile(work_ + "/missing.txt", "x", none));
    EXPECT_EQ(list.Error(), "Файл '" + work_ + "/missing.txt' не найден!");

    ASSERT_TRUE(list.ExportFile(work_ + "/export.txt")) << list.Error();
    EXPECT_EQ(ReadWholeFile(work_ + "/export.txt"), list.ExportText());
    // An exported file can be loaded again as a list, with the same number of entries.
    SuppressionList exported(work_ + "/export.txt");
    ASSERT_TRUE(exported.Load());
    EXPECT_EQ(exported.Entries().size(), 3u);
}

// The window and a scheduled send may change the list at the same moment: neither loses
// the other's addresses.
TEST_F(SuppressionListTest, EditsOfTwoProcessesAtOnceAllArrive) {
    const std::string path = work_ + "/shared/suppression.txt";
    // The prefixes keep the two sets apart, a0 to a39 and b0 to b39, so any overwritten edit shows
    // as a total below 80.
    constexpr int kEach = 40;
    auto adder = [&](const std::string& prefix) {
        return testing_support::ForkChild([&, prefix] {
            for (int i = 0; i < kEach; ++i) {
                // A new object on each pass holds nothing from earlier ones, so every edit has to
                // build on what the file contains at that moment.
                SuppressionList list(path);
                // Reading, changing and writing have to happen as one step inside Edit. If both
                // processes read the same state, the later write would drop the other's address.
                const bool ok = list.Edit([&](SuppressionList& l) {
                    l.Add(prefix + std::to_string(i) + "@example.com", "test");
                });
                if (!ok) return 1;
            }
            return 0;
        });
    };
    // Both children are started before either is waited for, so that their edits can overlap.
    const pid_t first = adder("a");
    const pid_t second = adder("b");
    EXPECT_EQ(testing_support::WaitChild(first), 0);
    EXPECT_EQ(testing_support::WaitChild(second), 0);
    SuppressionList list(path);
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.Entries().size(), 2u * kEach);
}

}  // namespace
}  // namespace varnolt
