/*
 * Reads XML as a stream of Start, Text, End and Finished nodes, holding only part of the input in
 * memory. Next() finds the end of the next piece in buffer_, pulling more from the source through
 * ReadMore as needed, and hands out views into that buffer or into decoded copies. These views
 * last only until the following Next(), which may move or drop the bytes. Depth rises before a
 * Start is returned and falls before an End is returned, so a caller finds the end of an element
 * by comparing depths. Input the reader cannot accept ends in Fail(), which names the part.
 */
#include "workbook/xml.h"

#include <algorithm>
#include <cstring>

#include "support/utf8.h"
#include "workbook/file.h"

namespace varnolt::workbook {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// No element, text or comment of a workbook comes near this; a longer one is damage.
constexpr std::size_t kMaxPiece = 16u << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void AppendUtf8(std::string& out, unsigned long cp) {
    // A reference to NUL, a surrogate or beyond Unicode would make the text invalid.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    utf8::Append(out, static_cast<char32_t>(cp));
}

// One entity at the start of `text` ("&amp;..."): appends its character and returns its
// length, or 0 when it is none of the known ones.
std::size_t ExpandEntity(std::string_view text, std::string& out) {
    // A semicolon missing or too far away means that the '&' starts no entity; the limit also
    // keeps plain text from being taken for a name.
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon > 12) return 0;
    const std::string_view body = text.substr(1, semicolon - 1);
    if (body == "lt") {
        out.push_back('<');
    } else if (body == "gt") {
        out.push_back('>');
    } else if (body == "amp") {
        out.push_back('&');
    } else if (body == "quot") {
        out.push_back('"');
    } else if (body == "apos") {
        out.push_back('\'');
    } else if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        // "&#;" and "&#x;" have no digits and count as unknown.
        if (digits.empty()) return 0;
        unsigned long cp = 0;
        for (const char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            // Capped after each digit, so the next step is at most 0x110000 * 16 + 15, which fits
            // in 32 bits. AppendUtf8 then writes U+FFFD.
            if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid, never overflows
        }
        AppendUtf8(out, cp);
    } else {
        return 0;
    }
    // The length covers both '&' and ';': for "&amp;" the semicolon is at 4 and the result is 5.
    return semicolon + 1;
}

}  // namespace

// Keeps a view, not a copy, so the text must outlive the source. Once all is read it returns 0,
// which ReadMore takes as the end.
XmlReader::Source SourceOf(std::string_view text) {
    return [text, offset = std::size_t{0}](char* buffer, std::size_t capacity) mutable {
        const std::size_t n = std::min(capacity, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, n);
        offset += n;
        return n;
    };
}

XmlReader::XmlReader(Source source, std::string part)
    : source_(std::move(source)), part_(std::move(part)) {}

void XmlReader::Fail() const {
    throw WorkbookError(DamagedPartText(part_));
}

// Appends to buffer_, which may move it: views taken before a call are lost, while offsets stay
// valid. That is why the scanning code works with indexes.
bool XmlReader::ReadMore() {
    if (eof_) return false;
    // pos_ stays at the start of the current piece while its end is sought, so the unread length
    // also limits the size of a single piece.
    if (buffer_.size() - pos_ > kMaxPiece) Fail();
    // Small parts are read in small pieces; big ones soon in whole chunks.
    const std::size_t piece = chunk_;
    chunk_ = std::min(chunk_ * 2, kChunk);
    const std::size_t old = buffer_.size();
    buffer_.resize(old + piece);
    const std::size_t n = source_(buffer_.data() + old, piece);
    buffer_.resize(old + n);
    // The end is remembered, and the source is not called again.
    if (n == 0) eof_ = true;
    return n > 0;
}

// False means that the input ends before `count` unread bytes; what was read stays in the buffer.
bool XmlReader::Ensure(std::size_t count) {
    while (buffer_.size() - pos_ < count) {
        if (!ReadMore()) return false;
    }
    return true;
}

