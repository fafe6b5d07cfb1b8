// Small pieces the document readers share: XML access by local name (documents differ in
// their namespace prefixes), link and colour checks, list numbers, picture names.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace varnolt::document {

std::string_view LocalName(const char* qualifiedName);
bool Is(pugi::xml_node node, std::string_view localName);
pugi::xml_node Child(pugi::xml_node node, std::string_view localName);
pugi::xml_attribute Attr(pugi::xml_node node, std::string_view localName);
std::string AttrText(pugi::xml_node node, std::string_view localName);

// Parses with whitespace-only text kept (a run of one blank is text). False with `why`.
bool ParseXmlPart(const std::string& text, pugi::xml_document& xml, std::string_view partName,
                  std::string& why);

// The link as the page may carry it: web, mail and in-page links and relative names;
// anything that a mail reader could run or that points into the sender's machine gives
// an empty text (the run then keeps its text without a link).
std::string SafeLink(std::string_view link);

// Six upper-case hex digits, or empty for "auto" and anything malformed.
std::string HexColor(std::string_view value);

// n in a list numbering format: decimal, decimalZero, lowerLetter, upperLetter,
// lowerRoman, upperRoman (and the one-letter forms "1", "a", "A", "i", "I").
std::string FormatListNumber(int n, std::string_view format);

// A bullet as text: symbol-font code points (U+F0xx) become the usual Unicode bullets.
std::string BulletText(std::string_view symbol);

// "image007.png" for picture 7 of a part named "word/media/x.PNG".
std::string PictureFileName(std::size_t number, std::string_view partName);

// A relationship target resolved against the folder of the part that names it
// ("word/" + "media/a.png", "word/" + "../media/a.png" = "media/a.png"); a leading "/"
// means the archive's root.
std::string ResolvePartPath(std::string_view folder, std::string_view target);

// Lengths as ODF and VML write them ("2.5cm", "12pt", "0.5in", "30px") in points; 0 when
// not understood.
double LengthToPoints(std::string_view text);
// The number at the start of a text as files write it ("12", "-2.5", "1e3", "+4"), with
// '.' as the decimal point whatever the process locale; `rest` gets what follows it. 0
// (and the whole text as the rest) when it starts with no number.
double LeadingNumber(std::string_view text, std::string_view* rest = nullptr);

// The message texts of the readers.
std::string TooDeepText(int limit);

}  // namespace varnolt::document
