/*
 * Unpacks named parts of a zip-based document held in memory, within limits on entry count, part
 * size, total size and compression ratio. Open takes over the bytes and resets the running total;
 * after that Has looks parts up and Read inflates them whole. The total grows across Read calls,
 * so many moderate parts can exhaust it together. Failures of Open and Read return false with a
 * Russian message in why.
 */
#include "office/document_zip.h"

#include <zip.h>

#include <algorithm>

namespace varnolt::document {

namespace {

constexpr const char* kNotArchive = "Файл повреждён или не является документом (это не zip-архив).";

std::string Megabytes(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " МБ";
}

}  // namespace

DocumentZip::~DocumentZip() {
    if (archive_ != nullptr) zip_discard(archive_);
}

bool DocumentZip::Open(std::string bytes, std::string& why, const ZipLimits& limits) {
    // The old archive goes before bytes_ is replaced, because it still reads from that buffer.
    if (archive_ != nullptr) {
        zip_discard(archive_);
        archive_ = nullptr;
    }
    limits_ = limits;
    inflated_ = 0;
    bytes_ = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // The zero flag leaves the buffer with bytes_: libzip reads it in place and does not free it,
    // so bytes_ must stay unchanged while archive_ is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        why = kNotArchive;
        return false;
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive_ == nullptr) {
        // A successful open hands the source to the archive; after a failed one it still has to be
        // freed here.
        zip_source_free(source);
        why = kNotArchive;
        return false;
    }
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    if (entries < 0 || entries > limits_.maxEntries) {
        why = "В архиве документа слишком много частей (" + std::to_string(entries) +
              ", допустимо не более " + std::to_string(limits_.maxEntries) + ").";
        return false;
    }
    return true;
}

bool DocumentZip::Has(std::string_view name) const {
    return archive_ != nullptr && zip_name_locate(archive_, std::string(name).c_str(), 0) >= 0;
}

bool DocumentZip::Read(std::string_view name, std::string& out, std::string& why) {
    out.clear();
    const std::string part(name);
    if (archive_ == nullptr) {
        why = kNotArchive;
        return false;
    }
    const zip_int64_t index = zip_name_locate(archive_, part.c_str(), 0);
    if (index < 0) {
        why = "В документе нет части " + part + ".";
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        why = "Часть " + part + " документа повреждена.";
        return false;
    }
    const auto tooLarge = [&] {
        why = "Документ распаковывается в слишком большой объём (часть " + part + "; допустимо " +
              Megabytes(limits_.maxEntryBytes) + " на часть и " + Megabytes(limits_.maxTotalBytes) +
              " всего): файл не открыт.";
        return false;
    };
    // At least 1, since it divides below; an unknown compressed size also counts as 1.
    const std::uint64_t compressed =
        (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? std::max<std::uint64_t>(stat.comp_size, 1) : 1;
    // The declared size is checked first, the bytes actually inflated below: the size
    // field of a crafted archive may lie.
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
        if (stat.size > limits_.maxEntryBytes || inflated_ + stat.size > limits_.maxTotalBytes) {
            return tooLarge();
        }
        out.reserve(static_cast<std::size_t>(stat.size));
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        why = "Часть " + part + " документа не читается (архив повреждён или зашифрован).";
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            why = "Часть " + part + " документа повреждена.";
            ok = false;
            break;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        // Bytes count as they come, even when the part is then refused, and reading a part again
        // counts it again. The ratio is an integer division: 10,050 bytes from 100 give 100, which
        // a maxRatio of 100 still lets through.
        inflated_ += static_cast<std::uint64_t>(got);
        if (out.size() > limits_.maxEntryBytes || inflated_ > limits_.maxTotalBytes ||
            (out.size() > limits_.ratioFloorBytes && out.size() / compressed > limits_.maxRatio)) {
            ok = tooLarge();
            break;
        }
    }
    zip_fclose(file);
    if (!ok) {
        // A partly inflated part is not handed out, and its memory is given up.
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

}  // namespace varnolt::document
