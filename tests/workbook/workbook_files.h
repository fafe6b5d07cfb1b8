// Workbooks made in memory for the tests, benchmarks and fuzz targets: the smallest .xlsx
// and .ods packages around given sheet XML, and a compound file of given streams (the
// container of .xls and of password-protected .xlsx).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/make_zip.h"

namespace varnolt::testkit {

// Single quotes pass through unchanged, so an attribute built from the result must be delimited by
// double quotes, as the ones here are. Text that is already escaped gets escaped again: "&lt;"
// becomes "&amp;lt;".
inline std::string EscapeXml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

inline constexpr std::string_view kMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used twice over: as the namespace bound to the r prefix, and as the stem of the relationship
// types, which append "/worksheet", "/styles" and so on.
inline constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A worksheet part around the given <sheetData> content.
inline std::string SheetXml(std::string_view sheetData, std::string_view before = "") {
    // Both arguments go in unescaped, so callers can supply any markup, well formed or not.
    // `before` lands ahead of <sheetData>, and the r prefix is already declared for it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
           std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\">" +
           std::string(before) + "<sheetData>" + std::string(sheetData) +
           "</sheetData></worksheet>";
}

// A cell refers to a shared string by its zero-based position, so the order of `texts` is the
// index and duplicates keep separate entries. The xml:space attribute keeps leading and trailing
// blanks significant.
inline std::string SharedStringsXml(const std::vector<std::string>& texts) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + std::string(kMainNs) + "\">";
    for (const std::string& t : texts)
        xml += "<si><t xml:space=\"preserve\">" + EscapeXml(t) + "</t></si>";
    return xml + "</sst>";
}

struct XlsxSheet {
    std::string name;
    std::string xml;     // the worksheet part
    bool chart = false;  // a chart sheet: listed in the workbook, no worksheet
};

// The XML strings are copied into the package as they stand; only sheet names are escaped. The
// position in `sheets` decides each sheet's id, relationship and part name.
struct XlsxPackage {
    std::vector<XlsxSheet> sheets;
    std::string sharedStrings;  // the whole part; none when empty
    std::string styles;         // the whole part; none when empty
    std::string workbookPr;     // e.g. "<workbookPr date1904=\"1\"/>"
    std::vector<ZipPart> extra;
    bool stored = false;  // every part kept as it is (quick to make, as fuzzing wants)
};

inline std::string MakeXlsx(const XlsxPackage& book) {
    std::vector<ZipPart> parts;
    parts.push_back({"[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                     "package/2006/content-types\"/>"});
    parts.push_back({"_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats."
                     "org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                         std::string(kRelNs) +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    // The workbook and its relationships grow side by side, since each sheet needs an entry in
    // both under the same id. `workbookPr` is placed before <sheets>, where the schema expects it.
    std::string workbook = "<?xml version=\"1.0\"?><workbook xmlns=\"" + std::string(kMainNs) +
                           "\" xmlns:r=\"" + std::string(kRelNs) + "\">" + book.workbookPr +
                           "<sheets>";
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
        "package/2006/relationships\">";
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1);
        const XlsxSheet& sheet = book.sheets[i];
        workbook += "<sheet name=\"" + EscapeXml(sheet.name) + "\" sheetId=\"" +
                    std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
        const std::string kind = sheet.chart ? "chartsheet" : "worksheet";
        // Numbering runs across both kinds: a worksheet followed by a chart sheet gives
        // worksheets/sheet1.xml and chartsheets/sheet2.xml. The target is relative to xl/, hence
        // the prefix added only for the part name.
        const std::string part = kind + "s/sheet" + std::to_string(i + 1) + ".xml";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelNs) + "/" + kind +
                "\" Target=\"" + part + "\"/>";
        parts.push_back({"xl/" + part, sheet.xml});
    }
    if (!book.sharedStrings.empty()) {
        // The ids rIdS and rIdT cannot clash with the sheets' ids, which are rId and a number.
        rels += "<Relationship Id=\"rIdS\" Type=\"" + std::string(kRelNs) +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.push_back({"xl/sharedStrings.xml", book.sharedStrings});
    }
    if (!book.styles.empty()) {
        // This target is absolute, while the others are relative to xl/, so a reader has to
        // resolve both forms.
        rels += "<Relationship Id=\"rIdT\" Type=\"" + std::string(kRelNs) +
                "/styles\" Target=\"/xl/styles.xml\"/>";
        parts.push_back({"xl/styles.xml", book.styles});
    }
    // These two parts can be added only now, once the loop and the optional parts have contributed
    // their entries.
    parts.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    for (const ZipPart& p : book.extra) parts.push_back(p);
    // This runs after the extra parts are appended so that it covers them too. When `stored` is
    // false, each extra part keeps its own setting.
    if (book.stored)
        for (ZipPart& p : parts) p.store = true;
    return MakeZip(parts);
}

// One sheet of inline-string cells: rows of texts from `firstRow` at `firstColumn`
// (1-based), empty texts left out.
inline std::string InlineSheetData(const std::vector<std::vector<std::string>>& rows,
                                   int firstRow = 1, int firstColumn = 1) {
    std::string xml;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = firstRow + static_cast<int>(r);
        // The row element is written even when all its texts are empty, so such a row appears
        // without cells.
        xml += "<row r=\"" + std::to_string(row) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c].empty()) continue;
            std::string letters;
            // Column letters have no zero digit, hence the n - 1 in both steps. Column 28 gives
            // 'B', then n = 27 / 26 = 1 gives 'A' in front, making "AB"; column 26 gives 'Z' and
            // stops.
            for (int n = firstColumn + static_cast<int>(c); n > 0; n = (n - 1) / 26)
                letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
            xml += "<c r=\"" + letters + std::to_string(row) + "\" t=\"inlineStr\"><is><t>" +
                   EscapeXml(rows[r][c]) + "</t></is></c>";
        }
        xml += "</row>";
    }
    return xml;
}

