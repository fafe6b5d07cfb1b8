// The addresses this user's mailings must leave out: those that bounced for good, that
// asked to be left alone, or that the person named by hand. One plain text file per user
// beside the settings, one address a line: address, date (YYYY-MM-DD) and reason, separated
// by tabs, in UTF-8. The file is always replaced whole, so a crash never leaves half a list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnolt {

// The key two spellings of one mailbox share: the local part as typed, the domain in lower
// case ("Anna@Example.COM" and "Anna@example.com" are one mailbox, "anna@example.com"
// another). Blanks and angle brackets around the address are dropped.
std::string MailboxKey(std::string_view address);
bool SameMailbox(std::string_view a, std::string_view b);

struct SuppressedAddress {
    std::string address;  // as it was added
    std::string date;     // YYYY-MM-DD
    std::string reason;   // one line
};

struct SuppressionImport {
    int added = 0;
    int present = 0;  // already on the list
    int invalid = 0;  // lines that held no address
};

class SuppressionList {
public:
    // $XDG_CONFIG_HOME/varnolt/suppression.txt (or under ~/.config); empty when no home
    // folder is known.
    static std::string DefaultPath();

    explicit SuppressionList(std::string path = DefaultPath());

    const std::string& Path() const { return path_; }
    // The last failure in the program's words; empty after success.
    const std::string& Error() const { return error_; }

    // Reads the file; a missing file is an empty list. False when it cannot be read, and
    // the list is then left as it was.
    bool Load();
    // Writes the list (the folder is made when missing).
    bool Save();

    bool Contains(std::string_view address) const;
    // The entry of that mailbox, or nullptr.
    const SuppressedAddress* Find(std::string_view address) const;
    const std::vector<SuppressedAddress>& Entries() const { return entries_; }

    // False, and nothing changes, when the mailbox is on the list already or the text is
    // no address. date empty: today.
    bool Add(std::string_view address, std::string_view reason, std::string_view date = {});
    // False when the mailbox was not on the list.
    bool Remove(std::string_view address);

    // A text of addresses, one a line; further columns (after a tab, ";" or ",") are
    // ignored, as are blank lines. Each new address gets this reason and today's date.
    SuppressionImport Import(std::string_view text, std::string_view reason);
    // Reads such a file (UTF-8, UTF-16 or code page 1251).
    bool ImportFile(const std::string& path, std::string_view reason, SuppressionImport& result);
    // The list in its own format, to a file of the person's choice.
    std::string ExportText() const;
    bool ExportFile(const std::string& path);

    // Load, change, save, with the file locked against other copies of the program doing
    // the same; false when the list could not be read or written.
    bool Edit(const std::function<void(SuppressionList&)>& change);

private:
    std::string path_;
    std::string error_;
    std::vector<SuppressedAddress> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // MailboxKey -> entry
};

}  // namespace varnolt
