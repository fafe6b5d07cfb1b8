/*
 * Checks the text helpers: conversion between UTF-8, 1251 and 866, letter case, transliteration,
 * slicing by characters, and conversion of numbers, dates and variants. Most tests run a table of
 * inputs against expected results, and several convert there and back. Failed number and date
 * conversions are expected to return 0 instead of throwing, so a caller cannot tell them from a
 * real zero. The decimal separator is shared state in Formats(), and the fixture that changes it
 * restores it for the tests that follow.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace varnolt {
namespace {

// Uses the count constructor, so that 0 gives a string of one zero byte and not an empty one.
std::string Byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// --- code pages ---

// The Russian letters, Ё, ё and № in code page 1251 and their places in 866.
std::vector<std::pair<int, int>> RussianAnsiOem() {
    std::vector<std::pair<int, int>> pairs;
    // In 866 the letters lie in two blocks: 0xC0 + 47 = 0xEF, "п", goes to 0xAF, and the next
    // letter, "р" at 0xF0, jumps to 0xE0. Hence two loops.
    for (int i = 0; i < 48; ++i) pairs.emplace_back(0xC0 + i, 0x80 + i);  // А..п
    for (int i = 0; i < 16; ++i) pairs.emplace_back(0xF0 + i, 0xE0 + i);  // р..я
    pairs.emplace_back(0xA8, 0xF0);                                       // Ё
    pairs.emplace_back(0xB8, 0xF1);                                       // ё
    pairs.emplace_back(0xB9, 0xFC);                                       // №
    return pairs;
}

TEST(CodePageTest, RussianLettersRoundTripBetween866And1251) {
    for (const auto& [ansi, oem] : RussianAnsiOem()) {
        SCOPED_TRACE(ansi);
        EXPECT_EQ(AnsiToOemText(Byte(ansi)), Byte(oem));
        EXPECT_EQ(OemToAnsiText(Byte(oem)), Byte(ansi));
        // Starting from 866, both steps together must change nothing for these letters.
        EXPECT_EQ(AnsiToOemText(OemToAnsiText(Byte(oem))), Byte(oem));
    }
}

TEST(CodePageTest, StandByBytesAndAsciiFollowTheTables) {
    EXPECT_EQ(OemToAnsiText("abc 123"), "abc 123");
    EXPECT_EQ(OemToAnsiText(Byte(0xB5)), Byte(0xB5));  // box drawing kept
    // Bytes that have no Russian letter still get a fixed partner, so they turn into another byte
    // and are not replaced by a question mark.
    EXPECT_EQ(OemToAnsiText(Byte(0xC3)), Byte(0x83));
    EXPECT_EQ(OemToAnsiText(Byte(0xD7)), Byte(0x97));
    EXPECT_EQ(OemToAnsiText(Byte(0xF8)), Byte(0xA8));
    EXPECT_EQ(AnsiToOemText(Byte(0x85)), Byte(0xC5));
    // The tables are not inverse for all bytes: 0xA0 and "Ё" at 0xA8 both become 0xF0, and 0xF0
    // turns back into 0xA8. A no-break space therefore does not survive the round trip.
    EXPECT_EQ(AnsiToOemText(Byte(0xA0)), Byte(0xF0));
    EXPECT_EQ(AnsiToOemText(Byte(0xB9)), Byte(0xFC));
    // The explicit length keeps the zero byte, which must pass through like other ASCII.
    EXPECT_EQ(AnsiToOemText(std::string("\0\x7F", 2)), std::string("\0\x7F", 2));
}

TEST(CodePageTest, LooksLikeOemOnlyForOemLetterBytes) {
    // One byte from 0x80 to 0xAF, here the two ends of the range, is enough. Higher bytes such as
    // 0xC0 are letters in 1251 and prove nothing.
    EXPECT_TRUE(LooksLikeOem("x" + Byte(0x80)));
    EXPECT_TRUE(LooksLikeOem(Byte(0xAF)));
    EXPECT_FALSE(LooksLikeOem(Byte(0xB0) + Byte(0xC0) + Byte(0xFF)));
    EXPECT_FALSE(LooksLikeOem("plain"));
    EXPECT_FALSE(LooksLikeOem(""));
}

TEST(CodePageTest, Cp1251ToUtf8CoversTheWholeTable) {
    EXPECT_EQ(Cp1251ToUtf8("\xC6\xF3\xF0\xED\xE0\xEB"), "Журнал");
    EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8\xB9"), "Ёё№");
    EXPECT_EQ(Cp1251ToUtf8("\x80\x88\x85\x96\xAB\xBB\xA0"), "Ђ€…–«»\u00A0");
    EXPECT_EQ(Cp1251ToUtf8("\xA5\xB4\xAA\xBA\xAF\xBF\xB2\xB3"), "ҐґЄєЇїІі");
    // Each of the 256 bytes must become valid UTF-8 and come back unchanged, including 0x98, to
    // which 1251 assigns no character. Text read as 1251 can thus be written back without loss.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string utf8 = Cp1251ToUtf8(Byte(b));
        EXPECT_TRUE(IsValidUtf8(utf8));
        EXPECT_EQ(Utf8ToCp1251(utf8), Byte(b));
    }
}

TEST(CodePageTest, Utf8ToCp1251MarksMissingCharacters) {
    EXPECT_EQ(Utf8ToCp1251("Журнал №1 €"),
              "\xC6\xF3\xF0\xED\xE0\xEB \xB9"
              "1 \x88");
    // One question mark for each character, not for each of its three bytes.
    EXPECT_EQ(Utf8ToCp1251("日本"), "??");
    EXPECT_EQ(Utf8ToCp1251("a\xFF"), "a?");  // invalid byte
    EXPECT_EQ(Utf8ToCp1251(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8Test, ValidityIsStrict) {
    EXPECT_TRUE(IsValidUtf8("Ёж 😀"));
    EXPECT_TRUE(IsValidUtf8(std::string("a\0b", 3)));
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
    EXPECT_FALSE(IsValidUtf8("\xC6\xF3"));          // 1251 text
    // Long ASCII runs are read a word at a time: a bad byte at any place of the word, and
    // a good sequence that starts inside one, are still judged.
    const std::string run = "0123456789abcdef";
    // The run is 16 bytes long, so the positions 0 to 16 put the odd byte or letter at the start,
    // inside, at the end and right after an eight-byte word.
    for (std::size_t at = 0; at <= run.size(); ++at) {
        EXPECT_FALSE(IsValidUtf8(run.substr(0, at) + "\xFF" + run)) << at;
        EXPECT_FALSE(IsValidUtf8(run.substr(0, at) + "\xE2\x82")) << at;
        EXPECT_TRUE(IsValidUtf8(run.substr(0, at) + "Ж" + run)) << at;
    }
    // Each bad byte gets its own replacement mark, so the two bytes of the cut-off sequence give
    // two. The literal is split because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(SanitizeUtf8("a\xFF"
                           "b\xE2\x82"),
              "a\uFFFDb\uFFFD\uFFFD");
    EXPECT_EQ(SanitizeUtf8("Ёж"), "Ёж");
}

// A byte order mark decides first and is removed. Without one, valid UTF-8 is taken as it is, and
// other bytes, such as those of "Журнал" in 1251, are read as 1251.
TEST(Utf8Test, DecodeIncomingTextByContent) {
    EXPECT_EQ(DecodeIncomingText("\xEF\xBB\xBFЖ"), "Ж");
    EXPECT_EQ(DecodeIncomingText(std::string("\xFF\xFE\x16\x04"
                                             "a\0",
                                             6)),
              "Жa");
    EXPECT_EQ(DecodeIncomingText(std::string("\xFE\xFF\x04\x16\0a", 6)), "Жa");
    // Two units form one character: 0xD83D and 0xDE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
    // 0x1F600.
    EXPECT_EQ(DecodeIncomingText(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "😀");
    EXPECT_EQ(DecodeIncomingText("\xFF\xFE\x3D\xD8"), "\uFFFD");       // lone surrogate
    EXPECT_EQ(DecodeIncomingText("\xFF\xFE\x16\x04\x41"), "Ж\uFFFD");  // odd byte
    EXPECT_EQ(DecodeIncomingText("Журнал"), "Журнал");
    EXPECT_EQ(DecodeIncomingText("\xC6\xF3\xF0\xED\xE0\xEB"), "Журнал");
    EXPECT_EQ(DecodeIncomingText(""), "");
}

// --- case and transliteration ---

TEST(CaseTest, LatinAndCyrillicWithoutLocale) {
    // Letters outside the Russian alphabet, such as "ђ" and "ґ", have their pairs too.
    EXPECT_EQ(UpperText("abc Журнал ёжик ђ ґ"), "ABC ЖУРНАЛ ЁЖИК Ђ Ґ");
    EXPECT_EQ(LowerText("ABC ЖУРНАЛ ЁЛКА Ђ Ґ"), "abc журнал ёлка ђ ґ");
    EXPECT_EQ(UpperText("straße 1"), "STRAßE 1");  // outside the table: unchanged
    EXPECT_EQ(UpperText("a\xFF"
                        "b"),
              "A\xFF"
              "B");  // invalid bytes kept
    // This variant touches A to Z alone and leaves Cyrillic capitals as they are.
    EXPECT_EQ(AsciiLowerText("ABC Ж"), "abc Ж");
    // Into a reused buffer: the same answers, whatever the buffer held.
    std::string buffer = "a long text left from the line before";
    for (const char* text : {"ABC ЖУРНАЛ", "User@Example.COM", "",
                             "a\xFF"
                             "B"}) {
        // The buffer is replaced, not appended to. The empty text matters most here, since it must
        // leave nothing of the line before.
        LowerTextInto(buffer, text);
        EXPECT_EQ(buffer, LowerText(text)) << text;
    }
    // every Russian letter
    const std::string upper = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    const std::string lower = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    EXPECT_EQ(LowerText(upper), lower);
    EXPECT_EQ(UpperText(lower), upper);
}

TEST(TransliterateTest, FollowsTheTable) {
    EXPECT_EQ(Transliterate("Журнал"), "Gyrnal");
    // The hard sign has no Latin partner and disappears, as does the soft sign in "Хью" below.
    EXPECT_EQ(Transliterate("Объект"), "Obekt");
    // A capital that becomes two letters gives two capitals, even at the start of a lower-case
    // word: "Щ" turns into "SH", not "Sh".
    EXPECT_EQ(Transliterate("Щука и ёж"), "SHyka i eg");
    EXPECT_EQ(Transliterate("ЯЧЕЙКА Хью"), "YACHEIKA Xu");
    EXPECT_EQ(Transliterate("Отчёт_2024.docx"), "Otchet_2024.docx");
    // Characters without an entry stay as they are, so the result is not certain to be ASCII.
    EXPECT_EQ(Transliterate("Ђ€"), "Ђ€");
    EXPECT_EQ(Transliterate(""), "");
    // The mapping cannot be undone: "г" and "ж" both give "g", "е", "ё" and "э" give "e", and "ш"
    // and "щ" give "sh".
    EXPECT_EQ(Transliterate("абвгдеёжзийклмнопрстуфхцчшщъыьэюя"),
              "abvgdeegziiklmnoprstyfxcchshshieuya");
}

// --- small helpers ---

TEST(HelpersTest, CountCharacters) {
    EXPECT_EQ(Utf8Length("Ёж"), 2u);
    // An invalid byte counts as one character, so the length is defined for broken text as well.
    EXPECT_EQ(Utf8Length("a\xFF"), 2u);
    EXPECT_EQ(LeftText("Привет", 3), "При");
    EXPECT_EQ(LeftText("ab", 5), "ab");
    EXPECT_EQ(LeftText("ab", 0), "");
    EXPECT_EQ(LeftText("ab", -3), "");
    // The start is 1-based and the last argument is a count: from the second letter, three
    // letters.
    EXPECT_EQ(CopyText("Привет", 2, 3), "рив");
    // A count of 0 means up to the end, unlike in LeftText, where 0 gives an empty text.
    EXPECT_EQ(CopyText("Привет", 4, 0), "вет");
    EXPECT_EQ(CopyText("abc", 5, 1), "");
    EXPECT_EQ(CopyText("abc", 2, -1), "");
    // A start below 1 is treated as 1, and the count is not shortened for it.
    EXPECT_EQ(CopyText("abc", 0, 2), "ab");
    EXPECT_TRUE(IsEmptyText(""));
    EXPECT_FALSE(IsEmptyText(" "));
    EXPECT_EQ(TrimText(" \t a b \r\n"), "a b");
    // Control characters are trimmed along with spaces, tabs and line breaks.
    EXPECT_EQ(TrimText("\x01Ж\x20"), "Ж");
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", -1), "");
    // The result would take 2 * 2147483647 bytes, about 4 GiB; the call gives an empty text
    // instead of trying.
    EXPECT_EQ(RepeatText("ab", std::numeric_limits<int>::max()), "");  // too large
    EXPECT_TRUE(SameTextExact("Ёж", "Ёж"));
    EXPECT_FALSE(SameTextExact("ёж", "Ёж"));
    EXPECT_EQ(ChooseText(true, "a", "b"), "a");
    EXPECT_EQ(ChooseInt(false, 1, 2), 2);
    EXPECT_EQ(AppendText({"a"}, "b"), (TextArray{"a", "b"}));
}

// --- conversions ---

TEST(ConvertTest, TextToIntWholeTextOnly) {
    struct Case {
        const char* text;
        int expected;
    };
    for (const Case& c :
         {Case{"42", 42}, Case{"-7", -7}, Case{"+7", 7}, Case{"007", 7},
          Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN}, Case{"2147483648", 0},
          Case{"99999999999999999999", 0}, Case{"12a", 0}, Case{"", 0}, Case{"-", 0},
          Case{"1.5", 0}, Case{"12 ", 0}, Case{" 12", 12}}) {
        // Leading spaces are accepted but a trailing one is not. A value just outside the int
        // range, like 2147483648, gives 0 and is neither cut nor wrapped.
        EXPECT_EQ(TextToInt(c.text), c.expected) << c.text;
    }
    // The text goes on after the zero byte, so it is not a number. A conversion that stopped at
    // the zero would return 1.
    EXPECT_EQ(TextToInt(std::string("1\0"
                                    "2",
                                    3)),
              0);
}

// Runs its test once with a comma and once with a point as the program's decimal separator; the
// accepted input must be the same for both.
class FloatSeparatorTest : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override {
        saved_ = Formats().decimalSeparator;
        Formats().decimalSeparator = GetParam();
    }
    // The setting is global, and later tests such as FloatToTextGeneralFormat count on the comma.
    void TearDown() override { Formats().decimalSeparator = saved_; }
    char saved_ = ',';
};

TEST_P(FloatSeparatorTest, PointAndCommaBothAccepted) {
    EXPECT_DOUBLE_EQ(TextToFloat("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(TextToFloat("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(TextToFloat("-0.25"), -0.25);
    EXPECT_DOUBLE_EQ(TextToFloat("12"), 12);
    EXPECT_DOUBLE_EQ(TextToFloat("1,5E3"), 1500);
    EXPECT_DOUBLE_EQ(TextToFloat(" 2.5 "), 2.5);
    // Point and comma together are refused in either order, because neither is accepted as a
    // thousands separator.
    EXPECT_EQ(TextToFloat("1.000,5"), 0);
    EXPECT_EQ(TextToFloat("1,000.5"), 0);
    EXPECT_EQ(TextToFloat("abc"), 0);
    EXPECT_EQ(TextToFloat(""), 0);
    EXPECT_EQ(TextToFloat("1e"), 0);
    // Too large for a double: the answer is 0 and not infinity.
    EXPECT_EQ(TextToFloat("1e999"), 0);
    EXPECT_EQ(TextToFloat("."), 0);
}

INSTANTIATE_TEST_SUITE_P(Separators, FloatSeparatorTest, ::testing::Values(',', '.'));

TEST(ConvertTest, FloatToTextGeneralFormat) {
    // The expected texts below contain commas, so the setting is checked before they are compared.
    EXPECT_EQ(Formats().decimalSeparator, ',');
    struct Case {
        double value;
        const char* expected;
    };
    for (const Case& c :
         {Case{0, "0"}, Case{1.5, "1,5"}, Case{-2.25, "-2,25"}, Case{100, "100"}, Case{0.1, "0,1"},
          Case{1.0 / 3, "0,333333333333333"}, Case{1e-5, "0,00001"}, Case{1.5e-6, "1,5E-6"},
          Case{123456789012345, "123456789012345"}, Case{1e15, "1E15"}, Case{2.5e20, "2,5E20"},
          Case{0.1 + 0.2, "0,3"}}) {
        // Fifteen significant digits are kept, which turns 0.1 + 0.2 into "0,3". Exponents start
        // at 1E15 on the large side; on the small side 0,00001 is still written out while 1,5E-6
        // is not.
        EXPECT_EQ(FloatToText(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(FloatToText(std::nan("")), "");
    EXPECT_EQ(FloatToText(INFINITY), "");
    // The text keeps 15 digits, so what comes back is the rounded value and not exactly 1/7.
    EXPECT_DOUBLE_EQ(TextToFloat(FloatToText(1.0 / 7)), 0.142857142857143);
}

TEST(ConvertTest, TextToDateFollowsTheFormat) {
    struct Case {
        const char* text;
        const char* format;
        double expected;
    };
    for (const Case& c :
         {Case{"31.12.1899", "DD.MM.YYYY", 1}, Case{"01.01.1900", "DD.MM.YYYY", 2},
          Case{"25.03.2024", "DD.MM.YYYY", 45376}, Case{"1.3.2024", "DD.MM.YYYY", 45352},
          Case{"2024-03-25", "YYYY-MM-DD", 45376}, Case{"03/25/2024", "MM/DD/YYYY", 45376},
          Case{"25.03.24", "DD.MM.YY", 45376}, Case{"29.02.2024", "DD.MM.YYYY", 45351},
          Case{"29.02.2023", "DD.MM.YYYY", 0}, Case{"31.04.2024", "DD.MM.YYYY", 0},
          Case{"25/03/2024", "DD.MM.YYYY", 0}, Case{"25.03", "DD.MM.YYYY", 0},
          Case{"25.03.2024x", "DD.MM.YYYY", 0}, Case{"a.b.c", "DD.MM.YYYY", 0},
          Case{"", "DD.MM.YYYY", 0}, Case{"25.03.2024", "", 0},
          Case{"00.03.2024", "DD.MM.YYYY", 0}}) {
        // Dates are day numbers with 31.12.1899 as day 1, so 01.03.2024 is 45352 and the 25th is
        // 45352 + 24 = 45376. Days missing from the calendar, wrong separators, missing parts and
        // trailing characters give 0.
        EXPECT_EQ(TextToDate(c.text, c.format), c.expected) << c.text << " " << c.format;
    }
    EXPECT_EQ(EncodeDate(2024, 3, 25), 45376);
    EXPECT_EQ(EncodeDate(2024, 13, 1), 0);
}

TEST(ConvertTest, Variants) {
    EXPECT_EQ(VariantToText(Variant{}), "");
    EXPECT_EQ(VariantToText(Variant{std::string("x")}), "x");
    EXPECT_EQ(VariantToText(Variant{std::uint32_t{4000000000u}}), "4000000000");
    EXPECT_EQ(VariantToText(Variant{std::int64_t{-5}}), "-5");
    EXPECT_EQ(VariantToText(Variant{1.5}), "1,5");
    // Raw bytes have no text form and give an empty string.
    EXPECT_EQ(VariantToText(Variant{Bytes{"\x01\x02"}}), "");

    EXPECT_EQ(VariantToInt(Variant{std::string("12")}), 12);
    EXPECT_EQ(VariantToInt(Variant{std::string("x")}), 0);
    // 4000000000 is above the int maximum of 2147483647, so this conversion gives 0, where
    // VariantToInt32 keeps the bits.
    EXPECT_EQ(VariantToInt(Variant{std::uint32_t{4000000000u}}), 0);  // does not fit
    EXPECT_EQ(VariantToInt(Variant{std::int64_t{-5}}), -5);
    // Halves go to the even neighbour: 2.5 becomes 2, while 3.5 becomes 4.
    EXPECT_EQ(VariantToInt(Variant{2.5}), 2);
    EXPECT_EQ(VariantToInt(Variant{3.5}), 4);
    EXPECT_EQ(VariantToInt(Variant{1e20}), 0);
    EXPECT_EQ(VariantToInt(Variant{}), 0);

    // The bit pattern of a 32-bit unsigned value survives.
    EXPECT_EQ(VariantToInt32(Variant{std::uint32_t{4000000000u}}), -294967296);
    EXPECT_EQ(VariantToInt32(Variant{std::uint32_t{0xFFFFFFFFu}}), -1);
    // Just the low 32 bits are kept: 0x100000005 loses its top bit and leaves 5.
    EXPECT_EQ(VariantToInt32(Variant{std::int64_t{0x100000005LL}}), 5);
    // The text is read as a wider number before it is cut to 32 bits; TextToInt would reject it as
    // too large and give 0.
    EXPECT_EQ(VariantToInt32(Variant{std::string("4294967295")}), -1);
    EXPECT_EQ(VariantToInt32(Variant{Bytes{}}), 0);
}

}  // namespace
}  // namespace varnolt
