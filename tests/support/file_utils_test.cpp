/*
 * Runs the file helpers on real files in a folder made for each test: loading and saving text
 * lines, copying, writing to descriptors, syncing folders, and finding sizes and dates by name or
 * mask. Most tests prepare bytes with a plain stream, call a helper and compare the result through
 * Read, which itself relies on ReadFileText. Questions, messages and progress go to a FakeOperator
 * that records the calls and plays scripted answers, and the number of a progress call decides
 * where a cancel lands.
 */
#include "support/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "testkit/fake_operator.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;

// Path, Write, Read and Names work on bare names inside the test's own folder, so a full listing
// also shows a temporary file left behind.
class FileUtilsTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X letters in place, so it needs a writable buffer, and dir_ is taken
    // only afterwards. A failed assertion here keeps the test body from running.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "varnolt-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // Owner rights are added back first, so a folder that a test has locked can still be emptied.
    // Errors go into ec and are ignored, as cleanup must not fail a test.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the helper under test opens it. Binary mode keeps line ends as given.
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::string text;
        EXPECT_TRUE(ReadFileText(Path(name), text)) << name;
        return text;
    }
    // Sorted because a directory iterator gives names in no fixed order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// The names of another system's devices are ordinary file names here.
TEST(DeviceNameKindTest, NoNameIsADeviceHere) {
    for (const char* path :
         {"nul", "NUL", "con", "aux", "lpt1", "COM4", "prn", "/tmp/Com4", "d:nul", "con.txt", ""}) {
        EXPECT_EQ(DeviceNameKind(path), 0) << path;
    }
}

// The length 7 is given because the bytes contain a NUL, where a plain literal would end. Success
// replaces the text even when the file is empty; failure leaves the caller's text as it was.
TEST_F(FileUtilsTest, ReadFileTextGivesBytesOrLeavesText) {
    const std::string bytes("a\r\nb\0\xC6\n", 7);
    Write("f.bin", bytes);
    EXPECT_EQ(Read("f.bin"), bytes);
    Write("empty", "");
    std::string text = "old";
    EXPECT_TRUE(ReadFileText(Path("empty"), text));
    EXPECT_EQ(text, "");

    text = "kept";
    EXPECT_FALSE(ReadFileText(Path("missing"), text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(ReadFileText(dir_.string(), text));  // a folder
    EXPECT_EQ(text, "kept");
}

struct SplitCase {
    std::string bytes;
    TextArray lines;
};
// GoogleTest finds this by argument lookup and prints a case's input with its control characters
// escaped, instead of dumping the object's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.bytes);
}

// Takes WithParamInterface rather than TestWithParam, because FileUtilsTest already derives from
// Test.
class LoadTextLinesSplitTest : public FileUtilsTest,
                               public ::testing::WithParamInterface<SplitCase> {};

TEST_P(LoadTextLinesSplitTest, SplitsAtEveryLineEnd) {
    Write("in.txt", GetParam().bytes);
    // A maximum of 0 means no limit, and the last argument turns progress and messages off.
    auto lines = LoadTextLines(NullOperator(), Path("in.txt"), 0, false);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, GetParam().lines);
}

// CR, LF and CR LF each end one line, and an end after the last line adds no empty one. So
// "a\r\r\n" is "a" ended by the first CR, then an empty line ended by CR LF, and "a\n\r" also
// gives two lines because LF CR is not a pair. Blanks, NUL and bytes that are not UTF-8 pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTextLinesSplitTest,
    ::testing::Values(SplitCase{"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
                      SplitCase{"a\n\nb", {"a", "", "b"}}, SplitCase{"a\r\n", {"a"}},
                      SplitCase{"a\r\r\n", {"a", ""}}, SplitCase{"a\n\r", {"a", ""}},
                      SplitCase{"", {}}, SplitCase{"\n", {""}}, SplitCase{" x \t", {" x \t"}},
                      SplitCase{std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
                      SplitCase{"\xC6\xF3\r\n", {"\xC6\xF3"}}));

// If the split pair were taken as two line ends, an empty line would appear after the first one
// and the count would be 4.
TEST_F(FileUtilsTest, LoadTextLinesKeepsCrLfAcrossBufferEdges) {
    // Put CR as the last byte of a 64 KiB read and LF as the first of the next.
    std::string bytes(65535, 'x');
    bytes += "\r\nsecond\r\n";
    // The last line has no line end and is longer than three reads of 64 KiB, so it must be joined
    // from pieces and still be returned.
    bytes += std::string(200000, 'y');
    Write("big.txt", bytes);
    auto lines = LoadTextLines(NullOperator(), Path("big.txt"), 0, false);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0].size(), 65535u);
    EXPECT_EQ((*lines)[1], "second");
    EXPECT_EQ((*lines)[2].size(), 200000u);
}

