/*
 * Checks the conversion of .docx and OpenDocument files, and of old .doc and .rtf files by way of
 * soffice, into a windows-1251 web page. Tests go mostly through Convert, which connects, opens,
 * saves, disconnects and reads the page back. The converter's calls answer false when they
 * succeed, and the reason for a failure travels through the shared error latch. Converter options,
 * PATH and the current folder belong to the whole process, so the fixture resets them around each
 * test. Small documents are zipped from XML on the spot, and larger ones come from the fixtures
 * folder.
 */
#include "document/converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "desktop/process_runner.h"
#include "document/document_builder.h"
#include "document/page.h"
#include "support/error_latch.h"
#include "support/text.h"
#include "support/utf8.h"
#include "testkit/files.h"
#include "testkit/russian_locale.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::Cell;
using testkit::DocxParts;
using testkit::Paragraph;
using testkit::ReadWholeFile;
using testkit::WriteZip;

// The build has to define the macro. The path is used without a trailing slash, so each use adds
// its own.
const std::string kFixtures = VARNOLT_FIXTURES_DIR;

// The page as a reader sees it: tags dropped, references and code page decoded, blanks
// collapsed.
std::string VisibleText(const std::string& page) {
    // Works in passes, each on the result of the one before: tags out, code page to UTF-8,
    // references decoded, blanks collapsed. Tags go first, so that a decoded &lt; is not taken for
    // the start of one.
    std::string text;
    bool inTag = false;
    for (const char c : page) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    // The code page is converted before the references, because numeric ones are appended as UTF-8
    // and both have to end up in one encoding.
    std::string utf = Cp1251ToUtf8(text);
    std::string out;
    for (std::size_t i = 0; i < utf.size();) {
        if (utf[i] == '&') {
            const auto semi = utf.find(';', i);
            const std::string name = utf.substr(i + 1, semi - i - 1);
            if (name == "nbsp")
                out += ' ';
            else if (name == "amp")
                out += '&';
            else if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "quot")
                out += '"';
            else if (!name.empty() && name[0] == '#') {
                // Decimal references only: for &#1575; the name is #1575, and the digits after the
                // # give code point 1575.
                utf8::Append(out, static_cast<char32_t>(std::stoul(name.substr(1))));
            }
            // Goes on after the semicolon. A name not listed above adds nothing to the text.
            i = semi + 1;
            continue;
        }
        // A line break counts as a blank, as it does in a browser, so the place where the page
        // wraps its source does not matter to the tests.
        out += utf[i] == '\r' || utf[i] == '\n' ? ' ' : utf[i];
        ++i;
    }
    std::string collapsed;
    for (const char c : out) {
        // An &nbsp; has already become a plain blank here and collapses like the others, so a test
        // that counts kept blanks has to look at the page itself. Leading blanks are dropped, but
        // one may remain at the end for TrimText.
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += c;
    }
    return TrimText(collapsed);
}

