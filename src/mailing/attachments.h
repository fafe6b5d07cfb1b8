// The attachments: every message of a run carries the same files, copied at once into the
// folder "Files" under Latin send names, which are the names the recipients see.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "mailing/mailing_window_port.h"
#include "support/operator.h"
#include "table/record_store.h"

namespace varnolt {

inline constexpr std::string_view kAttachmentFolder = "Files";

class AttachmentTable {
public:
    static constexpr int ColFile = 1;
    static constexpr int ColOut = 2;
    static constexpr int ColSize = 3;

    AttachmentTable();  // defines FIL, OUT, SIZ and opens the empty table
    RecordStore& Data() { return data_; }
    const RecordStore& Data() const { return data_; }

    // "Files/" + OUT of every row, in table order.
    TextArray CopyPaths() const;
    // The sum of SIZ over the rows shown, in bytes (rows without a size count nothing).
    double TotalSize() const;

    // The send name for a file: its own send name, or, when another row already sends a
    // different file under that name, the first free "name-2.ext", "name-3.ext", ...
    std::string FreeSendName(const std::string& sourcePath) const;
    // Remembers which file a send name was copied from.
    void NoteSource(const std::string& sendName, const std::string& sourcePath);
    // True when some row sends a file under this name.
    bool SendNameTaken(std::string_view sendName) const;
    // Removes the copy Files/<send name>, which no row sends any more.
    void ForgetCopy(const std::string& sendName);

private:
    RecordStore data_;
    std::map<std::string, std::string> sources_;  // send name -> the file copied under it
};

// The send name of a file name: transliterated, and without the characters that would
// break a table row (tab, line breaks) or the sender's item separator (";").
std::string SendNameOf(std::string_view fileName);

class AttachmentCommands {
public:
    AttachmentCommands(AttachmentTable& table, Operator& op, MailingWindowPort& window);
    // "Добавить файл": chooses a file, copies it into Files/ and lists it.
    void AddAttachment();
    // Adds the file without asking; false (with the error box shown) when the copy fails.
    bool AddFile(const std::string& path);
    // "Удалить файл": removes the current row, and its copy in Files/ when no other row
    // sends it.
    void RemoveAttachment();

private:
    AttachmentTable& table_;
    Operator& op_;
    MailingWindowPort& window_;
};

}  // namespace varnolt
