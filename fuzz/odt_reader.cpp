// Arbitrary OpenDocument text through the .odt reader and the page writer: the content
// part, then (after a "--part--" line) the styles part, packed into a well-formed archive
// with a small picture. Nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/page.h"
#include "document/readers.h"
#include "stored_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnolt::document;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto parts = varnolt::fuzzing::SplitParts(input, 2);
    std::string bytes = varnolt::fuzzing::StoredZip({
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", parts[0]},
        {"styles.xml", parts[1]},
        {"Pictures/a.png", "\x89PNG picture"},
    });
    ZipLimits zipLimits;
    zipLimits.maxEntryBytes = 4u << 20;
    Document doc;
    std::string why;
    if (ReadZippedDocument(std::move(bytes), doc, why, zipLimits)) {
        const std::string page = RenderPage(doc, "Text.files");
        for (const char c : page) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 && c != '\r' && c != '\n' && c != '\t') std::abort();
        }
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
