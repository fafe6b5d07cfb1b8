// .ods: every sheet is a table of content.xml, read as a stream. Repeated rows and cells
// stay one entry each, so the million empty rows such files end with cost nothing.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "workbook/file.h"
#include "workbook/xml.h"
#include "workbook/zip.h"

namespace varnolt::workbook {
namespace {

constexpr std::string_view kContent = "content.xml";
constexpr std::string_view kSpreadsheetType = "application/vnd.oasis.opendocument.spreadsheet";
// Spaces that one <text:s> may stand for, and the cell text beyond which no more spaces
// are added: a few bytes of XML must not become gigabytes of blanks.
constexpr long kMaxSpaceRun = 1000;
constexpr std::size_t kMaxSpacedText = 1u << 20;

// A repeat count; at least 1, and never more than `limit`.
long RepeatOf(const XmlReader& xml, std::string_view attribute, long limit) {
    const auto text = xml.Attribute(attribute);
    if (!text) return 1;
    long value = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec == std::errc::result_out_of_range) return limit;
    if (ec != std::errc() || value < 1) return 1;
    return value > limit ? limit : value;
}

// "PT12H30M00S", "-P1DT2H": a duration as days.
bool ParseDuration(std::string_view text, double& days) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P') return false;
    text.remove_prefix(1);
    bool inTime = false;
    bool any = false;
    double total = 0;
    while (!text.empty()) {
        if (text.front() == 'T') {
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        std::size_t n = 0;
        while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
        if (n == 0 || n == text.size()) return false;
        double value = 0;
        if (!ParseNumberText(text.substr(0, n), value)) return false;
        const char unit = text[n];
        if (unit == 'D' && !inTime)
            total += value;
        else if (unit == 'H' && inTime)
            total += value / 24;
        else if (unit == 'M' && inTime)
            total += value / 1440;
        else if (unit == 'S' && inTime)
            total += value / 86400;
        else
            return false;
        any = true;
        text.remove_prefix(n + 1);
    }
    if (!any) return false;
    days = negative ? -total : total;
    return true;
}

// At the Start of a paragraph: appends its text up to its End.
void ReadParagraph(XmlReader& xml, std::string& text) {
    const int outside = xml.Depth() - 1;
    for (;;) {
        const XmlReader::Node node = xml.Next();
        if (node == XmlReader::Node::End && xml.Depth() == outside) return;
        if (node == XmlReader::Node::Text) {
            text.append(xml.Text());
        } else if (node == XmlReader::Node::Start) {
            const std::string_view name = xml.Name();
            if (name == "text:s") {
                const long count = RepeatOf(xml, "text:c", kMaxSpaceRun);
                if (text.size() < kMaxSpacedText) text.append(static_cast<std::size_t>(count), ' ');
                xml.SkipElement();
            } else if (name == "text:tab") {
                text.push_back('\t');
                xml.SkipElement();
            } else if (name == "text:line-break") {
                text.push_back('\n');
                xml.SkipElement();
            } else if (name == "text:note" || name == "text:ruby-text" ||
                       name == "office:annotation" || name.starts_with("draw:")) {
                xml.SkipElement();  // notes, comments and shapes are not the cell's text
            }
            // spans, links, fields: their text is the paragraph's
        }
    }
}

class OdsWorkbook : public WorkbookFile {
public:
    explicit OdsWorkbook(std::unique_ptr<ZipArchive> zip)
        : zipOwner_(std::move(zip)), zip_(*zipOwner_) {
        if (zip_.Has("mimetype")) {
            const std::string type = zip_.Read("mimetype");
            if (!std::string_view(type).starts_with(kSpreadsheetType))
                throw WorkbookError(std::string(kNotWorkbookText));
        }
        if (zip_.Has("META-INF/manifest.xml")) {
            std::string storage = zip_.Read("META-INF/manifest.xml");
            pugi::xml_document doc;
            if (doc.load_buffer_inplace(storage.data(), storage.size())) {
                const pugi::xml_node encrypted = doc.find_node([](pugi::xml_node n) {
                    const char* colon = std::strrchr(n.name(), ':');
                    return std::strcmp(colon ? colon + 1 : n.name(), "encryption-data") == 0;
                });
                if (encrypted) throw WorkbookError(std::string(kPasswordText));
            }
        }
        if (!zip_.Has(kContent)) throw WorkbookError(std::string(kNotWorkbookText));
        auto stream = zip_.Open(kContent);
        XmlReader xml([&stream](char* b, std::size_t n) { return stream->Read(b, n); },
                      std::string(kContent));
        while (NextTable(xml)) {
            names_.push_back(CleanCellText(xml.Attribute("table:name").value_or("")));
            xml.SkipElement();
        }
    }

    int SheetCount() const override { return static_cast<int>(names_.size()); }
    std::string SheetName(int index) const override {
        return names_.at(static_cast<std::size_t>(index));
    }

