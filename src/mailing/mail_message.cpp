/*
 * Turns a raw mail message into a tree of parts with decoded bodies, and holds the decoders for
 * header text, charsets and HTML that go with it. ParseMessage starts a Walker, whose Fill decodes
 * a body and, for a multipart or an enclosed message, goes back into parsing for the children; one
 * count of parts is shared by the whole walk. Malformed input is read as far as it makes sense and
 * raises no error: broken escapes stay as text, stray lines join the field before them, and a
 * multipart without usable boundaries keeps its body whole.
 */
#include "mailing/mail_message.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt::mail {

namespace {

// Reports nest a message in a report in a message at most a few levels deep; anything
// deeper, or with more parts than any real report, is read no further.
constexpr int kMaxDepth = 12;
// Counted over the whole message, not per multipart, through Walker::parts.
constexpr int kMaxParts = 2000;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes CR and LF off as well as blanks, so a text of nothing but line ends becomes empty. The
// result is a view into text and lives no longer than it.
std::string_view TrimView(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (IsBlank(text[begin]) || text[begin] == '\r' || text[begin] == '\n'))
        ++begin;
    while (end > begin &&
           (IsBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string LowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AsciiLower(c);
    return result;
}

// The line from `pos` without its end; `pos` moves past the LF.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line =
        end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// "Name:" with a name of visible characters and no blank.
std::size_t FieldNameLength(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == ':') return i;
        if (c <= ' ' || c >= 0x7F) return 0;
    }
    return 0;
}

bool LooksLikeFieldLine(std::string_view line) {
    return FieldNameLength(line) > 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts the URL alphabet's "-" and "_" beside "+" and "/". The -1 for other characters lets
// DecodeBase64 step over line ends.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Quoted-printable of encoded words: "_" is a blank.
std::string DecodeQEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out.push_back(' ');
        } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// KOI8-R, 0xC0..0xFF.
constexpr std::string_view kKoi8Letters =
    "юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";

std::string Koi8ToUtf8(std::string_view bytes) {
    // Built on the first call by decoding the 64 letters above in order, so their position in the
    // string is the byte minus 0xC0: 0xC1 gives "а".
    static const std::array<char32_t, 64> letters = [] {
        std::array<char32_t, 64> table{};
        std::size_t pos = 0;
        for (char32_t& letter : table) {
            const utf8::Decoded d = utf8::DecodeAt(kKoi8Letters, pos);
            letter = d.codePoint;
            pos += d.length;
        }
        return table;
    }();
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b >= 0xC0) {
            utf8::Append(out, letters[b - 0xC0]);
        } else if (b == 0xA3) {
            // "ё" and "Ё" lie outside the letter block and need cases of their own; the remaining
            // bytes from 0x80 to 0xBF become U+FFFD.
            utf8::Append(out, U'ё');
        } else if (b == 0xB3) {
            utf8::Append(out, U'Ё');
        } else {
            utf8::Append(out, U'\uFFFD');
        }
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Latin-1 bytes equal their code points, so 0xE9 is appended as U+00E9 without a table.
    for (const char c : bytes) utf8::Append(out, static_cast<unsigned char>(c));
    return out;
}

