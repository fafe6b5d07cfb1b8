/*
 * Checks the expansion of {…} placeholders in text: dates, a running counter, file contents, typed
 * values and chosen files. Each fixture test gets its own current folder and a second folder named
 * by the Kelder variable, fills them with small files and compares the expanded text. Failures are
 * read from the shared ErrorLatch, and questions to the user go to a scripted FakeOperator. The
 * counter is also drawn from two processes at once, because its file is the state they share. The
 * path, line-reading and eight-bit decoding helpers beneath the expansion are tested directly as
 * well.
 */
#include "support/templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "support/error_latch.h"
#include "testkit/fake_operator.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;

// Computes the expected {DATER} value apart from the tested code, from local time. The text takes
// 10 characters and a terminator, which fits the 16-byte buffer.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &t);
    return buffer;
}

// A fresh current folder ("work") and a template folder ("kelder") named by Kelder.
class TemplatesTest : public ::testing::Test {
protected:
    // The working folder, the Kelder variable and the date format belong to the whole process, so
    // the first two are saved here before they are changed and TearDown puts them back.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varnolt-tpl-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs the string's own writable
        // buffer; afterwards pattern holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        work_ = root_ + "/work";
        kelder_ = root_ + "/kelder";
        fs::create_directories(work_);
        fs::create_directories(kelder_);
        oldCwd_ = fs::current_path();
        fs::current_path(work_);
        if (const char* old = std::getenv("Kelder")) oldKelder_ = old;
        ::setenv("Kelder", kelder_.c_str(), 1);
        // Fixes the order and separators of {DATER} to those that Today() writes.
        Formats().shortDateFormat = "DD.MM.YYYY";
        ResetErrorLatch();
    }
    void TearDown() override {
        // Leave the work folder before the tree that holds it is removed.
        fs::current_path(oldCwd_);
        if (oldKelder_) {
            ::setenv("Kelder", oldKelder_->c_str(), 1);
        } else {
            ::unsetenv("Kelder");
        }
        // With an error code, remove_all reports a failure here instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
        ResetErrorLatch();
    }
    // Binary mode keeps "\r\n" and encoded bytes exactly as given. The stream is a temporary, so
    // it is closed by the end of the statement and the next read sees the full content.
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const std::string& path) { return testkit::ReadWholeFile(path); }
    std::string Counter() const { return Read(kelder_ + "/counter"); }

    std::string root_, work_, kelder_;
    fs::path oldCwd_;
    // Empty when the variable was not set at all, which TearDown must tell apart from a variable
    // set to an empty text: one is unset, the other restored.
    std::optional<std::string> oldKelder_;
    FakeOperator op_;
};