// Returns an offset into buffer_, reading on until the pattern appears or the input ends.
std::size_t XmlReader::Find(std::size_t from, std::string_view what) {
    for (;;) {
        const std::size_t at = buffer_.find(what, from);
        if (at != std::string::npos) return at;
        // The search resumes just before the old end: with 100 bytes searched for "-->", it goes
        // on at 98, as two of the three characters may already be there.
        const std::size_t old = buffer_.size();
        if (!ReadMore()) return std::string::npos;
        // The pattern may straddle the old end.
        if (old >= what.size()) from = std::max(from, old - what.size() + 1);
    }
}

std::string_view XmlReader::Decode(std::string_view raw, std::string& storage) {
    std::size_t amp = raw.find('&');
    // Text without '&' is returned as it is, without a copy. Otherwise the result views `storage`
    // and lasts only until that string changes.
    if (amp == std::string_view::npos) return raw;
    storage.assign(raw.substr(0, amp));
    while (amp < raw.size()) {
        const std::size_t used = ExpandEntity(raw.substr(amp), storage);
        std::size_t next;
        if (used == 0) {
            // An unknown entity is kept literally: only the '&' is taken here, and the text after
            // it is copied below, so "&foo;" stays "&foo;".
            storage.push_back('&');
            next = amp + 1;
        } else {
            next = amp + used;
        }
        amp = raw.find('&', next);
        if (amp == std::string_view::npos) amp = raw.size();
        // Copies the plain text up to the next '&'. In "a&lt;b" the entity at 1 uses 4 characters,
        // so next is 5 and "b" is appended.
        storage.append(raw.substr(next, amp - next));
    }
    return storage;
}

std::string_view XmlReader::LocalName() const {
    const std::size_t colon = name_.rfind(':');
    return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
}

