// Reading a mailbox folder over IMAP with TLS, to find the delivery reports that came back
// after a run. Only reads: the folder is opened with EXAMINE and messages are fetched with
// BODY.PEEK, so nothing is marked, moved or deleted. libcurl makes the TLS connection and
// checks the server's certificate; the few IMAP commands are spoken here, because libcurl's
// own IMAP marks messages as seen and mishandles literals in custom FETCH replies.
#pragma once

#include <cstdint>
#include <string>

#include "mailing/mail_sources.h"

namespace varnolt {

struct ImapAccount {
    std::string host;
    int port = 993;  // IMAP over TLS from the first byte
    std::string user;
    std::string password;
    std::string folder = "INBOX";
    std::string caFile;  // certificates to trust instead of the system's; empty: the system's
    int timeoutSeconds = 60;
};

// Where the last check of one folder stopped: UIDs are only comparable while the folder's
// UIDVALIDITY stays the same.
struct ImapCheckpoint {
    std::uint32_t uidValidity = 0;
    std::uint32_t lastUid = 0;

    std::string ToText() const;                             // "validity:uid"
    static ImapCheckpoint FromText(std::string_view text);  // zero on anything else
};

struct ImapReadResult {
    int messages = 0;     // messages handed on
    int skipped = 0;      // messages larger than kMaxMessageBytes, not fetched
    std::string error;    // in the program's words; empty after success
    ImapCheckpoint next;  // where the next check starts; unchanged when nothing was read
    bool Ok() const { return error.empty(); }
};

// Hands on every message of the account's folder that arrived after `since` (all of them
// when `since` is zero or belongs to an earlier UIDVALIDITY), oldest first. `where` is
// "imap://user@host:port/folder;UID=n".
ImapReadResult ReadImapFolder(const ImapAccount& account, const ImapCheckpoint& since,
                              const MessageVisitor& each);

// The key a checkpoint is remembered under: "user@host:port/folder".
std::string ImapMailboxKey(const ImapAccount& account);

// A folder name as IMAP writes it (modified UTF-7, RFC 3501 section 5.1.3).
std::string ImapFolderName(std::string_view utf8);

}  // namespace varnolt
