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
//   -attach FILE[SEP TYPE[SEP i|a]]   a part; "i" inline, "a" attachment (default). Read
//                        from the right: the last pieces are a type and i|a only when
//                        they look like one, so a file name may hold SEP. An inline
//                        text/html part is the message page, sent in the charset its
//                        meta tag names (UTF-8 when none). Repeatable, kept in order.
//                        Only "/" separates folders; the file is read while it is sent.
//   -related             the page's pictures go with it: each <img> whose src names a
//                        file in the page's folder or below becomes a cid: link to an
//                        inline part, and the page and its pictures go as one
//                        multipart/related part. Other links stay as written; one that
//                        names a file outside the folder or one that cannot be read is
//                        logged, and the message goes without that picture.
//   -log FILE            log file (replaced)   -q  no log lines on standard output
//   -timeout SECONDS     longest wait for each server reply (default 60, 1 to 3600); the
//                        whole session gets three such waits plus a minute per megabyte
//   -starttls            TLS required: without it nothing is authenticated or sent
//   -ssl                 implicit TLS (also on port 465)
//   -cafile FILE         trust these certificates instead of the system store
//   -v                   protocol trace on standard error, credentials hidden
//   +cc, +bc             accepted; the sender never reads the console anyway
//
// Addresses are UTF-8. A non-ASCII domain goes in its IDNA form; a non-ASCII local part
// needs a server that offers SMTPUTF8, and nothing is sent to one that does not.
//
// Log: the first line is the outcome, for the recipient list to show and filter on:
//   "Ok: <the server's reply to the message>"
//   "Error: temporary: <what failed>: <reply or error>"   4xx reply, time-out, lost
//                                                          connection, stopped
//   "Error: permanent: <what failed>: <reply or error>"   5xx reply, bad input, a refusal
//                                                          of ours (TLS, SIZE, SMTPUTF8)
// Then one line per step, "YYYY-MM-DD HH:MM:SS.mmm text": the connection, the server's
// greeting, capabilities, STARTTLS and TLS, the authentication mechanism and its reply,
// the replies to MAIL FROM, RCPT TO, DATA and the end of the message. Server text is
// kept where it is printable UTF-8; other bytes show as \xNN. The last line is always
//   "Result: message accepted: <server reply>"              (exit code 0)
//   "Result: message NOT sent: <server reply or error>"     (exit code 1 SMTP or
//                                                             connection, 2 bad input)
// Steps are written as they happen; the outcome line is put in front when the attempt
// ends. The password never appears in the log or the trace. Exit code 3: no log.
//
// SIGTERM, SIGINT or SIGHUP end a running send at once (exit code 1, a temporary error).
#include <curl/curl.h>
#include <sys/random.h>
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

std::string RandomHex(std::size_t bytes) {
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

// The name the recipient sees: a backslash is an ordinary character here.
std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Finish(SendLog& log, const SendResult& result, int failCode) {
    std::string outcome = result.accepted ? "Ok: " + result.detail
                                          : std::string("Error: ") +
                                                (result.permanent ? "permanent: " : "temporary: ") +
                                                result.detail;
    log.Finish(outcome, std::string(result.accepted ? "Result: message accepted: "
                                                    : "Result: message NOT sent: ") +
                            result.detail);
    return result.accepted ? 0 : failCode;
}

int RefuseInput(SendLog& log, const std::string& error) {
    return Finish(log, SendResult{false, true, error}, 2);
}

void OnStopSignal(int signal) {
    StopSession(signal);
    // Should anything still hold us up (a name lookup, say), the alarm's default action
    // ends the process a second later.
    alarm(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);

    SenderOptions options;
    std::string error = ParseArguments(argc, argv, options);
    SendLog log;
    if (!log.Open(options.logPath, !options.quiet)) {
        std::fprintf(stderr, "mailsend: cannot write the log file \"%s\": %s\n",
                     options.logPath.c_str(), std::strerror(errno));
        return 3;
    }
    if (error.empty()) error = CheckOptions(options);
    if (!error.empty()) return RefuseInput(log, error);

    std::string recipients;
    for (const auto& address : options.to) recipients += (recipients.empty() ? "" : ", ") + address;
    log.Line("mailsend: message from " + options.from + " to " + recipients + " via " +
             options.host + " port " + std::to_string(options.port));
    for (const auto& note : options.notes) log.Line(note);

    std::vector<MessagePart> parts;
    for (const auto& item : options.attachments) {
        MessagePart part;
        part.path = item.path;
        part.fileName = BaseName(item.path);
        part.mimeType = item.mimeType;
        part.isInline = item.isInline;
        part.embedPictures = options.embedPictures;
        parts.push_back(std::move(part));
    }
    MessageHeaders headers;
    headers.from = options.from;
    headers.to = options.to;
    headers.cc = options.cc;
    headers.subject = options.subject;
    headers.date = std::time(nullptr);
    headers.messageId = "<" + std::to_string(headers.date) + "." + RandomHex(8) + "@" +
                        options.from.substr(options.from.rfind('@') + 1) + ">";
    MessageSource message;
    if (!message.Open(headers, parts, "=_mailsend_" + RandomHex(12)))
        return RefuseInput(log, "attachment " + message.Error());
    for (const auto& note : message.Notes()) log.Line(note);
    std::string pictures =
        message.PictureCount() == 0
            ? std::string()
            : " and " + std::to_string(message.PictureCount()) + " picture(s) of the page";
    log.Line("Message composed: " + std::to_string(parts.size()) + " part(s)" + pictures + ", " +
             std::to_string(message.Size()) + " bytes");

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Finish(log, SendResult{false, false, "cannot start the SMTP library"}, 1);
    SendResult result =
        StopSignal() ? SendResult{false, false,
                                  "stopped by " + SignalName(StopSignal()) + " before connecting"}
                     : SendMessage(options, message, log);
    curl_global_cleanup();
    return Finish(log, result, 1);
}
