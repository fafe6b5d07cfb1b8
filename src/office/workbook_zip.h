// The zip archive under .xlsx and .ods files, read within the bounds of ArchiveLimits:
// parts are inflated as a stream, and every byte counts against the limits as it comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "office/workbook_file.h"

struct zip;
struct zip_file;

namespace varnolt::workbook {

class ZipArchive {
public:
    // Takes the archive's bytes; throws WorkbookError when they are no readable archive or
    // hold more entries than the limits allow.
    ZipArchive(std::string bytes, const ArchiveLimits& limits);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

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
        ~Stream();
        // Up to `capacity` bytes; 0 at the end of the part. Throws WorkbookError.
        std::size_t Read(char* buffer, std::size_t capacity);

    private:
        friend class ZipArchive;
        Stream(ZipArchive& owner, zip_file* file, std::string name, std::uint64_t storedSize);
        ZipArchive& owner_;
        zip_file* file_;
        std::string name_;
        std::uint64_t storedSize_;
        std::uint64_t inflated_ = 0;
    };
    std::unique_ptr<Stream> Open(std::string_view name);

private:
    std::string bytes_;
    zip* archive_ = nullptr;
    ArchiveLimits limits_;
    std::uint64_t inflated_ = 0;
};

// The format readers over an archive already opened (the opener looks inside first).
std::unique_ptr<WorkbookFile> OpenXlsxArchive(std::unique_ptr<ZipArchive> zip);
std::unique_ptr<WorkbookFile> OpenOdsArchive(std::unique_ptr<ZipArchive> zip);

}  // namespace varnolt::workbook
