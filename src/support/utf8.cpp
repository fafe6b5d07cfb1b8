/*
 * Converts between UTF-8 bytes and code points without keeping state. SequenceLength alone decides
 * what is valid; DecodeAt and OffsetOfChar ask it first and step over a rejected byte singly, so a
 * walk over broken text still moves on. Append is the encoder and checks no validity.
 */
#include "support/utf8.h"

namespace varnolt::utf8 {

std::size_t SequenceLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    char32_t min = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > text.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum for the length catches overlong forms: E0 80 80 decodes to 0, below 0x800, and
    // is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

Decoded DecodeAt(std::string_view text, std::size_t pos) {
    Decoded d;
    const std::size_t len = SequenceLength(text, pos);
    if (len == 0) {
        // At the end of the text the length is 0, so a loop that advances by it must test the
        // position itself.
        d.length = pos < text.size() ? 1 : 0;
        d.codePoint = d.length ? static_cast<unsigned char>(text[pos]) : 0;
        d.invalid = true;
        return d;
    }
    const auto b0 = static_cast<unsigned char>(text[pos]);
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (text[pos + i] & 0x3F);
    d.codePoint = cp;
    d.length = len;
    return d;
}

// The range of cp picks the length: 0x416 is below 0x800 and gives D0 96.
void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t OffsetOfChar(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    while (chars > 0 && pos < text.size()) {
        const std::size_t len = SequenceLength(text, pos);
        pos += len ? len : 1;
        --chars;
    }
    return pos;
}

}  // namespace varnolt::utf8
