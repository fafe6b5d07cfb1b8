// Personal fields: up to five columns of each recipient's own data (a name, a company, a
// file of their own to attach) that the subject and the message page take in through
// placeholders (personal_template.h). The values live in the recipient row's columns
// P4..P8, after the comment; the list keeps their titles (RecipientTable::FieldTitles).
//
// A text list or a paste brings them as tab-separated columns after the address:
//   #E-mail<TAB>Имя<TAB>Компания          an optional first line: the column titles
//   anna@example.org<TAB>Анна<TAB>ООО Ромашка
// Without the "#" line the columns are titled "Поле 1" to "Поле 5". An address written
// with a display name ("Анна Петрова <anna@example.org>", or quoted, "\"Петрова, Анна\"
// <anna@example.org>") gives that name to the field "Имя", which is added when the list
// has none. A line shaped like a row this program saved without fields (address, a status
// digit, a comment) brings no fields: old saved lists load as their addresses, as before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table/record_store.h"

namespace varnolt {

inline constexpr std::size_t kMaxPersonalFields = 5;
// Characters of one value; a longer one refuses the list (nothing is cut silently).
inline constexpr std::size_t kMaxFieldChars = 500;
inline constexpr std::string_view kNameFieldTitle = "Имя";
// The placeholder of the address itself, and the address column's title in a saved list.
inline constexpr std::string_view kAddressFieldTitle = "E-mail";
// A field whose title begins so names a file attached to that recipient's message.
inline constexpr std::string_view kAttachmentFieldPrefix = "Вложение";
// The saved list's header names the status and comment columns as the grid does.
inline constexpr std::string_view kStatusColumnTitle = "Статус";
inline constexpr std::string_view kCommentColumnTitle = "Комментарий";

// "Поле 3": the title of the third column after the address when the list names none.
std::string DefaultFieldTitle(std::size_t column);
// What titles are compared by: without surrounding blanks, in lower case (Cyrillic too).
std::string FieldTitleKey(std::string_view title);
// Index of the title among `titles` by FieldTitleKey, or -1.
int FindFieldTitle(const std::vector<std::string>& titles, std::string_view title);
bool IsAttachmentFieldTitle(std::string_view title);

// One address of a line's address part, with the display name it was written with.
struct NamedAddress {
    std::string_view address;  // between the angle brackets, or the whole piece; trimmed
    std::string name;          // unquoted; empty when the piece has none
};
// True when the address part may hold display names: only then is it split by
// SplitNamedAddresses rather than at plain semicolons.
bool MayHoldDisplayNames(std::string_view part);
// The pieces of an address part, split at ";" and "," outside quotes and angle brackets.
// Empty pieces are left out.
void SplitNamedAddresses(std::string_view part, std::vector<NamedAddress>& out);

// How the columns of one list being loaded map onto the table's fields. Every line is
// scanned before any is added, so a list the table cannot take is refused whole.
class ListLayout {
public:
    // Feeds the list's lines in order, decoded as the load decodes them.
    void Scan(std::string_view line);
    // Maps the list's columns onto the table's titles, adding the new ones. Empty when the
    // list fits; else the refusal to show, and `titles` is left as it was.
    std::string Resolve(std::vector<std::string>& titles);

    // False for a plain list (no header, no field columns, no display names): its lines
    // load exactly as before.
    bool Active() const { return active_; }
    // The line (from 0) is the title line, which holds no address.
    bool IsHeader(std::size_t index) const { return index == 0 && header_; }
    // The line's fields as the row stores them after its comment ("\tАнна\tООО"), trailing
    // empty ones left out. `name` fills the field "Имя" where the line leaves it empty.
    void RowTail(std::string_view line, std::string_view name, std::string& out) const;

private:
    bool SavedRowWithoutFields(std::string_view line) const;

    std::size_t lines_ = 0;
    bool active_ = false;
    bool header_ = false;
    bool savedHeader_ = false;               // the header names the status and comment columns
    std::vector<std::string> headerTitles_;  // by column; [0] is the address's
    std::vector<bool> used_;                 // by column: some line has a value there
    std::size_t columns_ = 0;                // the widest line's columns, address included
    bool names_ = false;
    std::string tooLong_;  // the first over-long value's refusal
    std::vector<int> slotOfColumn_;
    int nameSlot_ = -1;
    std::size_t slots_ = 0;
};

// One recipient's data as a fill takes it: the address, and the values of the list's
// fields in the order of its titles (missing columns read as empty).
struct PersonalData {
    std::string_view address;
    std::vector<std::string_view> values;
};
// Reads a row as the table keeps it; `data` is reused so a run allocates nothing per row.
void ReadPersonalData(std::string_view row, std::size_t fieldCount, PersonalData& data);

// A recipient whose personal attachment cannot be sent.
struct PersonalAttachmentProblem {
    int row = 0;       // visible row, from 0
    int bookmark = 0;  // the row's bookmark, which a run writes by
    std::string comment;
};
// The comment of such a row: "Error: permanent: the attachment <name> is missing".
std::string MissingAttachmentComment(std::string_view name);
// Every visible row whose attachment fields name a file that is missing, not a regular
// file or unreadable; a path is taken relative to `listFolder` unless it is absolute.
// An empty value is no attachment. One problem per row: its first such file.
std::vector<PersonalAttachmentProblem> FindMissingPersonalAttachments(
    const RecordStore& rows, const std::vector<std::string>& titles, const std::string& listFolder);

}  // namespace varnolt