TEST_F(TemplatesTest, ExpandsValuesFilesAndComments) {
    Write(kelder_ + "/data.txt", "kelder value\r\nsecond\r\n");
    // The same name with other content in each folder, so the expanded value tells which folder
    // was read.
    Write(work_ + "/data.txt", "work value\n");
    Write(kelder_ + "/comment.txt", "// only a comment\nsecond line\n");
    Write(kelder_ + "/quoted.txt", "\"a//b;c\" tail // gone\n");
    Write(kelder_ + "/semi.txt", "value;comment\n");
    Write(kelder_ + "/lines.txt", "one\r\ntwo\rthree\nfour");
    Write(kelder_ + "/nested.txt", "<{data.txt}>");
    // Goes from UTF-8 to 1251 and from there to 866, as the 866 conversion starts from 1251 bytes.
    const std::string oem = AnsiToOemText(Utf8ToCp1251("Привет мир"));
    Write(kelder_ + "/oem.txt", oem + "\r\n");
    // A 1251 text holding Ё, « and — also has bytes in the 866 letter range.
    Write(kelder_ + "/ansi.txt", Utf8ToCp1251("«Ёлки зелёные» — ёж") + "\r\n");
    Write(kelder_ + "/utf8.txt", "Ёлка «да» — ёж\n");
    Write(kelder_ + "/bom8.txt", "\xEF\xBB\xBFЁж\n");
    // The length is given because the text holds zero bytes: a mark, then Ж, CR, LF and x, two
    // bytes each, make 10. The expected value stops at the CR.
    Write(kelder_ + "/bom16.txt", std::string("\xFF\xFE\x16\x04\x0D\x00\x0A\x00x\x00", 10));
    // Over 3 MiB, yet one line can be taken from it. The huge.txt of the failure test is smaller
    // but has no line break, and it is refused.
    Write(kelder_ + "/bigfirst.txt", "short\n" + std::string(3 << 20, 'x'));
    const std::string date = Today();

    struct Case {
        std::string text;
        int maxLines;
        std::string expected;
    };
    // A maxLines of 0 takes the whole file. Lines are joined with nothing between them, so three
    // lines of lines.txt give "onetwothree". A "//" or ";" cuts the rest of a line unless it
    // stands inside double quotes, and a line that is all comment adds nothing but still counts:
    // comment.txt gives "" for one line and "second line" for two.
    const Case cases[] = {
        {"plain text, no braces", 1, "plain text, no braces"},
        {"\"{DATER}\" stays quoted", 1, "\"{DATER}\" stays quoted"},
        {"{DATER}", 1, date},
        {"{dater}/{Dater}", 1, date + "/" + date},
        {"{C:\\dir\\DATER}", 1, date},  // the keyword is the file-name part
        {"[{data.txt}]", 1, "[kelder value]"},
        {"[{data.txt}]", 0, "[kelder valuesecond]"},
        {"[{T:data.txt}]", 1, "[work value]"},  // T: is the current folder, whatever Kelder says
        {"[{" + work_ + "/data.txt}]", 1, "[work value]"},
        {"[{comment.txt}]", 1, "[]"},
        {"[{comment.txt}]", 2, "[second line]"},
        {"[{quoted.txt}]", 1, "[\"a//b;c\" tail ]"},
        {"[{semi.txt}]", 1, "[value]"},
        {"[{lines.txt}]", 3, "[onetwothree]"},
        {"[{lines.txt}]", 0, "[onetwothreefour]"},
        {"{nested.txt}", 1, "<kelder value>"},  // a value's own placeholders are expanded
        {"{oem.txt}", 1, "Привет мир"},
        {"{ansi.txt}", 1, "«Ёлки зелёные» — ёж"},
        {"{utf8.txt}", 1, "Ёлка «да» — ёж"},
        {"{bom8.txt}", 1, "Ёж"},
        {"{bom16.txt}", 1, "Ж"},
        {"{bigfirst.txt}", 1, "short"},  // only the first line is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.maxLines));
        // A left-over error shows that a successful expansion clears the latch itself.
        SetError("stale");
        EXPECT_EQ(ExpandTemplates(op_, c.text, c.maxLines), c.expected);
        EXPECT_FALSE(ErrorLatch().ErrorFlag) << ErrorLatch().ErrorText;
    }
    // None of these placeholders may have asked the user anything.
    EXPECT_TRUE(op_.calls.empty());

    // The seconds can change between two clock readings, so the form is checked and not the value.
    const std::string timer = ExpandTemplates(op_, "{TIMER}", 1);
    EXPECT_TRUE(std::regex_match(timer, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
        << timer;

    // Without the variable, relative files are in the current folder.
    ::unsetenv("Kelder");
    EXPECT_EQ(ExpandTemplates(op_, "{data.txt}", 1), "work value");
    // ";" comments are cut only when asked.
    ::setenv("Kelder", kelder_.c_str(), 1);
    // Calls the resolver directly, without braces, because its last argument decides whether ";"
    // starts a comment.
    EXPECT_EQ(ResolvePlaceholder(op_, "semi.txt", 1, "Kelder", false), "value;comment");
    EXPECT_EQ(ResolvePlaceholder(op_, "semi.txt", 1, "Kelder", true), "value");
}

// Expansion runs from left to right and stops at the first failure: what was done stays, and the
// failing placeholder and all after it remain as written. In the third case even the valid {DATER}
// is left alone.
TEST_F(TemplatesTest, FailuresLeaveTheRestAsWritten) {
    Write(work_ + "/data.txt", "work value\n");
    // The length of 6 keeps the zero byte inside the text, and that byte makes the file count as
    // binary.
    Write(kelder_ + "/binary.dat", std::string("ab\0cd\n", 6));
    Write(kelder_ + "/huge.txt", std::string(2 << 20, 'x'));
    // The mark promises UTF-8 but the bytes after it are not, so the file is refused and not read
    // as 1251.
    Write(kelder_ + "/badbom.txt", "\xEF\xBB\xBF\xFF\xFE\n");
    // One byte after a UTF-16 mark is half a unit.
    Write(kelder_ + "/oddbom16.txt", "\xFF\xFEx");
    Write(kelder_ + "/self.txt", "{self.txt}");
    // Each expansion doubles the number of placeholders, so a limit on nesting alone would still
    // let the text grow as a power of two.
    Write(kelder_ + "/twice.txt", "{twice.txt}{twice.txt}");
    fs::create_directories(kelder_ + "/folder");
    ASSERT_EQ(::mkfifo((kelder_ + "/fifo").c_str(), 0600), 0);

    struct Case {
        std::string text;
        // An empty result means that the exact text is not checked, as for twice.txt, where the
        // error and the size bound are tested instead.
        std::string result;
        std::string error;
    };
    // Syntax and limit errors start with the text as it was passed in, not with the partly
    // expanded one: "{T:data.txt}{}" is quoted although its first half had already become "work
    // value".
    const std::string syntax = "\r\rНеверный синтаксис подстановки...";
    const std::string tooMany = "\r\rСлишком много подстановок...";
    const Case cases[] = {
        {"a{b", "a{b", "a{b" + syntax},
        {"{T:data.txt}{}", "work value{}", "{T:data.txt}{}" + syntax},
        {"{T:data.txt}-{T:missing}-{DATER}", "work value-{T:missing}-{DATER}",
         "Не найден файл missing"},
        {"x{missing.txt}", "x{missing.txt}", "Не найден файл " + kelder_ + "/missing.txt"},
        // Device names of another system are ordinary (here missing) files.
        {"{NUL}", "{NUL}", "Не найден файл " + kelder_ + "/NUL"},
        {"{T:lpt1}", "{T:lpt1}", "Не найден файл lpt1"},
        {"{binary.dat}", "{binary.dat}", "Ошибка файла: binary.dat"},
        {"{huge.txt}", "{huge.txt}", "Ошибка файла: huge.txt"},
        {"{badbom.txt}", "{badbom.txt}", "Ошибка файла: badbom.txt"},
        {"{oddbom16.txt}", "{oddbom16.txt}", "Ошибка файла: oddbom16.txt"},
        {"{folder}", "{folder}", "Ошибка файла: folder"},
        {"{fifo}", "{fifo}", "Ошибка файла: fifo"},  // never waits for a writer
        {"{self.txt}", "{self.txt}", "{self.txt}" + tooMany},
        {"{twice.txt}", "", "{twice.txt}" + tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string result = ExpandTemplates(op_, c.text, 1);
        if (!c.result.empty()) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_TRUE(ErrorLatch().ErrorFlag);
        EXPECT_EQ(ErrorLatch().ErrorText, c.error);
        // Holds for failed expansions as well, and is the main check on the growth in twice.txt.
        EXPECT_LE(result.size(), kMaxExpandedText);
    }
    // A failing placeholder resolves to nothing.
    EXPECT_EQ(ResolvePlaceholder(op_, "missing", 1, "Kelder", true), "");
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
}

TEST_F(TemplatesTest, TypedValuesAndChosenFilesAskTheOperator) {
    // Two answers for three {CON} placeholders: the third finds the queue empty and so counts as
    // cancelled.
    op_.values = {"  42 ", "{DATER}"};
    EXPECT_EQ(ExpandTemplates(op_, "n={CON|Введите номер|шт.}", 1), "n=42");
    const auto& asked = op_.LastOf("EnterValue");
    EXPECT_EQ(asked.text, "Введите номер|шт.");  // everything after the first "|"
    EXPECT_EQ(asked.value, 1024);
    EXPECT_EQ(asked.lines, TextArray{""});
    // The keyword is trimmed and compared without case; a typed placeholder is expanded.
    EXPECT_EQ(ExpandTemplates(op_, "{ con |Дата}", 1), Today());
    // Cancelled: empty, and no failure.
    EXPECT_EQ(ExpandTemplates(op_, "a{CON}b", 1), "ab");
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    // Without a "|" there is no prompt, and the user is asked with an empty one.
    EXPECT_EQ(op_.LastOf("EnterValue").text, "");

    op_.fileChoices = {"/data/письмо.txt"};
    EXPECT_EQ(ExpandTemplates(op_, "{FAT|*.txt|Выберите файл}", 1), "/data/письмо.txt");
    const auto& chosen = op_.LastOf("ChooseFile");
    EXPECT_EQ(chosen.text, "Выберите файл");
    EXPECT_EQ(chosen.value, 1);
    // The mask between the bars is used both as the label and as the pattern of the file filter.
    // The text after the second bar became the title above.
    EXPECT_EQ(chosen.lines, (TextArray{"*.txt|*.txt", ""}));
    // No file choice is left, so this one is cancelled: the value is empty and no error is set.
    EXPECT_EQ(ExpandTemplates(op_, "[{fat|*.*|Файл}]", 1), "[]");
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
}

// One letter and a colon count as a drive. "T:" in either case is cut off and the rest used as it
// is, while other drives stay untouched. The letter is judged as a character, so the two-byte "Ж"
// is a drive too, but "TT:" is a plain relative name.
TEST_F(TemplatesTest, PathsFollowTheVariableExceptDrivesAndAbsolutePaths) {
    ::setenv("TplFolder", "/srv/kelder", 1);
    ::setenv("TplSlash", "/srv/kelder/", 1);
    ::setenv("TplEmpty", "", 1);
    ::unsetenv("TplUnset");
    struct Case {
        std::string path, variable, expected;
    };
    const Case cases[] = {
        {"", "TplFolder", ""},
        {"data.txt", "TplFolder", "/srv/kelder/data.txt"},
        {"sub/data.txt", "TplSlash", "/srv/kelder/sub/data.txt"},
        {"data.txt", "TplEmpty", "data.txt"},
        {"data.txt", "TplUnset", "data.txt"},
        {"data.txt", "", "data.txt"},
        {"/etc/data.txt", "TplFolder", "/etc/data.txt"},
        {"T:data.txt", "TplFolder", "data.txt"},
        {"t:/abs/data.txt", "TplFolder", "/abs/data.txt"},
        {"T:", "TplFolder", ""},
        {"C:\\data.txt", "TplFolder", "C:\\data.txt"},
        {"Ж:data.txt", "TplFolder", "Ж:data.txt"},
        {"TT:data.txt", "TplFolder", "/srv/kelder/TT:data.txt"},
    };
    // The folder is put in front with exactly one slash, whether or not the variable ends in one.
    // An unset, empty or unnamed variable leaves the path alone.
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandPathWithEnv(c.path, c.variable), c.expected) << c.path << " " << c.variable;
    }
    ::unsetenv("TplFolder");
    ::unsetenv("TplSlash");
    ::unsetenv("TplEmpty");
}

TEST_F(TemplatesTest, CounterHandsOutTheNextNumberAndKeepsTheComment) {
    // No file yet: the first number is 1 and the file gets the first line's comment.
    EXPECT_EQ(ExpandTemplates(op_, "{COUNTER}", 1), "1");
    EXPECT_EQ(Counter(), "1;Счетчик номеров (последний считанный номер)\r\n");
    // Both spellings draw from the same file, so one text can use up two numbers.
    EXPECT_EQ(ExpandTemplates(op_, "{counter}-{T:counter}", 1), "2-3");
    EXPECT_FALSE(fs::exists(work_ + "/counter"));  // T: does not move the counter

    Write(kelder_ + "/counter", "41;мой счётчик;lost\r\nsecond line\r\n");
    EXPECT_EQ(ExpandTemplates(op_, "№{COUNTER}", 1), "№42");
    // The file is rewritten as number, first comment and "\r\n". The third field and the second
    // line are not kept.
    EXPECT_EQ(Counter(), "42;мой счётчик\r\n");
    Write(kelder_ + "/counter", "abc;x");
    // A number that cannot be read counts as 0, so the next one is 1, and the comment "x"
    // survives.
    EXPECT_EQ(ExpandTemplates(op_, "{COUNTER}", 1), "1");
    EXPECT_EQ(Counter(), "1;x\r\n");
    // A counter drawn before a failing placeholder stays drawn.
    EXPECT_EQ(ExpandTemplates(op_, "{COUNTER}{T:missing}", 1), "2{T:missing}");
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
    EXPECT_EQ(Counter(), "2;x\r\n");

    // Files that are no counter are left alone and reported.
    for (const std::string& content :
         {std::string("7;a\0b\n", 6), std::to_string(INT_MAX) + ";full\n",
          std::string(8000, '9')}) {
        // A zero byte, the largest int, which has no successor, and 8000 digits. In each case the
        // placeholder must stay in the text and the file must keep its bytes.
        Write(kelder_ + "/counter", content);
        EXPECT_EQ(ExpandTemplates(op_, "{COUNTER}", 1), "{COUNTER}");
        EXPECT_EQ(ErrorLatch().ErrorText, "Ошибка файла счетчика: " + kelder_ + "/counter");
        EXPECT_EQ(Counter(), content);
    }
    fs::remove(kelder_ + "/counter");
    // A folder in the counter's place cannot be opened as a file, so the draw must fail with an
    // error and an empty value.
    fs::create_directories(kelder_ + "/counter");
    EXPECT_EQ(ResolvePlaceholder(op_, "COUNTER", 1, "Kelder", true), "");
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
    ::setenv("Kelder", (root_ + "/no/such/folder").c_str(), 1);
    EXPECT_EQ(ResolvePlaceholder(op_, "COUNTER", 1, "Kelder", true), "");
    EXPECT_EQ(ErrorLatch().ErrorText,
              "Ошибка файла счетчика: " + root_ + "/no/such/folder/counter");
}

// Reading, adding one and writing back must be a single step across processes. If two draws could
// overlap, both would read the same number and the set below would come out smaller than the
// count.
TEST_F(TemplatesTest, TwoProcessesNeverDrawTheSameNumber) {
    constexpr int kDraws = 1000;
    // Starts a child that writes its numbers to a file of its own; just the parent returns from
    // the lambda, with the child's id.
    auto draw = [&](const std::string& out) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::ofstream numbers(out);
            int code = 0;
            for (int i = 0; i < kDraws; ++i) {
                numbers << ExpandTemplates(NullOperator(), "{COUNTER}", 1) << '\n';
                // After the fork each child has its own latch, so a failure can reach the parent
                // only through the exit code.
                if (ErrorLatch().ErrorFlag) code = 1;
            }
            // _exit runs no destructors, so without this close the lines still in the stream's
            // buffer would be lost.
            numbers.close();
            // Leaves without returning into the test framework, whose TearDown would delete the
            // folders while the other process still uses them.
            _exit(code);
        }
        return pid;
    };
    const pid_t a = draw(root_ + "/a.txt");
    const pid_t b = draw(root_ + "/b.txt");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (const pid_t pid : {a, b}) {
        int status = 0;
        // The number files are complete only after both children have ended.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 2000 lines, 2000 different values, lowest 1 and highest 2000 together prove that each number
    // from 1 to 2000 was drawn exactly once.
    std::set<int> seen;
    int count = 0;
    for (const auto* name : {"/a.txt", "/b.txt"}) {
        std::ifstream in(root_ + name);
        for (std::string line; std::getline(in, line); ++count) seen.insert(std::stoi(line));
    }
    EXPECT_EQ(count, 2 * kDraws);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * kDraws));
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 2 * kDraws);
    EXPECT_EQ(Counter(), "2000;Счетчик номеров (последний считанный номер)\r\n");
}

