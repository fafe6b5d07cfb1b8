// Decoding text files whose encoding nobody stated: UTF-16 without its mark, and files
// that mix UTF-8 and 1251 lines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/text.h"

namespace varnolt {
namespace {

std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

TEST(Utf16WithoutMark, ZeroBytesOnOneSideTellTheByteOrder) {
    const std::u16string list = u"Иванов@почта.рф\r\nb@x.ru\r\n";
    EXPECT_EQ(Utf16ByteOrder(Utf16(list, false)), 1);
    EXPECT_EQ(Utf16ByteOrder(Utf16(list, true)), 2);
    EXPECT_EQ(Utf16ByteOrder("\xFF\xFE"), 1);
    EXPECT_EQ(Utf16ByteOrder("\xFE\xFF"), 2);
    EXPECT_EQ(DecodeIncomingText(Utf16(list, false)), "Иванов@почта.рф\r\nb@x.ru\r\n");
    EXPECT_EQ(DecodeIncomingText(Utf16(list, true)), "Иванов@почта.рф\r\nb@x.ru\r\n");
    // Mostly Cyrillic: the line breaks alone are one unit in eight.
    EXPECT_EQ(Utf16ByteOrder(Utf16(u"Привет\r\nМир\r\nЕщё\r\n", false)), 1);

    // Not UTF-16: no zero bytes, a stray NUL or two, zeros on both sides, random bytes.
    std::string random(100'000, '\0');
    std::mt19937 rng(3);
    for (char& c : random) c = static_cast<char>(rng());
    const std::string others[] = {
        "a@b.c\r\nПривет@x.ru\r\n",
        std::string("a\0b@x.ru\nc@x.ru\n", 16),
        std::string("a\0\0b\0\0c\0\0d\0\0e\0\0", 15),
        std::string(40, '\0'),
        random,
        "",
        std::string("a\0", 2),
    };
    for (const std::string& bytes : others) EXPECT_EQ(Utf16ByteOrder(bytes), 0) << bytes.size();
}

TEST(MixedLines, EachLineDecodesAsWhatItIs) {
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"Жук\r\n" + cp1251 + "\nЁж", "Жук\r\nПривет\nЁж"},
        {cp1251 + "\r" + "ещё\r\n", "Привет\rещё\r\n"},
        {cp1251, "Привет"},
        {"", ""},
        // A line broken inside a UTF-8 letter is no UTF-8 line.
        {"\xD0\r\n\xB6", "Р\r\n¶"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeMixedLines(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(DecodeIncomingText(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace varnolt
