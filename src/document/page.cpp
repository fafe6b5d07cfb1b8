/*
 * Renders a Document as a single HTML page, returned as a string of windows-1251 bytes. PageWriter
 * walks the blocks and appends to one buffer; table cells lead back into the same block routine,
 * so nested tables need no extra code. Text from the document goes through one escaping function,
 * which writes a 1251 byte where there is one and a numeric reference otherwise. Blank handling
 * depends on a flag shared by the inline methods and reset at the start of a paragraph. Rendering
 * moves the buffer out, so a writer is good for one page.
 */
#include "document/page.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "document/xml.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varnolt::document {

namespace {

// Line ends are CRLF throughout the page.
constexpr std::string_view kBreak = "\r\n";

// Unicode -> 1251 for the upper half, built from the program's own 1251 table so both
// directions always agree.
struct AnsiHighTable {
    // Indexed by byte minus 0x80, so entry 32 belongs to byte 0xA0.
    std::array<char32_t, 128> codePoints{};
    AnsiHighTable() {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string utf = Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
            codePoints[b - 0x80] = utf8::DecodeAt(utf, 0).codePoint;
        }
    }
    // 0 when the code page has no byte for it.
    unsigned char ByteOf(char32_t cp) const {
        // The letters from U+0410 to U+044F lie in the same order at 0xC0 to 0xFF, so arithmetic
        // is enough: U+0430 gives 0xC0 + 0x20 = 0xE0. That covers the upper 64 entries and leaves
        // the loop just the first 64.
        if (cp >= 0x0410 && cp <= 0x044F) return static_cast<unsigned char>(0xC0 + (cp - 0x0410));
        for (int i = 0; i < 64; ++i) {
            if (codePoints[i] == cp) return static_cast<unsigned char>(0x80 + i);
        }
        // Zero cannot be mistaken for a result, as real ones start at 0x80.
        return 0;
    }
};

// Built on first use and then shared. Initialisation of a local static is thread-safe in C++.
const AnsiHighTable& AnsiHigh() {
    static const AnsiHighTable table;
    return table;
}

// Code points that must not reach the page even as a numeric reference: controls, surrogates,
// noncharacters and values beyond Unicode. The range 0x80 to 0x9F matters because browsers read
// such references as windows-1252 characters.
bool IsControl(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F) ||
           (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

// Quotes are escaped everywhere but in text, where they close nothing.
void AppendCodePoint(std::string& out, char32_t cp, bool inAttribute) {
    switch (cp) {
        case '&':
            out += "&amp;";
            return;
        case '<':
            out += "&lt;";
            return;
        case '>':
            out += "&gt;";
            return;
        case '"':
            out += inAttribute ? "&quot;" : "\"";
            return;
        case '\'':
            out += inAttribute ? "&#39;" : "'";
            return;
        // Handled before the table lookup, which would otherwise write it as the raw byte 0xA0.
        case 0xA0:
            out += "&nbsp;";
            return;
        // A line feed or tab inside a run has no meaning of its own in HTML, so it becomes a
        // blank.
        case '\t':
        case '\n':
        case '\r':
            out += ' ';
            return;
        default:
            break;
    }
    if (IsControl(cp)) return;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    // U+042F, for example, becomes the single byte 0xDF.
    if (const unsigned char b = AnsiHigh().ByteOf(cp); b != 0) {
        out += static_cast<char>(b);
        return;
    }
    // Whatever the code page lacks is written as a decimal reference: U+2603 gives &#9731;.
    out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
}

void AppendEscaped(std::string& out, std::string_view utf8Text, bool inAttribute = true) {
    for (std::size_t pos = 0; pos < utf8Text.size();) {
        const auto d = utf8::DecodeAt(utf8Text, pos);
        // A decoder length of 0 still advances by one byte, so the loop ends on malformed input.
        // Such input shows as U+FFFD instead of cutting the text short.
        pos += d.length == 0 ? 1 : d.length;
        AppendCodePoint(out, d.invalid ? char32_t{0xFFFD} : d.codePoint, inAttribute);
    }
}

// A font name inside a single-quoted style attribute: nothing that could close the
// quotes, the declaration or the tag survives.
std::string SafeFontName(std::string_view name) {
    std::string clean;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept whole so that font names in UTF-8 survive. Commas and quotes
        // go: "Arial, sans" turns into "Arial sans", one name rather than a list.
        if (u >= 0x80 || std::isalnum(u) != 0 || c == ' ' || c == '-' || c == '_' || c == '.') {
            clean += c;
        }
    }
    clean = TrimText(clean);
    // CSS keywords are not font names (Word writes "inherit" for pasted web text).
    const std::string lower = AsciiLowerText(clean);
    // An empty result makes OpenSpan leave out font-family, so the page style applies.
    if (lower == "inherit" || lower == "initial" || lower == "unset" || lower == "auto") return {};
    return clean;
}