// Where needle (lower case) starts in text at or after pos, in any case; text.size() when
// nowhere.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t pos) {
    for (std::size_t i = pos; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && AsciiLower(text[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return i;
    }
    return text.size();
}

// The state of one walk. Parse and ParseEntity read a header and pass the body to Fill, which may
// call them again one level deeper; parts rises with each part made and is never reset, so it
// limits the total work.
struct Walker {
    int parts = 0;

    MimePart Parse(std::string_view message, int depth) {
        MimePart part;
        ++parts;
        const auto [header, body] = SplitHeaderAndBody(message);
        // The headers have to be in place before Fill, which takes the content type and the
        // transfer encoding from them.
        part.headers = Headers::Parse(header);
        Fill(part, body, depth);
        return part;
    }

    // A part of a multipart: its header block may be empty (a blank line first) and then
    // it is text/plain, or message/rfc822 inside multipart/digest.
    MimePart ParseEntity(std::string_view entity, int depth, bool digest) {
        MimePart part;
        ++parts;
        std::size_t pos = 0;
        std::string_view header;
        std::string_view body = entity;
        // A leading blank line means an empty header. It is handled apart because
        // SplitHeaderAndBody skips blank lines at the start and would then take a first body line
        // such as "Note: x" for a header field.
        if (!entity.empty() && entity.front() != '\n' && entity.front() != '\r') {
            const auto [h, b] = SplitHeaderAndBody(entity);
            // An empty header here means that the first line is not a field; the whole entity then
            // stays the body.
            if (!h.empty()) {
                header = h;
                body = b;
            }
        } else {
            NextLine(entity, pos);
            body = entity.substr(pos);
        }
        part.headers = Headers::Parse(header);
        // Set before Fill, which replaces the type only when the header names one.
        if (digest && !part.headers.Has("Content-Type")) part.contentType.type = "message/rfc822";
        Fill(part, body, depth);
        return part;
    }

    // Decodes the body into the part and adds its children. Past kMaxDepth nothing is split or
    // parsed further, but the text is still kept in body.
    void Fill(MimePart& part, std::string_view body, int depth) {
        if (const std::string_view type = part.headers.Get("Content-Type"); !type.empty())
            part.contentType = ParseContentType(type);
        const std::string encoding =
            LowerAscii(TrimView(part.headers.Get("Content-Transfer-Encoding")));
        // A multipart's own body is not put through the transfer decoders; each child is decoded
        // by its own header.
        if (part.IsMultipart()) {
            const std::size_t preamble =
                depth < kMaxDepth ? SplitMultipart(part, body, depth) : body.size();
            // The preamble is kept (and all of it when no parts were found): a few servers
            // write their whole report there.
            part.body = std::string(body.substr(0, preamble));
            return;
        }
        if (encoding == "base64") {
            part.body = DecodeBase64(body);
        } else if (encoding == "quoted-printable") {
            part.body = DecodeQuotedPrintable(body);
        } else {
            part.body = std::string(body);
        }
        // Parses the decoded body, so an enclosed message that was sent as base64 is read as well.
        if (part.HoldsMessage() && depth < kMaxDepth && parts < kMaxParts)
            part.children.push_back(Parse(part.body, depth + 1));
    }

    // The boundary of the parts; when the type names none, the first "--" line of the body
    // that repeats is taken for it (of the first few such lines).
    static std::string Boundary(const MimePart& part, std::string_view body) {
        std::string boundary = part.contentType.Param("boundary");
        if (!boundary.empty()) return boundary;
        std::size_t pos = 0;
        int tried = 0;
        while (pos < body.size() && tried < 8) {
            const std::string_view line = NextLine(body, pos);
            // Being longer than three characters rules out the "-- " line that opens a mail
            // signature.
            if (line.size() > 3 && line.starts_with("--")) {
                ++tried;
                std::string_view candidate = TrimView(line.substr(2));
                // The first such line may be a closing one: "--abc--" yields "abc" just as "--abc"
                // does.
                if (candidate.ends_with("--")) candidate.remove_suffix(2);
                if (!candidate.empty() &&
                    body.find("--" + std::string(candidate), pos) != std::string_view::npos)
                    return std::string(candidate);
            }
        }
        return {};
    }

    // Fills the children; answers where the first part begins (the end of the preamble),
    // or the body's size when there are none.
    std::size_t SplitMultipart(MimePart& part, std::string_view body, int depth) {
        const std::string boundary = Boundary(part, body);
        if (boundary.empty()) return body.size();
        const bool digest = part.contentType.type == "multipart/digest";
        const std::string delimiter = "--" + boundary;
        std::size_t pos = 0;
        std::size_t partStart = std::string_view::npos;
        // The body's size doubles as "no delimiter seen yet"; the first delimiter line replaces
        // it.
        std::size_t preamble = body.size();
        while (pos < body.size() && parts < kMaxParts) {
            const std::size_t lineStart = pos;
            const std::string_view line = NextLine(body, pos);
            if (!line.starts_with(delimiter)) continue;
            const std::string_view rest = line.substr(delimiter.size());
            const bool closing = rest.starts_with("--");
            // Other text after the boundary means a different, longer one. With the boundary "abc"
            // the line "--abcd" is ordinary content, so an inner multipart with such a name is not
            // cut apart.
            if (!closing && !TrimView(rest).empty()) continue;
            if (preamble == body.size()) preamble = lineStart;
            if (partStart != std::string_view::npos) {
                // The line end before the delimiter belongs to the delimiter.
                std::size_t end = lineStart;
                // In "--b\nA\n--b--" the part starts at 4 and the next delimiter at 6; taking the
                // LF off gives "A". The comparison with partStart keeps an empty part from
                // reaching back before its start.
                if (end > partStart && body[end - 1] == '\n') --end;
                if (end > partStart && body[end - 1] == '\r') --end;
                part.children.push_back(
                    ParseEntity(body.substr(partStart, end - partStart), depth + 1, digest));
            }
            // Text after the closing delimiter is ignored.
            if (closing) return preamble;
            partStart = pos;
        }
        // No closing delimiter: the last part runs to the end.
        if (partStart != std::string_view::npos && partStart < body.size() && parts < kMaxParts)
            part.children.push_back(ParseEntity(body.substr(partStart), depth + 1, digest));
        return part.children.empty() ? body.size() : preamble;
    }
};

}  // namespace

