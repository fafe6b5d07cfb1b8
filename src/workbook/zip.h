// The zip archive under .xlsx and .ods files, read within the bounds of ArchiveLimits:
// parts are inflated as a stream, and every byte counts against the limits as it comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/zip_reader.h"
#include "workbook/file.h"

namespace varnolt::workbook {

class ZipArchive {
public:
    // Takes the archive's bytes; throws WorkbookError when they are no readable archive or
    // hold more entries than the limits allow.
    ZipArchive(std::string bytes, const ArchiveLimits& limits);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Part names are compared without regard to case, as the package formats say.
    bool Has(std::string_view name) const;
    // The whole part, at most limits.maxPartBytes; throws WorkbookError when it is
    // missing, damaged, encrypted or over a limit.
    std::string Read(std::string_view name);

    // A part inflated piece by piece.
    class Stream {
    public:
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        // Up to `capacity` bytes; 0 at the end of the part. Throws WorkbookError.
        std::size_t Read(char* buffer, std::size_t capacity);

    private:
        friend class ZipArchive;
        Stream(const ZipArchive& owner, std::unique_ptr<ZipReader::Part> part, std::string name);
        const ZipArchive& owner_;
        std::unique_ptr<ZipReader::Part> part_;
        std::string name_;
    };
    std::unique_ptr<Stream> Open(std::string_view name);

private:
    // The fault in the reader's own words; never returns.
    [[noreturn]] void Refuse(ZipFault fault, const std::string& part,
                             std::uint64_t partLimit) const;

    ZipReader reader_;
    ArchiveLimits limits_;
};

// The format readers over an archive already opened (the opener looks inside first).
std::unique_ptr<WorkbookFile> OpenXlsxArchive(std::unique_ptr<ZipArchive> zip);
std::unique_ptr<WorkbookFile> OpenOdsArchive(std::unique_ptr<ZipArchive> zip);

}  // namespace varnolt::workbook