// Reaching the maximum is a success: the lines so far are returned and the rest of the file is
// left out.
TEST_F(FileUtilsTest, LoadTextLinesStopsAtMaximum) {
    Write("in.txt", "one\ntwo\nthree\n");
    auto lines = LoadTextLines(NullOperator(), Path("in.txt"), 1, false);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (TextArray{"one"}));
    lines = LoadTextLines(NullOperator(), Path("in.txt"), 2, false);
    EXPECT_EQ(*lines, (TextArray{"one", "two"}));
}

TEST_F(FileUtilsTest, LoadTextLinesBadNameAndMissingFile) {
    FakeOperator op;

    const std::string missing = Path("нет.txt");
    EXPECT_FALSE(LoadTextLines(op, missing, 0, true).has_value());
    EXPECT_EQ(op.LastMessage(), "Файл '" + UpperText(missing) + "' не найден!");
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error));
    // The comparison above uses UpperText on both sides of the check, so this one proves
    // separately that Cyrillic letters are raised too.
    EXPECT_NE(op.LastMessage().find("НЕТ.TXT"), std::string::npos);

    op.ClearCalls();
    EXPECT_FALSE(LoadTextLines(op, missing, 0, false).has_value());
    EXPECT_FALSE(LoadTextLines(op, Path("con"), 0, false).has_value());
    EXPECT_TRUE(op.calls.empty());  // silent without progress
}

// The progress calls come as kind 0 with the total and title, kind 1 with the file name, kind 2
// with positions and kind 3 at the end. For loading, the total counts blocks of the file, not
// lines, as the number of lines is not known in advance.
TEST_F(FileUtilsTest, LoadTextLinesDrivesProgress) {
    Write("in.txt", std::string(300, 'a') + "\n" + "b\n");  // 303 bytes: 2 blocks
    FakeOperator op;
    auto lines = LoadTextLines(op, Path("in.txt"), 0, true);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->size(), 2u);
    const auto open = op.ProgressOf(0);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value, 2);
    EXPECT_EQ(open[0].text, "Чтение файла");
    ASSERT_EQ(op.ProgressOf(1).size(), 1u);
    EXPECT_EQ(op.ProgressOf(1)[0].value, -1);
    EXPECT_EQ(op.ProgressOf(1)[0].text, Path("in.txt") + "...");
    const auto steps = op.ProgressOf(2);
    ASSERT_GE(steps.size(), 1u);
    EXPECT_EQ(steps[0].value, 2);  // the read position runs ahead of the lines
    EXPECT_EQ(steps[0].text, "2 из 2");
    EXPECT_EQ(op.ProgressOf(3).size(), 1u);
    EXPECT_TRUE(op.ProgressClosed());
}

TEST_F(FileUtilsTest, LoadTextLinesThrottlesProgressOnLargeFiles) {
    std::string bytes;
    // 200000 lines of 6 bytes make 1.2 MB; the checks below demand some progress, but far less
    // than one call per line.
    for (int i = 0; i < 200000; ++i) bytes += "line\r\n";
    Write("many.txt", bytes);
    FakeOperator op;
    auto lines = LoadTextLines(op, Path("many.txt"), 0, true);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->size(), 200000u);
    EXPECT_GE(op.ProgressOf(2).size(), 1u);
    EXPECT_LT(op.ProgressOf(2).size(), 1000u);  // not one window update per line
}

// A cancelled load returns no value at all, not the lines read so far, so a caller cannot take a
// part for the whole file.
TEST_F(FileUtilsTest, CancelledLoadGivesNone) {
    Write("in.txt", "a\nb\nc\n");
    FakeOperator op;
    op.cancelAtProgressCall = 3;  // open, first line, then the first position
    EXPECT_FALSE(LoadTextLines(op, Path("in.txt"), 0, true).has_value());
    EXPECT_TRUE(op.ProgressClosed());

    // A progress window that fails to open ends the load in the same way as a cancel.
    FakeOperator noWindow;
    noWindow.failProgressOpen = true;
    EXPECT_FALSE(LoadTextLines(noWindow, Path("in.txt"), 0, true).has_value());
    EXPECT_TRUE(noWindow.ProgressClosed());
}

