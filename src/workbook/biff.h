// What the general .xls reader leaves out, read from the workbook stream itself: the
// results that formula cells keep beside their formulas, and booleans and error values,
// which would otherwise read as 1 and 0 or numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/file.h"

namespace varnolt::workbook {

// The first bytes of every compound file, the container of .xls workbooks.
inline constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The named stream of a compound file (names compared without regard to ASCII case);
// nothing when the bytes are no compound file, name no such stream, or its sector chains
// are broken.
std::optional<std::string> CompoundFileStream(std::string_view file, std::string_view name);

// One value at row, column (from 1).
struct BiffCell {
    int row = 0;
    int column = 0;
    CellKind kind = CellKind::Text;  // Text, Number, Date, Boolean or Error
    double number = 0;               // Number; Date as days since 1899-12-30
    bool boolean = false;
    std::string text;  // Text and Error, cleaned
};

struct BiffSheet {
    std::string name;  // cleaned
    std::vector<BiffCell> cells;
};

// The formula results (a number or date, a text, a boolean, an error value) and the
// booleans and error values of every sheet a BIFF5 or BIFF8 workbook stream lists, in its
// order. Bytes that are no such stream give no sheets; a damaged record ends the reading
// of its sheet with what was read before it. Never throws for bad bytes.
std::vector<BiffSheet> ReadBiffValues(std::string_view stream);

}  // namespace varnolt::workbook