TEST_F(TemplatesTest, LimitedLinesReadOnlyTextFiles) {
    Write(work_ + "/list.txt", "first\r\n\r\nthird\n");
    // An empty line in the middle is kept, while the final line break adds no extra one. Here too
    // 0 means no limit on lines.
    EXPECT_EQ(ReadLimitedTextLines("list.txt", 0), (TextArray{"first", "", "third"}));
    EXPECT_EQ(ReadLimitedTextLines("list.txt", 2), (TextArray{"first", ""}));
    Write(work_ + "/tabs.txt", "a\tb\fc\n");
    EXPECT_EQ(ReadLimitedTextLines("tabs.txt", 0), (TextArray{"a\tb\fc"}));
    Write(work_ + "/escape.txt", "a\x1b[31mb\n");
    // Tab and form feed pass as text, but an escape character marks the file as not text, so there
    // is no value at all instead of an empty list.
    EXPECT_EQ(ReadLimitedTextLines("escape.txt", 0), std::nullopt);
    Write(work_ + "/limit.txt", std::string(kTemplateFileLimit, 'x'));
    EXPECT_TRUE(ReadLimitedTextLines("limit.txt", 0).has_value());
    // One byte over the limit is refused, where exactly the limit was accepted just above.
    Write(work_ + "/over.txt", std::string(kTemplateFileLimit + 1, 'x'));
    EXPECT_EQ(ReadLimitedTextLines("over.txt", 0), std::nullopt);
    EXPECT_EQ(ReadLimitedTextLines("missing.txt", 0), std::nullopt);
    EXPECT_EQ(ReadLimitedTextLines("", 0), std::nullopt);
    // An endless source without line breaks: a limit of one line would not end the reading, so the
    // call must give up by itself.
    EXPECT_EQ(ReadLimitedTextLines("/dev/zero", 1), std::nullopt);
}

// Both code pages use the same byte values for different letters, so the choice rests on
// frequency. In 1251 the dash is 0x97, which is "Ч" in 866; one such byte among many 1251 letters
// must not tip the result.
TEST(EightBitTextTest, Chooses866OnlyWhenItsLettersDominate) {
    struct Case {
        std::string utf8;
        bool oem;
    };
    const Case cases[] = {
        {"Привет мир", true},         {"стоп", true},
        {"ПРИВЕТ, МИР!", true},       {"«Ёлки зелёные» — ёж", false},
        {"Иванов — директор", false}, {"ёж", false},
        {"Журнал № 5", false},
    };
    for (const auto& c : cases) {
        const std::string ansi = Utf8ToCp1251(c.utf8);
        // The text is stored in the code page named by the case, and decoding must give back the
        // original without being told which one it was.
        const std::string bytes = c.oem ? AnsiToOemText(ansi) : ansi;
        EXPECT_EQ(DecodeEightBitText(bytes), c.utf8);
    }
}

}  // namespace
}  // namespace varnolt
