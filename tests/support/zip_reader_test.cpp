/*
 * Builds small archives in memory and checks what ZipReader refuses, how it compares names and how
 * much it lets a part inflate. Open judges the archive as a whole, including its entry count; the
 * size, ratio and password faults appear when a part is read or opened. Bytes already inflated
 * stay charged to the reader, so the order of reads changes the outcome.
 */
#include "support/zip_reader.h"

#include <gtest/gtest.h>

#include "testkit/make_zip.h"

namespace varnolt {
namespace {

using testkit::MakeZip;

// Small bounds, so that each limit is reached by a few kilobytes.
ZipBounds SmallBounds() {
    // The cases below are built around these numbers: a total of 3000 admits one part of 2000
    // bytes but not a second.
    return {.maxEntries = 4, .maxTotalBytes = 3000, .maxRatio = 20, .ratioFloorBytes = 500};
}

// Joins multiples of 7919 as "0;7919;15838;" and so on, then cuts the text to the exact size. The
// changing digits keep it from compressing past the ratio of 20, so a test of a size limit does
// not end in a Bomb fault.
std::string Text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i * 7919) + ";";
    text.resize(size);
    return text;
}

TEST(ZipReader, OpenRefusesWhatIsNoArchiveOrHoldsTooMuch) {
    ZipReader reader;
    // The bytes start with the signature of a ZIP entry, which alone does not make an archive.
    EXPECT_EQ(reader.Open("PK\3\4 not really", SmallBounds(), ZipNames::ExactCase),
              ZipFault::NotArchive);
    EXPECT_FALSE(reader.IsOpen());
    // Filled beforehand, so that the empty string afterwards proves that ReadPart cleared it.
    std::string out = "old";
    EXPECT_EQ(reader.ReadPart("a", 100, out), ZipFault::NotArchive);
    EXPECT_EQ(out, "");

    // Five entries exceed maxEntries = 4. The count is still reported after the refusal, though no
    // name can be found.
    const std::string five = MakeZip({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}});
    EXPECT_EQ(reader.Open(five, SmallBounds(), ZipNames::ExactCase), ZipFault::TooManyEntries);
    EXPECT_EQ(reader.EntryCount(), 5);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Has("1"));

    // The same reader opens a good archive afterwards.
    EXPECT_EQ(reader.Open(MakeZip({{"1", "a"}}), SmallBounds(), ZipNames::ExactCase),
              ZipFault::None);
    EXPECT_EQ(reader.ReadPart("1", 100, out), ZipFault::None);
    EXPECT_EQ(out, "a");
}

TEST(ZipReader, NamesMatchExactlyOrWithoutCaseAsAsked) {
    const std::string bytes = MakeZip({{"Word/Document.xml", "<d/>"}});
    ZipReader exact, anyCase;
    ASSERT_EQ(exact.Open(bytes, SmallBounds(), ZipNames::ExactCase), ZipFault::None);
    ASSERT_EQ(anyCase.Open(bytes, SmallBounds(), ZipNames::AnyCase), ZipFault::None);
    std::string out;
    EXPECT_TRUE(exact.Has("Word/Document.xml"));
    EXPECT_FALSE(exact.Has("word/document.xml"));
    EXPECT_EQ(exact.ReadPart("word/document.xml", 100, out), ZipFault::Missing);
    EXPECT_TRUE(anyCase.Has("word/document.xml"));
    EXPECT_EQ(anyCase.ReadPart("word/document.xml", 100, out), ZipFault::None);
    EXPECT_EQ(out, "<d/>");
}

TEST(ZipReader, EveryLimitIsKeptAndNamed) {
    const std::string big = Text(2000);
    // Limits are inclusive: 2000 bytes pass a part limit of 2000 and fail at 1999. The total
    // applies as well, so 3001 bytes fail even under a part limit of 5000. The same 2000 zeros are
    // a Bomb when deflated but pass when stored, where nothing inflates.
    struct Case {
        const char* name;
        std::vector<testkit::ZipPart> parts;
        std::uint64_t partLimit;
        ZipFault fault;
    } cases[] = {
        {"within the limits", {{"p", big}}, 2000, ZipFault::None},
        {"declared over the part limit", {{"p", big}}, 1999, ZipFault::PartTooLarge},
        {"declared over the total", {{"p", Text(3001)}}, 5000, ZipFault::TotalTooLarge},
        {"second part over what is left", {{"q", big}, {"p", big}}, 5000, ZipFault::TotalTooLarge},
        {"zeros inflate past the ratio", {{"p", std::string(2000, '\0')}}, 5000, ZipFault::Bomb},
        {"stored parts never look like bombs",
         {{"p", std::string(2000, '\0'), true}},
         5000,
         ZipFault::None},
        {"a password", {{"p", big, false, "secret"}}, 5000, ZipFault::Encrypted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipReader reader;
        // Opening succeeds for every case, so the expected fault has to come from the read.
        ASSERT_EQ(reader.Open(MakeZip(c.parts), SmallBounds(), ZipNames::ExactCase),
                  ZipFault::None);
        std::string out;
        if (c.parts.size() == 2) {
            ASSERT_EQ(reader.ReadPart("q", c.partLimit, out), ZipFault::None);
        }
        EXPECT_EQ(reader.ReadPart("p", c.partLimit, out), c.fault);
        if (c.fault == ZipFault::None) {
            EXPECT_EQ(out, c.parts.back().data);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// A part read piece by piece comes whole, and what it inflated counts against the archive.
TEST(ZipReader, StreamedBytesCountAgainstTheWholeArchive) {
    const std::string text = Text(2500);
    ZipReader reader;
    ASSERT_EQ(reader.Open(MakeZip({{"p", text}, {"q", text}}), SmallBounds(), ZipNames::AnyCase),
              ZipFault::None);
    std::unique_ptr<ZipReader::Part> part;
    ASSERT_EQ(reader.OpenPart("p", 5000, part), ZipFault::None);
    std::string read;
    char buffer[100];
    std::size_t got = 0;
    // The end of the data is no fault: Read returns None with got = 0, so the loop needs both
    // conditions.
    while (part->Read(buffer, sizeof buffer, got) == ZipFault::None && got > 0)
        read.append(buffer, got);
    EXPECT_EQ(read, text);
    // 2,500 of 3,000 are spent: the next part is refused before it is inflated.
    EXPECT_EQ(reader.OpenPart("q", 5000, part), ZipFault::TotalTooLarge);
    // The pointer still held the finished part p, so null shows that a refused OpenPart drops the
    // old one.
    EXPECT_EQ(part, nullptr);
}

}  // namespace
}  // namespace varnolt
