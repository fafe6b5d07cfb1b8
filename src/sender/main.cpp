// mailsend: sends one message to one recipient over SMTP and leaves a log of the attempt.
//
// Argument line (each value is one argument):
//   -to ADDR[,ADDR...]   recipients            -cc / -bc ADDR[,...]  copy / blind copy
//   -from ADDR           sender (default: -user)
//   -user NAME           SMTP user name        -pass PASSWORD  (else $SMTP_USER_PASS)
//   -auth                authenticate: CRAM-MD5, LOGIN, PLAIN, the first the server offers
//   -smtp HOST           server                -port N  (default 25; 465 with -ssl)
//   -sub TEXT            subject (UTF-8)
//   -separate SEP        separator inside -attach values (default ",")
//   -attach FILE[SEP TYPE[SEP i|a]]   a part; "i" inline, "a" attachment (default). An
//                        inline text/html part is the message page, sent in the charset
//                        its meta tag names (UTF-8 when none). Repeatable, kept in order.
//   -log FILE            log file (truncated)  -q  no log lines on standard output
//   -starttls            TLS required: without it nothing is authenticated or sent
//   -ssl                 implicit TLS (also on port 465)
//   -cafile FILE         trust these certificates instead of the system store
//   -v                   protocol trace on standard error, credentials hidden
//   +cc, +bc             accepted; the sender never reads the console anyway
//
// Log: one line per step, "YYYY-MM-DD HH:MM:SS.mmm text", written as it happens: the
// connection, the server's greeting, capabilities, STARTTLS and TLS, the authentication
// mechanism and its reply, the replies to MAIL FROM, RCPT TO, DATA and the end of the
// message. The last line is always either
//   "Result: message accepted: <server reply>"              (exit code 0)
//   "Result: message NOT sent: <server reply or error>"     (exit code 1 SMTP or
//                                                             connection, 2 bad input)
// The password never appears in the log or the trace. Exit code 3: no log could be made.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sender/mime_message.h"
#include "sender/send_log.h"
#include "sender/sender_options.h"
#include "sender/smtp_client.h"

namespace {

using namespace varnolt::sender;

std::string randomHex(std::size_t bytes) {
    unsigned char buffer[32] = {};
    bytes = std::min(bytes, sizeof buffer);
    if (getrandom(buffer, bytes, 0) != static_cast<ssize_t>(bytes)) {
        // Uniqueness is all that matters here; time and pid still give it.
        unsigned long long seed = static_cast<unsigned long long>(std::time(nullptr)) ^
                                  (static_cast<unsigned long long>(getpid()) << 32);
        for (std::size_t i = 0; i < bytes; ++i)
            buffer[i] = static_cast<unsigned char>(seed >> (8 * (i % 8)));
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += hex[buffer[i] >> 4];
        out += hex[buffer[i] & 15];
    }
    return out;
}

bool readFile(const std::string& path, std::string& content, std::string& error) {
    // One read into a buffer of the file's size: attachments can be large.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot open \"" + path + "\": " +
                (fd >= 0 && !S_ISREG(info.st_mode) ? "not a regular file" : std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done != content.size()) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int finish(SendLog& log, bool accepted, const std::string& detail, int failCode) {
    log.line(std::string(accepted ? "Result: message accepted: " : "Result: message NOT sent: ") +
             detail);
    return accepted ? 0 : failCode;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    SenderOptions options;
    std::string error = parseArguments(argc, argv, options);
    SendLog log;
    if (!log.open(options.logPath, !options.quiet)) {
        std::fprintf(stderr, "mailsend: cannot write the log file \"%s\": %s\n",
                     options.logPath.c_str(), std::strerror(errno));
        return 3;
    }
    if (error.empty()) error = checkOptions(options);
    if (!error.empty()) return finish(log, false, error, 2);

    std::string recipients;
    for (const auto& address : options.to) recipients += (recipients.empty() ? "" : ", ") + address;
    log.line("mailsend: message from " + options.from + " to " + recipients + " via " +
             options.host + " port " + std::to_string(options.port));

    std::vector<MessagePart> parts;
    for (const auto& item : options.attachments) {
        MessagePart part;
        if (!readFile(item.path, part.content, error))
            return finish(log, false, "attachment " + error, 2);
        part.fileName = baseName(item.path);
        part.mimeType = item.mimeType;
        part.isInline = item.isInline;
        parts.push_back(std::move(part));
    }
    MessageHeaders headers;
    headers.from = options.from;
    headers.to = options.to;
    headers.cc = options.cc;
    headers.subject = options.subject;
    headers.date = std::time(nullptr);
    headers.messageId = "<" + std::to_string(headers.date) + "." + randomHex(8) + "@" +
                        options.from.substr(options.from.rfind('@') + 1) + ">";
    std::string message = composeMessage(headers, parts, "=_mailsend_" + randomHex(12));
    log.line("Message composed: " + std::to_string(parts.size()) + " part(s), " +
             std::to_string(message.size()) + " bytes");

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return finish(log, false, "cannot start the SMTP library", 1);
    SendResult result = sendMessage(options, message, log);
    curl_global_cleanup();
    return finish(log, result.accepted, result.detail, 1);
}
