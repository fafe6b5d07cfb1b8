// Reading the parts of a zipped document with bounds on what may be inflated, so that a
// crafted archive (a zip bomb, millions of entries, a lying size field) ends in an error
// instead of exhausting memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/zip_reader.h"

namespace varnolt::document {

struct ZipLimits {
    std::int64_t maxEntries = 20000;
    std::uint64_t maxEntryBytes = 128ull << 20;  // one inflated part
    std::uint64_t maxTotalBytes = 384ull << 20;  // everything inflated from one archive
    // An entry that inflates more than this many times its stored size, once it is past
    // `ratioFloorBytes`, is taken for a bomb: real documents stay far below.
    std::uint64_t maxRatio = 500;
    std::uint64_t ratioFloorBytes = 8ull << 20;
};

class DocumentZip {
public:
    DocumentZip() = default;
    DocumentZip(const DocumentZip&) = delete;
    DocumentZip& operator=(const DocumentZip&) = delete;

    // Takes the archive's bytes. False with `why` (a sentence for the person) when they are
    // not a readable zip archive or hold too many entries.
    bool Open(std::string bytes, std::string& why, const ZipLimits& limits = {});
    bool Has(std::string_view name) const;
    // The inflated part. False with `why` when it is missing, damaged or over the limits.
    bool Read(std::string_view name, std::string& out, std::string& why);

private:
    ZipReader reader_;
    ZipLimits limits_;
};

}  // namespace varnolt::document
