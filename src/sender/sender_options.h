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

// A bare mailbox: no blanks, no control characters, no angle brackets, one '@'.
bool IsSafeAddress(std::string_view address);

// An -attach value: the file, then optionally a MIME type and i|a. Read from the right:
// the last pieces count as type and disposition only when they have that form, so any
// file name, separators included, goes through. Returns an error text, empty on success.
std::string ParseAttachItem(const std::string& text, const std::string& separator,
                            AttachItem& item);

}  // namespace varnolt::sender