// CSS has 96 pixels and 72 points to the inch: 36 pt gives 48, and 10 pt gives 13 after rounding.
std::string Pixels(double points) {
    return std::to_string(static_cast<long>(std::lround(points * 96.0 / 72.0)));
}

// Holds the document by reference and the folder as a view, so both must outlive the writer.
class PageWriter {
public:
    PageWriter(const Document& doc, std::string_view folderRef) : doc_(doc), folder_(folderRef) {}

    // Call once per object, since the last line moves the buffer away.
    std::string Render() {
        out_.reserve(4096);
        Head();
        out_ += "<body lang=RU link=blue vlink=purple>";
        out_ += kBreak;
        out_ += kBreak;
        out_ += "<div class=WordSection1>";
        out_ += kBreak;
        out_ += kBreak;
        Blocks(doc_.blocks);
        out_ += "</div>";
        out_ += kBreak;
        out_ += kBreak;
        out_ += "</body>";
        out_ += kBreak;
        out_ += kBreak;
        out_ += "</html>";
        out_ += kBreak;
        return std::move(out_);
    }

private:
    void Line(std::string_view text) {
        out_ += text;
        out_ += kBreak;
    }

    void Head() {
        Line("<html>");
        Line("");
        Line("<head>");
        // The charset must agree with AppendCodePoint, which writes raw 1251 bytes.
        Line("<meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">");
        Line("<meta name=Generator content=\"Varnolt document converter\">");
        Line("<style>");
        Line("<!--");
        Line(" p.MsoNormal, li.MsoNormal, div.MsoNormal");
        Line("\t{margin:0cm;");
        Line("\tfont-size:10.0pt;");
        Line("\tfont-family:\"Times New Roman\",serif;}");
        Line("p.MsoListParagraph, li.MsoListParagraph, div.MsoListParagraph");
        Line("\t{margin:0cm;");
        Line("\tfont-size:10.0pt;");
        Line("\tfont-family:\"Times New Roman\",serif;}");
        Line("-->");
        Line("</style>");
        Line("");
        Line("</head>");
        Line("");
    }

    // A block is a table if its pointer is set and a paragraph otherwise. TableBlock calls back
    // here for its cells, so the recursion is as deep as the tables nest.
    void Blocks(const std::vector<Block>& blocks) {
        for (const Block& block : blocks) {
            if (block.table) {
                TableBlock(*block.table);
            } else {
                ParagraphBlock(block.paragraph);
            }
            out_ += kBreak;
        }
    }

    // Opens tags in a fixed order that CloseSpan reverses. A new format has to be added to both,
    // in mirrored places, and both must be given the same style.
    void OpenSpan(const RunStyle& style) {
        if (style.bold) out_ += "<b>";
        if (style.italic) out_ += "<i>";
        if (style.underline) out_ += "<u>";
        if (style.strike) out_ += "<s>";
        if (style.verticalAlign == 1) out_ += "<sup>";
        if (style.verticalAlign == 2) out_ += "<sub>";
        out_ += "<span style='font-size:" + PointsText(style.sizePt);
        if (const std::string font = SafeFontName(style.fontFamily); !font.empty()) {
            // The attribute is delimited by single quotes, so double quotes can stand around the
            // font name.
            out_ += ";font-family:\"";
            AppendEscaped(out_, font);
            out_ += "\"";
        }
        // HexColor serves as a check here. The stored value itself is written, and it has no
        // leading '#'.
        if (!HexColor(style.color).empty()) out_ += ";color:#" + style.color;
        out_ += "'>";
    }

    void CloseSpan(const RunStyle& style) {
        out_ += "</span>";
        if (style.verticalAlign == 2) out_ += "</sub>";
        if (style.verticalAlign == 1) out_ += "</sup>";
        if (style.strike) out_ += "</s>";
        if (style.underline) out_ += "</u>";
        if (style.italic) out_ += "</i>";
        if (style.bold) out_ += "</b>";
    }

    // Runs of blanks stay visible: every blank after a blank, or first in the paragraph,
    // is a non-breaking one.
    void Text(std::string_view text) {
        for (std::size_t pos = 0; pos < text.size();) {
            const auto d = utf8::DecodeAt(text, pos);
            pos += d.length == 0 ? 1 : d.length;
            const char32_t cp = d.invalid ? char32_t{0xFFFD} : d.codePoint;
            if (cp == ' ') {
                // HTML collapses plain blanks, so "a", two blanks and "b" is written as a plain
                // blank followed by &nbsp;. The plain one still lets the line wrap there.
                out_ += lastWasBlank_ ? "&nbsp;" : " ";
                lastWasBlank_ = true;
                continue;
            }
            const std::size_t before = out_.size();
            AppendCodePoint(out_, cp, false);
            // A dropped control character writes nothing, so it must not count as something
            // between two blanks.
            if (out_.size() != before) lastWasBlank_ = false;
        }
    }

    void InlineContent(const Inline& item) {
        switch (item.kind) {
            case InlineKind::Text:
                Text(item.text);
                break;
            case InlineKind::Tab:
                // Imitates a tab with fixed blanks, ending in a plain one where the line can
                // break.
                out_ += "&nbsp;&nbsp;&nbsp;&nbsp; ";
                lastWasBlank_ = true;
                break;
            case InlineKind::LineBreak:
                out_ += "<br>";
                out_ += kBreak;
                // Browsers drop a plain blank at the start of a line, so the next one has to be
                // non-breaking.
                lastWasBlank_ = true;
                break;
            case InlineKind::PageBreak:
                out_ += "<br clear=all style='page-break-before:always'>";
                out_ += kBreak;
                lastWasBlank_ = true;
                break;
            case InlineKind::Picture:
                PictureTag(item.picture);
                break;
        }
    }

    void PictureTag(int index) {
        // An index that does not fit, including the -1 of an inline without a picture, writes
        // nothing.
        if (index < 0 || static_cast<std::size_t>(index) >= doc_.pictures.size()) return;
        const Picture& picture = doc_.pictures[static_cast<std::size_t>(index)];
        out_ += "<img";
        // Sizes are written only as a pair. With one of them unknown, the browser uses the
        // picture's own dimensions.
        if (picture.widthPt > 0 && picture.heightPt > 0) {
            out_ += " width=" + Pixels(picture.widthPt) + " height=" + Pixels(picture.heightPt);
        }
        out_ += " src=\"";
        // Written as it is, so the caller has to pass the folder already escaped for a URL in a
        // quoted attribute. The file name is escaped here.
        out_ += folder_;
        out_ += "/";
        out_ += UrlEscapeSegment(picture.fileName);
        out_ += "\"";
        if (!picture.description.empty()) {
            out_ += " alt=\"";
            AppendEscaped(out_, picture.description);
            out_ += "\"";
        }
        out_ += ">";
        lastWasBlank_ = false;
    }

    void OpenLink(const std::string& link) {
        out_ += "<a href=\"";
        // Quotes and ampersands are escaped, so the link stays within its attribute.
        AppendEscaped(out_, link);
        out_ += "\">";
    }

    void ParagraphBlock(const Paragraph& p) {
        std::string tag = "p";
        // Levels outside 1 to 6 are written as an ordinary paragraph.
        if (p.headingLevel >= 1 && p.headingLevel <= 6) tag = "h" + std::to_string(p.headingLevel);
        out_ += "<" + tag;
        if (tag == "p")
            out_ += p.listLabel.empty() ? " class=MsoNormal" : " class=MsoListParagraph";
        std::string css;
        // Joins declarations with semicolons, without one at the start or end.
        const auto add = [&css](const std::string& declaration) {
            if (!css.empty()) css += ';';
            css += declaration;
        };
        switch (p.alignment) {
            case Alignment::Center:
                out_ += " align=center";
                add("text-align:center");
                break;
            case Alignment::End:
                out_ += " align=right";
                add("text-align:right");
                break;
            case Alignment::Justify:
                add("text-align:justify");
                break;
            case Alignment::Start:
                break;
        }
        // For a list item with indent 18 and first line -18 this gives
        // "margin-left:18.0pt;text-indent:-18.0pt", so the label hangs to the left of the text.
        if (p.indentPt != 0) add("margin-left:" + PointsText(p.indentPt));
        if (p.firstLinePt != 0) add("text-indent:" + PointsText(p.firstLinePt));
        if (!css.empty()) out_ += " style='" + css + "'";
        out_ += ">";
        // Must be reset before any content, so that a leading blank becomes &nbsp; and is not
        // swallowed.
        lastWasBlank_ = true;
        if (p.pageBreakBefore) {
            out_ += "<br clear=all style='page-break-before:always'>";
            out_ += kBreak;
        }
        // The label has its own span, closed before the content. It does not touch lastWasBlank_,
        // so a blank opening the text is written as non-breaking.
        if (!p.listLabel.empty()) {
            OpenSpan(p.labelStyle);
            AppendEscaped(out_, p.listLabel, false);
            out_ += "&nbsp;&nbsp; ";
            CloseSpan(p.labelStyle);
        }
        bool visible = false;
        for (const Inline& item : p.inlines) {
            if (item.kind != InlineKind::Text || !item.text.empty()) visible = true;
        }
        // Browsers give an empty paragraph no height. The &nbsp; keeps the line, in the size of
        // the paragraph mark.
        if (!visible) {
            OpenSpan(p.markStyle);
            out_ += "&nbsp;";
            CloseSpan(p.markStyle);
        } else {
            // These point at the open link and span, null when none is open. The span always lies
            // inside the link, so it has to be closed before the link can change.
            const std::string* link = nullptr;
            const RunStyle* style = nullptr;
            for (const Inline& item : p.inlines) {
                if (item.kind == InlineKind::Text && item.text.empty()) continue;
                // With no link open, an item without a link counts as unchanged.
                const bool sameLink = link != nullptr ? *link == item.link : item.link.empty();
                // Neighbours with equal link and style share one span. If bold text is followed by
                // bold text with a link, the span is closed, the link opened and a new span begun.
                if (style != nullptr && (!sameLink || !(*style == item.style))) {
                    CloseSpan(*style);
                    style = nullptr;
                }
                if (!sameLink) {
                    if (link != nullptr) out_ += "</a>";
                    link = nullptr;
                    if (!item.link.empty()) {
                        OpenLink(item.link);
                        link = &item.link;
                    }
                }
                if (style == nullptr) {
                    OpenSpan(item.style);
                    style = &item.style;
                }
                InlineContent(item);
            }
            if (style != nullptr) CloseSpan(*style);
            if (link != nullptr) out_ += "</a>";
        }
        out_ += "</" + tag + ">";
        out_ += kBreak;
    }

    void TableBlock(const Table& table) {
        if (table.borders) {
            out_ +=
                "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0"
                " style='border-collapse:collapse;border:none'>";
        } else {
            out_ +=
                "<table class=MsoNormalTable border=0 cellspacing=0 cellpadding=0"
                " style='border-collapse:collapse'>";
        }
        out_ += kBreak;
        for (const Row& row : table.rows) {
            out_ += " <tr>";
            out_ += kBreak;
            for (const Cell& cell : row.cells) {
                out_ += "  <td";
                if (cell.widthPt > 0) out_ += " width=" + Pixels(cell.widthPt);
                out_ += " valign=top";
                // Cells covered by a span must be missing from the row, because HTML makes room
                // for them by itself. ReadTable skips them for that reason.
                if (cell.columnSpan > 1) out_ += " colspan=" + std::to_string(cell.columnSpan);
                if (cell.rowSpan > 1) out_ += " rowspan=" + std::to_string(cell.rowSpan);
                std::string css;
                if (cell.widthPt > 0) css += "width:" + PointsText(cell.widthPt) + ";";
                // A value of 1 draws the border, -1 follows the table, and other values draw none.
                if (cell.borders == 1 || (cell.borders == -1 && table.borders)) {
                    css += "border:solid windowtext 1.0pt;";
                }
                css += "padding:0cm 5.4pt 0cm 5.4pt";
                if (!HexColor(cell.background).empty()) css += ";background:#" + cell.background;
                out_ += " style='" + css + "'>";
                out_ += kBreak;
                // A cell without blocks, such as the copies made for repeated cells, still gets a
                // paragraph so that it keeps a line's height.
                if (cell.blocks.empty()) {
                    out_ += "  <p class=MsoNormal>&nbsp;</p>";
                    out_ += kBreak;
                } else {
                    Blocks(cell.blocks);
                }
                out_ += "  </td>";
                out_ += kBreak;
            }
            out_ += " </tr>";
            out_ += kBreak;
        }
        out_ += "</table>";
        out_ += kBreak;
    }

    const Document& doc_;
    std::string_view folder_;
    std::string out_;
    // True at the start of a line or after a blank: the next blank must then be written as &nbsp;.
    bool lastWasBlank_ = true;
};

}  // namespace

