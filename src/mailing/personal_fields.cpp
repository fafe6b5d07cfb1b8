/*
 * Maps the tab-separated columns of a recipient list onto the table's personal fields, and reads
 * those fields back from stored rows. A ListLayout works in a fixed order: Scan takes the lines
 * one by one and records titles, used columns, display names and the first over-long value;
 * Resolve then accepts or refuses the list and assigns each field column a slot; RowTail uses
 * those slots to build the text stored after a row's comment. Titles are compared through
 * FieldTitleKey throughout the mapping. Later, ReadPersonalData splits a stored row into views,
 * which FindMissingPersonalAttachments uses to check each recipient's files.
 */
#include "mailing/personal_fields.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "mailing/recipient_table.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Columns a line is looked at up to: a line of thousands of tabs is refused by its count,
// and the refusal names no more than a few of them.
constexpr std::size_t kNamedExtraColumns = 8;

// Removes control characters as well as spaces. The casts matter where char is signed: bytes of
// Cyrillic letters would be negative there and be trimmed as blanks.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// Calls f(column, text) for each tab-separated column of the line, from 0.
template <class F>
void ForEachColumn(std::string_view line, F&& f) {
    // An empty line still gives one call, with column 0 and empty text, and a trailing tab gives a
    // last empty column.
    std::size_t column = 0;
    for (;;) {
        const std::size_t tab = line.find('\t');
        f(column++, line.substr(0, tab));
        if (tab == std::string_view::npos) return;
        line.remove_prefix(tab + 1);
    }
}

bool LongerThanLimit(std::string_view value) {
    // A text never has more characters than bytes, so the cheap size test spares most values the
    // count. 300 Cyrillic letters take 600 bytes, pass the first test and are then accepted by the
    // second.
    return value.size() > kMaxFieldChars && Utf8Length(value) > kMaxFieldChars;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The display name of a piece, quotes and their backslash escapes taken off.
std::string UnquotedName(std::string_view name) {
    name = Trimmed(name);
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string out;
    name = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash is dropped and the character after it kept as it is, so an escaped quote
        // stays in the name. A backslash at the very end has nothing to escape and is kept.
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        out.push_back(name[i]);
    }
    return std::string(Trimmed(out));
}

// The address returned is a view into the piece, while the name is a copy. A piece that does not
// end in ">" or has no opening bracket outside quotes is taken whole as the address.
NamedAddress ParsePiece(std::string_view piece) {
    piece = Trimmed(piece);
    NamedAddress named{piece, {}};
    if (piece.empty() || piece.back() != '>') return named;
    // The last "<" outside quotes opens the address.
    std::size_t open = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i + 1 < piece.size(); ++i) {
        if (piece[i] == '\\' && quoted) {
            ++i;
        } else if (piece[i] == '"') {
            quoted = !quoted;
        } else if (piece[i] == '<' && !quoted) {
            open = i;
        }
    }
    if (open == std::string_view::npos) return named;
    // The length leaves out both brackets: in "Anna <a@b>" the bracket is at 5 and the size is 10,
    // so three characters from position 6 give "a@b".
    named.address = Trimmed(piece.substr(open + 1, piece.size() - open - 2));
    named.name = UnquotedName(piece.substr(0, open));
    return named;
}

}  // namespace

std::string DefaultFieldTitle(std::size_t column) {
    return "Поле " + std::to_string(column);
}

std::string FieldTitleKey(std::string_view title) {
    return LowerText(Trimmed(title));
}

int FindFieldTitle(const std::vector<std::string>& titles, std::string_view title) {
    const std::string key = FieldTitleKey(title);
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (FieldTitleKey(titles[i]) == key) return static_cast<int>(i);
    return -1;
}

bool IsAttachmentFieldTitle(std::string_view title) {
    // The prefix goes through the same key as the title, so case and surrounding blanks do not
    // matter, and "вложение 2" counts too.
    return FieldTitleKey(title).starts_with(FieldTitleKey(kAttachmentFieldPrefix));
}

