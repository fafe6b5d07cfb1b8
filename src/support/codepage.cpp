// Code pages 866 and 1251, UTF-8 checks and decoding, letter case and transliteration.
// Case and transliteration use our own tables, so the process locale never matters.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

// 866 -> 1251 for the bytes 0x80..0xFF.
constexpr std::array<unsigned char, 128> kOemToAnsi = [] {
    // Entry b - 0x80 holds the 1251 byte for the 866 byte b; ASCII is the same in both code pages
    // and has no entry.
    std::array<unsigned char, 128> t{};
    // The letters А..п lie in one run in 866 and start at 0xC0 in 1251, so 0x80 becomes 0xC0 and
    // 0xAF becomes 0xEF.
    for (int b = 0x80; b <= 0xAF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0x80 + 0xC0);
    for (int b = 0xB0; b <= 0xBF; ++b) t[b - 0x80] = static_cast<unsigned char>(b);
    // The 866 graphics at 0xC0..0xDF move down to 0x80..0x9F, because the letters need 0xC0 and up
    // in 1251; kAnsiToOem moves them back.
    for (int b = 0xC0; b <= 0xCF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0xC0 + 0x80);
    for (int b = 0xD0; b <= 0xDF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0xD0 + 0x90);
    for (int b = 0xE0; b <= 0xEF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0xE0 + 0xF0);
    // Ё (0xF0) goes to 0xA8, ё (0xF1) to 0xB8 and № (0xFC) to 0xB9. The table is not one-to-one:
    // 0xF8 also gives 0xA8, which kAnsiToOem turns into 0xF0.
    constexpr unsigned char tail[16] = {0xA8, 0xB8, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                        0xA8, 0xA9, 0xAA, 0xAB, 0xB9, 0xAD, 0xAE, 0xAF};
    for (int i = 0; i < 16; ++i) t[0xF0 - 0x80 + i] = tail[i];
    return t;
}();

// 1251 -> 866 for the bytes 0x80..0xFF.
constexpr std::array<unsigned char, 128> kAnsiToOem = [] {
    std::array<unsigned char, 128> t{};
    for (int b = 0x80; b <= 0x8F; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0x80 + 0xC0);
    for (int b = 0x90; b <= 0x9F; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0x90 + 0xD0);
    // Only 0xA8 (Ё) matches a letter here and goes to 0xF0; the other entries are the source byte
    // plus 0x50.
    constexpr unsigned char a0[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                                      0xF0, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    // 0xB8 (ё) and 0xB9 (№) go to 0xF1 and 0xFC; the rest of the row stays as it is.
    constexpr unsigned char b0[16] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                      0xF1, 0xFC, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
    for (int i = 0; i < 16; ++i) {
        t[0xA0 - 0x80 + i] = a0[i];
        t[0xB0 - 0x80 + i] = b0[i];
    }
    for (int b = 0xC0; b <= 0xEF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0xC0 + 0x80);
    for (int b = 0xF0; b <= 0xFF; ++b) t[b - 0x80] = static_cast<unsigned char>(b - 0xF0 + 0xE0);
    return t;
}();

// 1251 -> Unicode for 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. 0x98 is unassigned in
// 1251 and kept as U+0098 so that it round-trips.
constexpr char16_t kAnsiHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Each byte gets a character, so this cannot fail. For example, 0xE0 gives 0x0410 + 0x20 = U+0430,
// the letter а.
char32_t AnsiToUnicode(unsigned char b) {
    if (b < 0x80) return b;
    if (b >= 0xC0) return 0x0410 + (b - 0xC0);
    return kAnsiHigh[b - 0x80];
}

// 0 when 1251 has no byte for the character.
unsigned char UnicodeToAnsi(char32_t cp) {
    // NUL also returns 0 here, so a caller must look at the code point to tell it from a character
    // without a byte.
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<unsigned char>(0xC0 + (cp - 0x0410));
    // ASCII and А..я are settled above, so the linear search runs only for the remaining
    // characters.
    for (int i = 0; i < 64; ++i) {
        if (kAnsiHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    }
    return 0;
}

// Covers Latin a..z, Cyrillic U+0430..U+045F and ґ; other characters come back unchanged. The
// second Cyrillic block lies 0x50 above its capitals, not 0x20: ё U+0451 becomes Ё U+0401.
char32_t UpperCodePoint(char32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 0x20;
    if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;
    if (cp >= 0x0450 && cp <= 0x045F) return cp - 0x50;
    if (cp == 0x0491) return 0x0490;
    return cp;
}

// The exact inverse of UpperCodePoint's pairs; a pair added to one must be added to the other.
char32_t LowerCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;
    if (cp == 0x0490) return 0x0491;
    return cp;
}

// Decodes one character at a time, maps it and encodes it again. The loop needs DecodeAt to report
// a length above zero for invalid input too, or it would not advance.
template <typename Map>
std::string MapCase(std::string_view text, Map map) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto d = utf8::DecodeAt(text, pos);
        if (d.invalid) {
            result.push_back(text[pos]);  // kept as it stands: nothing is lost
        } else {
            utf8::Append(result, map(d.codePoint));
        }
        pos += d.length;
    }
    return result;
}