// Appends 1251 bytes rather than UTF-8. Quotes stay unescaped, so the result belongs between tags,
// not in an attribute.
void AppendPageText(std::string& out, std::string_view utf8Text) {
    AppendEscaped(out, utf8Text, false);
}

// Rounds to one decimal place: 10.26 gives "10.3pt" and 12 gives "12.0pt".
std::string PointsText(double points) {
    if (!std::isfinite(points)) points = 10.0;
    const double tenths = std::round(points * 10.0) / 10.0;
    // CSS wants a decimal point, whatever the process locale says.
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, tenths, std::chars_format::fixed, 1);
    // A number too long for the buffer, such as 1e40, falls back to the same 10 points as a
    // non-finite one.
    if (ec != std::errc()) return "10.0pt";
    return std::string(buffer, end) + "pt";
}

std::string UrlEscapeSegment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Besides these characters each byte is escaped on its own: a blank gives %20, and a slash
        // gives %2F and so cannot start another path segment. The bound of 0x80 keeps a locale
        // from treating high bytes as letters.
        if (std::isalnum(u) != 0 && u < 0x80) {
            out += c;
        } else if (c == '.' || c == '-' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// The folder is the path as the page will refer to it, without a trailing slash, since PictureTag
// adds one.
std::string RenderPage(const Document& doc, std::string_view pictureFolderRef) {
    return PageWriter(doc, pictureFolderRef).Render();
}

}  // namespace varnolt::document
