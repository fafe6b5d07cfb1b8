/*
 * Parse cuts a subject or a page once into pieces: runs of literal bytes, and places for a field
 * or the address with an optional default. Fill walks those pieces for one recipient, copying
 * literals and defaults unchanged and passing values through AppendValue, which transliterates for
 * a subject and escapes and encodes for a page. The page's code page decides both how placeholder
 * names are read and how values are written. A field piece keeps an index into the titles given to
 * Parse, so the values given to Fill must be in that same order.
 */
#include "mailing/personal_template.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt {
namespace {

// Offsets count from the start of the whole text; inner points into that text and is valid only as
// long as it is.
struct Placeholder {
    std::size_t start = 0;  // of "{{"
    std::size_t end = 0;    // after "}}"
    std::string_view inner;
};

// The next placeholder at or after `from`: the innermost "{{" before the first "}}", so
// "{{{Имя}}}" is a brace, a placeholder and a brace. False when there is none.
bool NextPlaceholder(std::string_view text, std::size_t from, Placeholder& found) {
    const std::size_t open = text.find("{{", from);
    if (open == std::string_view::npos) return false;
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    // The search backwards starts at close - 2, so the braces found end before the closing pair,
    // and it succeeds at `open` at the latest. In "{{{ab}}}" open is 0, close is 5 and start is 1:
    // inner is "ab" and end is 7.
    const std::size_t start = text.rfind("{{", close - 2);
    found = {start, close + 2, text.substr(start + 2, close - start - 2)};
    return true;
}

// Without surrounding blanks, no-break spaces (as a word processor puts them) among them.
std::string_view TrimBlanks(std::string_view text) {
    // Blanks and no-break spaces may alternate, so each round takes off one of either. The cast
    // matters: as a signed char, a byte of a Cyrillic letter is negative and would pass for a
    // blank.
    for (;;) {
        if (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
            text.remove_prefix(1);
        else if (text.starts_with("\xC2\xA0"))
            text.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
            text.remove_suffix(1);
        else if (text.ends_with("\xC2\xA0"))
            text.remove_suffix(2);
        else
            break;
    }
    return text;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    // A Latin-1 byte is its own code point, so 0xE9 goes in as U+00E9.
    for (const char c : bytes) utf8::Append(out, static_cast<unsigned char>(c));
    return out;
}

// A placeholder's text in the page as UTF-8: its tags dropped, "&nbsp;" a blank.
std::string PageText(std::string_view inner, PageCodePage codePage) {
    std::string plain;
    bool inTag = false;
    // The flag is raised before the copy and lowered after it, so both angle brackets go with the
    // tag: "Na<b>me</b>" gives "Name". A tag left open drops the rest.
    for (const char c : inner) {
        if (c == '<') inTag = true;
        if (!inTag) plain.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
        if (c == '>') inTag = false;
    }
    plain = ReplaceAll(plain, "&nbsp;", " ");
    switch (codePage) {
        case PageCodePage::Cp1251:
            return Cp1251ToUtf8(plain);
        case PageCodePage::Latin1:
            return Latin1ToUtf8(plain);
        default:
            // Other comes here too: its names are read as UTF-8.
            return IsValidUtf8(plain) ? plain : SanitizeUtf8(plain);
    }
}

// Code points 1251 has a byte for, sorted for a binary search.
const std::vector<std::pair<char32_t, unsigned char>>& Cp1251Bytes() {
    // Built on the first call and shared afterwards. ASCII is left out because AppendValue writes
    // it before it looks here.
    static const auto table = [] {
        std::vector<std::pair<char32_t, unsigned char>> t;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string utf = Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
            t.emplace_back(utf8::DecodeAt(utf, 0).codePoint, static_cast<unsigned char>(b));
        }
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// The reference is decimal and pure ASCII: U+20AC becomes "&#8364;".
void AppendReference(std::string& out, char32_t cp) {
    out += "&#";
    out += std::to_string(static_cast<std::uint32_t>(cp));
    out += ';';
}

}  // namespace

PageCodePage DetectPageCodePage(std::string_view page) {
    // A byte-order mark outranks whatever a meta tag says.
    if (page.starts_with("\xEF\xBB\xBF")) return PageCodePage::Utf8;
    const std::string head = AsciiLowerText(page.substr(0, 64 * 1024));
    for (std::size_t pos = head.find("<meta"); pos != std::string::npos;
         pos = head.find("<meta", pos + 5)) {
        const std::size_t end = head.find('>', pos);
        if (end == std::string::npos) break;
        std::size_t at = head.find("charset", pos);
        // A "charset" beyond this tag's end belongs to something later, so the search moves on to
        // the next meta tag.
        if (at == std::string::npos || at > end) continue;
        at += 7;
        // Blanks and quotes are skipped so that both charset="utf-8" and content="text/html;
        // charset=utf-8" yield the bare name.
        while (at < end &&
               (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
            ++at;
        if (at >= end || head[at] != '=') continue;
        ++at;
        while (at < end && (head[at] == ' ' || head[at] == '"' || head[at] == '\'')) ++at;
        std::size_t stop = at;
        while (stop < end && (std::isalnum(static_cast<unsigned char>(head[stop])) ||
                              std::string_view("-_.:").find(head[stop]) != std::string_view::npos))
            ++stop;
        const std::string name = head.substr(at, stop - at);
        if (name == "utf-8" || name == "utf8") return PageCodePage::Utf8;
        if (name == "windows-1251" || name == "cp1251" || name == "win-1251")
            return PageCodePage::Cp1251;
        // 1252 and Latin-1 agree from 0xA0 up, and AppendValue writes raw bytes only from there,
        // so one case serves both when values are written.
        if (name == "iso-8859-1" || name == "latin1" || name == "windows-1252" || name == "cp1252")
            return PageCodePage::Latin1;
        // The first meta tag with a charset decides, even if its name is not recognized; later
        // ones are not consulted.
        return PageCodePage::Other;
    }
    return PageCodePage::Utf8;
}

PersonalTemplate PersonalTemplate::ForSubject(std::string_view subject,
                                              const std::vector<std::string>& titles,
                                              bool transliterate) {
    return Parse(subject, titles, false, PageCodePage::Utf8, transliterate);
}

PersonalTemplate PersonalTemplate::ForPage(std::string_view page,
                                           const std::vector<std::string>& titles) {
    return Parse(page, titles, true, DetectPageCodePage(page), false);
}

// A placeholder that resolves becomes a piece of its own; one with no name or an unknown name
// stays in the surrounding literal text.
PersonalTemplate PersonalTemplate::Parse(std::string_view text,
                                         const std::vector<std::string>& titles, bool page,
                                         PageCodePage codePage, bool transliterate) {
    PersonalTemplate t;
    t.titles_ = titles;
    t.page_ = page;
    t.codePage_ = codePage;
    t.transliterate_ = transliterate;
    std::vector<std::string> keys;
    // Keys run parallel to titles, so a position found here is the field's slot; of two titles
    // with equal keys the first wins.
    for (const std::string& title : titles) keys.push_back(FieldTitleKey(title));
    const std::string addressKey = FieldTitleKey(kAddressFieldTitle);
    std::vector<std::string> unknownKeys;

    std::string literal;
    auto flush = [&] {
        if (literal.empty()) return;
        // Counted before the move empties the string; Fill reserves by this sum.
        t.fixedSize_ += literal.size();
        t.pieces_.push_back({Kind::Text, std::move(literal), 0, false});
        literal.clear();
    };
    std::size_t pos = 0;
    Placeholder found;
    while (NextPlaceholder(text, pos, found)) {
        literal.append(text.substr(pos, found.start - pos));
        pos = found.end;
        const std::size_t bar = found.inner.find('|');
        // Only the first bar separates: "{{a|b|c}}" has the name "a" and the default "b|c".
        // Without a bar the whole inner text is the name.
        const std::string_view rawName = found.inner.substr(0, bar);
        const std::string decoded = page ? PageText(rawName, codePage) : std::string(rawName);
        const std::string name(TrimBlanks(decoded));
        // "{{ }}" or "{{|x}}" is plain text: it is not reported as unknown and does not make the
        // template personal.
        if (name.empty()) {
            literal.append(text.substr(found.start, found.end - found.start));
            continue;
        }
        Piece piece;
        // Kept apart from the text because "{{a|}}" has a default that is empty: the field may
        // then be empty without failing the row.
        piece.hasDefault = bar != std::string_view::npos;
        if (piece.hasDefault) {
            // In the page a default is page text already, in its code page, and goes in as
            // it stands.
            const std::string_view typed = TrimBlanks(found.inner.substr(bar + 1));
            piece.text = transliterate ? Transliterate(typed) : std::string(typed);
        }
        const std::string key = FieldTitleKey(name);
        // Set before the lookup, so an unknown name counts too. FillForRecipient returns early
        // when neither template is personal, and would otherwise never report such a name.
        t.personal_ = true;
        if (key == addressKey) {
            piece.kind = Kind::Address;
        } else if (const auto it = std::find(keys.begin(), keys.end(), key); it != keys.end()) {
            piece.kind = Kind::Field;
            piece.slot = static_cast<std::size_t>(it - keys.begin());
        } else {
            if (std::find(unknownKeys.begin(), unknownKeys.end(), key) == unknownKeys.end()) {
                unknownKeys.push_back(key);
                t.unknown_.push_back(name);
            }
            // Kept as typed: a run stops on it, and a preview shows where it is.
            literal.append(text.substr(found.start, found.end - found.start));
            continue;
        }
        // The text before the placeholder must become a piece first, or the output would be out of
        // order.
        flush();
        t.pieces_.push_back(std::move(piece));
    }
    literal.append(text.substr(pos));
    flush();
    return t;
}

void PersonalTemplate::AppendValue(std::string& out, std::string_view value) const {
    // A subject is not HTML, so its values are neither escaped nor turned into references.
    if (!page_) {
        if (transliterate_)
            out += Transliterate(value);
        else
            out.append(value);
        return;
    }
    std::size_t pos = 0;
    while (pos < value.size()) {
        const char c = value[pos];
        // Quotes are escaped as well, so a value also fits inside a quoted attribute. Each
        // `continue` goes on with the outer loop and skips the decoding below.
        switch (c) {
            case '&':
                out += "&amp;";
                ++pos;
                continue;
            case '<':
                out += "&lt;";
                ++pos;
                continue;
            case '>':
                out += "&gt;";
                ++pos;
                continue;
            case '"':
                out += "&quot;";
                ++pos;
                continue;
            case '\'':
                out += "&#39;";
                ++pos;
                continue;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c);
            ++pos;
            continue;
        }
        const utf8::Decoded d = utf8::DecodeAt(value, pos);
        // A malformed sequence is written as the replacement character, "&#65533;", in each code
        // page.
        const char32_t cp = d.invalid ? char32_t{0xFFFD} : d.codePoint;
        switch (codePage_) {
            case PageCodePage::Utf8:
                if (d.invalid)
                    AppendReference(out, cp);
                else
                    out.append(value.substr(pos, d.length));
                break;
            case PageCodePage::Cp1251: {
                const auto& table = Cp1251Bytes();
                // Zero is the lowest second member, so the search lands on the entry for this code
                // point if there is one.
                const auto it = std::lower_bound(table.begin(), table.end(),
                                                 std::pair<char32_t, unsigned char>{cp, 0});
                if (it != table.end() && it->first == cp && !d.invalid)
                    out.push_back(static_cast<char>(it->second));
                else
                    AppendReference(out, cp);
                break;
            }
            case PageCodePage::Latin1:
                // Code points 0x80 to 0x9F go in as references, since 1252 uses those bytes for
                // other characters.
                if (cp >= 0xA0 && cp <= 0xFF)
                    out.push_back(static_cast<char>(cp));
                else
                    AppendReference(out, cp);
                break;
            case PageCodePage::Other:
                AppendReference(out, cp);
                break;
        }
        // Relies on a length of at least one for invalid input too; with zero the loop would not
        // end.
        pos += d.length;
    }
}

bool PersonalTemplate::Fill(const PersonalData& data, std::string& out,
                            std::string& comment) const {
    // Clearing the reused string lets Fill start afresh for each recipient; the 64 bytes reserved
    // on top are room for values, not a limit.
    out.clear();
    out.reserve(fixedSize_ + 64);
    for (const Piece& piece : pieces_) {
        if (piece.kind == Kind::Text) {
            out.append(piece.text);
            continue;
        }
        // A row with fewer values than the slot needs is treated as having that field empty.
        const std::string_view value =
            piece.kind == Kind::Address
                ? data.address
                : (piece.slot < data.values.size() ? data.values[piece.slot] : std::string_view());
        if (!value.empty()) {
            AppendValue(out, value);
        } else if (piece.hasDefault) {
            // Not passed through AppendValue: Parse has already transliterated a subject's
            // default, and a page's default may hold markup that must not be escaped.
            out.append(piece.text);
        } else {
            // The first empty field ends the fill, with `out` holding only the text up to it;
            // callers must not use it then.
            comment = EmptyFieldComment(piece.kind == Kind::Address ? kAddressFieldTitle
                                                                    : titles_[piece.slot]);
            return false;
        }
    }
    return true;
}

std::string EmptyFieldComment(std::string_view title) {
    return "Error: permanent: the field " + std::string(title) + " is empty";
}

// Placeholders are copied whole because a transliterated name would no longer match its field
// title. Their defaults stay as typed here and are transliterated by Parse.
std::string TransliterateSubject(std::string_view subject) {
    std::string out;
    std::size_t pos = 0;
    Placeholder found;
    while (NextPlaceholder(subject, pos, found)) {
        out += Transliterate(subject.substr(pos, found.start - pos));
        out.append(subject.substr(found.start, found.end - found.start));
        pos = found.end;
    }
    out += Transliterate(subject.substr(pos));
    return out;
}

std::vector<std::string> UnknownPlaceholders(const PersonalTemplate& subject,
                                             const PersonalTemplate& page) {
    std::vector<std::string> names = subject.UnknownNames();
    for (const std::string& name : page.UnknownNames())
        if (FindFieldTitle(names, name) < 0) names.push_back(name);
    return names;
}

std::string UnknownPlaceholdersMessage(const std::vector<std::string>& names) {
    std::string list;
    // Names "a" and "b" give "{{a}}, {{b}}".
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + ("{{" + name + "}}");
    return "В теме или в тексте письма есть поля, которых нет в списке получателей: " + list +
           ".\r\nРассылка не начата.";
}

}  // namespace varnolt