// An .ods package whose spreadsheet body holds `tables` (table:table elements).
inline std::string MakeOds(std::string_view tables, std::string_view manifestExtra = "",
                           bool stored = false) {
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "office:version=\"1.2\"><office:body><office:spreadsheet>" +
        std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
    // `manifestExtra` goes inside the file-entry of content.xml, so it can hold child elements
    // describing that part, such as encryption data.
    const std::string manifest =
        "<?xml version=\"1.0\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\">" +
        std::string(manifestExtra) + "</manifest:file-entry></manifest:manifest>";
    // OpenDocument wants mimetype first and uncompressed, so its flag stays true whatever `stored`
    // says.
    return MakeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
                    {"content.xml", content, stored},
                    {"META-INF/manifest.xml", manifest, stored}});
}

// A compound file (version 3, 512-byte sectors) holding the given streams in its root.
// Streams are either empty or at least 4096 bytes, so no mini stream is needed.
inline std::string MakeCompoundFile(
    const std::vector<std::pair<std::string, std::string>>& streams) {
    // Writes little-endian over bytes already there, so the string must reach at least at + 4. For
    // example, 0xFFFFFFFE is written as FE FF FF FF.
    auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [](std::string& s, std::size_t at, std::uint16_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
    };
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
    // Filling the FAT with FF bytes makes every entry kFree until it is assigned. Its 512 bytes
    // hold 128 entries, two of them for the FAT and directory sectors, which leaves 126 sectors
    // for stream data.
    std::string header(512, '\0'), fat(512, '\xFF'), directory(512, '\0'), body;
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(header, 24, 0x3E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    // Sizes are given as powers of two: 9 means 512-byte sectors, 6 means 64-byte mini sectors.
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, 1);     // FAT sectors
    put32(header, 48, 1);     // first directory sector
    put32(header, 56, 4096);  // mini stream cutoff
    // Neither a mini FAT nor further FAT-locating sectors exist, so both chains end at once.
    put32(header, 60, kEnd);
    put32(header, 68, kEnd);
    put32(header, 76, 0);  // the FAT is sector 0
    // The header has room for 109 FAT sector numbers, filling it to byte 512. The 108 unused ones
    // must be marked free, because zero would name sector 0.
    for (int i = 1; i < 109; ++i) put32(header, 76 + 4 * static_cast<std::size_t>(i), kFree);
    // Sector 0 is marked as belonging to the FAT itself; sector 1, the directory, is a chain of
    // one.
    put32(fat, 0, 0xFFFFFFFD);
    put32(fat, 4, kEnd);
    // Fills one 128-byte directory slot. The left sibling is always kFree, so the streams form a
    // chain through their right links.
    auto entry = [&](std::size_t slot, std::string_view name, std::uint8_t type,
                     std::uint32_t child, std::uint32_t right, std::uint32_t start,
                     std::uint32_t size) {
        const std::size_t at = slot * 128;
        // Names are UTF-16, so each ASCII character takes the even byte and the zero fill supplies
        // the other. The stored length is in bytes and counts the terminator: "Root Entry" gives
        // 22.
        for (std::size_t i = 0; i < name.size(); ++i) directory[at + 2 * i] = name[i];
        put16(directory, at + 64, static_cast<std::uint16_t>(2 * name.size() + 2));
        directory[at + 66] = static_cast<char>(type);
        directory[at + 67] = 1;
        put32(directory, at + 68, kFree);
        put32(directory, at + 72, right);
        put32(directory, at + 76, child);
        put32(directory, at + 116, start);
        put32(directory, at + 120, size);
    };
    // The one directory sector has four slots and the root takes the first.
    if (streams.size() > 3) throw std::runtime_error("compound file: at most three streams");
    entry(0, "Root Entry", 5, streams.empty() ? kFree : 1, kFree, kEnd, 0);
    std::uint32_t next = 2;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& data = streams[i].second;
        // Rounds up to whole sectors: 4096 bytes take 8, 4097 take 9, and an empty stream takes
        // none and starts at kEnd.
        const auto sectors = static_cast<std::uint32_t>((data.size() + 511) / 512);
        const std::uint32_t start = data.empty() ? kEnd : next;
        // Each FAT entry names the next sector of the stream. A first stream of 9 sectors occupies
        // 2 to 10: entry 2 holds 3, entry 10 holds kEnd, and the following stream starts at 11.
        for (std::uint32_t k = 0; k < sectors; ++k)
            put32(fat, 4 * (next + k), k + 1 < sectors ? next + k + 1 : kEnd);
        next += sectors;
        body += data + std::string(sectors * 512 - data.size(), '\0');
        // Siblings are linked in the order the caller gives, without sorting by name. The size
        // recorded is the unpadded one, so readers can drop the zeros filling the last sector.
        entry(i + 1, streams[i].first, 2, kFree,
              i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, start,
              static_cast<std::uint32_t>(data.size()));
    }
    // Unused slots need explicit free links, since a zero would point at slot 0, the root.
    for (std::size_t slot = streams.size() + 1; slot < 4; ++slot) {
        put32(directory, slot * 128 + 68, kFree);
        put32(directory, slot * 128 + 72, kFree);
        put32(directory, slot * 128 + 76, kFree);
    }
    // This order must match the sector numbers used above: after the header, the FAT is sector 0,
    // the directory sector 1, and stream data starts at sector 2.
    return header + fat + directory + body;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    // Binary mode keeps newline bytes unchanged. The temporary stream closes at the end of the
    // statement, so the data is flushed before the function returns.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace varnolt::testkit
