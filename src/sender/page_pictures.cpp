/*
 * Finds where the <img> tags of a page name their pictures, and tells which of those names are
 * files below the page's folder. The scanner is a state machine that takes one byte at a time and
 * keeps its progress in members, so a tag may be cut anywhere between two calls of Feed.
 * StartValue and EndValue bracket an attribute value and record its place and raw text.
 * ClassifyImageSource shares no state with the scanner: it decodes such a raw value and judges it
 * purely as text, without looking at the disk.
 */
#include "sender/page_pictures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace varnolt::sender {

namespace {

// Longer than any path a page names; a picture written into the page itself is longer.
constexpr std::size_t kMaxSourceLength = 4096;
// Names are compared with "img", "src", "script" and "style", all shorter than this, so a name cut
// here cannot turn into one of them.
constexpr std::size_t kMaxNameLength = 16;

// Unlike std::isspace, this leaves out the vertical tab and does not depend on the locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char Lower(char c) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F may be; hence
    // the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void AppendName(std::string& name, char c) {
    if (name.size() < kMaxNameLength) name += Lower(c);
}

void AppendUtf8(std::string& out, unsigned long code) {
    // Zero, surrogates and numbers past the Unicode range become U+FFFD, so a reference can put
    // neither a NUL byte nor malformed UTF-8 into the result.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then twice 6 bits.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character references an attribute value may hold; others stay as written.
std::string DecodeReferences(std::string_view text) {
    // The semicolon is part of each name, so "&amp" without one stays as written. Matching is
    // case-sensitive.
    static const struct {
        std::string_view name;
        char value;
    } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        std::string_view rest = text.substr(i + 1);
        bool decoded = false;
        if (!rest.empty() && rest[0] == '#') {
            bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            std::size_t start = hex ? 2 : 1, end = start;
            // Eight digits at most keep the number within 32 bits. After a longer run the next
            // character is a digit, not ';', so the reference stays as written.
            while (end < rest.size() && end - start < 8 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(rest[end]))
                        : std::isdigit(static_cast<unsigned char>(rest[end]))))
                ++end;
            if (end > start && end < rest.size() && rest[end] == ';') {
                AppendUtf8(out, std::strtoul(std::string(rest.substr(start, end - start)).c_str(),
                                             nullptr, hex ? 16 : 10));
                // Lands on the ';', which the loop's ++i then passes. In "&#65;" `end` is 3, so i
                // moves on by 4.
                i += end + 1;
                decoded = true;
            }
        } else {
            for (const auto& entity : kNamed) {
                if (rest.substr(0, entity.name.size()) == entity.name) {
                    out += entity.value;
                    i += entity.name.size();
                    decoded = true;
                    break;
                }
            }
        }
        // Just the '&' is copied here; the characters after it take their normal turn in the loop.
        if (!decoded) out += '&';
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string DecodePercent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be there, so "50%" or "%2" at the end stays as written. The result
        // is not decoded again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "http:", "cid:", "data:", "file:", and "C:" too: none of them is a file of the page's.
bool HasScheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    // A '/' before any colon ends the search, so "a/b:c.png" is a path, while "a:b.png" counts as
    // having a scheme.
    for (char c : url.substr(1)) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

}  // namespace

// position_ moves on after Step, so inside Step it is the offset of the current byte, counted from
// the first byte ever fed.
void ImageSourceScanner::Feed(std::string_view bytes) {
    for (char c : bytes) {
        Step(c);
        ++position_;
    }
}

void ImageSourceScanner::StartValue(std::uint64_t at) {
    // This has to be worked out before sourceSeen_ is set on the next line, or the first src would
    // be taken for a repeated one.
    keepValue_ = isImage_ && attributeName_ == "src" && !sourceSeen_;
    if (isImage_ && attributeName_ == "src") sourceSeen_ = true;
    valueStart_ = at;
    value_.clear();
    valueTooLong_ = false;
}

// Runs while position_ stands on the byte that ends the value, so the length leaves that byte out.
// A value still open when the input stops is never recorded.
void ImageSourceScanner::EndValue() {
    if (keepValue_ && !valueTooLong_)
        sources_.push_back({valueStart_, position_ - valueStart_, value_});
    keepValue_ = false;
    value_.clear();
}

