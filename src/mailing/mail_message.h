// A small reader of Internet messages as they come back from mail servers: header fields,
// the MIME tree with its transfer encodings undone, encoded words and the few character
// sets that reports use. It reads what servers really send: bare LF or CR line ends,
// folded fields, missing boundaries, parts without a type. Never throws; malformed input
// gives what can be read of it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnolt::mail {

struct HeaderField {
    std::string name;   // as written
    std::string value;  // unfolded (continuation lines joined with one blank), trimmed
};

class Headers {
public:
    // The fields of a header block (up to, not including, its blank line). A line that is
    // neither a field nor a continuation is taken as a continuation, as mail programs do.
    static Headers Parse(std::string_view block);

    // The first field of that name (any case); empty when there is none.
    std::string_view Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    std::vector<std::string_view> GetAll(std::string_view name) const;
    const std::vector<HeaderField>& Fields() const { return fields_; }

private:
    std::vector<HeaderField> fields_;
};

// The header block and the body of a message: the header ends at the first empty line.
// Lines before the first field that hold only blanks, and an mbox "From " line, are skipped.
std::pair<std::string_view, std::string_view> SplitHeaderAndBody(std::string_view message);

struct ContentType {
    std::string type = "text/plain";                          // lower case "type/subtype"
    std::vector<std::pair<std::string, std::string>> params;  // names in lower case

    std::string Param(std::string_view name) const;
};
ContentType ParseContentType(std::string_view value);

struct MimePart {
    Headers headers;
    ContentType contentType;
    std::string body;                // transfer encoding undone; the bytes of the part
    std::vector<MimePart> children;  // the parts of a multipart, or the message inside
                                     // message/rfc822

    bool IsMultipart() const { return contentType.type.starts_with("multipart/"); }
    // message/rfc822 and its relatives that hold a whole message.
    bool HoldsMessage() const;
    // The body as UTF-8, by the part's charset.
    std::string Text() const;
};

// The message with its parts. Line ends are taken as they come (LF, CR LF or CR).
MimePart ParseMessage(std::string_view message);

// Every line end (CR LF, lone CR) becomes LF.
std::string NormaliseLineEnds(std::string_view text);

std::string DecodeBase64(std::string_view text);
std::string DecodeQuotedPrintable(std::string_view text);
// RFC 2047 encoded words to UTF-8; other bytes as CharsetToUtf8 with no charset.
std::string DecodeHeaderText(std::string_view value);
// UTF-8, US-ASCII, the ISO 8859-1 family, windows-1251 and KOI8-R; bytes of other sets
// are kept when they are valid UTF-8, else each becomes U+FFFD.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);

// A page's text: tags dropped, the common entities decoded, block tags as line breaks.
std::string HtmlToText(std::string_view html);

}  // namespace varnolt::mail
