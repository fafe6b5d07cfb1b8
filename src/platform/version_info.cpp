/*
 * Places a version record in the binary and reads such records back out of executables on disk.
 * VersionInfoText streams a file in chunks until it meets the marker, collects enough bytes after
 * it, and hands them to ValueOf, which picks one entry. An unreadable file, a missing marker and
 * an unknown name give the same empty answer.
 */
#include "platform/version_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/text.h"
#include "version.h"

namespace varnolt {

namespace {

// The record proper. Its marker must occur nowhere else in a binary, so the scanner
// builds its copy of the marker at run time from a reversed text.
__attribute__((used)) const char kVersionRecord[] =
    "\x01VARNOLT-VERSION-INFO\x01"
    "CompanyName=Brenlow\0"
    "FileDescription=Varnolt mass mailer\0"
    "FileVersion=" VARNOLT_VERSION_TEXT
    "\0"
    "ProductName=Varnolt\0"
    "ProductVersion=" VARNOLT_VERSION_TEXT "\0";

constexpr std::string_view kReversedMarker = "\x01OFNI-NOISREV-TLONRAV\x01";

std::string Marker() {
    std::string marker(kReversedMarker);
    std::reverse(marker.begin(), marker.end());
    return marker;
}

// Walks the zero-separated entries and stops at an empty one. The record ends with its own zero
// plus the literal's terminator, so in the file two zeros in a row mark its end and the bytes
// behind it are not searched.
std::string ValueOf(std::string_view entries, std::string_view name) {
    std::size_t pos = 0;
    while (pos < entries.size()) {
        // The last entry may lack its zero; find then gives npos, which min cuts to the end of the
        // text.
        const std::size_t end = std::min(entries.find('\0', pos), entries.size());
        const std::string_view entry = entries.substr(pos, end - pos);
        if (entry.empty()) break;
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos &&
            AsciiLowerText(entry.substr(0, equals)) == AsciiLowerText(name))
            return std::string(entry.substr(equals + 1));
        pos = end + 1;
    }
    return {};
}

}  // namespace

std::string_view OwnVersionRecord() {
    // The length comes from sizeof because the text holds zeros inside: strlen would stop after
    // the first entry. The 1 leaves out the literal's terminator.
    return {kVersionRecord, sizeof kVersionRecord - 1};
}

std::string VersionInfoText(const std::string& filePath, std::string_view valueName) {
    if (valueName.empty()) return {};
    const int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::string marker = Marker();
    constexpr std::size_t kChunk = 1 << 20;
    // An entry further than this behind the marker is not seen, so the record has to stay below
    // 4096 bytes.
    constexpr std::size_t kRecordMax = 4096;
    std::string window;
    std::string result;
    std::vector<char> buffer(kChunk);
    bool found = false;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        window.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t at = window.find(marker);
        if (at != std::string::npos) {
            // Make sure the whole record is in the window before reading it.
            while (window.size() - at < marker.size() + kRecordMax) {
                const ssize_t more = read(fd, buffer.data(), buffer.size());
                if (more <= 0) break;
                window.append(buffer.data(), static_cast<std::size_t>(more));
            }
            // substr shortens the count near the end of the file, so a record with less than
            // kRecordMax behind it is still read.
            result =
                ValueOf(std::string_view(window).substr(at + marker.size(), kRecordMax), valueName);
            found = true;
            break;
        }
        // Keep a tail in case the marker straddles two reads.
        if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
    }
    close(fd);
    return found ? result : std::string();
}

}  // namespace varnolt
