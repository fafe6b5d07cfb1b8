// Arbitrary filter texts against a small table of every field type. Nothing may crash or
// hang, the only errors are TableError, a failed filter is always undone by the empty
// filter, and "not ( text )" keeps exactly the rows that text drops.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "table/record_store.h"

namespace {

using varnolt::FieldType;
using varnolt::RecordStore;
using varnolt::TableError;

// Built on the first call and reused by every later run in the process, so a filter left on by one
// input would spill into the next; Apply clears it before returning. The table is never deleted.
RecordStore& Table() {
    static RecordStore* table = [] {
        auto* t = new RecordStore;
        t->DefineField(1, "MAIL", 50, FieldType::String);
        t->DefineField(2, "ST", 0, FieldType::Integer);
        t->DefineField(3, "TEXT", 255, FieldType::String);
        t->DefineField(4, "F", 0, FieldType::Float);
        t->DefineField(5, "D", 0, FieldType::Date);
        t->Open();
        const char* const lines[] = {
            "abc@mail.ru\t0\t550 Mailbox unavailable\t3.5\t01.01.2020",
            "Abc@MAIL.RU\t1\tcode=5\t3,5\t31.12.1899",
            "\t2\t\t\t",
            "иван@почта.рф\t0\tПривет\n мир\t-1e3\t29.02.2024",
            "a.b(c)[d]{e}\t-5\tit's 'quoted'\tx\tbad",
            "x\t2147483647\t\"double\"\t1.000,5\t31.12.9999",
            "\xff\xfe broken utf-8\t1\t\xd0\t0\t",
            "only one column",
        };
        for (const char* line : lines) t->AppendLine(line);
        return t;
    }();
    return *table;
}

// True when every quoted section of text is closed, as the word splitter sees them.
bool QuotesClosed(std::string_view text) {
    // Holds the quote character that opened the current section, or 0 outside one. The other kind
    // of quote is plain text inside a section: "it's" in double quotes is closed, while a bare
    // it's is not. A NUL counts as not closed.
    char quote = 0;
    for (const char c : text) {
        if (c == '\0') return false;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
    }
    return quote == 0;
}

struct Outcome {
    bool failed = false;
    TableError::Kind kind = TableError::Kind::Syntax;
    std::vector<int> rows;
};

// Runs one filter, records the bookmarks of the rows it shows, then restores the unfiltered table
// for the next call.
Outcome Apply(RecordStore& table, const std::string& text) {
    Outcome outcome;
    try {
        table.ApplyFilter(text);
    } catch (const TableError& e) {
        outcome.failed = true;
        outcome.kind = e.ErrorKind();
        if (table.Active()) std::abort();  // a failed filter leaves the table closed
    }
    // Checked after failures too: the rejected text must still be reported as the current filter.
    if (table.CurrentFilter() != text) std::abort();
    int last = 0;
    for (int row = 0; row < table.RecordCount(); ++row) {
        const int bookmark = table.Bookmark(row);
        // Bookmarks count from 1 and must strictly rise, which rules out duplicates and reordering
        // as well as values past the last line.
        if (bookmark <= last || bookmark > static_cast<int>(table.Lines().size())) std::abort();
        last = bookmark;
        outcome.rows.push_back(bookmark);
    }
    table.ApplyFilter("");
    if (!table.Active() || table.IsFiltered() ||
        table.RecordCount() != static_cast<int>(table.Lines().size())) {
        std::abort();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return 0;
    RecordStore& table = Table();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Outcome plain = Apply(table, text);

    // An open quote would swallow the added " )", so the wrapped text would no longer be the
    // negation of the plain one. An empty text means no filter, not a condition that can be
    // negated.
    if (text.empty() || text.starts_with("not (") || !QuotesClosed(text)) return 0;
    const Outcome inverted = Apply(table, "not ( " + text + " )");
    if (plain.failed != inverted.failed) std::abort();
    if (plain.failed) {
        if (plain.kind != inverted.kind) std::abort();
        return 0;
    }
    // Slot 0 stays unused because bookmarks start at 1. With three lines and plain rows 1 and 3,
    // the inverted filter must give exactly row 2: a repeat of 1 aborts in the next loop, a
    // missing 2 in the last.
    std::vector<bool> kept(table.Lines().size() + 1, false);
    for (const int bookmark : plain.rows) kept[static_cast<std::size_t>(bookmark)] = true;
    for (const int bookmark : inverted.rows) {
        if (kept[static_cast<std::size_t>(bookmark)]) std::abort();
        kept[static_cast<std::size_t>(bookmark)] = true;
    }
    for (std::size_t i = 1; i < kept.size(); ++i) {
        if (!kept[i]) std::abort();
    }
    return 0;
}
