// The compound file container and the records of formula results, booleans and error
// values, on real files and on records made here, damaged ones among them.
#include "workbook/biff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/error_latch.h"
#include "support/text.h"
#include "testkit/files.h"
#include "workbook/reader.h"
#include "workbook/workbook_files.h"

namespace varnolt {
namespace {

using namespace workbook;

std::string ReadFixture(const std::string& name) {
    return testkit::ReadWholeFile(std::string(VARNOLT_FIXTURES_DIR) + "/" + name);
}

std::string U16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v & 0xFFFF)) + U16(static_cast<std::uint16_t>(v >> 16));
}

std::string Rec(std::uint16_t type, const std::string& body) {
    return U16(type) + U16(static_cast<std::uint16_t>(body.size())) + body;
}

std::string Bof(std::uint16_t kind) {
    return Rec(0x0809, U16(0x0600) + U16(kind) + std::string(12, '\0'));
}

std::string Eof() {
    return Rec(0x000A, "");
}

std::string Place(int row, int column, int xf) {
    return U16(static_cast<std::uint16_t>(row - 1)) + U16(static_cast<std::uint16_t>(column - 1)) +
           U16(static_cast<std::uint16_t>(xf));
}

// A formula whose result is a number.
std::string NumberFormula(int row, int column, int xf, double value) {
    std::string bits;
    const auto u = std::bit_cast<std::uint64_t>(value);
    bits = U32(static_cast<std::uint32_t>(u)) + U32(static_cast<std::uint32_t>(u >> 32));
    return Rec(0x0006, Place(row, column, xf) + bits + U16(0) + U32(0) + U16(0));
}

// A formula whose result is of kind 0 (text), 1 (boolean), 2 (error) or 3 (empty text).
std::string SpecialFormula(int row, int column, char kind, char detail) {
    return Rec(0x0006, Place(row, column, 0) + std::string{kind, 0, detail, 0, 0, 0} + U16(0xFFFF) +
                           U16(0) + U32(0) + U16(0));
}

std::string UnicodeName(const std::string& utf16, std::uint8_t count) {
    return std::string(1, static_cast<char>(count)) + "\x01" + utf16;
}

// Globals with two number formats (General and a date) and the given sheets; each sheet's
// BOF follows at the offsets written into its BOUNDSHEET.
std::string Workbook(const std::vector<std::pair<std::string, std::string>>& sheets) {
    std::string head = Bof(0x0005) + Rec(0x0042, U16(1200)) +
                       Rec(0x00E0, U16(0) + U16(0) + std::string(16, '\0')) +
                       Rec(0x00E0, U16(0) + U16(14) + std::string(16, '\0'));
    std::size_t size = head.size() + Eof().size();
    for (const auto& [name, data] : sheets) size += 4 + 6 + name.size();
    std::string bound;
    std::string bodies;
    for (const auto& [name, data] : sheets) {
        bound += Rec(0x0085, U32(static_cast<std::uint32_t>(size + bodies.size())) +
                                 std::string{0, 0} + name);
        bodies += data;
    }
    return head + bound + Eof() + bodies;
}

TEST(CompoundFile, StreamsByNameWhateverTheirCaseAndNothingFromBrokenChains) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7));
    const std::string file =
        testkit::MakeCompoundFile({{"Other", std::string(4096, 'o')}, {"Workbook", data}});
    EXPECT_EQ(CompoundFileStream(file, "Workbook"), data);
    EXPECT_EQ(CompoundFileStream(file, "WORKBOOK"), data);
    EXPECT_EQ(CompoundFileStream(file, "Other"), std::string(4096, 'o'));
    EXPECT_FALSE(CompoundFileStream(file, "Book"));
    EXPECT_FALSE(CompoundFileStream("plain text, no compound file", "Workbook"));

    // The FAT is sector 0, at offset 512: "Other" starts at sector 2, "Workbook" at 10.
    std::string looped = file;
    looped.replace(512 + 4 * 11, 4, U32(10));  // its second sector leads back to its first
    EXPECT_FALSE(CompoundFileStream(looped, "Workbook"));
    std::string outside = file;
    outside.replace(512 + 4 * 11, 4, U32(100000));
    EXPECT_FALSE(CompoundFileStream(outside, "Workbook"));
    EXPECT_FALSE(CompoundFileStream(file.substr(0, file.size() - 2048), "Workbook"));
    std::string badShift = file;
    badShift.replace(30, 2, U16(30));
    EXPECT_FALSE(CompoundFileStream(badShift, "Workbook"));
    std::string hugeSize = file;
    hugeSize.replace(1024 + 2 * 128 + 120, 4, U32(0x7FFFFFFF));  // the directory's 3rd entry
    EXPECT_FALSE(CompoundFileStream(hugeSize, "Workbook"));

    // A stream below the cut-off lives in the mini stream.
    const auto small =
        CompoundFileStream(ReadFixture("xls/excel_biff8_date_formula_ministream.xls"), "Workbook");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 1682u);
    EXPECT_EQ(small->substr(0, 4), Rec(0x0809, std::string(16, '\0')).substr(0, 4));
}