// The fourth argument asks before overwriting and the fifth shows progress. Every line gets CR LF,
// the last included, so no lines give a file of zero bytes. A missing folder is a failure and is
// not created.
TEST_F(FileUtilsTest, SaveTextLinesWritesCrLf) {
    FakeOperator op;
    EXPECT_TRUE(SaveTextLines(op, Path("out.txt"), {"a", "", "Ж"}, true, false));
    EXPECT_EQ(Read("out.txt"), "a\r\n\r\nЖ\r\n");
    EXPECT_EQ(op.CountOf("AskQuestion"), 0);  // a new file needs no question
    EXPECT_TRUE(SaveTextLines(op, Path("empty.txt"), {}, false, false));
    EXPECT_EQ(Read("empty.txt"), "");
    EXPECT_FALSE(SaveTextLines(op, Path("no/such/dir.txt"), {"a"}, false, false));
}

TEST_F(FileUtilsTest, SaveTextLinesAsksBeforeOverwriting) {
    Write("out.txt", "old");
    FakeOperator op;
    // Answers are used in order: No makes the first save return false and keep the old bytes, Yes
    // lets the second replace them. The third save asks nothing, so the count stays at 2.
    op.questionAnswers = {AnswerNo, AnswerYes};
    EXPECT_FALSE(SaveTextLines(op, Path("out.txt"), {"new"}, true, false));
    EXPECT_EQ(Read("out.txt"), "old");
    const auto& question = op.LastOf("AskQuestion");
    EXPECT_FALSE(question.flag);
    EXPECT_NE(question.text.find("Файл '" + UpperText(Path("out.txt")) + "' существует."),
              std::string::npos);
    EXPECT_NE(question.text.find("Переписать ?"), std::string::npos);
    EXPECT_TRUE(SaveTextLines(op, Path("out.txt"), {"new"}, true, false));
    EXPECT_EQ(Read("out.txt"), "new\r\n");
    EXPECT_TRUE(SaveTextLines(op, Path("out.txt"), {"x"}, false, false));  // no question
    EXPECT_EQ(op.CountOf("AskQuestion"), 2);
}

// Each name goes through save, load, append and rewrite. The final "fresh" alone shows that the
// rewrite drops both the saved lines and the appended text.
TEST_F(FileUtilsTest, DeviceNamesAreOrdinaryFiles) {
    FakeOperator op;
    const char* const names[] = {"nul", "NUL", "con", "aux", "prn", "lpt1", "com2", "Con.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SaveTextLines(op, Path(name), {"a", name}, false, false));
        EXPECT_EQ(Read(name), "a\r\n" + std::string(name) + "\r\n");
        const auto lines = LoadTextLines(op, Path(name), 0, true);
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(*lines, (TextArray{"a", name}));
        EXPECT_TRUE(AppendTextToFile(Path(name), "more", true));
        EXPECT_TRUE(RewriteTextFile(Path(name), "fresh"));
        EXPECT_EQ(Read(name), "fresh\r\n");
    }
    EXPECT_EQ(op.CountOf("ShowText"), 0);
    EXPECT_EQ(op.CountOf("ShowMessageBox"), 0);
    // An existing one is overwritten only after Yes, as any file.
    op.questionAnswers = {AnswerNo};
    EXPECT_FALSE(SaveTextLines(op, Path("nul"), {"x"}, true, false));
    EXPECT_EQ(Read("nul"), "fresh\r\n");
}