Headers Headers::Parse(std::string_view block) {
    Headers headers;
    std::size_t pos = 0;
    while (pos < block.size()) {
        const std::string_view line = NextLine(block, pos);
        if (TrimView(line).empty()) continue;
        // A line that cannot be a field is treated like a folded one and joined to the value
        // before it with one blank: "Subject: a" and " b" give "a b". Before the first field there
        // is nothing to join, and such a line is dropped. line.front() can be read because blank
        // lines were passed over above.
        const bool continuation = IsBlank(line.front()) || !LooksLikeFieldLine(line);
        if (continuation) {
            if (headers.fields_.empty()) continue;
            std::string& value = headers.fields_.back().value;
            const std::string_view more = TrimView(line);
            if (!value.empty()) value.push_back(' ');
            value.append(more);
            continue;
        }
        const std::size_t colon = FieldNameLength(line);
        headers.fields_.push_back(
            {std::string(line.substr(0, colon)), std::string(TrimView(line.substr(colon + 1)))});
    }
    return headers;
}

// The first field of that name wins, whatever its case. An empty answer can mean an absent field
// or an empty one; Has tells them apart. The view points into this object and is valid only while
// its fields are unchanged.
std::string_view Headers::Get(std::string_view name) const {
    for (const HeaderField& field : fields_) {
        if (SameAscii(field.name, name)) return field.value;
    }
    return {};
}

bool Headers::Has(std::string_view name) const {
    for (const HeaderField& field : fields_) {
        if (SameAscii(field.name, name)) return true;
    }
    return false;
}

// Keeps the order of the message, for fields that may occur more than once. The views point into
// this object.
std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const HeaderField& field : fields_) {
        if (SameAscii(field.name, name)) values.push_back(field.value);
    }
    return values;
}