// From the body tag up to the end of the first paragraph, where the message rewrite looks.
std::string FirstParagraph(const std::string& page) {
    // When the body starts with a table, the first </p> closes the first paragraph of its first
    // cell, so that is the text returned. Without any </p> the rest of the page is returned.
    const auto body = page.find("<body");
    const auto end = page.find("</p>", body);
    return page.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

// Gives the number with its unit, such as 12.0pt, or an empty text when there is none. A size
// written with a comma, 20,5pt, does not match the pattern.
std::string FirstFontSize(const std::string& html) {
    std::smatch m;
    return std::regex_search(html, m, std::regex("font-size:([0-9.]+pt)")) ? m[1].str() : "";
}

// Gives each test a temporary folder named after it and makes that the current folder, so tests
// can use bare file names for sources and pages.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before the current folder changes below, since TearDown goes back to it.
        old = fs::current_path();
        dir = fs::temp_directory_path() /
              (std::string("varnolt-doc-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left its folder behind, and old pages or pictures in it
        // would upset the checks that a file does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        ResetDocumentConverter();
        SetError("");
        // getenv gives null for a missing variable, and a string cannot be built from null;
        // oldPath then stays empty.
        if (const char* path = std::getenv("PATH")) oldPath = path;
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        ResetDocumentConverter();
        // The test folder is left before it is deleted, so that the process does not stay in a
        // folder that is gone.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // The message command's calling order; the page bytes, or empty with the latch set.
    std::string Convert(const std::string& source, const std::string& page = "Text.htm") {
        // Both calls answer false on success, so each ! reads as "it worked, go on". A failed step
        // skips the later ones.
        if (!WordConnect(false)) {
            if (!OpenDocument(source, false)) SaveDocumentAs(fs::absolute(page).string(), 10);
        }
        // Runs after a failure as well, so a test that broke off halfway does not leave a
        // connection or a document open for the next conversion.
        WordDisconnect(true, true);
        // The latch decides, not the return values. An empty result therefore means failure, and
        // the reason is left for LatchText.
        return ErrorLatch().ErrorFlag ? std::string() : ReadWholeFile(page);
    }
    // Wraps the body XML in a complete made.docx, replacing the one from an earlier call.
    // Relationships and extra parts are needed only when the body refers to links or pictures.
    std::string ConvertBody(const std::string& body, const std::string& relationships = "",
                            std::vector<testkit::ZipEntry> extra = {}) {
        WriteZip("made.docx", DocxParts(body, relationships, std::move(extra)));
        return Convert("made.docx");
    }
    std::string LatchText() const { return ErrorLatch().ErrorText; }

    fs::path old;
    fs::path dir;
    std::string oldPath;
};

// --- real documents ---

struct FixtureCase {
    const char* file;
    const char* firstText;  // how the first paragraph (or first cell) starts
    const char* firstSize;  // its first run's effective size
};

TEST_F(ConverterTest, RealDocumentsKeepTheirFirstParagraphAndItsEffectiveSize) {
    const FixtureCase cases[] = {
        // no run size: the document defaults give 12 pt
        {"docx/macword2011_font_sizes_colors.docx", "I love word documents.", "12.0pt"},
        {"docx/word2010_cyrillic_list.docx", "Актуальность диссертационного исследования",
         "12.0pt"},
        {"docx/word2016_long_lists_hyperlinks.docx", "BlogCFC", "36.0pt"},
        {"docx/word2016_table_hyperlinks_sizes.docx",
         "Each license name is hyperlinked to its location.", "10.0pt"},
        // starts with a table; its first cell
        {"docx/word2016_form_9tables_lists.docx", "CREDO REFERENCE", "8.0pt"},
        // no size anywhere in the style chain or the defaults: Word's 10 pt
        {"docx/word2016_tables_lists_emf_images_fr.docx", "Nom", "10.0pt"},
        // OpenDocument: the default paragraph style's 12 pt
        {"odt/openoffice33_heading.odt", "This is an ODT", "12.0pt"},
        {"odt/libreoffice42_tabs_spaces.odt", "Sample OppenOffice Writer file with", "12.0pt"},
    };
    // The cases differ in where the size comes from: a run, a style, the document defaults or no
    // place at all. That tests the whole chain and not only sizes written on the run.
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        SetError("");
        const std::string page = Convert(kFixtures + "/" + c.file);
        ASSERT_FALSE(page.empty()) << LatchText();
        const std::string first = FirstParagraph(page);
        // rfind with position 0 tests for a prefix: the paragraph may go on after the expected
        // words, but nothing may stand before them.
        EXPECT_EQ(TrimText(VisibleText(first)).rfind(c.firstText, 0), 0u) << VisibleText(first);
        EXPECT_EQ(FirstFontSize(first), c.firstSize);
    }
}

// Browsers read CSS numbers with a decimal point only; under the Russian locale printf
// writes a comma and strtod stops at a point, so the page's numbers are written and the
// documents' numbers read without the locale.
TEST_F(ConverterTest, NumbersOfThePageDoNotFollowTheProcessLocale) {
    const testkit::RussianLocale russian;
    // The locale may not be installed on the machine. The test would then pass without having
    // tried a decimal comma, so it is skipped instead.
    if (!russian.Active()) GTEST_SKIP() << russian.SkipReason();
    const auto styleNumbers = [](const std::string& page) {
        std::vector<std::string> numbers;
        const std::regex style("style='([^']*)'");
        // Takes in commas on purpose. A wrong 20,5pt is gathered as one piece and then refused by
        // the stricter pattern below, instead of falling apart into 20 and 5pt, which would both
        // pass.
        const std::regex number("[-0-9.,]*[0-9][-0-9.,]*[a-z%]*");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), style);
             it != std::sregex_iterator(); ++it) {
            const std::string css = (*it)[1].str();
            for (auto n = std::sregex_iterator(css.begin(), css.end(), number);
                 n != std::sregex_iterator(); ++n)
                numbers.push_back((*n)[0].str());
        }
        return numbers;
    };
    const std::regex written("-?[0-9]+(\\.[0-9]+)?[a-z%]*");

    // 20.5 pt text, a 216 pt cell, a 72.1 pt indent
    const std::string docx = ConvertBody(
        "<w:p><w:pPr><w:ind w:left=\"1442\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"41\"/></w:rPr>"
        "<w:t>Двадцать с половиной</w:t></w:r></w:p>"
        "<w:tbl><w:tr>" +
        Cell(Paragraph("ячейка"), "<w:tcW w:w=\"4320\" w:type=\"dxa\"/>") + "</w:tr></w:tbl>");
    ASSERT_FALSE(docx.empty()) << LatchText();
    // Word counts font sizes in half points and widths and indents in twentieths of a point: 41 /
    // 2 = 20.5, 4320 / 20 = 216 and 1442 / 20 = 72.1.
    EXPECT_NE(docx.find("font-size:20.5pt"), std::string::npos);
    EXPECT_NE(docx.find("width:216.0pt"), std::string::npos);
    EXPECT_NE(docx.find("margin-left:72.1pt"), std::string::npos);

    // The same read from OpenDocument lengths with a decimal point: 2.54 cm is 72 pt,
    // 62.5 % of 20.5 pt is 12.8 pt.
    WriteZip("made.odt",
             {{"mimetype", "application/vnd.oasis.opendocument.text"},
              {"content.xml",
               "<office:document-content><office:automatic-styles>"
               "<style:style style:name=\"P1\" style:family=\"paragraph\">"
               "<style:paragraph-properties fo:margin-left=\"2.54cm\"/>"
               "<style:text-properties fo:font-size=\"20.5pt\"/></style:style>"
               "<style:style style:name=\"T1\" style:family=\"text\">"
               "<style:text-properties fo:font-size=\"62.5%\"/></style:style>"
               "</office:automatic-styles><office:body><office:text>"
               "<text:p text:style-name=\"P1\">Крупно <text:span text:style-name=\"T1\">мельче"
               "</text:span></text:p></office:text></office:body></office:document-content>"}});
    const std::string odt = Convert("made.odt");
    ASSERT_FALSE(odt.empty()) << LatchText();
    EXPECT_NE(odt.find("font-size:20.5pt"), std::string::npos);
    // Reading that stopped at the decimal point would see 62 % of 20 pt and give 12.4 pt, so the
    // expected value tells the two apart.
    EXPECT_NE(odt.find("font-size:12.8pt"), std::string::npos);
    // In the same way, 2.54cm cut at the point would be 2 cm, or 56.7 pt.
    EXPECT_NE(odt.find("margin-left:72.0pt"), std::string::npos);

    const std::string fixture = Convert(kFixtures + "/docx/word2016_form_9tables_lists.docx");
    ASSERT_FALSE(fixture.empty()) << LatchText();
    for (const std::string* page : {&docx, &odt, &fixture}) {
        const std::vector<std::string> numbers = styleNumbers(*page);
        // Guards the loop below, which would pass without checking anything if no style were
        // found.
        EXPECT_GT(numbers.size(), 2u);
        for (const std::string& n : numbers) EXPECT_TRUE(std::regex_match(n, written)) << n;
    }
}

