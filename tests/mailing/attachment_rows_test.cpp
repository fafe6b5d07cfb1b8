// The attachment rows a chosen file makes: its size, its names and which row is current.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_window.h"
#include "mailing/attachments.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Works in a fresh folder with its "Files", as the program works in its current directory.
class AttachmentRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        old = fs::current_path();
        dir = fs::temp_directory_path() /
              ("varnolt-attach-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Files");
        fs::create_directories(dir / "src");
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    std::string Write(const std::string& name, std::size_t size) {
        const fs::path path = dir / "src" / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path.string();
    }
    std::string Column(int row, int column) const {
        return ExtractToken(table.Data().Lines()[static_cast<std::size_t>(row)], column, "\t");
    }

    fs::path old, dir;
    AttachmentTable table;
    testkit::FakeOperator op;
    testkit::FakeWindow window;
    AttachmentCommands commands{table, op, window};
};

TEST_F(AttachmentRowsTest, SizeIsTheChosenFilesWhateverItsName) {
    // A name starting with "." is no hidden entry of a listing here, and "?" in a name is
    // no wildcard: another file that it would match must not lend its size.
    std::ofstream(dir / "Files" / "a1.txt", std::ios::binary) << std::string(99, 'y');
    const std::pair<const char*, std::size_t> files[] = {{".profile", 17}, {"a?.txt", 5}};
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(commands.AddFile(Write(name, size)));
        const int row = table.Data().RecordCount() - 1;
        EXPECT_EQ(Column(row, AttachmentTable::ColFile), name);
        EXPECT_EQ(Column(row, AttachmentTable::ColSize), std::to_string(size));
    }
}

TEST_F(AttachmentRowsTest, TabsAndLineBreaksInTheChosenNameKeepTheRowWhole) {
    const char* names[] = {"a\tb.txt", "c\nd.txt", "e\r\nf.txt"};
    for (const char* name : names) ASSERT_TRUE(commands.AddFile(Write(name, 4)));
    ASSERT_EQ(table.Data().Lines().size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"a b.txt", "a_b.txt"}, {"c d.txt", "c_d.txt"}, {"e  f.txt", "e__f.txt"}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(TokenCount(table.Data().Lines()[static_cast<std::size_t>(row)], "\t"), 3);
        EXPECT_EQ(Column(row, AttachmentTable::ColFile), expected[row].first);
        EXPECT_EQ(Column(row, AttachmentTable::ColOut), expected[row].second);
        EXPECT_EQ(Column(row, AttachmentTable::ColSize), "4");
        EXPECT_TRUE(fs::exists(dir / "Files" / expected[row].second));
    }
}

TEST_F(AttachmentRowsTest, TheNewRowIsCurrentSoRemoveTakesThatFile) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        op.fileChoices = {Write(name, 1)};
        commands.AddAttachment();
        EXPECT_EQ(table.Data().RecordNumber(), table.Data().RecordCount()) << name;
    }
    table.Data().SetRecordNumber(1);
    op.fileChoices = {Write("four.txt", 1)};
    commands.AddAttachment();
    EXPECT_EQ(table.Data().RecordNumber(), 4);
    commands.RemoveAttachment();  // "Удалить файл" right after adding: the file just added
    EXPECT_EQ(table.CopyPaths(), (TextArray{"Files/one.txt", "Files/two.txt", "Files/three.txt"}));
}

// The footer of the attachment grid: sizes past 4 GB add up without wrapping, a row whose
// size is not a number counts nothing, and only the rows shown count.
TEST(AttachmentTotalSize, SumsTheSizesOfTheRowsShown) {
    AttachmentTable table;
    EXPECT_EQ(table.TotalSize(), 0.0);
    table.Data().AppendLine("big.iso\tbig.iso\t5000000000");
    table.Data().AppendLine("a.txt\ta.txt\t512");
    table.Data().AppendLine("odd.txt\todd.txt\t");
    EXPECT_EQ(table.TotalSize(), 5000000512.0);
    table.Data().ApplyFilter("FIL = 'a.txt'");
    EXPECT_EQ(table.TotalSize(), 512.0);
}

}  // namespace
}  // namespace varnolt