TEST(BiffValues, EveryFormulaOfARealWorkbook) {
    const auto stream =
        CompoundFileStream(ReadFixture("xls/excel_biff8_118_formulas.xls"), "Workbook");
    ASSERT_TRUE(stream);
    const std::vector<BiffSheet> sheets = ReadBiffValues(*stream);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Orig Sched");
    EXPECT_EQ(sheets[1].name, "Summary Sched");
    EXPECT_EQ(sheets[0].cells.size() + sheets[1].cells.size(), 118u);
    for (const BiffSheet& sheet : sheets)
        for (const BiffCell& cell : sheet.cells) EXPECT_EQ(cell.kind, CellKind::Number);
    EXPECT_EQ(sheets[1].cells.front().row, 13);
    EXPECT_EQ(sheets[1].cells.front().column, 5);
    EXPECT_EQ(sheets[1].cells.front().number, 104298);

    // Excel 95 keeps its workbook in a "Book" stream, texts in its code page.
    const auto book = CompoundFileStream(ReadFixture("xls/biff5_booleans_formula.xls"), "Book");
    ASSERT_TRUE(book);
    const std::vector<BiffSheet> old = ReadBiffValues(*book);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].name, "SheetJS");
    ASSERT_EQ(old[0].cells.size(), 3u);
    EXPECT_EQ(old[0].cells[0].kind, CellKind::Boolean);
    EXPECT_TRUE(old[0].cells[0].boolean);
    EXPECT_EQ(old[0].cells[1].kind, CellKind::Boolean);
    EXPECT_FALSE(old[0].cells[1].boolean);
    EXPECT_EQ(old[0].cells[2].row, 4);
    EXPECT_EQ(old[0].cells[2].number, 1);
}