bool MayHoldDisplayNames(std::string_view part) {
    return part.find('<') != std::string_view::npos;
}

// The addresses in `out` point into `part`, whose text must outlive them. In "\"Петрова, Анна\"
// <a@x>; b@x" the comma is quoted, so only the semicolon splits and two pieces result. A quote or
// bracket left open makes the rest of the text one piece.
void SplitNamedAddresses(std::string_view part, std::vector<NamedAddress>& out) {
    out.clear();
    bool quoted = false, angled = false;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        NamedAddress named = ParsePiece(part.substr(start, end - start));
        if (!named.address.empty() || !named.name.empty()) out.push_back(std::move(named));
        start = end + 1;
    };
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            angled = true;
        } else if (c == '>') {
            angled = false;
        } else if ((c == ';' || c == ',') && !angled) {
            flush(i);
        }
    }
    // The last piece has no separator after it, so it is flushed here.
    flush(part.size());
}

// --- the layout of a list ---

bool ListLayout::SavedRowWithoutFields(std::string_view line) const {
    // A row saved by this program without fields: address, status digit, comment.
    if (header_) return false;
    // "a@x<TAB>1<TAB>sent" fits this shape. One more tab after the comment, or a second column
    // other than a single digit from 0 to 2, makes the line an ordinary one with field columns.
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) return false;
    const std::string_view rest = line.substr(first + 1);
    return rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '2' && rest[1] == '\t' &&
           rest.find('\t', 2) == std::string_view::npos;
}

void ListLayout::Scan(std::string_view line) {
    const std::size_t index = lines_++;
    if (index == 0 && line.starts_with('#')) {
        header_ = active_ = true;
        ForEachColumn(line.substr(1), [&](std::size_t column, std::string_view title) {
            // Titles are kept only up to column 15 (5 + 2 + 8), while columns_ goes on counting,
            // so an absurdly wide header costs little memory.
            if (column <= kMaxPersonalFields + 2 + kNamedExtraColumns)
                headerTitles_.emplace_back(Trimmed(title));
            columns_ = std::max(columns_, column + 1);
        });
        // These two titles must match exactly, case included. When they do, fields start at column
        // 3 instead of 1.
        savedHeader_ = headerTitles_.size() >= 3 && headerTitles_[1] == kStatusColumnTitle &&
                       headerTitles_[2] == kCommentColumnTitle;
        return;
    }
    const std::string_view part = RecipientTable::AddressPart(line);
    if (MayHoldDisplayNames(part)) {
        // "<anna@example.org>" is an address too, with or without a name before it.
        active_ = true;
        std::vector<NamedAddress> pieces;
        SplitNamedAddresses(part, pieces);
        for (const NamedAddress& piece : pieces) {
            if (piece.name.empty()) continue;
            names_ = active_ = true;
            // Only the first over-long text is reported. Scanning goes on, and Resolve returns the
            // message before it maps anything.
            if (tooLong_.empty() && LongerThanLimit(piece.name))
                tooLong_ = "Список не загружен: в строке " + std::to_string(index + 1) +
                           " имя получателя длиннее " + std::to_string(kMaxFieldChars) +
                           " символов.";
        }
    }
    // A line that is all address has no columns to look at, and the status and comment of a saved
    // row must not be taken for fields.
    if (part.size() == line.size() || SavedRowWithoutFields(line)) return;
    ForEachColumn(line, [&](std::size_t column, std::string_view value) {
        if (column == 0) return;
        if (savedHeader_ && column <= 2) return;
        value = Trimmed(value);
        // An empty value neither marks its column as used nor widens the list, so stray trailing
        // tabs add no fields.
        if (value.empty()) return;
        active_ = true;
        columns_ = std::max(columns_, column + 1);
        if (used_.size() <= column && column <= kMaxPersonalFields + 2 + kNamedExtraColumns)
            used_.resize(column + 1);
        if (column < used_.size()) used_[column] = true;
        if (tooLong_.empty() && LongerThanLimit(value)) {
            // Default titles count from the first field: column 3 is "Поле 1" under a saved header
            // and "Поле 3" otherwise. Resolve numbers them the same way.
            const std::size_t field = savedHeader_ ? column - 2 : column;
            const std::string title =
                column < headerTitles_.size() && !headerTitles_[column].empty()
                    ? headerTitles_[column]
                    : DefaultFieldTitle(field);
            tooLong_ = "Список не загружен: в строке " + std::to_string(index + 1) +
                       " значение поля " + Quoted(title) + " длиннее " +
                       std::to_string(kMaxFieldChars) + " символов.";
        }
    });
}

