// Reading a file whole in the tests, benchmarks and fuzz targets.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varnolt::testkit {

// The file's bytes as they are; empty when it is missing or cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace varnolt::testkit
