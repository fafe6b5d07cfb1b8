// Messages kept in files: a message file (.eml, as mail programs save one), a Maildir
// (the messages in its new/ and cur/ folders), any other folder of message files, or an
// mbox file (messages one after another, each after a "From " line). Messages are only
// read; nothing is moved, marked or deleted.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

struct MailSourceResult {
    int messages = 0;                 // messages handed on
    std::vector<std::string> errors;  // one line for each file or folder that could not be read
    bool Ok() const { return errors.empty(); }
};

// Calls `each` with every message at `path` and where it was found (the file, with the
// message's number for an mbox: "inbox.mbox#3"). A folder's files come in name order;
// hidden files and files larger than any bounce (kMaxMessageBytes) are passed over.
using MessageVisitor = std::function<void(std::string_view message, const std::string& where)>;
MailSourceResult ReadMailSource(const std::string& path, const MessageVisitor& each);

inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

// The messages of an mbox's text, with the "From " separator lines taken off and quoted
// ">From " lines restored.
std::vector<std::string> SplitMbox(std::string_view text);

// An mbox starts with a "From " separator line; a message file starts with its header.
bool LooksLikeMbox(std::string_view start);

}  // namespace varnolt