void ImageSourceScanner::Step(char c) {
    // Shared by each state that can meet the closing '>' of a start tag. After <script> or <style>
    // a '<' no longer opens tags until the matching end tag.
    auto tagEnds = [this] {
        if (tagName_ == "script" || tagName_ == "style") {
            rawEnd_ = "</" + tagName_;
            rawMatched_ = 0;
            state_ = State::RawText;
        } else {
            state_ = State::Text;
        }
    };
    // Must run once the tag name is complete and before any attribute value, because StartValue
    // relies on both flags.
    auto nameEnds = [this] {
        isImage_ = tagName_ == "img";
        sourceSeen_ = false;
    };
    auto append = [this](char v) {
        if (!keepValue_ || valueTooLong_) return;
        // A value of exactly 4096 bytes is kept; one more byte drops the text, and the flag makes
        // the rest of the value pass unread.
        if (value_.size() == kMaxSourceLength) {
            valueTooLong_ = true;
            value_.clear();
            return;
        }
        value_ += v;
    };
    switch (state_) {
        case State::Text:
            if (c == '<') state_ = State::TagOpen;
            break;
        case State::TagOpen:
            if (c == '!') {
                state_ = State::MarkupStart;
                dashes_ = 0;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else if (c == '?') {
                state_ = State::Declaration;
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                tagName_.assign(1, Lower(c));
                state_ = State::TagName;
            } else if (c != '<') {
                // A second '<' stays in TagOpen, so "<<img" still finds the tag, while "< 3" falls
                // back to text.
                state_ = State::Text;
            }
            break;
        case State::EndTag:
        case State::Declaration:
            if (c == '>') state_ = State::Text;
            break;
        case State::MarkupStart:
            // Two dashes right after "<!" open a comment; "<!DOCTYPE" and the like are skipped up
            // to '>'.
            if (c == '-' && ++dashes_ == 2) {
                state_ = State::Comment;
                dashes_ = 0;
            } else if (c != '-') {
                state_ = c == '>' ? State::Text : State::Declaration;
            }
            break;
        case State::Comment:
            if (c == '-') {
                ++dashes_;
            } else {
                // The dashes are tested before they are reset below; "--->" ends a comment as well
                // as "-->".
                if (c == '>' && dashes_ >= 2) state_ = State::Text;
                dashes_ = 0;
            }
            break;
        case State::TagName:
            if (IsBlank(c) || c == '/') {
                nameEnds();
                state_ = State::BeforeAttribute;
            } else if (c == '>') {
                nameEnds();
                tagEnds();
            } else {
                AppendName(tagName_, c);
            }
            break;
        case State::BeforeAttribute:
            if (c == '>') {
                tagEnds();
            } else if (!IsBlank(c) && c != '/') {
                attributeName_.assign(1, Lower(c));
                state_ = State::AttributeName;
            }
            break;
        case State::AttributeName:
            if (IsBlank(c)) {
                state_ = State::AfterAttributeName;
            } else if (c == '=') {
                state_ = State::BeforeValue;
            } else if (c == '>') {
                tagEnds();
            } else if (c == '/') {
                state_ = State::BeforeAttribute;
            } else {
                AppendName(attributeName_, c);
            }
            break;
        case State::AfterAttributeName:
            if (c == '=') {
                state_ = State::BeforeValue;
            } else if (c == '>') {
                tagEnds();
            } else if (c == '/') {
                state_ = State::BeforeAttribute;
            } else if (!IsBlank(c)) {
                // A new name without '=' before it means the last attribute had no value, as in
                // <img hidden src=a.png>.
                attributeName_.assign(1, Lower(c));
                state_ = State::AttributeName;
            }
            break;
        case State::BeforeValue:
            if (c == '"' || c == '\'') {
                quote_ = c;
                // The value begins after the quote. In <img src="a.png"> at the start of a page
                // the quote is at 9, the value at 10 and the closing quote at 15, giving length 5.
                StartValue(position_ + 1);
                state_ = State::QuotedValue;
            } else if (c == '>') {
                tagEnds();
            } else if (!IsBlank(c)) {
                StartValue(position_);
                append(c);
                state_ = State::UnquotedValue;
            }
            break;
        case State::QuotedValue:
            if (c == quote_) {
                EndValue();
                state_ = State::BeforeAttribute;
            } else {
                append(c);
            }
            break;
        case State::UnquotedValue:
            // A '/' does not end an unquoted value, so src=img/a.png is read whole.
            if (IsBlank(c) || c == '>') {
                EndValue();
                if (c == '>')
                    tagEnds();
                else
                    state_ = State::BeforeAttribute;
            } else {
                append(c);
            }
            break;
        case State::RawText:
            if (Lower(c) == rawEnd_[rawMatched_]) {
                if (++rawMatched_ == rawEnd_.size()) state_ = State::EndTag;
            } else {
                // The mismatched character may itself start the end tag, as the second '<' in
                // "<</style>" does.
                rawMatched_ = c == '<' ? 1 : 0;
            }
            break;
    }
}

// relativePath is left empty unless the result is LocalFile. It is cleared before `value` is read,
// so `value` must not be a view into it.
SourceKind ClassifyImageSource(std::string_view value, std::string& relativePath) {
    relativePath.clear();
    // References are decoded before any test, so "&#46;&#46;/a.png" is judged as "../a.png".
    std::string url = DecodeReferences(value);
    std::size_t first = 0, last = url.size();
    while (first < last && IsBlank(url[first])) ++first;
    while (last > first && IsBlank(url[last - 1])) --last;
    url = url.substr(first, last - first);
    // "//host/x.png" is a link to another server, like one with a scheme.
    if (url.empty() || url[0] == '#' || url[0] == '?' || url.starts_with("//") || HasScheme(url))
        return SourceKind::NotAFile;
    // The query and fragment are cut before percent decoding, so "a%23b.png" keeps its '#' as part
    // of the file name.
    url.resize(std::min(url.find_first_of("?#"), url.size()));
    if (url[0] == '/') return SourceKind::OutsideFolder;
    std::string path = DecodePercent(url);
    if (path.find('\0') != std::string::npos) return SourceKind::NotAFile;
    // Tested again because "%2Fa.png" gains its leading slash by decoding.
    if (path[0] == '/') return SourceKind::OutsideFolder;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view segment = std::string_view(path).substr(start, end - start);
        // Any ".." is refused, even in "a/../b.png", which would stay inside the folder. Empty and
        // "." segments are dropped: "a//./b.png" gives "a/b.png".
        if (segment == "..") {
            relativePath.clear();
            return SourceKind::OutsideFolder;
        }
        if (!segment.empty() && segment != ".") {
            if (!relativePath.empty()) relativePath += '/';
            relativePath += segment;
        }
        start = end + 1;
    }
    // A path such as "./" names just the folder itself and leaves nothing over.
    return relativePath.empty() ? SourceKind::NotAFile : SourceKind::LocalFile;
}

}  // namespace varnolt::sender