TEST_F(ConverterTest, EveryRunCarriesItsFontSizeInSingleQuotedStyles) {
    const std::string page = Convert(kFixtures + "/docx/word2016_form_9tables_lists.docx");
    ASSERT_FALSE(page.empty()) << LatchText();
    const std::regex span("<span([^>]*)>");
    int spans = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), span);
         it != std::sregex_iterator(); ++it) {
        ++spans;
        // The font size has to come first in the style attribute, and style has to be the first
        // attribute of the span.
        EXPECT_EQ((*it)[1].str().rfind(" style='font-size:", 0), 0u) << (*it)[0].str();
    }
    // A page without spans would pass the loop above, so their number is checked too.
    EXPECT_GT(spans, 100);
    // Styles are single-quoted throughout, which leaves double quotes free for font names inside
    // them.
    EXPECT_EQ(page.find("style=\""), std::string::npos);
    EXPECT_NE(page.find("charset=windows-1251"), std::string::npos);
}

TEST_F(ConverterTest, TablesKeepTheirCellsLinksAndBorders) {
    const std::string page = Convert(kFixtures + "/docx/word2016_table_hyperlinks_sizes.docx");
    ASSERT_FALSE(page.empty()) << LatchText();
    EXPECT_NE(page.find("<table class=MsoTableGrid border=1"), std::string::npos);
    // Cuts from the first opening tag up to the first closing one. This gives the whole table only
    // because no other table is nested in it.
    const std::string table =
        page.substr(page.find("<table"), page.find("</table>") - page.find("<table"));
    const std::string text = VisibleText(table);
    EXPECT_EQ(text.rfind("License GPL v3.0 LGPL v3.0 BSD MIT (X11) Apache v2.0 ", 0), 0u) << text;
    EXPECT_NE(text.find("Can You Release Commercial Works?"), std::string::npos);
    // Pins the nesting as well: the link lies outside, then bold and underline, with the sized
    // span innermost.
    EXPECT_NE(page.find("<a href=\"http://www.opensource.org/licenses/gpl-3.0.html\"><b><u><span "
                        "style='font-size:11.0pt"),
              std::string::npos);
    // Cells spanning grid columns keep the span.
    const std::string form = Convert(kFixtures + "/docx/word2016_form_9tables_lists.docx");
    EXPECT_NE(form.find(" colspan=2"), std::string::npos);
}

TEST_F(ConverterTest, ListItemsAreNumberedAndBulletedAsTheDocumentSays) {
    const std::string page = Convert(kFixtures + "/docx/word2016_long_lists_hyperlinks.docx");
    ASSERT_FALSE(page.empty()) << LatchText();
    const std::string text = VisibleText(page);
    // numbering "%1)" in decimal
    EXPECT_NE(text.find("1) Please link back to my blog at http://www.coldfusionjedi.com."),
              std::string::npos);
    EXPECT_NE(text.find("2) If you find any bugs, or have any suggestions, please email me at"),
              std::string::npos);
    EXPECT_NE(text.find("3) If you really like the blog"), std::string::npos);
    EXPECT_NE(text.find("\u2022 Home: Returns you to the administrator home page."),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"mailto:ray@camdenfamily.com\">"), std::string::npos);
    // A field result keeps its HYPERLINK target; deleted text stays out.
    EXPECT_NE(page.find("<h1>"), std::string::npos);
    EXPECT_EQ(text.find("www.blogcfc.com."), text.find("http://www.blogcfc.com.") + 7);
}

