// Delimited text (.csv, .txt) as a workbook of one sheet. The text is decoded by content
// as every incoming text file is; the delimiter is the one of ';', tab and ',' that
// splits the first lines into the same number of fields.
#include "support/text.h"

#include <algorithm>
#include <array>
#include <map>

#include "workbook/file.h"

namespace varnolt::workbook {
namespace {

constexpr int kSampleLines = 100;

// Fields of the first lines for each candidate, and the one they agree on; 0 for none
// (one column). A single line proves nothing: "a@b.ru, c@d.ru" is one cell of addresses.
char DetectDelimiter(std::string_view text) {
    constexpr std::array<char, 3> kCandidates = {'\t', ';', ','};  // preferred in this order
    std::vector<std::array<int, 3>> counts;
    std::array<int, 3> line{};
    bool quoted = false, content = false;
    for (std::size_t i = 0; i <= text.size() && counts.size() < kSampleLines; ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            if (content) counts.push_back(line);
            line = {};
            content = false;
            continue;
        } else if (!quoted) {
            for (std::size_t k = 0; k < kCandidates.size(); ++k) line[k] += c == kCandidates[k];
        }
        content = true;
    }
    if (counts.size() < 2) return 0;
    char best = 0;
    std::size_t bestAgreeing = 0;
    for (std::size_t k = 0; k < kCandidates.size(); ++k) {
        std::map<int, std::size_t> frequency;
        for (const auto& l : counts) ++frequency[l[k]];
        int mode = 0;
        std::size_t agreeing = 0;
        for (const auto& [count, lines] : frequency) {
            if (count > 0 && lines > agreeing) {
                mode = count;
                agreeing = lines;
            }
        }
        // Four lines in five must agree: a list whose few lines hold "a, b" is no table.
        if (mode > 0 && agreeing * 5 >= counts.size() * 4 && agreeing > bestAgreeing) {
            best = kCandidates[k];
            bestAgreeing = agreeing;
        }
    }
    return best;
}

class DelimitedText : public WorkbookFile {
public:
    DelimitedText(std::string text, std::string name)
        : text_(std::move(text)), name_(std::move(name)), delimiter_(DetectDelimiter(text_)) {}

    int SheetCount() const override { return 1; }
    std::string SheetName(int) const override { return name_; }

    std::unique_ptr<SheetCells> LoadSheet(int) override {
        auto cells = std::make_unique<SheetCells>();
        std::string field;
        long row = 1;
        int column = 1;
        bool quoted = false, atFieldStart = true;
        auto endField = [&] {
            if (!field.empty()) {
                if (column > kMaxColumns) throw WorkbookError(TooManyColumnsText(row));
                CellInput input;
                const std::string clean = CleanCellText(field);
                input.text = clean;
                if (!clean.empty()) cells->Add(static_cast<int>(row), 1, column, 1, input);
            }
            field.clear();
            atFieldStart = true;
        };
        const std::string_view text = text_;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                if (c != '"') {
                    field.push_back(c);
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '"' && atFieldStart) {
                quoted = true;
                atFieldStart = false;
            } else if (delimiter_ != 0 && c == delimiter_) {
                endField();
                ++column;
            } else if (c == '\r' || c == '\n') {
                endField();
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                ++row;
                column = 1;
                if (row > INT32_MAX - 1) break;
            } else {
                field.push_back(c);
                atFieldStart = false;
            }
        }
        endField();
        cells->Finish();
        return cells;
    }

private:
    std::string text_;
    std::string name_;
    char delimiter_;
};

}  // namespace

std::unique_ptr<WorkbookFile> OpenDelimitedText(std::string_view bytes, std::string sheetName) {
    return std::make_unique<DelimitedText>(DecodeIncomingText(bytes), std::move(sheetName));
}

}  // namespace varnolt::workbook
