// Text utilities. Text is UTF-8 in std::string; positions, counts and lengths that the
// callers see count characters (code points) unless a function says it works on bytes.
// Token functions work on bytes: delimiters are ASCII in every caller, and a UTF-8
// sequence never contains an ASCII byte, so byte scanning is exact.
// None of these functions throws or keeps state; bad input gives the stated default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnolt {

using TextArray = std::vector<std::string>;

// --- tokens (1-based) ---
std::string ExtractToken(std::string_view text, int n, std::string_view delimiter);
std::string_view ExtractTokenView(std::string_view text, int n, std::string_view delimiter);
std::string TokenRange(std::string_view text, int first, std::string_view delimiter, int last);
int TokenCount(std::string_view text, std::string_view delimiter);
std::string ReplaceToken(std::string_view text, std::string_view value, int n,
                         std::string_view delimiter);

// --- replacement and search ---
std::string ReplaceText(std::string_view text, std::string_view pattern,
                        std::string_view replacement, int count);
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement);
std::string TranslateChars(std::string_view text, std::string_view from, std::string_view to);
std::string UnescapeControls(std::string_view text);
// 1-based byte position of the first match that starts outside quotes, or 0.
int FindOutsideQuotes(std::string_view pattern, std::string_view text, bool apostrophes);
// Every "%name%" replaced by the environment variable's value in one left-to-right pass;
// inserted values are never expanded again.
std::string ExpandEnvironmentRefs(std::string_view text);

// --- code pages (byte tables) and UTF-8 ---
std::string OemToAnsiText(std::string_view bytes);  // 866 -> 1251
std::string AnsiToOemText(std::string_view bytes);  // 1251 -> 866
bool LooksLikeOem(std::string_view bytes);
std::string Cp1251ToUtf8(std::string_view bytes);
// Characters 1251 lacks become '?'.
std::string Utf8ToCp1251(std::string_view text);
bool IsValidUtf8(std::string_view bytes);
// Incoming file text: UTF-8 or UTF-16 byte-order mark, else UTF-16 recognised by its zero
// bytes, else valid UTF-8, else line by line (DecodeMixedLines).
std::string DecodeIncomingText(std::string_view bytes);
// Each line (its break included) as UTF-8 when it is valid UTF-8, else as 1251.
std::string DecodeMixedLines(std::string_view bytes);
// 1 little-endian, 2 big-endian UTF-16 (by the byte-order mark, or without one when at
// least four units, and one in eight, have a zero byte, nearly all on the same side), 0
// neither.
int Utf16ByteOrder(std::string_view bytes);
// UTF-16 units without a byte-order mark; unpaired surrogates and an odd last byte
// become U+FFFD.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian);
// Invalid sequences become U+FFFD, so the result is always valid UTF-8.
std::string SanitizeUtf8(std::string_view bytes);
std::size_t Utf8Length(std::string_view text);

std::string Transliterate(std::string_view text);

// --- small helpers (character counts) ---
bool IsEmptyText(std::string_view text);
std::string LeftText(std::string_view text, int n);
std::string CopyText(std::string_view text, int from, int count);
std::string TrimText(std::string_view text);
bool SameTextExact(std::string_view a, std::string_view b);
std::string UpperText(std::string_view text);  // Latin and Cyrillic
std::string LowerText(std::string_view text);
// LowerText into a buffer the caller reuses, so a loop over many lines allocates nothing.
void LowerTextInto(std::string& out, std::string_view text);
std::string AsciiLowerText(std::string_view text);
std::string ChooseText(bool condition, std::string_view a, std::string_view b);
int ChooseInt(bool condition, int a, int b);
std::string RepeatText(std::string_view text, int n);
TextArray AppendText(TextArray array, std::string_view text);

// --- tolerant conversions ---
// The process-wide number and date formats of the program ("DD.MM.YYYY" at start).
struct FormatSettings {
    char decimalSeparator = ',';
    std::string shortDateFormat = "DD.MM.YYYY";
    char dateSeparator = '.';
};
FormatSettings& Formats();

int TextToInt(std::string_view text);
double TextToFloat(std::string_view text);
std::string FloatToText(double value);
// Days since 1899-12-30; 0 for none.
double TextToDate(std::string_view text, std::string_view shortDateFormat);
// Days since 1899-12-30 of a calendar date; 0 when the date does not exist.
double EncodeDate(int year, int month, int day);

struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};
// empty, text, 32-bit unsigned number, integer, float, bytes
using Variant =
    std::variant<std::monostate, std::string, std::uint32_t, std::int64_t, double, Bytes>;
std::string VariantToText(const Variant& value);
int VariantToInt(const Variant& value);
int VariantToInt32(const Variant& value);

}  // namespace varnolt