TEST_F(ConverterTest, CyrillicIsCodePage1251AndOtherScriptsAreCharacterReferences) {
    const std::string cyrillic = Convert(kFixtures + "/docx/word2010_cyrillic_list.docx");
    ASSERT_FALSE(cyrillic.empty()) << LatchText();
    // Looks for the code page bytes themselves, since VisibleText decodes references too and could
    // not tell the two spellings apart.
    EXPECT_NE(cyrillic.find(Utf8ToCp1251("Актуальность")), std::string::npos);
    EXPECT_TRUE(VisibleText(cyrillic).find("Совершенствования технологии производства") !=
                std::string::npos);
    const std::string arabic = Convert(kFixtures + "/docx/word2007_arabic_colors_list.docx");
    ASSERT_FALSE(arabic.empty()) << LatchText();
    // Arabic letters have no place in windows-1251, so they can reach the page only as numbers;
    // 1575 is U+0627.
    EXPECT_NE(arabic.find("&#1575;"), std::string::npos);  // ALEF
    for (const char c : arabic) {
        // char may be signed, and bytes from 0x80 up would then compare as negative and fail the
        // test for being below 0x20.
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(u);
    }
}

TEST_F(ConverterTest, OpenDocumentTextKeepsHeadingsAndBlanks) {
    const std::string heading = Convert(kFixtures + "/odt/openoffice33_heading.odt");
    ASSERT_FALSE(heading.empty()) << LatchText();
    EXPECT_NE(heading.find("<h1><b><span style='font-size:"), std::string::npos);
    // The search starts at the body so that text in the head, such as a title, does not count.
    EXPECT_EQ(VisibleText(heading.substr(heading.find("<body"))),
              "This is an ODT THIS IS A HEADING More ODT");
    const std::string tabs = Convert(kFixtures + "/odt/libreoffice42_tabs_spaces.odt");
    ASSERT_FALSE(tabs.empty()) << LatchText();
    // One blank, then four kept by the document: visible as five.
    EXPECT_NE(tabs.find("tabs and &nbsp;&nbsp;&nbsp;&nbsp;multiple spaces"), std::string::npos);
}

TEST_F(ConverterTest, TheSourceIsNeverChangedAndTheConverterReleasesEverything) {
    const std::string source = kFixtures + "/docx/word2016_table_hyperlinks_sizes.docx";
    fs::copy_file(source, "copy.docx");
    const std::string before = ReadWholeFile("copy.docx");
    ASSERT_FALSE(Convert("copy.docx").empty()) << LatchText();  // relative to the current folder
    EXPECT_EQ(ReadWholeFile("copy.docx"), before);
    EXPECT_EQ(DocumentConverterState(), ConverterState::Disconnected);
    EXPECT_EQ(ConverterDescription(), "Varnolt.DocumentConverter 1.0");
    // A page named like its own source is refused, and the source stays.
    EXPECT_TRUE(Convert("copy.docx", "copy.docx").empty());
    EXPECT_NE(LatchText().find("поверх исходного документа"), std::string::npos);
    EXPECT_EQ(ReadWholeFile("copy.docx"), before);
}

// Walks one connection through its states, from Disconnected to Connected to DocumentOpen, calling
// the operations out of order on the way. True means that a call did not succeed.
TEST_F(ConverterTest, OperationsFollowTheConnectionStates) {
    // Without a connection open and save do nothing and leave the latch alone.
    SetError("earlier");
    EXPECT_TRUE(OpenDocument(kFixtures + "/odt/openoffice33_heading.odt", false));
    EXPECT_EQ(LatchText(), "earlier");
    EXPECT_FALSE(WordConnect(false));
    EXPECT_EQ(DocumentConverterState(), ConverterState::Connected);
    // With a connection but no document the save answers false, as on success, yet writes nothing.
    // The return value alone is therefore no proof that there is a page.
    EXPECT_FALSE(SaveDocumentAs("none.htm", 10));
    EXPECT_FALSE(fs::exists("none.htm"));
    EXPECT_FALSE(OpenDocument(kFixtures + "/odt/openoffice33_heading.odt", false));
    EXPECT_EQ(DocumentConverterState(), ConverterState::DocumentOpen);
    // Format 0 is refused even though a document is open, and no file may be left behind.
    EXPECT_TRUE(SaveDocumentAs("page.doc", 0));  // only the web page format
    EXPECT_FALSE(fs::exists("page.doc"));
    // A failed open stays in the latch through the disconnect.
    EXPECT_TRUE(OpenDocument("missing.docx", false));
    EXPECT_EQ(LatchText(), "Ошибка открытия файла missing.docx!");
    // The disconnect answers true here as well, and the message of the failed open must not be
    // replaced by another.
    EXPECT_TRUE(WordDisconnect(true, true));
    EXPECT_EQ(LatchText(), "Ошибка открытия файла missing.docx!");
    // A second conversion starts afresh.
    EXPECT_FALSE(Convert(kFixtures + "/odt/openoffice33_heading.odt").empty());
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
}

// --- what no real file here shows ---

