// Arbitrary bytes as a message page, scanned in pieces cut where the input says. Every
// picture source found must be the page's own bytes at the place reported, the same
// however the page was cut; and no value, found or not, may be classified as a file of
// the page's folder that names a path outside it.
#include "sender/page_pictures.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace varnolt::sender;

namespace {

bool SameSources(const std::vector<ImageSource>& a, const std::vector<ImageSource>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || a[i].length != b[i].length || a[i].value != b[i].value)
            return false;
    return true;
}

void CheckClassified(std::string_view value) {
    std::string relative = "left over";
    SourceKind kind = ClassifyImageSource(value, relative);
    if (kind != SourceKind::LocalFile) {
        if (!relative.empty()) std::abort();
        return;
    }
    if (relative.empty() || relative.front() == '/' || relative.back() == '/') std::abort();
    if (relative.find('\0') != std::string::npos) std::abort();
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string_view segment = std::string_view(relative).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    std::size_t cutBytes =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 8 + 1, input.size());
    std::string_view cuts = input.substr(1, cutBytes - 1);
    std::string_view page = input.substr(cutBytes);

    ImageSourceScanner whole;
    whole.Feed(page);
    ImageSourceScanner pieces;
    std::string_view rest = page;
    for (std::size_t next = 0; !rest.empty(); ++next) {
        std::size_t piece =
            cuts.empty() ? rest.size() : static_cast<unsigned char>(cuts[next % cuts.size()]);
        if (piece == 0) pieces.Feed({});  // an empty piece changes nothing
        piece = std::min(std::max<std::size_t>(piece, 1), rest.size());
        pieces.Feed(rest.substr(0, piece));
        rest.remove_prefix(piece);
        if (cuts.empty()) break;
    }
    if (!SameSources(whole.Sources(), pieces.Sources())) std::abort();

    std::uint64_t previousEnd = 0;
    for (const ImageSource& source : whole.Sources()) {
        if (source.offset < previousEnd || source.offset + source.length > page.size())
            std::abort();
        if (page.substr(source.offset, source.length) != source.value) std::abort();
        if (source.length > 4096) std::abort();
        previousEnd = source.offset + source.length;
        CheckClassified(source.value);
    }
    CheckClassified(page);
    return 0;
}
