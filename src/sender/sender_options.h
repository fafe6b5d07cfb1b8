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
    std::string separator = ",";
    std::vector<std::string> attachTexts;  // split once the separator is known
    std::vector<AttachItem> attachments;
    bool auth = false;
    bool quiet = false;
    bool verbose = false;
    bool requireTls = false;   // -starttls: no TLS, no authentication and no message
    bool implicitTls = false;  // -ssl, or port 465
    int port = 25;
};

// Reads argv[1..]; returns an error text, empty on success. The password falls back to
// the environment variable SMTP_USER_PASS when -pass is absent.
std::string parseArguments(int argc, const char* const* argv, SenderOptions& out);

// Checks what parsing could not: addresses, host, port, attachment items. Fills
// out.attachments and out.port. Returns an error text, empty on success.
std::string checkOptions(SenderOptions& out);

// A bare mailbox: no blanks, no control characters, no angle brackets, one '@'.
bool isSafeAddress(std::string_view address);

}  // namespace varnolt::sender