TEST_F(ConverterTest, PicturesAreWrittenBesideThePageAndReferencedRelatively) {
    // The length is passed because the bytes contain zeros, and a plain literal would end at the
    // first of them.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake picture bytes", 33);
    const std::string drawing =
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"635000\"/>"
        "<wp:docPr id=\"1\" name=\"p\" descr=\"Логотип\"/><a:graphic><a:graphicData><pic:pic>"
        "<pic:blipFill><a:blip r:embed=\"rIdPic\"/></pic:blipFill></pic:pic></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
    // The same drawing stands in the body twice, which lets the folder count below show that one
    // picture part gives one file.
    const std::string page = ConvertBody(
        Paragraph("Здравствуйте!") + drawing + drawing,
        "<Relationship Id=\"rIdPic\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/image\" Target=\"media/logo.PNG\"/>",
        {{"word/media/logo.PNG", png}});
    ASSERT_FALSE(page.empty()) << LatchText();
    // The file gets a numbered name and a lower-case extension in place of logo.PNG, while its
    // bytes are copied unchanged.
    EXPECT_EQ(ReadWholeFile("Text.files/image001.png"), png);
    EXPECT_EQ(std::distance(fs::directory_iterator("Text.files"), fs::directory_iterator()), 1);
    // Extents are in EMU, 9525 to a pixel at 96 dpi: 1270000 / 9525 = 133.3 gives 133, and 635000
    // / 9525 = 66.7 gives 67.
    EXPECT_NE(page.find("<img width=133 height=67 src=\"Text.files/image001.png\" alt=\"" +
                        Utf8ToCp1251("Логотип") + "\">"),
              std::string::npos);
    // A later document without pictures takes the old ones away.
    ConvertBody(Paragraph("Без рисунков"));
    // The second conversion writes the same Text.htm, so the pictures folder of the earlier page
    // would otherwise stay beside a page that no longer uses it.
    EXPECT_FALSE(fs::exists("Text.files"));
}

TEST_F(ConverterTest, MergedAndNestedTablesKeepTheirShape) {
    // The inner table has no borders of its own, its cell has.
    const std::string inner =
        "<w:tbl><w:tr>" +
        Cell(Paragraph("inner"), "<w:tcBorders><w:top w:val=\"single\"/></w:tcBorders>") +
        "</w:tr></w:tbl>";
    // Three grid columns in two rows. The first row has "wide" over two columns and "tall", which
    // starts a vertical merge; the second has "a", the cell with the inner table, and an empty
    // continuation of "tall". The continuation yields no cell of its own, which leaves four outer
    // cells.
    const std::string rows = "<w:tr>" + Cell(Paragraph("wide"), "<w:gridSpan w:val=\"2\"/>") +
                             Cell(Paragraph("tall"), "<w:vMerge w:val=\"restart\"/>") + "</w:tr>" +
                             "<w:tr>" + Cell(Paragraph("a")) + Cell(inner + Paragraph("b")) +
                             Cell("<w:p/>", "<w:vMerge/>") + "</w:tr>";
    const std::string page = ConvertBody(testkit::BorderedTable(rows));
    ASSERT_FALSE(page.empty()) << LatchText();
    EXPECT_NE(page.find(" colspan=2 "), std::string::npos);
    EXPECT_NE(page.find(" rowspan=2 "), std::string::npos);
    // The text order follows from that: the inner table comes before the "b" of the same cell, and
    // the merged cell adds nothing at the end.
    EXPECT_EQ(VisibleText(page.substr(page.find("<body"))), "wide tall a inner b");
    std::size_t tables = 0;
    for (auto pos = page.find("<table"); pos != std::string::npos;
         pos = page.find("<table", pos + 1))
        ++tables;
    // Exactly the outer and the inner table, so merging must not split off or repeat one.
    EXPECT_EQ(tables, 2u);
    std::size_t bordered = 0;
    for (auto pos = page.find("border:solid windowtext"); pos != std::string::npos;
         pos = page.find("border:solid windowtext", pos + 1)) {
        ++bordered;
    }
    EXPECT_EQ(bordered, 5u);  // four outer cells and the inner one
    // The inner table sets no borders for itself, so it is marked as a plain table with border=0
    // and does not take over the grid of the outer one.
    EXPECT_NE(page.find("<table class=MsoNormalTable border=0"), std::string::npos);
}

TEST_F(ConverterTest, LinksThatCouldRunSomethingLoseTheLinkButKeepTheText) {
    const std::string page = ConvertBody(
        "<w:p><w:hyperlink r:id=\"rIdJs\"><w:r><w:t>click</w:t></w:r></w:hyperlink>"
        "<w:hyperlink r:id=\"rIdOk\"><w:r><w:t>site</w:t></w:r></w:hyperlink></w:p>",
        "<Relationship Id=\"rIdJs\" Type=\"x/hyperlink\" Target=\"javascript:alert(1)\" "
        "TargetMode=\"External\"/><Relationship Id=\"rIdOk\" Type=\"x/hyperlink\" "
        "Target=\"https://example.org/?a=1&amp;b='2'\" TargetMode=\"External\"/>");
    ASSERT_FALSE(page.empty()) << LatchText();
    // The whole page is searched, so the target may not survive in another attribute or as text
    // either.
    EXPECT_EQ(page.find("javascript"), std::string::npos);
    // The target is decoded from the relationships XML and escaped again for the page: &amp;
    // becomes & and then &amp; once more, while the apostrophes come out as &#39;.
    EXPECT_NE(page.find("<a href=\"https://example.org/?a=1&amp;b=&#39;2&#39;\">"),
              std::string::npos);
    // The words stand together because the two runs have no blank between them; neither dropping
    // nor keeping a link may add one.
    EXPECT_EQ(VisibleText(FirstParagraph(page)), "clicksite");
}

