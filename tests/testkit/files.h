// Reading a file whole in the tests, benchmarks and fuzz targets.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace varnolt::testkit {

// The file's bytes as they are; empty when it is missing or cannot be read.
// Read in blocks: a character at a time, a sanitized test took minutes over the tens of
// megabytes of a built program.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace varnolt::testkit