// Both halves are views into message, which has to outlive them. The header comes without the
// blank line that ends it.
std::pair<std::string_view, std::string_view> SplitHeaderAndBody(std::string_view message) {
    std::size_t pos = 0;
    // Blank lines before the header, and the separator line of an mbox.
    while (pos < message.size()) {
        std::size_t next = pos;
        const std::string_view line = NextLine(message, next);
        // "From " without a colon is the mbox separator only on the very first line; further down
        // it is left to the test that follows.
        if (TrimView(line).empty() || (pos == 0 && line.starts_with("From "))) {
            pos = next;
            continue;
        }
        break;
    }
    const std::size_t headerStart = pos;
    {
        std::size_t probe = pos;
        // If the first line with text is not a field, there is no header at all and everything
        // from there is body.
        if (!LooksLikeFieldLine(NextLine(message, probe))) return {{}, message.substr(pos)};
    }
    while (pos < message.size()) {
        const std::size_t lineStart = pos;
        const std::string_view line = NextLine(message, pos);
        // A line of nothing but blanks also ends the header.
        if (line.empty() || TrimView(line).empty()) {
            return {message.substr(headerStart, lineStart - headerStart), message.substr(pos)};
        }
    }
    // Without an ending blank line everything is header, which is how a part holding only the
    // returned message's headers is read.
    return {message.substr(headerStart), {}};
}

// Compares exactly, and ParseContentType stores its keys in lower case, so name has to be given
// that way. The first parameter of that name is taken.
std::string ContentType::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return {};
}

// Lower-cases the type and the parameter names but leaves the values as written, since a boundary
// depends on case. A value without a usable "type/subtype" leaves the type at its default.
ContentType ParseContentType(std::string_view value) {
    ContentType result;
    std::size_t pos = value.find(';');
    std::string type = LowerAscii(TrimView(value.substr(0, pos)));
    std::erase(type, '"');
    // "text / plain", and "text/plain charset=..." where a server left out the semicolon.
    if (const std::size_t slash = type.find('/'); slash != std::string::npos) {
        std::string compact = std::string(TrimView(type.substr(0, slash))) + "/" +
                              std::string(TrimView(type.substr(slash + 1)));
        // find_first_of gives npos when there is no blank, and min then keeps the whole length.
        // "text/plain charset=utf-8" is cut to "text/plain".
        compact.resize(std::min(compact.size(), compact.find_first_of(" \t")));
        if (compact.find('/') > 0 && compact.back() != '/') result.type = compact;
    }
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (IsBlank(value[pos]) || value[pos] == ';')) ++pos;
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) break;
        std::string key = LowerAscii(TrimView(value.substr(pos, eq - pos)));
        pos = eq + 1;
        while (pos < value.size() && IsBlank(value[pos])) ++pos;
        std::string param;
        // Inside quotes a ";" belongs to the value and a backslash takes the next character as it
        // is. After the closing quote the rest up to the next ";" is ignored.
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            while (pos < value.size() && value[pos] != '"') {
                if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
                param.push_back(value[pos++]);
            }
            pos = value.find(';', pos);
        } else {
            const std::size_t end = value.find(';', pos);
            param = std::string(TrimView(value.substr(pos, end - pos)));
            pos = end;
        }
        // RFC 2231: name*=charset'language'text, and name*0= continued values.
        if (key.ends_with("*")) {
            key.pop_back();
            // The escapes are rewritten to the "=" form that DecodeQEncoding reads: "utf-8''a%20b"
            // turns into "a=20b" and then "a b".
            if (const std::size_t quote = param.find("''"); quote != std::string::npos)
                param = DecodeQEncoding(ReplaceAll(param.substr(quote + 2), "%", "="));
        }
        // Pieces of a divided value are joined in the order they appear: name*0=ab and name*1=cd
        // end as name with "abcd".
        if (const std::size_t star = key.find('*'); star != std::string::npos) {
            key.resize(star);
            bool appended = false;
            for (auto& [k, v] : result.params) {
                if (k == key) {
                    v += param;
                    appended = true;
                }
            }
            if (appended) continue;
        }
        result.params.emplace_back(std::move(key), std::move(param));
    }
    return result;
}

// The types that carry only headers count too, so the fields of a returned message can be found in
// a child part. Comparison is exact because the parsed type is in lower case.
bool MimePart::HoldsMessage() const {
    const std::string& type = contentType.type;
    return type == "message/rfc822" || type == "message/global" || type == "text/rfc822-headers" ||
           type == "message/rfc822-headers" || type == "message/global-headers";
}

