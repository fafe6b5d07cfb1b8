/*
 * Encodes message text and bytes into forms that fit mail headers and bodies. File names go
 * through Rfc2231Parameter and header text through EncodeHeaderText, which falls back to
 * EncodeWords and its base64 when plain text will not do. Bodies use quoted-printable or base64,
 * and DotStuffer doubles dots at line starts. The quoted-printable encoder and the dot stuffer
 * keep state between calls, so a body may arrive in pieces of any size, but each needs its own
 * object and the pieces in order.
 */
#include "sender/mime_encoding.h"

#include <algorithm>
#include <cstring>

namespace varnolt::sender {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

// The unsigned parameter matters: bytes from 0x80 up would be negative in a signed char.
bool IsAsciiPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= ' ' && c < 0x7f; });
}

// The longest start of `text` of at most maxBytes that does not split a character.
std::size_t Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    std::size_t n = std::min(maxBytes, text.size());
    if (n < text.size()) {
        // text[n] is the first byte left out; if it is a continuation byte, the cut lies inside a
        // character. For "aé" and a limit of 2, it steps back from 2 to 1 and keeps just "a".
        std::size_t back = n;
        while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        if (back > 0) n = back;  // invalid input: cut anyway
    }
    // At least one byte for non-empty text, or the loop in EncodeWords would never end.
    return std::max<std::size_t>(n, std::min<std::size_t>(1, text.size()));
}

}  // namespace

std::string Rfc2231Parameter(std::string_view name, std::string_view value) {
    std::string encoded;
    for (unsigned char c : value) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("!#$&+-.^_`|~", c) != nullptr;
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    std::string single = std::string(name) + "*=UTF-8''" + encoded;
    // The two extra characters allow for the folding space before the parameter and one character
    // after it.
    if (1 + single.size() + 1 <= kMaxLine) return single;
    std::string out;
    std::size_t pos = 0;
    for (int index = 0; pos < encoded.size(); ++index) {
        std::string prefix = std::string(name) + "*" + std::to_string(index) + "*=";
        // Only the first piece names the charset, as in filename*0*=UTF-8''; later ones start
        // filename*1*= and so on.
        if (index == 0) prefix += "UTF-8''";
        // The name must be short enough to leave at least three characters here: the subtraction
        // is unsigned, and backing off from an escape could otherwise leave an empty piece and no
        // progress.
        std::size_t n = std::min(kMaxLine - 2 - prefix.size(), encoded.size() - pos);
        // never split a %XX escape
        if (pos + n < encoded.size()) {
            // With "ab%C3" and n = 4 the piece would end in "%C"; the second test finds the "%"
            // and cuts back to "ab".
            if (encoded[pos + n - 1] == '%')
                n -= 1;
            else if (n >= 2 && encoded[pos + n - 2] == '%')
                n -= 2;
        }
        if (index > 0) out += ";\r\n ";
        out += prefix;
        out.append(encoded, pos, n);
        pos += n;
    }
    return out;
}

void QuotedPrintableEncoder::Add(std::string_view bytes, std::string& out) {
    for (char c : bytes) {
        // One byte is held back because the encoding of a blank or a CR depends on the byte after
        // it, which may come only with the next call.
        if (held_ >= 0)
            Encode(static_cast<unsigned char>(held_), static_cast<unsigned char>(c), out);
        held_ = static_cast<unsigned char>(c);
    }
}

// Must follow the last Add, or the held byte is lost. The -1 marks the end of input, so a final
// blank is escaped.
void QuotedPrintableEncoder::Finish(std::string& out) {
    if (held_ >= 0) Encode(static_cast<unsigned char>(held_), -1, out);
    held_ = -1;
}

