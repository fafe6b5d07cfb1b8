// A zip archive of stored (uncompressed) entries built in memory, so the fuzz targets can
// hand the readers a well-formed package around mutated XML: a mutated deflate stream or
// checksum would stop almost every input at the zip layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnolt::fuzzing {

struct StoredEntry {
    std::string name;
    std::string bytes;
};

inline std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline std::string StoredZip(const std::vector<StoredEntry>& entries) {
    std::string out;
    std::string central;
    for (const StoredEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = Crc32(e.bytes);
        const auto size = static_cast<std::uint32_t>(e.bytes.size());
        const auto nameLength = static_cast<std::uint32_t>(e.name.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, 0);  // stored
        Put32(out, 0);  // time and date
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, nameLength);
        Put16(out, 0);
        out += e.name;
        out += e.bytes;
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, nameLength);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += e.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// The input split at a marker line into up to `count` parts.
inline std::vector<std::string> SplitParts(const std::string& input, std::size_t count) {
    static const std::string kMarker = "\n--part--\n";
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() + 1 < count) {
        const auto hit = input.find(kMarker, start);
        if (hit == std::string::npos) break;
        parts.push_back(input.substr(start, hit - start));
        start = hit + kMarker.size();
    }
    parts.push_back(input.substr(start));
    parts.resize(count);
    return parts;
}

}  // namespace varnolt::fuzzing
