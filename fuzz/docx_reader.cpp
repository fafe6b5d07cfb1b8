// Arbitrary WordprocessingML through the .docx reader and the page writer. The input is
// the main part, then (after a "--part--" line) the styles, numbering and relationships
// parts, packed into a well-formed archive with a small picture; an input starting with
// "PK" goes in as the archive itself, so the zip layer is fuzzed too. Nothing may crash,
// hang or grow without bound; the page must be single-byte text without control bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/page.h"
#include "document/readers.h"
#include "stored_zip.h"

namespace {

using namespace varnolt::document;

void CheckPage(const std::string& page) {
    for (const char c : page) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\r' && c != '\n' && c != '\t') std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZipLimits zipLimits;
    zipLimits.maxEntryBytes = 4u << 20;
    zipLimits.maxTotalBytes = 8u << 20;
    std::string bytes;
    if (input.rfind("PK", 0) == 0) {
        bytes = input;
    } else {
        const auto parts = varnolt::fuzzing::SplitParts(input, 4);
        bytes = varnolt::fuzzing::StoredZip({
            {"word/document.xml", parts[0]},
            {"word/styles.xml", parts[1]},
            {"word/numbering.xml", parts[2]},
            {"word/_rels/document.xml.rels",
             parts[3].empty()
                 ? std::string("<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" "
                               "Target=\"media/a.png\"/><Relationship Id=\"rId2\" "
                               "Type=\"x/hyperlink\" Target=\"http://a/\" "
                               "TargetMode=\"External\"/></Relationships>")
                 : parts[3]},
            {"word/media/a.png", "\x89PNG picture"},
        });
    }
    Document doc;
    std::string why;
    if (ReadZippedDocument(std::move(bytes), doc, why, zipLimits)) {
        CheckPage(RenderPage(doc, "Text.files"));
    } else if (why.empty()) {
        std::abort();  // every failure says why
    }
    return 0;
}