// Compares the name as written, prefix included; LocalAttribute ignores the prefix. An empty
// result means absent, which differs from an attribute with an empty value.
std::optional<std::string_view> XmlReader::Attribute(std::string_view name) const {
    for (const Attr& a : attributes_) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlReader::LocalAttribute(std::string_view localName) const {
    for (const Attr& a : attributes_) {
        const std::size_t colon = a.name.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? a.name : a.name.substr(colon + 1);
        if (local == localName) return a.value;
    }
    return std::nullopt;
}

// Gets the range between '<' and '>', which must already be in the buffer. Nothing is read here,
// so the views stored for the names and values hold.
void XmlReader::ParseTag(std::size_t begin, std::size_t end) {
    const std::string_view tag(buffer_.data() + begin, end - begin);
    std::size_t stop = tag.size();
    // A trailing slash marks an empty element; Next() then delivers its End without reading
    // further.
    pendingEnd_ = stop > 0 && tag[stop - 1] == '/';
    if (pendingEnd_) --stop;
    std::size_t i = 0;
    while (i < stop && !IsBlank(tag[i])) ++i;
    name_ = tag.substr(0, i);
    // Catches "<>" and a blank straight after '<'.
    if (name_.empty()) Fail();
    for (;;) {
        while (i < stop && IsBlank(tag[i])) ++i;
        if (i >= stop) break;
        const std::size_t nameBegin = i;
        while (i < stop && tag[i] != '=' && !IsBlank(tag[i])) ++i;
        const std::string_view attrName = tag.substr(nameBegin, i - nameBegin);
        while (i < stop && IsBlank(tag[i])) ++i;
        if (i >= stop || tag[i] != '=' || attrName.empty()) Fail();
        ++i;
        while (i < stop && IsBlank(tag[i])) ++i;
        if (i >= stop || (tag[i] != '"' && tag[i] != '\'')) Fail();
        const char quote = tag[i++];
        const std::size_t close = tag.find(quote, i);
        // The quote must close before `stop`, so a value cannot run into the slash of an empty
        // element.
        if (close == std::string_view::npos || close >= stop) Fail();
        std::string_view value = tag.substr(i, close - i);
        // Only values with an '&' get a string of their own; the others point into the buffer.
        if (value.find('&') != std::string_view::npos) {
            decoded_.emplace_back();
            value = Decode(value, decoded_.back());
        }
        attributes_.push_back({attrName, value});
        i = close + 1;
    }
}

XmlReader::Node XmlReader::Next() {
    attributes_.clear();
    if (!decoded_.empty()) decoded_.clear();
    text_ = {};
    // An empty element such as <c/> was returned as a Start; its End follows here, so callers need
    // not treat it differently from <c></c>.
    if (pendingEnd_) {
        pendingEnd_ = false;
        name_ = nameCopy_;
        --depth_;
        return Node::End;
    }
    // Pieces already read are dropped now and then; what was handed out stays valid
    // until this call, as the interface promises.
    if (pos_ >= kChunk) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    for (;;) {
        if (pos_ >= buffer_.size() && !ReadMore()) {
            // Input that ends inside an element, or without any element at all, is damage and not
            // a normal end.
            if (depth_ > 0 || !seenRoot_) Fail();
            return Node::Finished;
        }
        if (buffer_[pos_] != '<') {
            std::size_t end = Find(pos_, "<");
            // Text that runs to the end of the input is taken up to there; the next pass then
            // decides whether ending was allowed.
            if (end == std::string::npos) end = buffer_.size();
            const std::string_view raw(buffer_.data() + pos_, end - pos_);
            pos_ = end;
            if (depth_ == 0) continue;  // blanks around the root
            text_ = Decode(raw, textStorage_);
            return Node::Text;
        }
        if (!Ensure(2)) Fail();
        const char kind = buffer_[pos_ + 1];
        if (kind == '?') {
            const std::size_t end = Find(pos_ + 2, "?>");
            if (end == std::string::npos) Fail();
            pos_ = end + 2;
            continue;
        }
        if (kind == '!') {
            // Near the end of the input Ensure may fail, and the bytes are then tried as the other
            // forms below.
            if (Ensure(4) && buffer_.compare(pos_, 4, "<!--") == 0) {
                const std::size_t end = Find(pos_ + 4, "-->");
                if (end == std::string::npos) Fail();
                pos_ = end + 3;
                continue;
            }
            if (Ensure(9) && buffer_.compare(pos_, 9, "<![CDATA[") == 0) {
                const std::size_t end = Find(pos_ + 9, "]]>");
                if (end == std::string::npos) Fail();
                // Entities are not expanded in CDATA, so the bytes are handed out unchanged.
                text_ = std::string_view(buffer_.data() + pos_ + 9, end - pos_ - 9);
                pos_ = end + 3;
                if (depth_ == 0) continue;
                return Node::Text;
            }
            // A document type declaration: skipped whole, internal subset included.
            std::size_t i = pos_ + 2;
            // A '>' inside brackets or quotes does not end the declaration: <!DOCTYPE a [<!ENTITY
            // b "c>d">]> ends at its last '>'.
            int brackets = 0;
            char quote = 0;
            for (;; ++i) {
                if (i >= buffer_.size() && !ReadMore()) Fail();
                const char c = buffer_[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    break;
                }
            }
            pos_ = i + 1;
            continue;
        }
        if (kind == '/') {
            const std::size_t end = Find(pos_ + 2, ">");
            if (end == std::string::npos) Fail();
            std::string_view name(buffer_.data() + pos_ + 2, end - pos_ - 2);
            while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
            // An end tag needs an open element, or the depth would fall below zero.
            if (depth_ <= 0 || name.empty()) Fail();
            name_ = name;
            --depth_;
            pos_ = end + 1;
            return Node::End;
        }
        // A start tag ends at the first '>' outside quoted attribute values.
        std::size_t i = pos_ + 1;
        for (;;) {
            if (i >= buffer_.size() && !ReadMore()) Fail();
            const char c = buffer_[i];
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                // `c` is a copy, so the pattern stays valid when Find moves the buffer.
                const std::size_t close = Find(i + 1, std::string_view(&c, 1));
                if (close == std::string::npos) Fail();
                i = close + 1;
                continue;
            }
            ++i;
        }
        // Called only once the closing '>' is known, as a later read could move the buffer under
        // the views.
        ParseTag(pos_ + 1, i);
        pos_ = i + 1;
        // Counted for empty elements too; their delivered End takes it back.
        ++depth_;
        seenRoot_ = true;
        if (pendingEnd_) nameCopy_.assign(name_);
        return Node::Start;
    }
}

// Call it at a Start: it reads up to and including the matching End, so the caller goes on after
// the element. An empty element takes just one step.
void XmlReader::SkipElement() {
    const int outside = depth_ - 1;
    while (depth_ > outside) {
        if (Next() == Node::Finished) Fail();
    }
}

}  // namespace varnolt::workbook