// Here the total is the number of lines, and a position is reported after a line is written. Call
// 3 is the first position, following the opening and the file name, so a cancel there leaves
// exactly one line in the file.
TEST_F(FileUtilsTest, SaveTextLinesProgressAndCancel) {
    FakeOperator op;
    EXPECT_TRUE(SaveTextLines(op, Path("p.txt"), {"a", "b"}, false, true));
    ASSERT_EQ(op.ProgressOf(0).size(), 1u);
    EXPECT_EQ(op.ProgressOf(0)[0].value, 2);
    EXPECT_EQ(op.ProgressOf(0)[0].text, "Запись файла");
    EXPECT_EQ(op.ProgressOf(1)[0].text, Path("p.txt") + "...");
    EXPECT_EQ(op.ProgressOf(2)[0].text, "1 из 2");
    EXPECT_TRUE(op.ProgressClosed());

    FakeOperator cancelling;
    cancelling.cancelAtProgressCall = 3;
    EXPECT_FALSE(SaveTextLines(cancelling, Path("c.txt"), {"a", "b", "c"}, false, true));
    EXPECT_EQ(Read("c.txt"), "a\r\n");  // the lines written so far stay
    EXPECT_TRUE(cancelling.ProgressClosed());
}

// The flag adds CR LF after the text, so "one" without it and "two" with it share a line.
// Appending creates a missing file but not a missing folder. Rewriting adds the line end even to
// empty text, which gives two bytes.
TEST_F(FileUtilsTest, AppendAndRewrite) {
    EXPECT_TRUE(AppendTextToFile(Path("a.txt"), "one", false));
    EXPECT_TRUE(AppendTextToFile(Path("a.txt"), "two", true));
    EXPECT_EQ(Read("a.txt"), "onetwo\r\n");
    EXPECT_FALSE(AppendTextToFile(Path("no/dir/a.txt"), "x", true));

    EXPECT_TRUE(RewriteTextFile(Path("a.txt"), "fresh"));
    EXPECT_EQ(Read("a.txt"), "fresh\r\n");
    EXPECT_TRUE(RewriteTextFile(Path("b.txt"), ""));
    EXPECT_EQ(Read("b.txt"), "\r\n");
}

