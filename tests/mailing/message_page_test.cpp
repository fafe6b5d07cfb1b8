/*
 * Checks how a page converted from a Word document becomes the message page, first as text and
 * then through the commands. The rewrite tests feed code page 1251 pages to RewriteMessagePage and
 * compare the UTF-8 result in full. The command tests run MessagePageCommands with a scripted
 * operator for the file choice and with the fixture itself as the window that shows pages. The
 * commands use relative names such as Text.htm, so the current folder is shared state: each test
 * moves into a folder of its own and goes back afterwards.
 */
#include "mailing/message_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/converter.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;

// Stops before the end of the body tag on purpose: the page's own attributes follow, as in "
// lang=RU>", or just ">".
const std::string kHead = "<html>\r\n<head><meta charset=utf-8></head>\r\n<body";

// A page as the converter writes it: Word's head, then the body, in code page 1251.
std::string WordPage(const std::string& bodyUtf8) {
    // The literals here are UTF-8, so the page has to be converted to match the charset its head
    // names. The expected texts stay in UTF-8, which makes each comparison a check of the decoding
    // too.
    return Utf8ToCp1251(
        "<html>\r\n\r\n<head>\r\n<meta http-equiv=Content-Type content=\"text/html; "
        "charset=windows-1251\">\r\n<style>\r\n p.MsoNormal {font-size:10.0pt;}\r\n</style>\r\n"
        "</head>\r\n\r\n" +
        bodyUtf8);
}

// The style is replaced from font-size up to its closing quote, so the font-family after it is
// lost while a color before it stays; the added red then wins, being the later declaration. The
// missing paragraph end is put at the very end, even after the closing body tag.
TEST(MessagePageRewrite, TheFirstRunOfTheFirstParagraphBecomesLargeAndRed) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"the example: one run",
         "<body lang=RU><div class=WordSection1>\r\n<p class=MsoNormal><span "
         "style='font-size:14.0pt;font-family:Arial'>Уважаемые "
         "коллеги!</span></p>\r\n<p>Дальше</p>",
         kHead +
             " lang=RU><div class=WordSection1>\r\n<p class=MsoNormal><span "
             "style='font-size:33.0pt;color:red'>Уважаемые коллеги!</span></p>\r\n<p>Дальше</p>"},
        {"several runs: only the first is restyled, declarations before its size stay",
         "<body><p class=MsoNormal><b><span "
         "style='color:blue;font-size:12.0pt'>Раз</span></b><span "
         "style='font-size:9.0pt'> два</span></p><p><span style='font-size:8.0pt'>три</span></p>",
         kHead + "><p class=MsoNormal><b><span "
                 "style='color:blue;font-size:33.0pt;color:red'>Раз</span></b>"
                 "<span style='font-size:9.0pt'> два</span></p><p><span "
                 "style='font-size:8.0pt'>три</span></p>"},
        {"no paragraph end: one is added",
         "<body><span style='font-size:11.0pt'>Текст</span></body>",
         kHead + "><span style='font-size:33.0pt;color:red'>Текст</span></body></p>"},
        {"a second body tag ends the page",
         "<body><p><span style='font-size:11.0pt'>A</span></p><body>lost",
         kHead + "><p><span style='font-size:33.0pt;color:red'>A</span></p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RewrittenPage page = RewriteMessagePage(WordPage(c.body));
        EXPECT_TRUE(page.restyled);
        EXPECT_EQ(page.text, c.expected);
    }
}

TEST(MessagePageRewrite, APageWithoutBodyOrFontSizeKeepsItsBodyWithOnlyTheHeadReplaced) {
    // No size in the first paragraph: restyling would show the style as text.
    const RewrittenPage plain = RewriteMessagePage(
        WordPage("<body><p>Привет</p><p><span style='font-size:9.0pt'>x</span></p>"));
    // The 9.0pt in the second paragraph does not count: only the first paragraph is searched for a
    // size.
    EXPECT_FALSE(plain.restyled);
    EXPECT_EQ(plain.text, kHead + "><p>Привет</p><p><span style='font-size:9.0pt'>x</span></p>");
    // No body tag: what follows the old head is the content.
    const RewrittenPage bodiless = RewriteMessagePage(WordPage("<p>Только текст</p>\r\n</html>"));
    EXPECT_FALSE(bodiless.restyled);
    // The first CR LF is added after the new body tag; the other two are those WordPage puts
    // behind the old head. An empty page shows the added one alone.
    EXPECT_EQ(bodiless.text, kHead + ">\r\n\r\n\r\n<p>Только текст</p>\r\n</html>");
    EXPECT_EQ(RewriteMessagePage("").text, kHead + ">\r\n");
}

// TextPart counts from 1 and takes the whole separator string: "a<b>c<b>d" has the parts a, c and
// d. A number past the last part gives an empty text. TextAfter cuts at the first match only, and
// gives an empty text, not the whole one, when there is none.
TEST(MessagePageRewrite, TextOperationsFollowTheirDefinitions) {
    EXPECT_EQ(TextPart("a<b>c<b>d", 2, "<b>"), "c");
    EXPECT_EQ(TextPart("a<b>c<b>d", 3, "<b>"), "d");
    EXPECT_EQ(TextPart("a<b>c", 3, "<b>"), "");
    EXPECT_EQ(TextPart("abc", 1, "<b>"), "abc");
    EXPECT_EQ(TextPart("", 1, "x"), "");
    EXPECT_EQ(TextAfter("a>b>c", ">"), "b>c");
    EXPECT_EQ(TextAfter("abc", ">"), "");
}