std::string ListLayout::Resolve(std::vector<std::string>& titles) {
    if (!tooLong_.empty()) return tooLong_;
    // The list's own fields, by column, in order.
    std::vector<std::string> listTitles;
    std::vector<std::size_t> listColumns;
    const std::size_t firstField = savedHeader_ ? 3 : 1;
    std::size_t unnamedBeyond = 0;  // used columns past those looked at
    for (std::size_t column = firstField; column < columns_; ++column) {
        const bool titled = column < headerTitles_.size() && !headerTitles_[column].empty();
        const bool used = column < used_.size() && used_[column];
        // A column with neither title nor value takes no slot. With values in columns 1 and 3 and
        // no header, the fields are "Поле 1" and "Поле 3".
        if (!titled && !used) {
            if (column >= used_.size() && column >= headerTitles_.size()) ++unnamedBeyond;
            continue;
        }
        listTitles.push_back(titled ? headerTitles_[column]
                                    : DefaultFieldTitle(column - firstField + 1));
        listColumns.push_back(column);
    }
    // The added title has no column of its own, so listTitles may be one longer than listColumns;
    // RowTail fills its slot from the display name.
    const bool addName = names_ && FindFieldTitle(listTitles, kNameFieldTitle) < 0;
    if (addName) listTitles.emplace_back(kNameFieldTitle);

    for (std::size_t i = 0; i < listTitles.size(); ++i) {
        const std::string key = FieldTitleKey(listTitles[i]);
        // The address column's title is reserved, so a field named like it is refused as a
        // duplicate.
        bool twice = key == FieldTitleKey(kAddressFieldTitle);
        for (std::size_t j = 0; j < i && !twice; ++j) twice = FieldTitleKey(listTitles[j]) == key;
        if (twice)
            return "Список не загружен: два столбца списка названы " + Quoted(listTitles[i]) +
                   ". Дайте столбцам разные названия.";
    }

    // Work is done on a copy, because `titles` must stay unchanged if the list is refused below.
    std::vector<std::string> merged = titles;
    std::vector<int> slots;
    for (const std::string& title : listTitles) {
        // A title the table already has reuses its slot. With "Компания" in the table, a list of
        // "Имя" and "Компания" gets slots 1 and 0.
        int slot = FindFieldTitle(merged, title);
        if (slot < 0) {
            slot = static_cast<int>(merged.size());
            merged.push_back(title);
        }
        slots.push_back(slot);
    }
    // The table's existing fields count as well: four of them and two new ones make six, and the
    // sixth is named in the refusal. This limit also keeps every slot inside the fixed array of
    // RowTail.
    if (merged.size() + unnamedBeyond > kMaxPersonalFields) {
        std::string extra;
        for (std::size_t i = kMaxPersonalFields; i < merged.size(); ++i)
            extra += (extra.empty() ? "" : ", ") + Quoted(merged[i]);
        if (unnamedBeyond > 0) extra += (extra.empty() ? "" : ", ") + std::string("и другие");
        return "Список не загружен: у получателя может быть не больше " +
               std::to_string(kMaxPersonalFields) +
               " полей, а вместе с этим списком их больше. Лишние столбцы: " + extra + ".";
    }

    // -1 marks columns that feed no field, such as the address, or the status and comment of a
    // saved list.
    slotOfColumn_.assign(columns_, -1);
    for (std::size_t i = 0; i < listColumns.size(); ++i) slotOfColumn_[listColumns[i]] = slots[i];
    // When names_ is set, the title is certain to be among listTitles, either from the list or
    // added above, so the search cannot give -1 here.
    nameSlot_ =
        names_ ? slots[static_cast<std::size_t>(FindFieldTitle(listTitles, kNameFieldTitle))] : -1;
    slots_ = merged.size();
    titles = std::move(merged);
    return {};
}