// The copy must replace a target with mode 0444 and leave it writable. The listing at the end
// shows that no helper file stays beside the results.
TEST_F(FileUtilsTest, CopyFileOverReplacesReadOnlyTarget) {
    Write("src.bin", std::string(200000, 'n'));
    Write("dst.bin", "old");
    ASSERT_EQ(::chmod(Path("dst.bin").c_str(), 0444), 0);
    EXPECT_TRUE(CopyFileOver(Path("src.bin"), Path("dst.bin")));
    EXPECT_EQ(Read("dst.bin"), std::string(200000, 'n'));
    EXPECT_EQ(::access(Path("dst.bin").c_str(), W_OK), 0);
    EXPECT_TRUE(CopyFileOver(Path("src.bin"), Path("new.bin")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst.bin", "new.bin", "src.bin"}));
}

// The first two failures are on the source side and the last two on the target side. In each case
// the old bytes survive and nothing new appears in the folder.
TEST_F(FileUtilsTest, FailedCopyKeepsOldTarget) {
    Write("dst.bin", "old");
    EXPECT_FALSE(CopyFileOver(Path("missing"), Path("dst.bin")));
    fs::create_directory(Path("folder"));
    EXPECT_FALSE(CopyFileOver(Path("folder"), Path("dst.bin")));  // cannot be read as a file
    EXPECT_EQ(Read("dst.bin"), "old");
    Write("src.bin", "data");
    EXPECT_FALSE(CopyFileOver(Path("src.bin"), Path("folder")));  // target is a folder
    EXPECT_FALSE(CopyFileOver(Path("src.bin"), Path("no/dir/x")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst.bin", "folder", "src.bin"}));
}

TEST_F(FileUtilsTest, ShortReadKeepsOldTarget) {
    // Files in /sys claim a page of size but give fewer bytes: the copy falls short.
    const std::string source = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    // The test needs a file whose reported size is larger than its content. It is skipped where
    // the file is absent or reports another size.
    if (::stat(source.c_str(), &st) != 0 || st.st_size != 4096) {
        GTEST_SKIP() << "no short-reading file here";
    }
    Write("dst.bin", "old");
    EXPECT_FALSE(CopyFileOver(source, Path("dst.bin")));
    EXPECT_EQ(Read("dst.bin"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst.bin"}));  // no temporary left
}

// Emptying the target before reading would destroy the source here, since both are one file.
TEST_F(FileUtilsTest, CopyFileOntoItselfKeepsIt) {
    Write("same.bin", "keep");
    EXPECT_TRUE(CopyFileOver(Path("same.bin"), Path("same.bin")));
    EXPECT_EQ(Read("same.bin"), "keep");
}

// The write and sync routines the registry, the send journal and the file writers share:
// a failure comes back as its errno, never as a silent short write.
TEST_F(FileUtilsTest, WriteAllAndSyncFolderSayWhyTheyFailed) {
    const std::string big(1 << 20, 'x');  // more than a pipe takes in one write
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string read;
    // The reader has to run alongside the write: once the pipe is full, WriteAll waits until
    // somebody takes bytes out.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(WriteAll(ends[1], big), 0);
    ::close(ends[1]);
    // The write end is closed before this join, because the reader's loop ends only at end of
    // file; joining first would wait forever. After the join the main thread can read the
    // collected text without a race.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(read, big);

    // The write fails because of the descriptor's open mode, whatever the file's rights are. The
    // file made here also serves below as a path that is not a folder.
    const int readOnly = ::open(Path("r").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(WriteAll(readOnly, "x"), EBADF);
    ::close(readOnly);

    EXPECT_EQ(SyncFolder(dir_.string()), 0);
    EXPECT_EQ(SyncFolder(Path("missing")), ENOENT);
    EXPECT_EQ(SyncFolder(Path("r")), ENOTDIR);

    // A bare name has the parent ".", so the result can always be opened as a folder, and a file
    // directly under the root keeps "/" instead of an empty string.
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {{"a.txt", "."}, {"/a.txt", "/"}, {"/x/y/a.txt", "/x/y"}, {"x/a", "x"}};
    for (const Case& c : cases) EXPECT_EQ(ParentFolder(c.path), c.folder) << c.path;
}

// 25 March 2024 is day 45376 counted from 1899-12-30, and 18:00 is 18 / 24 = 0.75 of a day. Only
// a.txt gets this time; b.txt keeps the current one, so a mask that picked b.txt would give
// another value. No match gives 0.
TEST_F(FileUtilsTest, FileDateTimeIsLocalDaysWithFraction) {
    Write("b.txt", "b");
    Write("a.txt", "a");
    // Months count from 0, so 2 is March, and tm_isdst of -1 lets mktime work out whether summer
    // time applies.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 25;
    local.tm_hour = 18;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(FileDateTime(Path("a.txt")), 45376.75);
    EXPECT_DOUBLE_EQ(FileDateTime(Path("?.txt")), 45376.75);  // first match: a.txt
    EXPECT_DOUBLE_EQ(FileDateTime(Path("*.txt")), 45376.75);
    EXPECT_EQ(FileDateTime(Path("missing.txt")), 0);
    EXPECT_EQ(FileDateTime(Path("*.doc")), 0);
}

// Hidden files and folders give 0 even when named exactly, and a mask passes over them to the next
// match: "*.dat" reaches the 5 bytes of c.dat although a.dat sorts before it.
TEST_F(FileUtilsTest, SearchSkipsHiddenAndFolders) {
    fs::create_directory(Path("a.dat"));
    Write(".b.dat", "hidden");
    Write("c.dat", "12345");
    EXPECT_EQ(FileSizeOf(Path("*.dat")), 5);
    EXPECT_EQ(FileSizeOf(Path(".b.dat")), 0);
    EXPECT_EQ(FileSizeOf(Path("a.dat")), 0);
    EXPECT_EQ(FileDateTime(Path("a.dat")), 0);
    EXPECT_EQ(FileSizeOf(Path("c.da?")), 5);
    EXPECT_EQ(FileSizeOf(Path("c*")), 5);
    EXPECT_EQ(FileSizeOf(Path("C.DAT")), 0);  // names are case-sensitive here
}

TEST_F(FileUtilsTest, FileSizeOfBeyondFourGiB) {
    // 5 GiB + 7 is 5368709127; kept in 32 bits it would shrink to 1073741831, so the test catches
    // a size cut short anywhere on the way.
    const std::int64_t size = (std::int64_t{5} << 30) + 7;
    {
        const int fd = ::open(Path("sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file this way sets its size without writing the data. The descriptor is
        // closed before the result is checked, so a skip leaves nothing open.
        const int rc = ::ftruncate(fd, size);
        ::close(fd);
        if (rc != 0) GTEST_SKIP() << "no sparse files here";
    }
    EXPECT_EQ(FileSizeOf(Path("sparse.bin")), size);
    EXPECT_EQ(FileSizeOf(Path("sparse.*")), size);
}

}  // namespace
}  // namespace varnolt
