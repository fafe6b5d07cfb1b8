// .xlsx and .xlsm: the package's relationships lead to the workbook part, its sheets and
// the shared strings and styles; worksheets and shared strings are read as a stream.
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <pugixml.hpp>

#include "workbook/file.h"
#include "workbook/xml.h"
#include "workbook/zip.h"

namespace varnolt::workbook {
namespace {

// The result points into `name`. "x:sheet" and "sheet" both give "sheet", so elements are found
// whatever prefix the file binds to the namespace.
std::string_view LocalPart(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Gives the first matching child element, or a null node. A null node has no children in pugixml,
// so calls can be nested without checking each step.
pugi::xml_node Child(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && LocalPart(c.name()) == localName) return c;
    }
    return {};
}

// An attribute by its name without prefix; with `prefixed`, only one that has a prefix
// (r:id beside a plain id).
pugi::xml_attribute LocalAttr(pugi::xml_node node, std::string_view localName,
                              bool prefixed = false) {
    // The first match wins. Without one the null attribute's value() is an empty string, which
    // callers use directly.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const bool hasPrefix = std::strchr(a.name(), ':') != nullptr;
        if (LocalPart(a.name()) == localName && (!prefixed || hasPrefix)) return a;
    }
    return {};
}

// Relationship types are compared by their ending, because Transitional and Strict packages put
// different URIs before the same last segment.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Keeps the slash, so a name can be appended directly: "xl/workbook.xml" gives "xl/", and a part
// at the root gives "".
std::string FolderOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target as a part name: relative to the source's folder, or from the
// package root when it starts with '/'; "." and ".." segments resolved.
std::string ResolveTarget(const std::string& folder, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                  : folder + std::string(target);
    // With folder "xl/worksheets/" and target "../sharedStrings.xml" the segments are xl,
    // worksheets, then worksheets is dropped again, which leaves "xl/sharedStrings.xml".
    std::vector<std::string> segments;
    std::size_t start = 0;
    // When start equals the size, one last empty segment is read and dropped; start then passes
    // the end and the loop stops.
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string segment = joined.substr(start, slash - start);
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is ignored, so the result stays inside
            // the package.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

// The document is parsed in place and keeps pointing into `storage`, so the caller must keep that
// string alive and unchanged as long as it uses the document or its values.
pugi::xml_document ParseSmallPart(ZipArchive& zip, const std::string& part, std::string& storage) {
    storage = zip.Read(part);
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer_inplace(
        storage.data(), storage.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) throw WorkbookError(DamagedPartText(part));
    return doc;
}

// Holds copies, so it outlives the parsed .rels document.
struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// Id to relationship of a part's .rels file (the package's for ""); empty without one.
std::map<std::string, Relationship> ReadRelationships(ZipArchive& zip, const std::string& part) {
    // The package's own relationships have no source part.
    const std::string folder = FolderOf(part);
    // The .rels file lies in a _rels folder beside its source: "xl/workbook.xml" has
    // "xl/_rels/workbook.xml.rels".
    const std::string relsPart =
        part.empty() ? "_rels/.rels" : folder + "_rels/" + part.substr(folder.size()) + ".rels";
    std::map<std::string, Relationship> rels;
    if (!zip.Has(relsPart)) return rels;
    std::string storage;
    const pugi::xml_document doc = ParseSmallPart(zip, relsPart, storage);
    for (pugi::xml_node r = Child(doc, "Relationships").first_child(); r; r = r.next_sibling()) {
        if (LocalPart(r.name()) != "Relationship") continue;
        // An external target lies outside the package and must not be resolved as a part name.
        if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
        // If an Id occurs twice, the later relationship replaces the earlier one.
        rels[r.attribute("Id").value()] = {r.attribute("Type").value(),
                                           ResolveTarget(folder, r.attribute("Target").value())};
    }
    return rels;
}

// _xHHHH_ stands for a character XML cannot carry; _x005F_ escapes a literal underscore.
std::string UnescapeOoxml(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is seven characters long; the size check ensures that the closing underscore
        // at i + 6 exists.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned value = 0;
            const auto [ptr, ec] =
                std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
            // All four characters must be hex digits. In "_x12G4_" the parse stops at G, ptr falls
            // short, and the text is copied as it stands.
            if (ec == std::errc() && ptr == text.data() + i + 6) {
                if (value < 0x80) {
                    out.push_back(static_cast<char>(value));
                } else if (value < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
                    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
                } else {
                    // One escape holds a single UTF-16 unit, and half a surrogate pair has no
                    // valid UTF-8 form, so U+FFFD takes its place.
                    if (value >= 0xD800 && value <= 0xDFFF) value = 0xFFFD;
                    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
                }
                // The loop's own step passes the seventh character. "_x005F_x0041_" gives "_" and
                // goes on at "x0041_", so the result is the literal "_x0041_" and not "A".
                i += 6;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Reads the text of <t> elements below the current element up to its end, leaving out
// phonetic runs (<rPh>), as in <si> and <is>.
std::string ReadRichText(XmlReader& xml) {
    std::string text;
    // Must be called right after the container's Start. Depth() already counts the container then,
    // so its End is the one that brings the depth back to this value.
    const int outside = xml.Depth() - 1;
    int inT = 0;
    // Needs no test for the end of input: Next() throws when the part ends inside an open element.
    for (;;) {
        const XmlReader::Node node = xml.Next();
        if (node == XmlReader::Node::Start) {
            const std::string_view name = xml.LocalName();
            if (name == "rPh" || name == "phoneticPr") {
                xml.SkipElement();
            } else if (name == "t") {
                ++inT;
            }
        } else if (node == XmlReader::Node::End) {
            if (xml.Depth() == outside) break;
            if (xml.LocalName() == "t" && inT > 0) --inT;
        } else if (node == XmlReader::Node::Text) {
            // Text may come in several pieces, from separate runs or CDATA sections, and is joined
            // in file order.
            if (inT > 0) text.append(xml.Text());
        }
    }
    // Unescaped only after joining, so an escape cut by the border of two pieces is still
    // recognised.
    return CleanCellText(UnescapeOoxml(text));
}

// The constructor reads what the sheets have in common: their list, the date system, the shared
// strings and the styles. LoadSheet then streams one worksheet at a time and ReadCell interprets
// its cells with that data, so it must be complete before the first sheet is loaded.
class XlsxWorkbook : public WorkbookFile {
public:
    explicit XlsxWorkbook(std::unique_ptr<ZipArchive> zip)
        : zipOwner_(std::move(zip)), zip_(*zipOwner_) {
        // The usual place, kept when the package names no main document.
        std::string workbookPart = "xl/workbook.xml";
        for (const auto& [id, rel] : ReadRelationships(zip_, "")) {
            (void)id;
            if (EndsWith(rel.type, "/officeDocument")) workbookPart = rel.target;
        }
        // A readable zip without this part is some other kind of file, so it is reported as no
        // workbook rather than as damage.
        if (!zip_.Has(workbookPart)) throw WorkbookError(std::string(kNotWorkbookText));
        std::string storage;
        const pugi::xml_document doc = ParseSmallPart(zip_, workbookPart, storage);
        const pugi::xml_node workbook = Child(doc, "workbook");
        if (!workbook) throw WorkbookError(std::string(kNotWorkbookText));
        // Points into `storage` through the parsed document; both live to the end of the
        // constructor.
        const std::string_view date1904 =
            LocalAttr(Child(workbook, "workbookPr"), "date1904").value();
        // XML booleans may be written either way; a missing attribute leaves the flag false.
        date1904_ = date1904 == "1" || date1904 == "true";

        const auto rels = ReadRelationships(zip_, workbookPart);
        for (pugi::xml_node s = Child(Child(workbook, "sheets"), "sheet"); s;
             s = s.next_sibling()) {
            if (s.type() != pugi::node_element || LocalPart(s.name()) != "sheet") continue;
            const auto rel = rels.find(LocalAttr(s, "id", true).value());
            // Chart sheets, dialog and macro sheets are no worksheets.
            if (rel == rels.end() || !EndsWith(rel->second.type, "/worksheet")) continue;
            // Sheets keep the order of the workbook's list, and a caller's sheet index counts only
            // the worksheets kept here.
            sheets_.push_back({CleanCellText(s.attribute("name").value()), rel->second.target});
        }
        for (const auto& [id, rel] : rels) {
            (void)id;
            // Shared strings and styles are optional. Without the first, any shared-string cell
            // fails its index check; without the second, no number becomes a date through its
            // style.
            if (EndsWith(rel.type, "/sharedStrings") && zip_.Has(rel.target))
                ReadSharedStrings(rel.target);
            if (EndsWith(rel.type, "/styles") && zip_.Has(rel.target)) ReadStyles(rel.target);
        }
    }

    int SheetCount() const override { return static_cast<int>(sheets_.size()); }
    std::string SheetName(int index) const override {
        return sheets_.at(static_cast<std::size_t>(index)).name;
    }

    std::unique_ptr<SheetCells> LoadSheet(int index) override {
        const Sheet& sheet = sheets_.at(static_cast<std::size_t>(index));
        // Shared cells carry only an index, so the cells are given the pool those indexes refer
        // to.
        auto cells = std::make_unique<SheetCells>(&shared_);
        if (!zip_.Has(sheet.part)) throw WorkbookError(DamagedPartText(sheet.part));
        auto stream = zip_.Open(sheet.part);
        // The reader pulls from `stream` through a reference, so the stream must outlive it.
        XmlReader xml([&stream](char* b, std::size_t n) { return stream->Read(b, n); }, sheet.part);
        // Zero means that no row has been seen yet, so a first row without a number becomes row 1.
        int row = 0;
        int nextColumn = 1;
        // Elements named row or c count only inside sheetData; elsewhere they are passed over.
        bool inData = false;
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::Finished) break;
            if (node == XmlReader::Node::End) {
                if (xml.LocalName() == "sheetData") inData = false;
                continue;
            }
            if (node != XmlReader::Node::Start) continue;
            const std::string_view name = xml.LocalName();
            if (name == "sheetData") {
                inData = true;
            } else if (inData && name == "row") {
                const auto r = xml.Attribute("r");
                if (r) {
                    int value = 0;
                    // The whole attribute must be a number from 1 to kMaxRows: "12a" leaves ptr
                    // before the end and is refused like "0".
                    const auto [ptr, ec] = std::from_chars(r->data(), r->data() + r->size(), value);
                    if (ec != std::errc() || ptr != r->data() + r->size() || value < 1 ||
                        value > kMaxRows)
                        throw WorkbookError(BadCellText(sheet.name, *r));
                    row = value;
                } else {
                    if (row >= kMaxRows)
                        throw WorkbookError(BadCellText(sheet.name, std::to_string(row + 1)));
                    // A row without a number follows the one before it: after r="5" it is row 6.
                    ++row;
                }
                nextColumn = 1;
            } else if (inData && name == "c") {
                // Consumes the cell up to its End and updates row and nextColumn, so the loop goes
                // on with the next cell.
                ReadCell(xml, sheet, *cells, row, nextColumn);
            }
        }
        cells->Finish();
        return cells;
    }

private:
    struct Sheet {
        std::string name;
        std::string part;
    };

    void ReadSharedStrings(const std::string& part) {
        auto stream = zip_.Open(part);
        XmlReader xml([&stream](char* b, std::size_t n) { return stream->Read(b, n); }, part);
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::Finished) break;
            // Cells refer to strings by position, so every <si> is added in file order, the empty
            // ones too.
            if (node == XmlReader::Node::Start && xml.LocalName() == "si")
                shared_.Add(ReadRichText(xml));
        }
    }

    void ReadStyles(const std::string& part) {
        std::string storage;
        const pugi::xml_document doc = ParseSmallPart(zip_, part, storage);
        const pugi::xml_node sheet = Child(doc, "styleSheet");
        // Only the formats written out in the file; built-in ids have no entry here.
        std::map<int, std::string> codes;
        for (pugi::xml_node f = Child(sheet, "numFmts").first_child(); f; f = f.next_sibling()) {
            if (LocalPart(f.name()) == "numFmt")
                codes[f.attribute("numFmtId").as_int(-1)] = f.attribute("formatCode").value();
        }
        for (pugi::xml_node xf = Child(sheet, "cellXfs").first_child(); xf;
             xf = xf.next_sibling()) {
            // Skipped nodes add no entry, so an index in dateStyles_ stays the position among the
            // <xf> elements, which is what a cell's s attribute names.
            if (LocalPart(xf.name()) != "xf") continue;
            const int id = xf.attribute("numFmtId").as_int(0);
            const auto code = codes.find(id);
            // A built-in id passes an empty code, leaving IsDateFormat to judge by the id alone.
            dateStyles_.push_back(IsDateFormat(id, code == codes.end() ? "" : code->second));
        }
    }

    // At the Start of a <c>: reads it up to its End and adds its value.
    void ReadCell(XmlReader& xml, const Sheet& sheet, SheetCells& cells, int& row,
                  int& nextColumn) {
        // The position to use when the cell has no reference of its own.
        int column = nextColumn;
        const std::string reference(xml.Attribute("r").value_or(""));
        if (!reference.empty()) {
            // The reference overrides the running position, and row is the caller's variable: "C7"
            // sets row 7 and column 3, and a following cell without a reference lands in D7.
            if (!ParseCellReference(reference, row, column))
                throw WorkbookError(BadCellText(sheet.name, reference));
        } else {
            // Without a reference a cell follows the one before it.
            if (row == 0) row = 1;
            // Only counted columns need this check here; it stops a row of unreferenced cells from
            // running past the last column.
            if (column > kMaxColumns)
                throw WorkbookError(BadCellText(sheet.name, ColumnAndRow(column, row)));
        }
        nextColumn = column + 1;
        // A cell without a type is a number.
        const std::string type(xml.Attribute("t").value_or("n"));
        int style = 0;
        // A missing or unreadable style leaves 0, the first entry of the style table.
        if (const auto s = xml.Attribute("s"))
            std::from_chars(s->data(), s->data() + s->size(), style);

        std::string value;
        std::optional<std::string> inlineText;  // <is>: the text of an inline string
        bool hasValue = false;
        // The cell's own End brings the depth back to this value, as in ReadRichText; the loop
        // over <v> below uses the same test one level deeper.
        const int outside = xml.Depth() - 1;
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::End && xml.Depth() == outside) break;
            if (node != XmlReader::Node::Start) continue;
            const std::string_view name = xml.LocalName();
            if (name == "v") {
                hasValue = true;
                const int inside = xml.Depth() - 1;
                for (;;) {
                    const XmlReader::Node n = xml.Next();
                    if (n == XmlReader::Node::Text) value.append(xml.Text());
                    if (n == XmlReader::Node::End && xml.Depth() == inside) break;
                }
            } else if (name == "is") {
                hasValue = true;
                // The text comes back already unescaped and cleaned. Unescaping it again would
                // turn a literal "_x0041_" into "A".
                inlineText = ReadRichText(xml);
            } else {
                xml.SkipElement();  // the formula, extensions
            }
        }
        if (!hasValue) {
            // A cell with neither <v> nor <is>, often one that only carries formatting, has no
            // value but is still reported as used.
            cells.MarkUsed(row, column);
            return;
        }
        CellInput input;
        double number = 0;
        if (inlineText && type != "inlineStr") value = *inlineText;  // read as its type says
        if (type == "s") {
            std::uint64_t index = 0;
            const auto [ptr, ec] =
                std::from_chars(value.data(), value.data() + value.size(), index);
            // Checked at full width before the cast to 32 bits below, so an oversized index cannot
            // wrap to a valid one. Text that is no number, or too large a one, is caught by ec and
            // ptr.
            if (ec != std::errc() || ptr != value.data() + value.size() || index >= shared_.Size())
                throw WorkbookError(BadSharedStringText(
                    sheet.name, reference.empty() ? ColumnAndRow(column, row) : reference, index,
                    shared_.Size()));
            input.kind = CellKind::Shared;
            input.shared = static_cast<std::uint32_t>(index);
            cells.Add(row, 1, column, 1, input);
            return;
        }
        std::string text;
        if (type == "b") {
            input.kind = CellKind::Boolean;
            // Anything but these two spellings counts as false.
            input.boolean = value == "1" || value == "true";
        } else if (type == "e") {
            input.kind = CellKind::Error;
            text = CleanCellText(value);
        } else if (type == "inlineStr") {
            // The text is the <is>; a <v> beside it is no part of it.
            text = CleanCellText(inlineText ? *inlineText : UnescapeOoxml(value));
        } else if (type == "str") {
            text = CleanCellText(UnescapeOoxml(value));
        } else if (type == "d" && ParseIsoDateTime(value, number)) {
            // A type "d" value that does not parse as a date goes on to the branches below and may
            // still be a number or text.
            input.kind = CellKind::Date;
            input.number = number;
        } else if (ParseNumberText(value, number)) {
            // The style decides whether a number is a date. An index outside the table counts as
            // no date, and a negative number stays a number whatever its style.
            const bool date = style >= 0 && static_cast<std::size_t>(style) < dateStyles_.size() &&
                              dateStyles_[static_cast<std::size_t>(style)] && number >= 0;
            input.kind = date ? CellKind::Date : CellKind::Number;
            // The serial is converted according to the workbook's date system, so date cells do
            // not depend on which one the file uses.
            input.number = date ? SerialToDays(number, date1904_) : number;
        } else {
            // A value that is no number is kept as text, not treated as damage.
            text = CleanCellText(value);
        }
        input.text = text;
        cells.Add(row, 1, column, 1, input);
    }

    // Names a position for error messages. Letters have no zero digit, hence the n - 1: column 28
    // gives B (27 % 26 = 1), then n = 1 gives A, so "AB".
    static std::string ColumnAndRow(int column, int row) {
        std::string letters;
        for (int n = column; n > 0; n = (n - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        return letters + std::to_string(row);
    }

    // Must be declared before zip_, which is bound to the archive it owns; members are initialised
    // in order of declaration.
    std::unique_ptr<ZipArchive> zipOwner_;
    ZipArchive& zip_;
    std::vector<Sheet> sheets_;
    TextPool shared_;
    // One entry for each cell format, true where it shows a date.
    std::vector<bool> dateStyles_;
    bool date1904_ = false;
};

}  // namespace

// For callers that have already opened the archive; ownership passes to the workbook.
std::unique_ptr<WorkbookFile> OpenXlsxArchive(std::unique_ptr<ZipArchive> zip) {
    return std::make_unique<XlsxWorkbook>(std::move(zip));
}

std::unique_ptr<WorkbookFile> OpenXlsx(std::string bytes, const ArchiveLimits& limits) {
    return OpenXlsxArchive(std::make_unique<ZipArchive>(std::move(bytes), limits));
}

}  // namespace varnolt::workbook
