// What the document readers hand to the page writer: paragraphs, runs with their
// effective formatting already resolved, tables and pictures. Readers of different formats
// meet here, so the page looks the same whichever program wrote the document.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace varnolt::document {

struct RunStyle {
    double sizePt = 10.0;    // effective size, never 0
    std::string fontFamily;  // as the document names it; empty: none given
    std::string color;       // six hex digits, upper case; empty: automatic
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int verticalAlign = 0;  // 0 baseline, 1 superscript, 2 subscript

    bool operator==(const RunStyle&) const = default;
};

enum class InlineKind { Text, LineBreak, PageBreak, Tab, Picture };

struct Inline {
    InlineKind kind = InlineKind::Text;
    std::string text;  // UTF-8, for Text
    RunStyle style;
    std::string link;  // target of the hyperlink the run belongs to; empty: none
    int picture = -1;  // index into Document::pictures, for Picture
};

enum class Alignment { Start, Center, End, Justify };

struct Paragraph {
    int headingLevel = 0;  // 1..6 for headings
    Alignment alignment = Alignment::Start;
    double indentPt = 0;     // left indent
    double firstLinePt = 0;  // first-line indent; negative: hanging
    bool pageBreakBefore = false;
    std::string listLabel;  // "1.", "a)", "•"; empty: not a list item
    RunStyle labelStyle;
    RunStyle markStyle;  // the paragraph's own run formatting, used when it has no text
    std::vector<Inline> inlines;
};

struct Table;

struct Block {
    Paragraph paragraph;
    std::unique_ptr<Table> table;  // set: this block is a table
};

struct Cell {
    int columnSpan = 1;
    int rowSpan = 1;
    double widthPt = 0;      // 0: unknown
    std::string background;  // six hex digits; empty: none
    int borders = -1;        // -1 as the table says, 0 none, 1 lines around the cell
    std::vector<Block> blocks;
};

struct Row {
    std::vector<Cell> cells;
};

struct Table {
    bool borders = false;
    std::vector<Row> rows;
};

struct Picture {
    std::string fileName;  // "image001.png": its name in the picture folder
    std::string bytes;
    double widthPt = 0;  // 0: unknown
    double heightPt = 0;
    std::string description;
};

struct Document {
    std::vector<Block> blocks;
    std::vector<Picture> pictures;
};

}  // namespace varnolt::document