// Latin replacements of the Cyrillic letters U+0410..U+044F (А..я); Ё and ё apart.
constexpr const char* kTranslitUpper[32] = {
    "A", "B", "V", "G", "D", "E", "G", "Z",  "I",  "I",  "K", "L", "M", "N", "O", "P",
    "R", "S", "T", "Y", "F", "X", "C", "CH", "SH", "SH", "",  "I", "",  "E", "U", "YA"};
// Must keep the order of kTranslitUpper, as both are indexed by the distance from the first
// letter. The empty strings at 26 and 28 drop ъ and ь.
constexpr const char* kTranslitLower[32] = {
    "a", "b", "v", "g", "d", "e", "g", "z",  "i",  "i",  "k", "l", "m", "n", "o", "p",
    "r", "s", "t", "y", "f", "x", "c", "ch", "sh", "sh", "",  "i", "",  "e", "u", "ya"};

}  // namespace

// Works byte for byte, so the length never changes.
std::string OemToAnsiText(std::string_view bytes) {
    std::string result(bytes);
    for (char& c : result) {
        // char may be signed, in which case a high byte would be negative and fail the comparison
        // with 0x80.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) c = static_cast<char>(kOemToAnsi[b - 0x80]);
    }
    return result;
}

// The reverse of OemToAnsiText for letters, but not for each byte: 866 0xB8 stays 0xB8 on the way
// to 1251 and comes back as 0xF1.
std::string AnsiToOemText(std::string_view bytes) {
    std::string result(bytes);
    for (char& c : result) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) c = static_cast<char>(kAnsiToOem[b - 0x80]);
    }
    return result;
}

// A guess from a single byte: 0x80..0xAF holds А..п in 866, while the 1251 letters А..я start at
// 0xC0. Text in 866 whose only high bytes are р..я (0xE0..0xEF) is not recognised.
bool LooksLikeOem(std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0xAF) return true;
    }
    return false;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string result;
    // Two bytes suit Cyrillic; it is an estimate, not a limit, since € (0x88) takes three bytes in
    // UTF-8.
    result.reserve(bytes.size() * 2);
    for (char c : bytes) utf8::Append(result, AnsiToUnicode(static_cast<unsigned char>(c)));
    return result;
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto d = utf8::DecodeAt(text, pos);
        const unsigned char b = d.invalid ? 0 : UnicodeToAnsi(d.codePoint);
        // A zero byte means either "no match" or a real NUL. Checking the code point lets NUL
        // through, while a character such as U+4E2D becomes '?'.
        result.push_back(b == 0 && d.codePoint != 0 ? '?' : static_cast<char>(b));
        pos += d.length;
    }
    return result;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Runs of ASCII, the bulk of any list, eight bytes at a time.
        std::uint64_t word;
        if (pos + 8 <= bytes.size()) {
            // memcpy avoids an unaligned read. The mask tests the top bit of all eight bytes at
            // once, so byte order does not matter.
            std::memcpy(&word, bytes.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        // Reached in the last seven bytes or when the block holds a non-ASCII byte; steps singly
        // up to that byte.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // A length of 0 marks a malformed sequence, and one is enough to reject the whole text.
        const std::size_t len = utf8::SequenceLength(bytes, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t len = utf8::SequenceLength(bytes, pos);
        if (len == 0) {
            utf8::Append(result, 0xFFFD);
            // Only one byte is skipped, so a valid sequence right after a bad byte is still found.
            // Each such byte yields its own U+FFFD.
            ++pos;
        } else {
            result.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return result;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string result;
    result.reserve(bytes.size());
    // Rounds down, so an odd last byte is left out of the loop and handled after it.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        // A high surrogate counts only with a low one right behind it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::Append(result, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half; otherwise the loop would read it again as a lone surrogate.
                ++i;
                continue;
            }
        }
        // A surrogate without its partner cannot be written as UTF-8 and is replaced. The unit
        // after a lone high surrogate is still decoded on its own.
        utf8::Append(result, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
    }
    if (bytes.size() % 2 != 0) utf8::Append(result, 0xFFFD);
    return result;
}

// Returns 1 for little-endian, 2 for big-endian and 0 when the bytes do not look like UTF-16.
int Utf16ByteOrder(std::string_view bytes) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return 1;
    if (bytes.substr(0, 2) == "\xFE\xFF") return 2;
    // Without a mark: every character below U+0100 (the digits, "@", ".", the line breaks
    // and Latin letters of any list) puts a zero byte on one side of its unit. UTF-8 and
    // the code pages put zero bytes only where the text holds NUL characters, on no side
    // in particular.
    const std::string_view sample =
        bytes.substr(0, std::min<std::size_t>(bytes.size(), 64 * 1024) & ~std::size_t{1});
    // The sample is cut to an even length, so both bytes of each unit can be read.
    const std::size_t units = sample.size() / 2;
    if (units == 0) return 0;
    std::size_t lowZero = 0, highZero = 0;  // zero bytes at even and at odd offsets
    for (std::size_t i = 0; i < units; ++i) {
        lowZero += sample[2 * i] == '\0';
        highZero += sample[2 * i + 1] == '\0';
    }
    // Asks for at least 4 zeros, in at least an eighth of the units, and at most an eighth as many
    // on the other side. With 80 units, 10 zeros suffice if the other side has no more than one.
    auto oneSided = [units](std::size_t zeros, std::size_t otherZeros) {
        return zeros >= 4 && zeros * 8 >= units && otherZeros * 8 <= zeros;
    };
    // Zeros at odd offsets are the high bytes of little-endian units.
    if (oneSided(highZero, lowZero)) return 1;
    if (oneSided(lowZero, highZero)) return 2;
    return 0;
}

