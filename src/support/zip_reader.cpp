/*
 * Opens a zip archive from memory through libzip and inflates its parts in pieces, adding each
 * piece to one total for the archive. Open comes first; OpenPart then tests the declared size, and
 * Part::Read tests what really comes out, since a declaration may be absent or false. ReadPart
 * loops over both for a caller who wants the whole part. A Part reads through its reader, so the
 * reader must outlive it and stay open meanwhile.
 */
#include "support/zip_reader.h"

#include <zip.h>

#include <algorithm>

namespace varnolt {

ZipReader::~ZipReader() {
    if (archive_ != nullptr) zip_discard(archive_);
}

ZipFault ZipReader::Open(std::string bytes, const ZipBounds& bounds, ZipNames names) {
    if (archive_ != nullptr) {
        zip_discard(archive_);
        archive_ = nullptr;
    }
    // The old archive is discarded before this line because its source points into the old bytes_.
    bytes_ = std::move(bytes);
    bounds_ = bounds;
    nameFlags_ = names == ZipNames::AnyCase ? ZIP_FL_NOCASE : 0;
    entries_ = 0;
    inflated_ = 0;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer's ownership here: libzip reads straight from bytes_, which must not
    // change while the archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        // A successful open takes the source over; only after a failure is it still ours to free.
        if (archive_ == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (archive_ == nullptr) return ZipFault::NotArchive;
    entries_ = zip_get_num_entries(archive_, 0);
    if (entries_ < 0 || entries_ > bounds_.maxEntries) {
        zip_discard(archive_);
        archive_ = nullptr;
        return ZipFault::TooManyEntries;
    }
    return ZipFault::None;
}

bool ZipReader::Has(std::string_view name) const {
    return archive_ != nullptr &&
           zip_name_locate(archive_, std::string(name).c_str(), nameFlags_) >= 0;
}

ZipFault ZipReader::OpenPart(std::string_view name, std::uint64_t maxBytes,
                             std::unique_ptr<Part>& part) {
    part.reset();
    if (archive_ == nullptr) return ZipFault::NotArchive;
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), nameFlags_);
    if (index < 0) return ZipFault::Missing;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return ZipFault::Damaged;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
        return ZipFault::Encrypted;
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
        // The first test also keeps the sum from wrapping, as a declared size near 2^64 is refused
        // before it is added.
        if (stat.size > bounds_.maxTotalBytes || inflated_ + stat.size > bounds_.maxTotalBytes)
            return ZipFault::TotalTooLarge;
        if (stat.size > maxBytes) return ZipFault::PartTooLarge;
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        const int code = zip_error_code_zip(zip_get_error(archive_));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            return ZipFault::Encrypted;
        return ZipFault::Unreadable;
    }
    // The stored size cannot be more than the archive holds, whatever the entry says.
    std::uint64_t stored = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : bytes_.size();
    // At least 1, because Part::Read divides by it.
    stored = std::max<std::uint64_t>(1, std::min<std::uint64_t>(stored, bytes_.size()));
    part.reset(new Part(*this, file, stored, maxBytes));
    return ZipFault::None;
}

ZipFault ZipReader::ReadPart(std::string_view name, std::uint64_t maxBytes, std::string& out) {
    out.clear();
    std::unique_ptr<Part> part;
    ZipFault fault = OpenPart(name, maxBytes, part);
    char buffer[1 << 16];
    while (fault == ZipFault::None) {
        std::size_t got = 0;
        fault = part->Read(buffer, sizeof buffer, got);
        // No bytes and no fault mark the end of the part.
        if (fault != ZipFault::None || got == 0) break;
        out.append(buffer, got);
    }
    if (fault != ZipFault::None) {
        out.clear();
        out.shrink_to_fit();
    }
    return fault;
}

ZipReader::Part::Part(ZipReader& owner, zip_file* file, std::uint64_t storedSize,
                      std::uint64_t maxBytes)
    : owner_(owner), file_(file), storedSize_(storedSize), maxBytes_(maxBytes) {}

ZipReader::Part::~Part() {
    zip_fclose(file_);
}

ZipFault ZipReader::Part::Read(char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    const zip_int64_t n = zip_fread(file_, buffer, capacity);
    if (n < 0) return ZipFault::Damaged;
    const auto count = static_cast<std::uint64_t>(n);
    inflated_ += count;
    // The total is charged before any test and never given back, so reading one part twice counts
    // twice.
    owner_.inflated_ += count;
    const ZipBounds& bounds = owner_.bounds_;
    if (owner_.inflated_ > bounds.maxTotalBytes) return ZipFault::TotalTooLarge;
    // The division drops the remainder: with 10000 stored bytes and a ratio of 200, 2009999 bytes
    // still pass and 2010000 do not.
    if (inflated_ > bounds.ratioFloorBytes && inflated_ / storedSize_ > bounds.maxRatio)
        return ZipFault::Bomb;
    if (inflated_ > maxBytes_) return ZipFault::PartTooLarge;
    got = static_cast<std::size_t>(count);
    return ZipFault::None;
}

}  // namespace varnolt
