// Reading the parts of a zip archive held in memory within bounds, so that a crafted
// archive (a zip bomb, millions of entries, a lying size field) ends in a refusal instead
// of exhausting memory. Every byte inflated counts against the bounds as it comes. The
// reader says what went wrong; its callers word it for the person.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct zip;
struct zip_file;

namespace varnolt {

struct ZipBounds {
    std::int64_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = 1ull << 30;  // everything inflated from one archive
    // A part that inflates more than this many times its stored size, once past
    // ratioFloorBytes, is taken for a bomb.
    std::uint64_t maxRatio = 200;
    std::uint64_t ratioFloorBytes = 1ull << 20;
};

enum class ZipFault {
    None,
    NotArchive,      // the bytes are no readable zip archive
    TooManyEntries,  // more entries than maxEntries
    Missing,         // no part of that name
    Damaged,         // the part's header or data cannot be read
    Encrypted,       // the part needs a password
    Unreadable,      // the part cannot be opened for another reason
    TotalTooLarge,   // the archive inflates past maxTotalBytes
    PartTooLarge,    // the part inflates past the limit it was opened with
    Bomb,            // the part inflates past maxRatio times its stored size
};

enum class ZipNames { ExactCase, AnyCase };

class ZipReader {
public:
    ZipReader() = default;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    // Takes the archive's bytes; a fault leaves the reader closed.
    ZipFault Open(std::string bytes, const ZipBounds& bounds, ZipNames names);
    bool IsOpen() const { return archive_ != nullptr; }
    // The entries of the archive last given to Open, also when there were too many.
    std::int64_t EntryCount() const { return entries_; }
    bool Has(std::string_view name) const;

    // A part inflated piece by piece.
    class Part {
    public:
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;
        ~Part();
        // Up to `capacity` bytes into `buffer`, their count in `got` (0 at the end).
        ZipFault Read(char* buffer, std::size_t capacity, std::size_t& got);

    private:
        friend class ZipReader;
        Part(ZipReader& owner, zip_file* file, std::uint64_t storedSize, std::uint64_t maxBytes);
        ZipReader& owner_;
        zip_file* file_;
        std::uint64_t storedSize_;
        std::uint64_t maxBytes_;
        std::uint64_t inflated_ = 0;
    };
    // Opens a part that may inflate to at most maxBytes. A declared size over a limit is
    // refused before anything is inflated.
    ZipFault OpenPart(std::string_view name, std::uint64_t maxBytes, std::unique_ptr<Part>& part);
    // The whole part, at most maxBytes; `out` is empty after a fault.
    ZipFault ReadPart(std::string_view name, std::uint64_t maxBytes, std::string& out);

private:
    std::string bytes_;
    zip* archive_ = nullptr;
    ZipBounds bounds_;
    int nameFlags_ = 0;
    std::int64_t entries_ = 0;
    std::uint64_t inflated_ = 0;
};

}  // namespace varnolt