// The fixture is its own MessagePagePort, so the tests pass *this to the commands and read back
// what they asked to show.
class MessageCommandTest : public ::testing::Test, public MessagePagePort {
protected:
    void SetUp() override {
        // Has to be read before the folder changes below, since TearDown returns to it.
        old = fs::current_path();
        dir = fs::temp_directory_path() /
              (std::string("varnolt-msg-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        ResetDocumentConverter();
        SetError("");
    }
    void TearDown() override {
        // Leave the folder before deleting it: Windows refuses to remove the current folder, and
        // elsewhere the next test would start in one that no longer exists.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void ShowMessageTab() override { ++tabShown; }
    void ShowPageText(const std::string& html, const std::string& baseFolder) override {
        shown.push_back(html);
        base = baseFolder;
    }

    FakeOperator op;
    int tabShown = 0;
    // Every page text in the order shown; base holds only the folder given with the last one.
    std::vector<std::string> shown;
    std::string base;
    fs::path old;
    fs::path dir;
};

TEST_F(MessageCommandTest, ChoosingADocumentWritesRewritesAndShowsThePage) {
    op.fileChoices = {std::string(VARNOLT_FIXTURES_DIR) + "/docx/word2010_cyrillic_list.docx"};
    MessagePageCommands commands(op, *this);
    ASSERT_TRUE(commands.LoadFromDocument()) << op.LastMessage();
    EXPECT_EQ(tabShown, 1);
    const auto& choose = op.LastOf("ChooseFile");
    EXPECT_EQ(choose.text, "Выберите файл с текстом");
    EXPECT_EQ(choose.lines.at(0), "WinWord  files     |*.doc*;*.odt;*.rtf");
    EXPECT_EQ(choose.value, 1);
    const std::string page = testkit::ReadWholeFile("Text.htm");
    // With position 0, rfind can match only at the very start, so this is a prefix check.
    EXPECT_EQ(page.rfind(kHead + " lang=RU", 0), 0u);
    EXPECT_NE(page.find("<span style='font-size:33.0pt;color:red'>Актуальность диссертационного "
                        "исследования</span>"),
              std::string::npos);
    // the rest keeps its own sizes, now in UTF-8
    EXPECT_NE(
        page.find("<span style='font-size:12.0pt;font-family:\"Times New Roman\"'>определяется"),
        std::string::npos);
    EXPECT_TRUE(IsValidUtf8(page));
    // The 11 characters are 7 of the closing tag and two CR LF pairs.
    EXPECT_EQ(page.substr(page.size() - 11), "</html>\r\n\r\n");  // the page's own end, then ours
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], page);
    EXPECT_EQ(base, dir.string());
    EXPECT_TRUE(commands.PageShown());
    EXPECT_TRUE(MessagePageCommands::CanEditPage());
}

TEST_F(MessageCommandTest, CancellingOrAFailedConversionLeavesThePageAlone) {
    std::ofstream("Text.htm") << "old page";
    MessagePageCommands commands(op, *this);
    // The operator has no file choice scripted yet, which stands for a cancel. The tab is shown
    // before the question, so it counts 1 even so, and no message appears.
    EXPECT_FALSE(commands.LoadFromDocument());  // nothing chosen
    EXPECT_EQ(tabShown, 1);
    EXPECT_EQ(op.CountOf("ShowMessageBox"), 0);
    op.fileChoices = {std::string(VARNOLT_FIXTURES_DIR) + "/broken/text_named_as.docx"};
    EXPECT_FALSE(commands.LoadFromDocument());
    EXPECT_EQ(op.LastMessage().rfind("Varnolt.DocumentConverter 1.0:\r\n\r\n", 0), 0u);
    EXPECT_EQ(testkit::ReadWholeFile("Text.htm"), "old page");
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(commands.PageShown());
}

TEST_F(MessageCommandTest, APageThatCannotBeWrittenIsReportedAndTheOldOneStays) {
    EXPECT_FALSE(WriteMessagePage("no-such-folder/Text.htm", "x"));
    std::ofstream("Text.htm") << "old page";
    // The rewrite cannot put its file where a folder of that name stands.
    fs::create_directories("Text.htm.new");
    // The new text goes to Text.htm.new first, so a failure there leaves Text.htm untouched.
    EXPECT_FALSE(WriteMessagePage("Text.htm", "new page"));
    EXPECT_EQ(testkit::ReadWholeFile("Text.htm"), "old page");
    fs::remove("Text.htm.new");
    EXPECT_TRUE(WriteMessagePage("Text.htm", "new page"));
    // Writing adds a CR LF to the text it is given.
    EXPECT_EQ(testkit::ReadWholeFile("Text.htm"), "new page\r\n");
}

TEST_F(MessageCommandTest, TheMessageTabShowsAPageOnlyOnItsFirstVisit) {
    std::ofstream("Varnolt.htm") << "template";
    MessagePageCommands commands(op, *this);
    commands.TabChanged(0);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(MessagePageCommands::CanEditPage());
    // Tab 1 is the message tab. There is no Text.htm yet, so the first visit falls back to
    // Varnolt.htm, which can be shown but does not make the page editable.
    commands.TabChanged(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "template");
    std::ofstream("Text.htm") << "page";
    commands.TabChanged(0);
    commands.TabChanged(1);
    // The second visit loads nothing, although Text.htm exists by now; its existence does turn
    // CanEditPage true.
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(MessagePageCommands::CanEditPage());
    // Showing a page by command always loads it; an unreadable one shows empty.
    commands.ShowMessagePage("Text.htm");
    commands.ShowMessagePage("missing.htm");
    EXPECT_EQ(shown, (std::vector<std::string>{"template", "page", ""}));
}

}  // namespace
}  // namespace varnolt