// body has already lost its transfer encoding, so only the charset is left to deal with. Without a
// charset parameter CharsetToUtf8 gets an empty name and has to judge by the bytes.
std::string MimePart::Text() const {
    return CharsetToUtf8(body, contentType.Param("charset"));
}

// Each call starts a fresh Walker, so the count of parts begins at zero for every message.
MimePart ParseMessage(std::string_view message) {
    Walker walker;
    return walker.Parse(message, 0);
}

std::string NormaliseLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CRLF and a lone CR each become one LF: "a\r\nb\rc" turns into "a\nb\nc".
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // Padding ends the data, and whatever follows it is not read.
        if (c == '=') break;
        const int value = Base64Value(c);
        if (value < 0) continue;
        // Collects six bits per character and writes a byte once eight are there. "TWE=": T and W
        // give 12 bits, of which the top 8 are "M"; E raises the remaining 4 to 10, giving "a".
        // The last 2 bits are dropped. Old bits that overflow the buffer have been written
        // already.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
        }
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out.push_back(text[i]);
            continue;
        }
        // A soft line break: "=" and blanks at the end of a line.
        std::size_t j = i + 1;
        while (j < text.size() && IsBlank(text[j])) ++j;
        if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
            // Moves onto the LF of a CRLF, so that both characters vanish with the soft break and
            // the two lines join.
            if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
            i = j;
            continue;
        }
        // An "=" with nothing but blanks up to the end of the text is a soft break without its
        // line end, and is dropped.
        if (j == text.size()) break;
        if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            // Not a valid escape: the "=" stays, and the characters after it are read as usual.
            out.push_back('=');
        }
    }
    return out;
}

// Decodes words of the form =?charset?b or q?text?= and leaves the rest as text. "=?utf-8?q?a_b?=
// =?utf-8?b?Yw==?=" gives "a bc": the blank between the words is dropped, while the "_" becomes
// one.
std::string DecodeHeaderText(std::string_view value) {
    std::string out;
    std::string plain;  // bytes outside encoded words, decoded together
    std::size_t pos = 0;
    bool lastWasEncoded = false;
    auto flushPlain = [&] {
        out += CharsetToUtf8(plain, "");
        plain.clear();
    };
    while (pos < value.size()) {
        const std::size_t start = value.find("=?", pos);
        if (start == std::string_view::npos) break;
        const std::size_t q1 = value.find('?', start + 2);
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        // Searched from behind the third "?", since Q text may begin with an escape such as "=D0"
        // and that "?" with its "=" would look like the end mark.
        const std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
        const char kind = q1 == std::string_view::npos || q1 + 1 >= value.size()
                              ? '\0'
                              : AsciiLower(value[q1 + 1]);
        // Not a complete word with a one-letter encoding: its "=?" is kept as text and the search
        // goes on right after it.
        if (end == std::string_view::npos || q2 != q1 + 2 || (kind != 'b' && kind != 'q')) {
            plain.append(value.substr(pos, start + 2 - pos));
            pos = start + 2;
            lastWasEncoded = false;
            continue;
        }
        const std::string_view between = value.substr(pos, start - pos);
        // Blanks between two encoded words are not part of the text.
        if (!(lastWasEncoded && TrimView(between).empty())) plain.append(between);
        // The text before the word has to be in out first, or the order would change.
        flushPlain();
        std::string charset(value.substr(start + 2, q1 - start - 2));
        // The charset may carry a language after a star: "utf-8*ru" is read as "utf-8".
        if (const std::size_t star = charset.find('*'); star != std::string::npos)
            charset.resize(star);
        const std::string_view encoded = value.substr(q2 + 1, end - q2 - 1);
        const std::string bytes = kind == 'b' ? DecodeBase64(encoded) : DecodeQEncoding(encoded);
        out += CharsetToUtf8(bytes, charset);
        pos = end + 2;
        lastWasEncoded = true;
    }
    plain.append(value.substr(std::min(pos, value.size())));
    flushPlain();
    return out;
}

