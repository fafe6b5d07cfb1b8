/*
 * Holds the stateless helpers that turn raw XML names, attribute texts and part paths into values
 * a document model can take. The lookups all compare names through LocalName, so a prefix never
 * decides a match. The converters answer malformed input with an empty text, a zero or a fallback
 * instead of throwing, and ParseXmlPart alone reports an error text.
 */
#include "document/xml.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt::document {

// "w:p" gives "p", and a name without a colon comes back whole. The result is a view into the
// caller's string, so it must not outlive the document that owns the name.
std::string_view LocalName(const char* qualifiedName) {
    const std::string_view name(qualifiedName);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool Is(pugi::xml_node node, std::string_view localName) {
    return node.type() == pugi::node_element && LocalName(node.name()) == localName;
}

// Searches direct children only and returns the first match. Without a match the result is a null
// node, which pugixml lets callers query further, so lookups can be chained without a test at each
// step.
pugi::xml_node Child(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (Is(child, localName)) return child;
    }
    return {};
}

// When two attributes differ only in their prefix, the first in document order wins.
pugi::xml_attribute Attr(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (LocalName(a.name()) == localName) return a;
    }
    return {};
}

// A missing attribute and an empty one both give an empty text, since pugixml returns "" as the
// value of a null attribute. Callers that must tell them apart need Attr.
std::string AttrText(pugi::xml_node node, std::string_view localName) {
    return Attr(node, localName).value();
}

bool ParseXmlPart(const std::string& text, pugi::xml_document& xml, std::string_view partName,
                  std::string& why) {
    // pugixml drops whitespace-only text by default, which would join words split across runs;
    // parse_ws_pcdata keeps it. load_buffer works on its own copy, so `text` may go away after the
    // call.
    const pugi::xml_parse_result result = xml.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!result) {
        why = "Часть " + std::string(partName) + " документа повреждена (ошибка XML в позиции " +
              std::to_string(result.offset) + ").";
        return false;
    }
    return true;
}

std::string SafeLink(std::string_view link) {
    const std::string trimmed = TrimText(link);
    if (trimmed.empty()) return {};
    for (const char c : trimmed) {
        // A control character inside the link, such as a tab or a line break, rejects the whole
        // link rather than being stripped.
        if (static_cast<unsigned char>(c) < 0x20) return {};
    }
    const auto colon = trimmed.find(':');
    const auto slash = trimmed.find_first_of("/?#");
    // A colon names a scheme only when it comes before the first "/", "?" or "#". So "page?t=1:2"
    // is relative and kept, while "C:\a.doc" has the scheme "c" and falls through to the list
    // below, which does not hold it.
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) {
        return trimmed;  // relative or in-page
    }
    const std::string scheme = AsciiLowerText(trimmed.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp") {
        return trimmed;
    }
    return {};
}