void ListLayout::RowTail(std::string_view line, std::string_view name, std::string& out) const {
    out.clear();
    std::string_view values[kMaxPersonalFields];
    if (line.size() != RecipientTable::AddressPart(line).size() && !SavedRowWithoutFields(line)) {
        ForEachColumn(line, [&](std::size_t column, std::string_view value) {
            // The bound is needed because a line may have more columns than columns_ when the
            // extra ones are blank.
            if (column < slotOfColumn_.size() && slotOfColumn_[column] >= 0)
                values[slotOfColumn_[column]] = Trimmed(value);
        });
    }
    // A value in the line's own name column wins over the display name.
    if (nameSlot_ >= 0 && values[nameSlot_].empty()) values[nameSlot_] = name;
    // Only trailing empty fields go; earlier ones keep their tab so that later values stay in
    // their slots. With three slots, a value in the second alone gives "<TAB><TAB>ООО".
    std::size_t last = slots_;
    while (last > 0 && values[last - 1].empty()) --last;
    for (std::size_t i = 0; i < last; ++i) {
        out.push_back('\t');
        out.append(values[i]);
    }
}

// --- rows ---

void ReadPersonalData(std::string_view row, std::size_t fieldCount, PersonalData& data) {
    // Resets values left from the previous row, so a short row reads as empty fields. The views
    // stored below point into `row` and last only as long as its text.
    data.values.assign(fieldCount, std::string_view());
    // Table columns are numbered from 1, those of ForEachColumn from 0.
    constexpr std::size_t kFirst = RecipientTable::ColFirstField - 1;
    ForEachColumn(row, [&](std::size_t column, std::string_view value) {
        if (column == RecipientTable::ColMail - 1) data.address = value;
        if (column >= kFirst && column - kFirst < fieldCount) data.values[column - kFirst] = value;
    });
}

std::string MissingAttachmentComment(std::string_view name) {
    return "Error: permanent: the attachment " + std::string(name) + " is missing";
}

std::vector<PersonalAttachmentProblem> FindMissingPersonalAttachments(
    const RecordStore& rows, const std::vector<std::string>& titles,
    const std::string& listFolder) {
    std::vector<PersonalAttachmentProblem> problems;
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (IsAttachmentFieldTitle(titles[i])) slots.push_back(i);
    // Without attachment fields no row has to be read.
    if (slots.empty()) return problems;
    PersonalData data;
    for (int row = 0; row < rows.RecordCount(); ++row) {
        ReadPersonalData(rows.ViewLine(row), titles.size(), data);
        for (const std::size_t slot : slots) {
            const std::string_view name = data.values[slot];
            if (name.empty()) continue;
            fs::path path(name);
            // With an empty list folder, a relative path is left to the current directory.
            if (path.is_relative() && !listFolder.empty()) path = fs::path(listFolder) / path;
            std::error_code ec;
            // The error code overload does not throw, so a path that cannot be examined is
            // reported like a missing file.
            if (fs::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0) continue;
            problems.push_back({row, rows.Bookmark(row), MissingAttachmentComment(name)});
            break;
        }
    }
    return problems;
}

}  // namespace varnolt
