// The encodings a message is written in: base64 for files, quoted-printable for a page,
// RFC 2047 encoded words for header text, RFC 2231 for long or non-ASCII file names,
// and the dot-stuffing of the data an SMTP transaction sends. Lines end in CRLF and
// stay within 76 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt::sender {

// The longest line a message holds, CRLF not counted.
constexpr std::size_t kMaxLine = 76;

// Base64 of `bytes`, CRLF after every `lineLength` characters and after the last line;
// one unbroken run when `lineLength` is 0.
void AppendBase64(std::string& out, std::string_view bytes, std::size_t lineLength);
std::string Base64Encode(std::string_view bytes, std::size_t lineLength);
// RFC 2047 encoded words (UTF-8, B) folded with CRLF SP so that no line passes 76
// characters: the first line already holds `firstLineUsed`, and every line keeps
// `reserve` characters free for what follows the value. Plain text when it is short ASCII.
std::string EncodeHeaderText(std::string_view text, std::size_t firstLineUsed,
                             std::size_t reserve = 0);
// The same, always as encoded words (for values that must not stay plain).
std::string EncodeWords(std::string_view text, std::size_t firstLineUsed, std::size_t reserve);
// RFC 2231 extended parameter (`name*=UTF-8''...`), split into numbered continuations on
// lines of their own so that each line, with its leading blank and trailing ";", stays
// within 76.
std::string Rfc2231Parameter(std::string_view name, std::string_view value);
// Control characters become blanks: a header value stays one logical line.
std::string StripControls(std::string_view text);

// Quoted-printable fed in pieces: the last byte of a piece waits for the next one, which
// tells whether it ends a line (a blank there must be encoded) or pairs CR with LF. CR,
// LF and CRLF all come out as CRLF.
class QuotedPrintableEncoder {
public:
    void Add(std::string_view bytes, std::string& out);
    void Finish(std::string& out);
    void Reset() { *this = QuotedPrintableEncoder(); }

private:
    void Encode(unsigned char c, int next, std::string& out);

    int held_ = -1;
    bool skipLf_ = false;
    std::size_t column_ = 0;
};

// SMTP data fed in pieces: a line that starts with "." gets a second one, so that no line
// of the message reads as its end.
class DotStuffer {
public:
    void Add(std::string_view bytes, std::string& out);
    // The end of the data: CRLF "." CRLF, with a line end first when the data has none.
    std::string_view End() const { return lineStart_ ? ".\r\n" : "\r\n.\r\n"; }

private:
    bool lineStart_ = true;
};

}  // namespace varnolt::sender