// "#1a2b3c" and "1a2b3c" both give "1A2B3C". The length test already turns away "auto" and
// three-digit colours; the loop then rejects six characters that are not all hex digits.
std::string HexColor(std::string_view value) {
    if (!value.empty() && value.front() == '#') value.remove_prefix(1);
    if (value.size() != 6) return {};
    std::string out;
    for (const char c : value) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return {};
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

namespace {

std::string Roman(int n) {
    // Zero, negative numbers and values from 4000 up have no form in this table, so they are
    // written as decimal digits.
    if (n <= 0 || n >= 4000) return std::to_string(n);
    static constexpr std::pair<int, const char*> kParts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    // Greedy subtraction works because the values fall and the pairs such as "cm" and "iv" have
    // their own entries: 1994 becomes m, cm, xc, iv. Reordering the table would break it.
    for (const auto& [value, text] : kParts) {
        while (n >= value) {
            out += text;
            n -= value;
        }
    }
    return out;
}

// a..z, aa..zz, aaa.. as list programs count letters.
std::string Letters(int n) {
    if (n <= 0) return std::to_string(n);
    // For 28 the repeat is 27 / 26 + 1 = 2 and the letter is 'a' + 27 % 26 = 'b', giving "bb".
    // Past ten letters, from 261 on, the number is written in digits to keep the label short.
    const int repeat = (n - 1) / 26 + 1;
    if (repeat > 10) return std::to_string(n);
    return std::string(static_cast<std::size_t>(repeat), static_cast<char>('a' + (n - 1) % 26));
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// An unknown format falls to plain decimal, while "none" and an empty format give no text at all.
// decimalZero pads only 0 to 9, so 7 is "07" and 12 goes through to the last line.
std::string FormatListNumber(int n, std::string_view format) {
    if (format == "lowerLetter" || format == "a") return Letters(n);
    if (format == "upperLetter" || format == "A") return Upper(Letters(n));
    if (format == "lowerRoman" || format == "i") return Roman(n);
    if (format == "upperRoman" || format == "I") return Upper(Roman(n));
    if (format == "decimalZero" && n >= 0 && n < 10) return "0" + std::to_string(n);
    if (format == "none" || format.empty()) return {};
    return std::to_string(n);
}

std::string BulletText(std::string_view symbol) {
    std::string out;
    for (std::size_t pos = 0; pos < symbol.size();) {
        const auto d = utf8::DecodeAt(symbol, pos);
        // A zero decoded length still moves on by one byte, so the loop always ends.
        pos += d.length == 0 ? 1 : d.length;
        char32_t cp = d.invalid ? char32_t{0x2022} : d.codePoint;
        // These private-use code points have a shape only in a symbol font. The ones without a
        // case below become the round bullet, and code points outside the range are kept as they
        // are.
        if (cp >= 0xF000 && cp <= 0xF0FF) {
            switch (cp) {
                case 0xF0A7:
                    cp = 0x25AA;
                    break;  // small square
                case 0xF0D8:
                    cp = 0x27A2;
                    break;  // arrowhead
                case 0xF0FC:
                    cp = 0x2713;
                    break;  // tick
                case 0xF02D:
                    cp = 0x2013;
                    break;  // dash
                default:
                    cp = 0x2022;
                    break;
            }
        }
        utf8::Append(out, cp);
    }
    return out.empty() ? std::string("\u2022") : out;
}

std::string PictureFileName(std::size_t number, std::string_view partName) {
    std::string extension;
    const auto dot = partName.rfind('.');
    const auto slash = partName.rfind('/');
    // The dot must lie after the last slash, so "a.b/c" has no extension instead of "b/c".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        for (const char c : partName.substr(dot + 1)) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || std::isalnum(u) == 0) {
                extension.clear();
                break;
            }
            extension += static_cast<char>(std::tolower(u));
        }
    }
    // A missing extension, one with a character other than an ASCII letter or digit, or one longer
    // than five characters becomes "bin". The part's own name therefore adds nothing but a short
    // plain suffix to the file name.
    if (extension.empty() || extension.size() > 5) extension = "bin";
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03zu", number);
    return std::string("image") + digits + "." + extension;
}

std::string ResolvePartPath(std::string_view folder, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        // The folder is joined as given, so it must end in "/" or be empty.
        joined = std::string(folder) + std::string(target);
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const auto end = joined.find('/', start);
        const std::string part =
            joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is ignored, so "word/" with "../../../a.png"
            // gives "a.png" and the path cannot climb above the archive's root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

double LeadingNumber(std::string_view text, std::string_view* rest) {
    if (rest) *rest = text;
    std::string_view digits = text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    // from_chars takes no leading plus, so it is removed by hand; without this test "+-4" would
    // then be read as -4.
    if (plus && !digits.empty() && digits.front() == '-') return 0;
    double number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars also accepts "inf" and "nan", which would spoil later arithmetic, so they count
    // as no number. `rest` still holds the whole text here.
    if (ec != std::errc() || !std::isfinite(number)) return 0;
    if (rest) *rest = digits.substr(static_cast<std::size_t>(end - digits.data()));
    return number;
}

double LengthToPoints(std::string_view text) {
    const std::string value = TrimText(text);
    if (value.empty()) return 0;
    std::string_view after;
    const double number = LeadingNumber(value, &after);
    // Nothing was consumed, so the text has no leading number. This tells "abc" from "0cm", as
    // LeadingNumber returns 0 for both.
    if (after.size() == value.size()) return 0;
    const std::string unit = AsciiLowerText(TrimText(after));
    // A bare number is taken as points. For the other units, "2.54cm" gives 72 and "30px" gives
    // 22.5; an unlisted unit such as "em" gives 0.
    if (unit == "pt" || unit.empty()) return number;
    if (unit == "cm") return number * 72.0 / 2.54;
    if (unit == "mm") return number * 72.0 / 25.4;
    if (unit == "in") return number * 72.0;
    if (unit == "px") return number * 0.75;
    if (unit == "pc") return number * 12.0;
    return 0;
}

std::string TooDeepText(int limit) {
    return "В документе слишком глубокая вложенность (более " + std::to_string(limit) +
           " уровней): файл не открыт.";
}

}  // namespace varnolt::document
