/*
 * Gives the parts of a zip-based workbook as bounded streams, or as whole strings through Read,
 * which runs over such a stream. Each stream counts its own bytes for the ratio check and adds
 * them to a total in the archive, so the parts read from one archive share maxTotalBytes. Trouble
 * is thrown as WorkbookError. A stream refers to its archive and must be destroyed before it.
 */
#include "office/workbook_zip.h"

#include <zip.h>

#include <algorithm>

namespace varnolt::workbook {

ZipArchive::ZipArchive(std::string bytes, const ArchiveLimits& limits)
    : bytes_(std::move(bytes)), limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    // libzip reads bytes_ in place, so the buffer must stay untouched until the archive is
    // discarded.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive_) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (!archive_) throw WorkbookError(std::string(kDamagedArchiveText));
    if (zip_get_num_entries(archive_, 0) > limits_.maxEntries) {
        // The destructor does not run when the constructor throws, so the archive is discarded
        // here.
        zip_discard(archive_);
        archive_ = nullptr;
        throw WorkbookError(TooManyEntriesText(limits_.maxEntries));
    }
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

bool ZipArchive::Has(std::string_view name) const {
    return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

std::unique_ptr<ZipArchive::Stream> ZipArchive::Open(std::string_view name) {
    const std::string part(name);
    const zip_int64_t index = zip_name_locate(archive_, part.c_str(), ZIP_FL_NOCASE);
    if (index < 0) throw WorkbookError(DamagedPartText(part));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw WorkbookError(DamagedPartText(part));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw WorkbookError(std::string(kPasswordText));
    // A declared size over the limit is refused before anything is inflated.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limits_.maxTotalBytes)
        throw WorkbookError(TooBigText(limits_.maxTotalBytes));
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        // Encryption may show only when the part is opened, so these codes lead to the same
        // password message as the check above.
        const int code = zip_error_code_zip(zip_get_error(archive_));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            throw WorkbookError(std::string(kPasswordText));
        throw WorkbookError(DamagedPartText(part));
    }
    // The stored size cannot be more than the archive holds, whatever the entry says.
    std::uint64_t stored = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : bytes_.size();
    // Clamped between 1 and the archive's size, as it divides the inflated count. In a 1,000-byte
    // archive a claimed 50,000 becomes 1,000, so 200,000 inflated bytes give a ratio of 200
    // instead of 4.
    stored = std::max<std::uint64_t>(1, std::min<std::uint64_t>(stored, bytes_.size()));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Stream>(new Stream(*this, file, part, stored));
}

std::string ZipArchive::Read(std::string_view name) {
    auto stream = Open(name);
    std::string out;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = stream->Read(buffer, sizeof buffer);
        if (n == 0) break;
        // Checked before the append, so the text does not grow past maxPartBytes.
        if (out.size() + n > limits_.maxPartBytes)
            throw WorkbookError(TooBigText(limits_.maxPartBytes));
        out.append(buffer, n);
    }
    return out;
}

ZipArchive::Stream::Stream(ZipArchive& owner, zip_file* file, std::string name,
                           std::uint64_t storedSize)
    : owner_(owner), file_(file), name_(std::move(name)), storedSize_(storedSize) {}

ZipArchive::Stream::~Stream() {
    zip_fclose(file_);
}

std::size_t ZipArchive::Stream::Read(char* buffer, std::size_t capacity) {
    const zip_int64_t n = zip_fread(file_, buffer, capacity);
    if (n < 0) throw WorkbookError(DamagedPartText(name_));
    const auto got = static_cast<std::uint64_t>(n);
    inflated_ += got;
    owner_.inflated_ += got;
    const ArchiveLimits& limits = owner_.limits_;
    if (owner_.inflated_ > limits.maxTotalBytes)
        throw WorkbookError(TooBigText(limits.maxTotalBytes));
    // The ratio is left alone until the part passes ratioFloorBytes, as small repetitive parts may
    // compress very well.
    if (inflated_ > limits.ratioFloorBytes && inflated_ / storedSize_ > limits.maxRatio)
        throw WorkbookError(BombText(name_, limits.maxRatio));
    return static_cast<std::size_t>(got);
}

}  // namespace varnolt::workbook
