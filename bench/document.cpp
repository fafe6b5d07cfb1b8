// Converting a word-processor document into the message page: a 50-page .docx with
// headings, formatted runs, lists, links and a table on every page, through the four
// converter operations as the message command calls them (read, resolve, write the page
// in code page 1251), and the message-page rewrite after it. Target: under 0.3 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "document/converter.h"
#include "document/document_builder.h"
#include "mailing/message_page.h"
#include "support/error_latch.h"
#include "testkit/files.h"

namespace {

namespace fs = std::filesystem;
using namespace varnolt;

// Builds one formatted run. Both strings are pasted in as they are, so the caller passes text that
// needs no XML escaping. xml:space="preserve" keeps the trailing spaces that part one run from the
// next.
std::string Run(const std::string& text, const std::string& props) {
    return "<w:r><w:rPr>" + props + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// About a page: a heading, twelve paragraphs of several runs, a list, a 6x4 table.
std::string PageBody(int page) {
    const std::string sentence =
        "Уважаемые коллеги, направляем вам сведения о ходе работ за отчётный период. ";
    // Outline levels count from 0, so 1 marks a second-level heading. Sizes are in half-points, so
    // 32 is 16 pt.
    std::string body = "<w:p><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>" +
                       Run("Раздел " + std::to_string(page), "<w:b/><w:sz w:val=\"32\"/>") +
                       "</w:p>";
    for (int i = 0; i < 12; ++i) {
        // The id rIdLink has to match the hyperlink relationship declared in FiftyPageDocument,
        // since the link's address is held only there.
        body += "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>" +
                Run(sentence, "<w:sz w:val=\"24\"/>") +
                Run("важное замечание ", "<w:b/><w:color w:val=\"C00000\"/>") +
                Run(sentence + sentence, "<w:rFonts w:ascii=\"Arial\"/><w:i/>") +
                "<w:hyperlink r:id=\"rIdLink\">" + Run("ссылка", "<w:u w:val=\"single\"/>") +
                "</w:hyperlink></w:p>";
    }
    // All 200 items of the document (4 on each of 50 pages) refer to numId 1, so they belong to
    // one list defined in the numbering part.
    for (int i = 0; i < 4; ++i) {
        body +=
            "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" +
            Run("Пункт списка " + std::to_string(i + 1), "") + "</w:p>";
    }
    std::string rows;
    // Gives 24 cells a page, 1,200 in the whole document. A width of 2000 dxa, in twentieths of a
    // point, is 100 pt.
    for (int r = 0; r < 6; ++r) {
        rows += "<w:tr>";
        for (int c = 0; c < 4; ++c) {
            rows += testkit::Cell(
                testkit::Paragraph("Ячейка " + std::to_string(r) + "." + std::to_string(c),
                                   "<w:sz w:val=\"20\"/>"),
                "<w:tcW w:w=\"2000\" w:type=\"dxa\"/>");
        }
        rows += "</w:tr>";
    }
    body += testkit::BorderedTable(rows);
    body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    return body;
}

// Builds the file on the first call and returns the same path afterwards, so both benchmarks share
// one source and neither builds it inside its timed loop.
const std::string& FiftyPageDocument() {
    static const std::string path = [] {
        const fs::path folder = fs::temp_directory_path() / "varnolt-bench-document";
        fs::create_directories(folder);
        std::string body;
        for (int page = 1; page <= 50; ++page) body += PageBody(page);
        auto parts = testkit::DocxParts(
            body,
            "<Relationship Id=\"rIdLink\" Type=\"x/hyperlink\" Target=\"https://example.org/\" "
            "TargetMode=\"External\"/><Relationship Id=\"rIdNum\" Type=\"x/numbering\" "
            "Target=\"numbering.xml\"/>");
        // The part name is the relationship's target, numbering.xml, taken relative to the word
        // folder. Items reach their format in two steps: numId 1 leads to abstractNumId 0, whose
        // level 0 turns "%1." into "1.", "2." and so on.
        parts.push_back({"word/numbering.xml",
                         std::string("<w:numbering ") + testkit::kWordNamespaces +
                             "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">"
                             "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText "
                             "w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\">"
                             "<w:abstractNumId w:val=\"0\"/></w:num></w:numbering>"});
        const std::string file = (folder / "fifty-pages.docx").string();
        testkit::WriteZip(file, parts);
        return file;
    }();
    return path;
}

void BM_ConvertFiftyPageDocx(benchmark::State& state) {
    const std::string& source = FiftyPageDocument();
    const std::string page = (fs::path(source).parent_path() / "Text.htm").string();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A true result ends the chain: opening needs a false from connecting, and saving a false
        // from opening. The disconnect runs either way, so each pass starts with a new connection.
        if (!WordConnect(false)) {
            if (!OpenDocument(source, false)) SaveDocumentAs(page, kFilteredWebPageFormat);
        }
        WordDisconnect(true, true);
        if (ErrorLatch().ErrorFlag) {
            // SkipWithError does not leave the loop by itself, hence the break. Without it,
            // file_size would throw on a missing page or measure one left by an earlier pass.
            state.SkipWithError(ErrorLatch().ErrorText.c_str());
            break;
        }
        bytes = fs::file_size(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConvertFiftyPageDocx)->Unit(benchmark::kMillisecond);

// Converts the document once before the loop and holds the page in memory, so the timing covers
// the rewrite alone, with no conversion or disk reading.
void BM_RewriteFiftyPagePage(benchmark::State& state) {
    const std::string& source = FiftyPageDocument();
    const std::string page = (fs::path(source).parent_path() / "Text.htm").string();
    WordConnect(false);
    OpenDocument(source, false);
    SaveDocumentAs(page, kFilteredWebPageFormat);
    WordDisconnect(true, true);
    const std::string written = testkit::ReadWholeFile(page);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewriteMessagePage(written));
    }
}
BENCHMARK(BM_RewriteFiftyPagePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