// Tries in order: plain ASCII, the charsets known by name, valid UTF-8, then a fallback. A known
// name wins over the UTF-8 test, while an unknown or absent one lets the bytes decide.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII is returned before the name is looked at, so a wrong or unknown charset does no
    // harm to it.
    if (ascii) return std::string(bytes);
    const std::string name = LowerAscii(TrimView(charset));
    if (name == "koi8-r" || name == "koi8-u" || name == "koi8r") return Koi8ToUtf8(bytes);
    if (name == "windows-1251" || name == "cp1251" || name == "win-1251")
        return Cp1251ToUtf8(bytes);
    if (name.starts_with("iso-8859") || name.starts_with("iso8859") || name == "latin1" ||
        name == "windows-1252" || name == "cp1252") {
        return Latin1ToUtf8(bytes);
    }
    // This test comes before the guess at 1251 because 8-bit text in that charset is rarely valid
    // UTF-8 by chance, whereas UTF-8 read as 1251 would turn into garbage.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    // Unlabelled 8-bit text from this program's users is most often 1251.
    if (name.empty()) return Cp1251ToUtf8(bytes);
    return SanitizeUtf8(bytes);
}

// Drops tags in one pass, turns block tags into line ends and decodes a small set of entities. No
// tree is built, and runs of blanks or line ends are not merged.
std::string HtmlToText(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '<') {
            const std::size_t end = html.find('>', pos);
            // A "<" that is never closed ends the output; the text after it is lost.
            if (end == std::string_view::npos) break;
            std::string tag = LowerAscii(html.substr(pos + 1, end - pos - 1));
            // For a closing tag the search starts after its slash, which stays in the name: "/p"
            // is kept, while "br/" becomes "br".
            const std::size_t nameEnd = tag.find_first_of(" \t\n/", tag.starts_with("/") ? 1 : 0);
            const std::string name = tag.substr(0, nameEnd);
            pos = end + 1;
            if (name == "script" || name == "style" || name == "head") {
                // Jumps to the closing tag, which the next round reads as an ordinary tag. If
                // there is none, FindNoCase gives the end of the text and the loop stops.
                pos = FindNoCase(html, "</" + name, pos);
                continue;
            }
            static constexpr std::string_view kBreaks[] = {
                "br",  "p",   "/p",  "div", "/div",   "tr",  "/tr", "li",  "/li",
                "/h1", "/h2", "/h3", "/h4", "/table", "/td", "hr",  "pre", "/pre"};
            for (const std::string_view b : kBreaks) {
                if (name == b) {
                    out.push_back(name == "/td" ? ' ' : '\n');
                    break;
                }
            }
            continue;
        }
        if (c == '&') {
            const std::size_t semi = html.find(';', pos);
            // The limit keeps a stray "&" from pairing with a distant ";". It also leaves at most
            // seven hex or eight decimal digits, which fit in 32 bits.
            if (semi != std::string_view::npos && semi - pos <= 10) {
                const std::string entity = LowerAscii(html.substr(pos + 1, semi - pos - 1));
                char32_t code = 0;
                if (entity == "nbsp")
                    code = U' ';
                else if (entity == "amp")
                    code = U'&';
                else if (entity == "lt")
                    code = U'<';
                else if (entity == "gt")
                    code = U'>';
                else if (entity == "quot")
                    code = U'"';
                else if (entity == "apos")
                    code = U'\'';
                else if (entity.starts_with("#x"))
                    code = static_cast<char32_t>(std::strtoul(entity.c_str() + 2, nullptr, 16));
                else if (entity.starts_with("#"))
                    code = static_cast<char32_t>(std::strtoul(entity.c_str() + 1, nullptr, 10));
                // "&#1071;" passes as U+042F. Zero, surrogates, values past U+10FFFF and unknown
                // names fail the test, and the "&" is then copied like any other character.
                if (code > 0 && code < 0x110000 && !(code >= 0xD800 && code < 0xE000)) {
                    utf8::Append(out, code);
                    pos = semi + 1;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++pos;
    }
    return out;
}

}  // namespace varnolt::mail
