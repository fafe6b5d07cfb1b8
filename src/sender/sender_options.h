// The sender's argument line, parsed into plain values. Parsing never touches the
// network or the files; checking the values is a separate step so that the log, whose
// name comes last on the line, can already be open when a bad value is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

struct AttachItem {
    std::string path;
    std::string mimeType;  // empty: guessed from the file name
    bool isInline = false;
};

struct SenderOptions {
    std::vector<std::string> to, cc, bcc;
    std::string user, from, host, subject, logPath, caFile;
    std::optional<std::string> password;
    std::string portText;
    std::string timeoutText;
    std::string separator = ",";
    std::vector<std::string> attachTexts;  // split once the separator is known
    std::vector<AttachItem> attachments;
    bool auth = false;
    bool quiet = false;
    bool verbose = false;
    bool requireTls = false;     // -starttls: no TLS, no authentication and no message
    bool implicitTls = false;    // -ssl, or port 465
    bool embedPictures = false;  // -related: the page's own pictures go inside the message
    int port = 25;
    int replyTimeout = 60;  // seconds to wait for each server reply (-timeout)
    // -batch: recipients from standard input, one line each, all over one session.
    bool batch = false;
    std::string perSessionText;  // -per-session: messages before the session is renewed
    int perSession = 100;
    bool passGiven = false;  // -pass on the argument line
    // -unsubscribe: a mail address or an https link; CheckOptions turns it into the
    // List-Unsubscribe value, angle brackets included.
    std::string unsubscribe;
    std::string savePath;  // -save: the message as composed goes to this file too
    // -personal: a file with this recipient's own subject, page, display name and files,
    // in the record form of the batch's input (batch_protocol.h).
    std::string personalPath;
    std::string listUnsubscribe;
    bool oneClickUnsubscribe = false;  // an https link: List-Unsubscribe-Post goes too
    // Set by CheckOptions: an address has a non-ASCII local part, which only a server
    // offering SMTPUTF8 can take. Addresses with an ASCII local part and a non-ASCII
    // domain are rewritten to the domain's IDNA form instead, which every server takes.
    bool needsSmtpUtf8 = false;
    std::vector<std::string> notes;  // what checking changed, for the log
};

// Reads argv[1..]; returns an error text, empty on success. The password falls back to
// the environment variable SMTP_USER_PASS when -pass is absent.
std::string ParseArguments(int argc, const char* const* argv, SenderOptions& out);

// Checks what parsing could not: addresses, subject, host, port, time-out, attachment
// items. Fills out.attachments, out.port and out.replyTimeout, rewrites non-ASCII
// domains to IDNA. Returns an error text, empty on success.
std::string CheckOptions(SenderOptions& out);

// One line of the batch's standard input: the addresses of one message, as -to takes
// them, checked and brought into the form they are sent in. `needsSmtpUtf8` is set when
// one of them has a non-ASCII local part; what checking changed goes to `notes`.
std::string CheckRecipientLine(std::string_view line, std::vector<std::string>& addresses,
                               bool& needsSmtpUtf8, std::vector<std::string>& notes);

// The sender's domain as the right side of a Message-ID: its IDNA form when it has one.
std::string MessageIdDomain(const std::string& from);

// A bare mailbox: no blanks, no control characters, no angle brackets, one '@'.
bool IsSafeAddress(std::string_view address);

// An -attach value: the file, then optionally a MIME type and i|a. Read from the right:
// the last pieces count as type and disposition only when they have that form, so any
// file name, separators included, goes through. Returns an error text, empty on success.
std::string ParseAttachItem(const std::string& text, const std::string& separator,
                            AttachItem& item);

}  // namespace varnolt::sender
