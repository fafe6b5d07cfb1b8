// A zip archive of given parts, made in memory, for the tests, benchmarks and fuzz targets.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varnolt::testkit {

struct ZipPart {
    std::string name;
    std::string data;
    bool store = false;              // kept as it is rather than deflated
    const char* password = nullptr;  // zip's own encryption of the entry
};

// Deflate level 1: the big generated sheets are made quickly.
inline std::string MakeZip(const std::vector<ZipPart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) throw std::runtime_error("zip: cannot create");
    zip_source_keep(target);
    for (const ZipPart& part : parts) {
        zip_source_t* data = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip: cannot add " + part.name);
        const auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, i, part.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
        if (part.password) zip_file_set_encryption(archive, i, ZIP_EM_AES_256, part.password);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip: cannot write");
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string bytes;
    if (zip_source_open(target) == 0) {
        zip_source_stat(target, &stat);
        bytes.resize(stat.size);
        zip_source_read(target, bytes.data(), stat.size);
        zip_source_close(target);
    }
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace varnolt::testkit