// The order of the tests matters: byte order marks first, then the UTF-16 guess, then UTF-8, and
// 1251 as the last resort.
std::string DecodeIncomingText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return SanitizeUtf8(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes.substr(2), true);
    // Must come before the UTF-8 check: ASCII text stored as UTF-16 is also valid UTF-8, with NUL
    // between the letters.
    if (const int order = Utf16ByteOrder(bytes); order != 0) return DecodeUtf16(bytes, order == 2);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return DecodeMixedLines(bytes);
}

std::string DecodeMixedLines(std::string_view bytes) {
    // A file put together from several sources: each line as what it is, so one line in
    // 1251 does not turn the UTF-8 of all the others into garbage.
    std::string result;
    result.reserve(bytes.size() * 2);
    while (!bytes.empty()) {
        std::size_t end = bytes.find_first_of("\r\n");
        // The break stays with its line, so the output keeps the original line ends. In a CR LF
        // pair the LF becomes a piece of its own, which is harmless as it is ASCII.
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = bytes.substr(0, end);
        // The decision covers the whole line: one malformed byte makes all of it 1251.
        if (IsValidUtf8(line))
            result.append(line);
        else
            result.append(Cp1251ToUtf8(line));
        bytes.remove_prefix(end);
    }
    return result;
}

std::string UpperText(std::string_view text) {
    return MapCase(text, UpperCodePoint);
}

std::string LowerText(std::string_view text) {
    return MapCase(text, LowerCodePoint);
}

// Reuses the capacity of out, and pure ASCII needs no decoding. text must not point into out,
// which is overwritten before text may be read again.
void LowerTextInto(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            // The first non-ASCII byte drops the partial work and starts over from text.
            out = LowerText(text);
            return;
        }
        if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + 0x20);
    }
}

// Turns "Чай" into "CHai": a capital gives all its Latin letters in upper case, whatever follows.
std::string Transliterate(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto d = utf8::DecodeAt(text, pos);
        // Zero matches none of the ranges, so invalid bytes reach the last branch and are copied
        // as they are.
        const char32_t cp = d.invalid ? 0 : d.codePoint;
        if (cp >= 0x0410 && cp <= 0x042F) {
            result.append(kTranslitUpper[cp - 0x0410]);
        } else if (cp >= 0x0430 && cp <= 0x044F) {
            result.append(kTranslitLower[cp - 0x0430]);
        } else if (cp == 0x0401) {
            // Ё and ё lie outside the run А..я, so the tables do not cover them.
            result.push_back('E');
        } else if (cp == 0x0451) {
            result.push_back('e');
        } else {
            result.append(text.substr(pos, d.length));
        }
        pos += d.length;
    }
    return result;
}

}  // namespace varnolt