    std::unique_ptr<SheetCells> LoadSheet(int index) override {
        auto cells = std::make_unique<SheetCells>();
        auto stream = zip_.Open(kContent);
        XmlReader xml([&stream](char* b, std::size_t n) { return stream->Read(b, n); },
                      std::string(kContent));
        spreadsheetDepth_ = 0;
        for (int k = 0; k <= index; ++k) {
            if (!NextTable(xml)) throw WorkbookError(DamagedPartText(kContent));
            if (k < index) xml.SkipElement();
        }
        ReadTable(xml, *cells);
        cells->Finish();
        return cells;
    }

private:
    // Moves to the Start of the next sheet: a table directly inside the spreadsheet body.
    bool NextTable(XmlReader& xml) {
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::Finished) return false;
            if (node == XmlReader::Node::End && xml.Name() == "office:spreadsheet")
                spreadsheetDepth_ = 0;
            if (node != XmlReader::Node::Start) continue;
            if (xml.Name() == "office:spreadsheet") {
                spreadsheetDepth_ = xml.Depth();
            } else if (spreadsheetDepth_ > 0 && xml.Depth() == spreadsheetDepth_ + 1) {
                if (xml.Name() == "table:table") return true;
                xml.SkipElement();
            }
        }
    }

    // At the Start of a table: reads its rows up to its End.
    void ReadTable(XmlReader& xml, SheetCells& cells) {
        const int outside = xml.Depth() - 1;
        long row = 1;
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::End && xml.Depth() == outside) return;
            if (node != XmlReader::Node::Start) continue;
            const std::string_view name = xml.Name();
            if (name == "table:table-row") {
                const long repeat = RepeatOf(xml, "table:number-rows-repeated", kMaxRows + 1L);
                if (row <= kMaxRows) {
                    ReadRow(xml, cells, static_cast<int>(row),
                            static_cast<int>(std::min(repeat, kMaxRows - row + 1)));
                } else {
                    xml.SkipElement();  // past the last row a sheet can have
                }
                row += repeat;
            } else if (name != "table:table-row-group" && name != "table:table-header-rows" &&
                       name != "table:table-rows") {
                xml.SkipElement();  // columns, shapes, forms: no cells
            }
        }
    }

    // At the Start of a row: adds its cells, each repeated over rowSpan rows.
    void ReadRow(XmlReader& xml, SheetCells& cells, int row, int rowSpan) {
        const int outside = xml.Depth() - 1;
        long column = 1;
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::End && xml.Depth() == outside) return;
            if (node != XmlReader::Node::Start) continue;
            const std::string_view name = xml.Name();
            const long repeat = RepeatOf(xml, "table:number-columns-repeated", kMaxColumns + 1L);
            if (name == "table:table-cell" && column <= kMaxColumns) {
                ReadCell(xml, cells, row, rowSpan, static_cast<int>(column),
                         static_cast<int>(std::min(repeat, kMaxColumns - column + 1)));
            } else {
                // A covered cell (under a merged one) only takes its place in the row.
                xml.SkipElement();
            }
            column += repeat;
        }
    }

    void ReadCell(XmlReader& xml, SheetCells& cells, int row, int rowSpan, int column,
                  int columnSpan) {
        const std::string type(xml.Attribute("office:value-type").value_or(""));
        const bool error = xml.Attribute("calcext:value-type").value_or("") == "error";
        std::string value;
        if (type == "float" || type == "percentage" || type == "currency")
            value = xml.Attribute("office:value").value_or("");
        else if (type == "date")
            value = xml.Attribute("office:date-value").value_or("");
        else if (type == "time")
            value = xml.Attribute("office:time-value").value_or("");
        else if (type == "boolean")
            value = xml.Attribute("office:boolean-value").value_or("");
        const auto stringValue = xml.Attribute("office:string-value");
        const bool hasStringValue = stringValue.has_value();
        if (hasStringValue) value = *stringValue;

        std::string text;
        bool paragraphs = false;
        const int outside = xml.Depth() - 1;
        for (;;) {
            const XmlReader::Node node = xml.Next();
            if (node == XmlReader::Node::End && xml.Depth() == outside) break;
            if (node != XmlReader::Node::Start) continue;
            if (xml.Depth() == outside + 2 && (xml.Name() == "text:p" || xml.Name() == "text:h")) {
                if (paragraphs) text.push_back('\n');
                paragraphs = true;
                ReadParagraph(xml, text);
            } else {
                xml.SkipElement();  // comments, shapes
            }
        }

        CellInput input;
        double number = 0;
        std::string shown;
        if (error) {
            input.kind = CellKind::Error;
            shown = CleanCellText(text);
        } else if ((type == "float" || type == "percentage" || type == "currency") &&
                   ParseNumberText(value, number)) {
            input.kind = CellKind::Number;
            input.number = number;
        } else if (type == "date" && ParseIsoDateTime(value, number)) {
            input.kind = CellKind::Date;
            input.number = number;
        } else if (type == "time" && ParseDuration(value, number)) {
            input.kind = CellKind::Date;
            input.number = number;
        } else if (type == "boolean" && (value == "true" || value == "false")) {
            input.kind = CellKind::Boolean;
            input.boolean = value == "true";
        } else {
            shown = CleanCellText(type == "string" && hasStringValue ? value : text);
            if (type.empty() && shown.empty()) return;  // an empty (formatted) cell
        }
        input.text = shown;
        cells.Add(row, rowSpan, column, columnSpan, input);
    }

    std::unique_ptr<ZipArchive> zipOwner_;
    ZipArchive& zip_;
    std::vector<std::string> names_;
    int spreadsheetDepth_ = 0;
};

}  // namespace

std::unique_ptr<WorkbookFile> OpenOdsArchive(std::unique_ptr<ZipArchive> zip) {
    return std::make_unique<OdsWorkbook>(std::move(zip));
}

std::unique_ptr<WorkbookFile> OpenOds(std::string bytes, const ArchiveLimits& limits) {
    return OpenOdsArchive(std::make_unique<ZipArchive>(std::move(bytes), limits));
}

}  // namespace varnolt::workbook
