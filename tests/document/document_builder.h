// Small word-processor documents made on the spot, for the cases no real file shows
// (pictures, merged and nested tables, damaged parts, bombs) and for the benchmark.
#pragma once

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnolt::testkit {

// One part of the package: `name` is its path inside the archive, with forward slashes and no
// leading one, and `bytes` is its raw content, text or binary. DocxParts builds a list of these
// and WriteZip turns the list into a file, so a test can change, drop or add parts in between.
struct ZipEntry {
    std::string name;
    std::string bytes;
};

// Writes a zip archive with the entries, deflated.
inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    // Opening with truncate ignores whatever an existing file at `path` holds, so a path can be
    // reused between documents.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path);
    for (const ZipEntry& entry : entries) {
        // The source points into `entry.bytes` without copying (the last argument 0 also means
        // libzip won't free it), and the data is read only in zip_close. `entries` must therefore
        // stay alive and unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        // Overwrite makes a repeated name replace the earlier entry, so the last one wins.
        if (source == nullptr ||
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            // The archive owns a source only once zip_file_add succeeds, so on failure it is freed
            // here. Freeing a null source does nothing.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it has to be discarded to release it.
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

// Prefixes usable in body markup without declaring them again. The string has no space at either
// end, so whoever inserts it supplies the space after the element name.
inline constexpr const char* kWordNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// The parts of a .docx whose body is `bodyXml`; `relationships` are extra Relationship
// elements of the main part, `extra` more parts (pictures).
inline std::vector<ZipEntry> DocxParts(const std::string& bodyXml,
                                       const std::string& relationships = "",
                                       std::vector<ZipEntry> extra = {}) {
    // Targets in the main part's relationships are relative to `word/`: `styles.xml` means
    // `word/styles.xml`, so a picture stored as `word/media/a.png` needs the target `media/a.png`.
    // The id `rIdStyles` is taken. The default size 24 is in half-points, that is 12 pt.
    std::vector<ZipEntry> parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"png\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kWordNamespaces +
             "><w:body>" + bodyXml + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
         "2006/relationships/styles\" Target=\"styles.xml\"/>" +
             relationships + "</Relationships>"},
        {"word/styles.xml",
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles ") + kWordNamespaces +
             "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault>"
             "</w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
             "<w:name w:val=\"Normal\"/></w:style></w:styles>"},
    };
    // Extra parts come last, so through WriteZip one named like a standard part, say
    // `word/styles.xml`, takes its place.
    for (ZipEntry& e : extra) parts.push_back(std::move(e));
    return parts;
}

// `text` goes in as markup, so an ampersand must arrive as an entity. Run properties come first in
// the run, as the format requires, and are left out when empty.
inline std::string Paragraph(const std::string& text, const std::string& runProps = "") {
    return "<w:p><w:r>" + (runProps.empty() ? "" : "<w:rPr>" + runProps + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// `content` is block markup, such as a Paragraph or a nested BorderedTable followed by a
// paragraph. `cellProps` carries merging, for example a gridSpan of 2 to cover two columns.
inline std::string Cell(const std::string& content, const std::string& cellProps = "") {
    return "<w:tc>" + (cellProps.empty() ? "" : "<w:tcPr>" + cellProps + "</w:tcPr>") + content +
           "</w:tc>";
}

// `rows` must be complete row elements around the cells, since Cell doesn't write them. The border
// size 4 is in eighths of a point, so half a point.
inline std::string BorderedTable(const std::string& rows) {
    return "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/></w:tblBorders>"
           "</w:tblPr>" +
           rows + "</w:tbl>";
}

}  // namespace varnolt::testkit