TEST_F(ConverterTest, ControlCharactersAndMarkupInTextDoNotReachThePage) {
    // Control characters come in both as references and as a raw byte. The run properties add a
    // font name with markup in it and a colour that is not six hexadecimal digits.
    const std::string page =
        ConvertBody(Paragraph("A&#1;B&#x7F;C\x02&lt;D&gt; &amp; 'q' &lt;script&gt;",
                              "<w:rFonts w:ascii=\"Evil'&gt;&lt;x\"/><w:color w:val=\"12345Z\"/>"));
    ASSERT_FALSE(page.empty()) << LatchText();
    const std::string first = FirstParagraph(page);
    EXPECT_EQ(first.find('\x01'), std::string::npos);
    EXPECT_EQ(first.find('\x02'), std::string::npos);
    EXPECT_EQ(first.find('\x7F'), std::string::npos);
    // The font name loses its apostrophe and angle brackets and becomes Evilx, and the invalid
    // colour leaves no trace in the style. The size is written although the run names none.
    EXPECT_NE(first.find("<span style='font-size:12.0pt;font-family:\"Evilx\"'>ABC&lt;D&gt; &amp; "
                         "'q' &lt;script&gt;</span>"),
              std::string::npos)
        << first;
}

// --- bad input ---

TEST_F(ConverterTest, DamagedAndForeignFilesGiveTheConvertersOwnError) {
    // A sound zip archive holding a workbook part where a text document is expected, so the
    // refusal has to come from its contents.
    WriteZip("sheet.docx", {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<w/>"}});
    // The text element is never closed, so the archive opens and the XML of its main part is what
    // fails.
    WriteZip("broken-xml.docx", DocxParts("<w:p><w:r><w:t>unclosed</w:r></w:p>"));
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {kFixtures + "/broken/truncated_no_eocd.zip", "не является документом (это не zip-архив)"},
        {kFixtures + "/broken/bad_central_dir_magic.zip",
         "не является документом (это не zip-архив)"},
        {kFixtures + "/broken/text_named_as.docx", "не является документом Word"},
        {"sheet.docx", "не является текстовым документом"},
        {"broken-xml.docx", "Часть word/document.xml документа повреждена"},
    };
    // The cases fail at different depths, from the archive through its contents to the XML. Each
    // reason has to be told apart, under the same heading with the converter's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetError("");
        EXPECT_TRUE(Convert(c.file).empty());
        EXPECT_EQ(LatchText().rfind("Varnolt.DocumentConverter 1.0:\r\n\r\n", 0), 0u)
            << LatchText();
        EXPECT_NE(LatchText().find(c.reason), std::string::npos) << LatchText();
        // A failed open must not leave a page, not even an empty one.
        EXPECT_FALSE(fs::exists("Text.htm"));
    }
}