TEST(BiffValues, ResultsOfEveryKindAndDamagedRecords) {
    // A text of 7 characters: 3 one-byte ones, then 4 of UTF-16 in a CONTINUE record.
    const std::string text =
        Rec(0x0207, U16(7) + std::string("\0abc", 4)) +
        Rec(0x003C, std::string("\x01", 1) + std::string("\x16\x04\x30\x04@\0\x4F\x04", 8));
    const std::string sheet1 =
        Bof(0x0010) + NumberFormula(1, 1, 0, 2.28) + NumberFormula(1, 2, 1, 45351) +
        NumberFormula(1, 3, 1, -5) +  // a negative number is no date
        SpecialFormula(2, 1, 0, 0) + Rec(0x04BC, std::string(10, '\0')) + text +
        SpecialFormula(2, 2, 1, 1) + SpecialFormula(2, 3, 1, 0) + SpecialFormula(2, 4, 2, 0x07) +
        SpecialFormula(2, 5, 2, 0x55) +  // no such error value
        SpecialFormula(2, 6, 3, 0) +     // the empty text
        Rec(0x0205, Place(3, 1, 0) + std::string("\x01\x00", 2)) +
        Rec(0x0205, Place(3, 2, 0) + std::string(2, '\0')) +
        Rec(0x0205, Place(3, 3, 0) + "\x2A\x01") +
        Rec(0x0006, Place(3, 4, 0) + "short") +                   // cut short: passed over
        SpecialFormula(4, 1, 0, 0) + NumberFormula(4, 2, 0, 1) +  // its text never comes
        Rec(0x0207, U16(1) + std::string("\0z", 2)) +             // a text that no formula awaits
        Bof(0x0020) + NumberFormula(9, 9, 0, 9) + Eof() +         // a chart inside the sheet
        Rec(0x0006, Place(5, 1, 0) + std::string(6, '\0') + "\xF8\x7F" + U16(0)) +  // NaN
        Eof();
    const std::string sheet2 = Bof(0x0010) + SpecialFormula(1, 1, 1, 1) + Eof();
    const std::string stream =
        Workbook({{UnicodeName(std::string("\x1B\x04\x38\x04\x41\x04\x42\x04", 8), 4), sheet1},
                  {std::string("\x03\x00Two", 5), sheet2}});
    const std::vector<BiffSheet> sheets = ReadBiffValues(stream);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Лист");
    EXPECT_EQ(sheets[1].name, "Two");
    std::vector<std::string> seen;
    for (const BiffCell& c : sheets[0].cells) {
        std::string value;
        switch (c.kind) {
            case CellKind::Number:
                value = "n" + FloatToText(c.number);
                break;
            case CellKind::Date:
                value = "d" + FloatToText(c.number);
                break;
            case CellKind::Boolean:
                value = c.boolean ? "TRUE" : "FALSE";
                break;
            default:
                value = c.text;
        }
        seen.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + ":" + value);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1,1:n2,28", "1,2:d45351", "1,3:n-5", "2,1:abcЖа@я",
                                        "2,2:TRUE", "2,3:FALSE", "2,4:#DIV/0!", "2,6:", "3,1:TRUE",
                                        "3,2:FALSE", "3,3:#N/A", "4,1:", "4,2:n1"}));
    ASSERT_EQ(sheets[1].cells.size(), 1u);
    EXPECT_TRUE(sheets[1].cells[0].boolean);

    // Cut anywhere, the stream still reads without harm; what stands before the cut stays.
    for (std::size_t cut = 0; cut <= stream.size(); cut += 7) {
        const std::vector<BiffSheet> part = ReadBiffValues(stream.substr(0, cut));
        for (const BiffSheet& s : part)
            for (const BiffCell& c : s.cells) EXPECT_TRUE(IsValidUtf8(c.text));
    }
    EXPECT_TRUE(ReadBiffValues("").empty());
    EXPECT_TRUE(ReadBiffValues(Rec(0x0809, U16(0x0200) + U16(5))).empty());  // an old BIFF
    // A sheet whose offset lies past the end has no cells.
    std::string far = stream;
    const std::size_t bound = far.find(Rec(0x0085, "").substr(0, 2));
    far.replace(bound + 4, 4, U32(0x7FFFFFF0));
    EXPECT_TRUE(ReadBiffValues(far).at(0).cells.empty());
}

// Through the reader: a workbook the library can read, with booleans and error values
// only this reading sees.
TEST(BiffValues, TheReaderShowsBooleansAndErrorsOfAnXls) {
    const std::string sheet =
        Bof(0x0010) + Rec(0x0200, U32(0) + U32(3) + U16(0) + U16(3) + U16(0)) +
        Rec(0x0205, Place(1, 1, 0) + std::string("\x01\x00", 2)) +
        Rec(0x0205, Place(1, 2, 0) + std::string(2, '\0')) +
        Rec(0x0205, Place(1, 3, 0) + "\x1D\x01") + SpecialFormula(2, 1, 0, 0) +
        Rec(0x0207, U16(6) + std::string(1, '\0') + "a@b.ru") + NumberFormula(3, 2, 0, 2.5) + Eof();
    std::string stream = Workbook({{std::string("\x01\x00S", 3), sheet}});
    stream.resize(4096, '\0');
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("varnolt-biff-" + std::to_string(getpid()) + ".xls"))
                                 .string();
    testkit::WriteBytes(path, testkit::MakeCompoundFile({{"Workbook", stream}}));
    ExcelConnect(true);
    ASSERT_FALSE(OpenWorkbook(path, true)) << ErrorLatch().ErrorText;
    ASSERT_FALSE(SelectSheet(1));
    EXPECT_EQ(CellValue(1, 1), "TRUE");
    EXPECT_EQ(CellValue(1, 2), "FALSE");
    EXPECT_EQ(CellValue(1, 3), "#NAME?");
    EXPECT_EQ(CellValue(2, 1), "a@b.ru");
    EXPECT_EQ(CellValue(3, 2), "2,5");
    EXPECT_EQ(UsedRowCount(), 3);
    ExcelDisconnect(true, true);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace varnolt
