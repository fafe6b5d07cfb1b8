// The recipients: one record store with the address, its status, the comment and up to
// five personal fields (personal_fields.h) with the titles of those, plus the two counters of Empty
// and Invalid rows and a case-insensitive index of the addresses, which keeps duplicate tests
// constant-time during large loads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailing/address_check.h"
#include "mailing/address_index.h"
#include "table/record_store.h"

namespace varnolt {

class RecipientTable {
public:
    // Columns of a row.
    static constexpr int ColMail = 1;
    static constexpr int ColStatus = 2;
    static constexpr int ColText = 3;
    // The personal fields follow the comment, in the order of FieldTitles().
    static constexpr int ColFirstField = 4;

    RecipientTable();  // defines MAIL, ST, TEXT, P4..P8 and opens the empty table

    RecordStore& Data() { return data_; }
    const RecordStore& Data() const { return data_; }

    int EmptyCount() const { return emptyCount_; }
    int InvalidCount() const { return invalidCount_; }
    // One row going from status `from` to `to`; a new row counts as from 0, a deleted
    // row as to 0.
    void UpdateCounters(int from, int to);

    // What of a text can be an address: the text before its first tab or line break. A row
    // is tab-separated and one line, so anything after those would split it.
    static std::string_view AddressPart(std::string_view text);

    // Each of these stores AddressPart of the text.
    // Appends the address (ASCII letters lower-cased) with its status; the new row becomes
    // current.
    void AddRecipient(std::string_view text);
    // Replaces the current row with the address as typed; the comment is dropped, the
    // personal fields stay.
    void ReplaceRecipient(std::string_view text);
    // Bulk form for loads: appends `lowered` (already in lower case) unless some row holds
    // it without regard to case; true when appended. The current row is left alone.
    // `fields` is the row's personal values as they follow its comment ("\tАнна\tООО").
    bool AddIfAbsent(std::string_view lowered, std::string_view fields = {});
    // The same in two steps, so that a load can look at the next address while the index
    // fetches this one's slot: the hash of `lowered`, its slot on its way into the cache...
    std::uint64_t PrepareAddress(std::string_view lowered) const;
    // ...and the addition with that hash.
    bool AddIfAbsent(std::string_view lowered, std::string_view fields, std::uint64_t hash);
    // Room for this many more addresses, so a large load does not rehash as it grows.
    void ReserveAddresses(std::size_t more);
    // Deletes the current row; nothing when no row is visible.
    void DeleteRecipient();
    // Deletes every visible row and keeps counters and index right.
    void DeleteVisibleRecipients();

    // True when some row of the whole table, filtered out or not, holds this address
    // without regard to letter case.
    bool ContainsAddress(std::string_view address) const;

    // The titles of the personal fields, the list's part of them; at most five.
    const std::vector<std::string>& FieldTitles() const { return fieldTitles_; }
    void SetFieldTitles(std::vector<std::string> titles) { fieldTitles_ = std::move(titles); }
    // The folder relative personal attachments are found in: the folder of the list file
    // that loaded into the empty table; empty for the current folder.
    const std::string& ListFolder() const { return listFolder_; }
    void SetListFolder(std::string folder) { listFolder_ = std::move(folder); }

    // 0-based visible row of the current record, -1 when there is none.
    int CurrentRow() const { return data_.RecordNumber() - 1; }

private:
    static std::string MakeLine(std::string_view address, int status);
    static void MakeLineInto(std::string& line, std::string_view address, int status);
    // The index follows appends directly; edits and deletions renumber or rewrite rows,
    // so they only mark it stale and the next lookup rebuilds it.
    void EnsureIndex() const;
    int FindRow(std::string_view lowered, std::uint64_t hash) const;

    RecordStore data_;
    int emptyCount_ = 0;
    int invalidCount_ = 0;
    mutable AddressIndex index_;
    mutable bool indexStale_ = false;
    std::vector<std::string> fieldTitles_;
    std::string listFolder_;
    std::string lineBuffer_;  // AddIfAbsent's row, built without an allocation per row
};

}  // namespace varnolt