TEST_F(ConverterTest, ZipBombsAreStoppedByTheInflationLimits) {
    // The limits are lowered so that a few megabytes are enough to cross them: 4 MiB for one part,
    // 6 MiB in total, the ratio counted from 1 MiB, and 50 parts. TearDown resets the converter
    // afterwards.
    DocumentConverterOptions().zip.maxEntryBytes = 4u << 20;
    DocumentConverterOptions().zip.maxTotalBytes = 6u << 20;
    DocumentConverterOptions().zip.ratioFloorBytes = 1u << 20;
    DocumentConverterOptions().zip.maxEntries = 50;
    // 3 MiB lies below the 4 MiB limit for a part and above the 1 MiB floor, so in the ratio case
    // only the compression ratio can stop it.
    const std::string zeros(3u << 20, '\0');
    // 5 MiB of text in a single run, over the limit for one part.
    const std::string bigBody =
        "<w:p><w:r><w:t>" + std::string(5u << 20, 'a') + "</w:t></w:r></w:p>";
    std::vector<testkit::ZipEntry> many = DocxParts(Paragraph("x"));
    // Tiny parts, so their number is the only limit they cross: 60 extra ones against 50 allowed.
    for (int i = 0; i < 60; ++i)
        many.push_back({"word/extra" + std::to_string(i) + ".xml", "<x/>"});

    struct Case {
        std::string name;
        std::vector<testkit::ZipEntry> entries;
        std::string reason;
    } cases[] = {
        {"entry", DocxParts(Paragraph("x")), "слишком большой объём"},
        {"ratio", DocxParts(Paragraph("x")), "слишком большой объём"},
        {"count", many, "слишком много частей"},
    };
    // The bytes are a bare paragraph with no document element around it. The expected reason is
    // still the size, so the limit has to strike before the XML is looked at.
    cases[0].entries[2].bytes = bigBody;  // one part over its limit
    // A picture of 3 MiB of zeros inflates over a thousand times its stored size.
    const std::string drawing =
        "<w:p><w:r><w:pict><v:imagedata r:id=\"rIdZ\"/></w:pict></w:r></w:p>";
    cases[1].entries =
        DocxParts(drawing, "<Relationship Id=\"rIdZ\" Type=\"x/image\" Target=\"media/z.png\"/>",
                  {{"word/media/z.png", zeros}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetError("");
        WriteZip(c.name + ".docx", c.entries);
        EXPECT_TRUE(Convert(c.name + ".docx").empty());
        EXPECT_NE(LatchText().find(c.reason), std::string::npos) << LatchText();
        // The picture that was refused must not leave a folder behind.
        EXPECT_FALSE(fs::exists("Text.files"));
    }
}

TEST_F(ConverterTest, RepeatedTableRowsCannotMultiplyWithoutBound) {
    // Lower than the 10000 cells that the repeated rows below come to, 100 times 100, so the count
    // has to be checked while the repeats are expanded.
    DocumentConverterOptions().read.maxCells = 5000;
    const auto odt = [](const std::string& rows) {
        return std::vector<testkit::ZipEntry>{
            {"mimetype", "application/vnd.oasis.opendocument.text"},
            {"content.xml",
             "<office:document-content><office:body><office:text><table:table>" + rows +
                 "</table:table></office:text></office:body></office:document-content>"}};
    };
    // 100 rows of 100 cells from a few bytes
    WriteZip("repeated.odt", odt("<table:table-row table:number-rows-repeated=\"100\">"
                                 "<table:table-cell table:number-columns-repeated=\"100\"/>"
                                 "</table:table-row>"));
    EXPECT_TRUE(Convert("repeated.odt").empty());
    EXPECT_NE(LatchText().find("более 5000 ячеек"), std::string::npos) << LatchText();
    // spans and covered cells of an ordinary table
    WriteZip("spans.odt",
             odt("<table:table-row><table:table-cell table:number-columns-spanned=\"2\">"
                 "<text:p>both</text:p></table:table-cell><table:covered-table-cell/>"
                 "</table:table-row><table:table-row><table:table-cell><text:p>l</text:p>"
                 "</table:table-cell><table:table-cell><text:p>r</text:p></table:table-cell>"
                 "</table:table-row>"));
    // Read under the same limit of 5000, which shows that it does not get in the way of an
    // ordinary table.
    const std::string page = Convert("spans.odt");
    ASSERT_FALSE(page.empty()) << LatchText();
    EXPECT_NE(page.find(" colspan=2 "), std::string::npos);
    // The covered cell lies under the span of "both" and must not appear as an empty cell or shift
    // the second row.
    EXPECT_EQ(VisibleText(page.substr(page.find("<body"))), "both l r");
}

TEST_F(ConverterTest, DeepNestingEndsInAnErrorAndHugeDocumentsInAPage) {
    std::string nested = Paragraph("core");
    // Each round puts the previous table into the cell of a new one. That makes 40 levels, over
    // the 32 that the error text names.
    for (int i = 0; i < 40; ++i)
        nested = testkit::BorderedTable("<w:tr>" + Cell(nested) + "</w:tr>");
    EXPECT_TRUE(ConvertBody(nested).empty());
    EXPECT_NE(LatchText().find("слишком глубокая вложенность (более 32"), std::string::npos)
        << LatchText();

    std::string tags;
    // The tags are balanced, so the XML is well formed and only its depth can be refused. A reader
    // that recursed once per element without a limit could run out of stack here.
    for (int i = 0; i < 5000; ++i) tags += "<w:smartTag>";
    tags += "<w:r><w:t>deep</w:t></w:r>";
    for (int i = 0; i < 5000; ++i) tags += "</w:smartTag>";
    EXPECT_TRUE(ConvertBody("<w:p>" + tags + "</w:p>").empty());
    EXPECT_NE(LatchText().find("слишком глубокая вложенность"), std::string::npos) << LatchText();

    std::string body;
    // The opposite shape: a great many paragraphs side by side at a shallow depth, which must not
    // be mistaken for deep nesting.
    for (int i = 0; i < 100000; ++i) body += Paragraph("Абзац " + std::to_string(i));
    const std::string page = ConvertBody(body);
    ASSERT_FALSE(page.empty()) << LatchText();
    std::size_t paragraphs = 0;
    for (auto pos = page.find("<p class=MsoNormal>"); pos != std::string::npos;
         pos = page.find("<p class=MsoNormal>", pos + 1)) {
        ++paragraphs;
    }
    // The exact number shows that no paragraph is lost or doubled; the last one is number 99999
    // because counting starts at 0.
    EXPECT_EQ(paragraphs, 100000u);
    EXPECT_NE(page.find(Utf8ToCp1251("Абзац 99999")), std::string::npos);
}

// --- old formats through LibreOffice ---

TEST_F(ConverterTest, OldFormatsWithoutLibreOfficeSayWhatIsMissing) {
    // With an empty PATH no soffice can be found, even on a machine that has one. TearDown puts
    // the saved value back.
    setenv("PATH", "", 1);
    for (const char* file : {"doc/word97_simple.doc", "rtf/word2003_sample.rtf"}) {
        SetError("");
        const std::string path = kFixtures + "/" + file;
        EXPECT_TRUE(Convert(path).empty());
        EXPECT_EQ(LatchText(),
                  "Ошибка открытия файла " + path + "!\r\n" + std::string(kOfficeMissingText));
    }
}

// Replaces LibreOffice with a shell script, so the handling of the outside program can be tested
// where it is not installed.
class FakeOfficeTest : public ConverterTest {
protected:
    // A stand-in soffice on PATH: records its arguments and runs `body`.
    void InstallOffice(const std::string& body) {
        fs::create_directories("bin");
        // The arguments go one per line to a full path, since the script may be run in another
        // folder. The temporary stream closes at the end of the statement; a script still open for
        // writing could not be executed.
        std::ofstream("bin/soffice")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
            << (dir / "args.txt").string() << "\n"
            << body;
        fs::permissions("bin/soffice", fs::perms::owner_all);
        setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }
};

// The script shifts through its arguments, keeping the value after --outdir, until one is left:
// the input file, whose path it notes in input.txt. The result has to be called document.docx, the
// name under which the converter looks for it.
TEST_F(FakeOfficeTest, OldFormatsAreConvertedInAPrivateFolderFromACopy) {
    // "converts" by placing a real .docx where --outdir says
    InstallOffice(
        "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
        "echo \"$1\" > " +
        (dir / "input.txt").string() +
        "\n"
        "cp " +
        kFixtures + "/docx/word2016_table_hyperlinks_sizes.docx \"$out/document.docx\"\n");
    fs::copy_file(kFixtures + "/doc/word97_simple.doc", "old.doc");
    const std::string before = ReadWholeFile("old.doc");
    const std::string page = Convert("old.doc");
    ASSERT_FALSE(page.empty()) << LatchText();
    // This sentence belongs to the .docx that the script put in place and not to old.doc, so the
    // page was made from the program's result.
    EXPECT_EQ(VisibleText(FirstParagraph(page)),
              "Each license name is hyperlinked to its location.");
    const std::string args = ReadWholeFile("args.txt");
    EXPECT_NE(args.find("--headless\n"), std::string::npos);
    // With one argument per line, this also checks that docx follows --convert-to directly and
    // that --outdir comes next.
    EXPECT_NE(args.find("--convert-to\ndocx\n--outdir\n"), std::string::npos);
    // echo ends the path with a line break, which has to go before the comparison.
    const std::string input = TrimText(ReadWholeFile("input.txt"));
    EXPECT_NE(input, fs::absolute("old.doc").string());       // a copy, never the source
    // Only the parent folder is checked, as the copy cannot outlast it.
    EXPECT_FALSE(fs::exists(fs::path(input).parent_path()));  // the private folder is gone
    EXPECT_EQ(ReadWholeFile("old.doc"), before);
}

TEST_F(FakeOfficeTest, AHangingOfficeIsStoppedByTheTimeLimit) {
    // exec replaces the shell with sleep, so stopping the one process that was started leaves no
    // sleep running behind it.
    InstallOffice("exec sleep 30\n");
    DocumentConverterOptions().officeTimeLimit = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Convert(kFixtures + "/rtf/word2003_sample.rtf").empty());
    // Well above the limit of 500 ms, to allow for a slow machine, and well below the 30 seconds
    // that waiting for the script would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(LatchText().find("LibreOffice не закончил преобразование"), std::string::npos)
        << LatchText();
    // One that ends without a result says so too.
    InstallOffice("exit 3\n");
    SetError("");
    EXPECT_TRUE(Convert(kFixtures + "/doc/word97_simple.doc").empty());
    EXPECT_NE(LatchText().find("LibreOffice не смог преобразовать документ (код завершения 3)"),
              std::string::npos)
        << LatchText();
}

TEST_F(ConverterTest, RealLibreOfficeConvertsOldWordAndRtf) {
    // The only test here that needs the real program, so it is skipped on machines without it.
    if (FindProgramPath("soffice").empty()) GTEST_SKIP() << "soffice is not installed";
    const std::string doc = Convert(kFixtures + "/doc/word97_simple.doc");
    ASSERT_FALSE(doc.empty()) << LatchText();
    EXPECT_NE(VisibleText(doc).find("This is a simple file created with Word 97-SR2."),
              std::string::npos);
    const std::string rtf = Convert(kFixtures + "/rtf/word2003_sample.rtf");
    ASSERT_FALSE(rtf.empty()) << LatchText();
    EXPECT_NE(VisibleText(rtf).find("This is a test RTF"), std::string::npos);
    // The words of neighbouring cells are parted by blanks in the visible text, and the second
    // paragraph of cell 2 stays between cells 2 and 3.
    EXPECT_NE(VisibleText(rtf).find("Cell 1 Cell 2 More in cell 2 Cell 3"), std::string::npos);
    EXPECT_NE(rtf.find("border:solid windowtext"), std::string::npos);  // the RTF's cell borders
}

}  // namespace
}  // namespace varnolt
