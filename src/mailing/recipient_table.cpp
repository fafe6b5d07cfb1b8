/*
 * Keeps recipient rows as tab-separated lines in a record store, along with two status counters
 * and a hash index of addresses that must agree with those lines. An append updates all three at
 * once; an edit or deletion adjusts the counters and marks the index stale, and the next lookup or
 * append rebuilds it. A bulk load reserves room, hashes an address, then adds it if no row holds
 * it, while the single add makes no duplicate test.
 */
#include "mailing/recipient_table.h"

#include <algorithm>

#include "support/text.h"

namespace varnolt {

RecipientTable::RecipientTable() {
    data_.DefineField(1, "MAIL", 50, FieldType::String);
    data_.DefineField(2, "ST", 0, FieldType::Integer);
    data_.DefineField(3, "TEXT", 150, FieldType::String);
    // The personal fields: text, as long as a value may be.
    for (int column = ColFirstField; column < ColFirstField + 5; ++column)
        data_.DefineField(column, "P" + std::to_string(column), 500, FieldType::String);
    data_.Open();
}

// Going from 1 to 2 takes one off emptyCount_ and adds one to invalidCount_.
void RecipientTable::UpdateCounters(int from, int to) {
    if (from == to) return;
    switch (from) {
        case StatusOk:
            break;
        case StatusEmpty:
            --emptyCount_;
            break;
        case StatusInvalid:
            --invalidCount_;
            break;
        default:
            // An unknown old status leaves both counters alone, even when `to` is Empty or
            // Invalid.
            return;
    }
    if (to == StatusEmpty) ++emptyCount_;
    if (to == StatusInvalid) ++invalidCount_;
}

std::string RecipientTable::MakeLine(std::string_view address, int status) {
    std::string line;
    MakeLineInto(line, address, status);
    return line;
}

// Writes address, tab, one status digit, tab, so the row ends in an empty comment. Personal values
// appended to it must bring their own leading tab. The status has to lie in 0 to 9 to stay a
// digit.
void RecipientTable::MakeLineInto(std::string& line, std::string_view address, int status) {
    line.assign(address);
    line.push_back('\t');
    line.push_back(static_cast<char>('0' + status));
    line.push_back('\t');
}

void RecipientTable::EnsureIndex() const {
    if (!indexStale_) return;
    index_.Clear();
    const auto& lines = data_.Lines();
    index_.Reserve(lines.size());
    for (std::size_t row = 0; row < lines.size(); ++row)
        index_.Insert(AddressIndex::Hash(LowerText(ExtractTokenView(lines[row], ColMail, "\t"))),
                      static_cast<int>(row));
    indexStale_ = false;
}

int RecipientTable::FindRow(std::string_view lowered, std::uint64_t hash) const {
    const auto& lines = data_.Lines();
    return index_.Find(hash, [&](int row) {
        const std::string_view mail =
            ExtractTokenView(lines[static_cast<std::size_t>(row)], ColMail, "\t");
        // Equal hashes do not prove equal addresses, so the text is compared too; the exact match
        // comes first because it spares building a lowered copy.
        return mail == lowered || LowerText(mail) == lowered;
    });
}

void RecipientTable::ReserveAddresses(std::size_t more) {
    EnsureIndex();
    index_.Reserve(index_.size() + more);
    // A row of a list is an address of some twenty characters and its status.
    data_.ReserveLines(more, more * 32);
}

std::string_view RecipientTable::AddressPart(std::string_view text) {
    // A plain loop: find_first_of asks memchr of the three breaks for every character.
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\t' && text[end] != '\r' && text[end] != '\n') ++end;
    return text.substr(0, end);
}

void RecipientTable::AddRecipient(std::string_view text) {
    EnsureIndex();
    const std::string address = AsciiLowerText(AddressPart(text));
    const RecipientStatus status = ValidateAddress(address);
    UpdateCounters(StatusOk, status);
    // The line count before the append is the new row's position: with three rows stored, the new
    // one is 3. Inserting after AppendLine would index it one too high.
    index_.Insert(AddressIndex::Hash(LowerText(address)), static_cast<int>(data_.Lines().size()));
    data_.AppendLine(MakeLine(address, status));
    data_.SetRecordNumber(data_.RecordCount());
}

bool RecipientTable::AddIfAbsent(std::string_view lowered, std::string_view fields) {
    return AddIfAbsent(lowered, fields, PrepareAddress(lowered));
}

std::uint64_t RecipientTable::PrepareAddress(std::string_view lowered) const {
    EnsureIndex();
    // The text is hashed as given, so mixed case would miss rows, which are indexed by their
    // lowered address.
    const std::uint64_t hash = AddressIndex::Hash(AddressPart(lowered));
    index_.Prefetch(hash);
    return hash;
}

// The hash must come from the same address. It does not depend on the rows, so it stays usable
// when others are added in between, and a duplicate among those is still found here.
bool RecipientTable::AddIfAbsent(std::string_view lowered, std::string_view fields,
                                 std::uint64_t hash) {
    lowered = AddressPart(lowered);
    EnsureIndex();
    if (FindRow(lowered, hash) >= 0) return false;
    const RecipientStatus status = ValidateAddress(lowered);
    UpdateCounters(StatusOk, status);
    index_.Insert(hash, static_cast<int>(data_.Lines().size()));
    MakeLineInto(lineBuffer_, lowered, status);
    lineBuffer_.append(fields);
    data_.AppendLine(lineBuffer_);
    return true;
}

void RecipientTable::ReplaceRecipient(std::string_view text) {
    const int row = CurrentRow();
    if (row < 0) return;
    text = AddressPart(text);
    const RecipientStatus status = ValidateAddress(text);
    RecordCursor& cell = data_.SelectRow(row);
    // The old status has to be read before ReplaceRow overwrites it.
    UpdateCounters(cell.SelectColumn(ColStatus).CellInt(), status);
    std::string line = MakeLine(text, status);
    // An edit of the address is no edit of the recipient's own data.
    const std::string old = cell.RowLine();
    // npos + 1 wraps to 0, so the first search starts at the beginning of the line. Three steps
    // reach the tab that ends the comment: of the cells X, 0, note, Anna, the tab and Anna are
    // carried over. With fewer tabs there are no personal values to keep.
    std::size_t tab = std::string::npos;
    for (int n = 0; n < ColFirstField - 1; ++n) {
        tab = old.find('\t', tab + 1);
        if (tab == std::string::npos) break;
    }
    if (tab != std::string::npos) line.append(old, tab);
    cell.ReplaceRow(line);
    indexStale_ = true;
}

void RecipientTable::DeleteRecipient() {
    const int row = CurrentRow();
    if (data_.RecordCount() == 0 || row < 0) return;
    UpdateCounters(data_.SelectRow(row).SelectColumn(ColStatus).CellInt(), StatusOk);
    data_.DeleteRow(row);
    indexStale_ = true;
}

void RecipientTable::DeleteVisibleRecipients() {
    if (data_.RecordCount() == 0) return;
    if (!data_.IsFiltered()) {
        emptyCount_ = 0;
        invalidCount_ = 0;
    } else {
        // Only the visible rows leave, so each one's status is taken off the counters while the
        // view still holds it.
        for (const std::string_view line : data_.ViewLines())
            UpdateCounters(TextToInt(ExtractTokenView(line, ColStatus, "\t")), StatusOk);
    }
    data_.DeleteVisibleRows();
    indexStale_ = true;
    // An emptied table is no longer the list those fields came with.
    if (data_.Lines().empty()) fieldTitles_.clear();
}

bool RecipientTable::ContainsAddress(std::string_view address) const {
    EnsureIndex();
    const std::string lowered = LowerText(address);
    return FindRow(lowered, AddressIndex::Hash(lowered)) >= 0;
}

}  // namespace varnolt