void QuotedPrintableEncoder::Encode(unsigned char c, int next, std::string& out) {
    if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') return;
    }
    if (c == '\r' || c == '\n') {
        // CR LF gives a single break: the CR writes it and the LF is then skipped. A lone CR or LF
        // also becomes CR LF.
        skipLf_ = c == '\r' && next == '\n';
        out += "\r\n";
        column_ = 0;
        return;
    }
    // Blanks at a line end may be dropped in transit, so "a " before a break becomes "a=20".
    bool atLineEnd = next < 0 || next == '\r' || next == '\n';
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
    std::size_t width = literal ? 1 : 3;
    // Stopping at 75 leaves room for the "=" of a soft break within the 76 allowed. An escape at
    // column 73 would reach 76, so it moves whole to the next line.
    if (column_ + width > 75) {
        out += "=\r\n";
        column_ = 0;
    }
    if (literal) {
        out += static_cast<char>(c);
    } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    column_ += width;
}

void DotStuffer::Add(std::string_view bytes, std::string& out) {
    for (char c : bytes) {
        if (lineStart_ && c == '.') out += '.';
        out += c;
        // Remembered across calls, so a dot that opens the next piece is still doubled.
        lineStart_ = c == '\n';
    }
}

void AppendBase64(std::string& out, std::string_view bytes, std::size_t lineLength) {
    // Sized once and written through a pointer: this runs over every attachment byte.
    std::size_t chars = (bytes.size() + 2) / 3 * 4;
    // Rounded up because a last, partial line gets its break too: 100 bytes at 76 per line make
    // 136 characters and 2 breaks, 140 in all. This size must be exact, since put() writes without
    // a bounds check.
    std::size_t lineEnds = lineLength ? (chars + lineLength - 1) / lineLength : 0;
    std::size_t start = out.size();
    out.resize(start + chars + 2 * lineEnds);
    char* p = out.data() + start;
    std::size_t column = 0;
    auto put = [&](char c) {
        *p++ = c;
        if (lineLength && ++column == lineLength) {
            *p++ = '\r';
            *p++ = '\n';
            column = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        put(kBase64[v >> 18]);
        put(kBase64[(v >> 12) & 63]);
        put(kBase64[(v >> 6) & 63]);
        put(kBase64[v & 63]);
    }
    // One or two bytes remain: "M" becomes "TQ==" and "Ma" becomes "TWE=". Padding ends the data,
    // so input encoded in several calls must be split at multiples of three.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kBase64[v >> 18]);
        put(kBase64[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
        put('=');
    }
    // A full last line already got its break from put(); a second would add an empty line.
    if (lineLength && column != 0) {
        *p++ = '\r';
        *p++ = '\n';
    }
}

std::string Base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string out;
    AppendBase64(out, bytes, lineLength);
    return out;
}

std::string StripControls(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        // CR and LF become spaces too, so a value cannot start a new header line.
        if (u < ' ' || u == 0x7f) c = ' ';
    }
    return out;
}

std::string EncodeWords(std::string_view text, std::size_t firstLineUsed, std::size_t reserve) {
    // "=?UTF-8?B?" and "?=" take 12 characters; 4 base64 characters carry 3 bytes.
    constexpr std::size_t kFrame = 12;
    auto bytesFor = [&](std::size_t used) {
        std::size_t room =
            kMaxLine > used + reserve + kFrame ? kMaxLine - used - reserve - kFrame : 0;
        // Whole groups of four only, so words before the last usually need no padding: room for 50
        // characters gives 36 bytes.
        return std::max<std::size_t>(room / 4 * 3, 3);
    };
    std::string out;
    std::size_t used = firstLineUsed;
    while (!text.empty()) {
        std::size_t n = Utf8Prefix(text, bytesFor(used));
        // Readers drop the white space between adjacent encoded words, so the fold adds no space
        // to the text.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(text.substr(0, n), 0) + "?=";
        text.remove_prefix(n);
        used = 1;
    }
    return out;
}

std::string EncodeHeaderText(std::string_view text, std::size_t firstLineUsed,
                             std::size_t reserve) {
    // Plain text containing "=?" is encoded as well, since a reader could take it for an encoded
    // word.
    if (IsAsciiPrintable(text) && firstLineUsed + text.size() + reserve <= 78 &&
        text.find("=?") == std::string_view::npos)
        return std::string(text);
    return EncodeWords(text, firstLineUsed, reserve);
}

}  // namespace varnolt::sender
