// mailsend: sends one message to one recipient over SMTP and leaves a log of the attempt.
// `mailsend --help` (help_text.cpp) and mailsend(1) tell its users; this is the detail.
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
//   -unsubscribe TARGET  a mail address (or mailto:ADDRESS) or an https link: every
//                        message carries List-Unsubscribe, and for a link also
//                        List-Unsubscribe-Post (one click), as bulk senders must
//   -save FILE           also writes the message, as composed, to FILE (a test send
//                        keeps it for the person to open); not with -batch
//   -batch               many recipients over one session, see below; no -to, and the
//                        password only from SMTP_USER_PASS
//   -per-session N       with -batch: messages before the session is renewed (1 to
//                        100000, default 100)
//
// Addresses are UTF-8. A non-ASCII domain goes in its IDNA form; a non-ASCII local part
// needs a server that offers SMTPUTF8, and nothing is sent to one that does not.
//
// Log: the first line is the outcome, for the recipient list to show and filter on:
//   "Ok: <the server's reply to the message>"
//   "Unknown: the server may have accepted the message: <what happened>"
//                                                          the whole message went and
//                                                          its reply never came (time-out,
//                                                          lost connection, stopped): it
//                                                          may have been delivered
//   "Error: temporary: <what failed>: <reply or error>"   4xx reply, time-out, lost
//                                                          connection, stopped
//   "Error: permanent: <what failed>: <reply or error>"   5xx reply, bad input, a refusal
//                                                          of ours (TLS, SIZE, SMTPUTF8)
// Then one line per step, "YYYY-MM-DD HH:MM:SS.mmm text": the connection, the server's
// greeting, capabilities, STARTTLS and TLS, the authentication mechanism and its reply,
// the replies to MAIL FROM, RCPT TO, DATA and the end of the message. Server text is
// kept where it is printable UTF-8; other bytes show as \xNN. The last line is always
//   "Result: message accepted: <server reply>"              (exit code 0)
//   "Result: message may have been accepted: <error>"       (exit code 1)
//   "Result: message NOT sent: <server reply or error>"     (exit code 1 SMTP or
//                                                             connection, 2 bad input)
// Steps are written as they happen; the outcome line is put in front when the attempt
// ends. The password never appears in the log or the trace. Exit code 3: no log.
//
// SIGTERM, SIGINT or SIGHUP end a running send at once (exit code 1, a temporary error).
//
// Batch mode (-batch): the message is composed once. Standard input gives the recipients,
// one line each, as -to takes them; each line is answered as soon as it is done with one
// frame on standard output (sender/batch_protocol.h): the recipient and the whole log
// above. All go over one session: RSET between messages, a new session (and login)
// after -per-session messages, when the server closes the session or answers 421; a
// message the server turned away that way before taking any of it goes once more over
// the new session. A login refused for good is not tried again: the recipients after it
// get the same error. The end of the input: QUIT, and exit code 0 when every recipient
// was accepted, 1 otherwise; 2 for bad options, each recipient then answered with the
// error. A signal ends the batch at once: the recipient in flight still gets its whole
// frame, and no other is written. -log FILE then holds every recipient's log in turn.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "sender/batch_run.h"
#include "sender/help_text.h"
#include "sender/message_setup.h"
#include "sender/mime_message.h"
#include "sender/send_log.h"
#include "sender/sender_options.h"
#include "sender/smtp_client.h"
#include "version.h"

namespace {

using namespace varnolt::sender;

int Finish(SendLog& log, const SendResult& result, int failCode) {
    log.Finish(OutcomeLine(result),
               std::string(result.accepted    ? "Result: message accepted: "
                           : result.uncertain ? "Result: message may have been accepted: "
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
    if (argc == 2 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("mailsend %s\n", VARNOLT_VERSION_TEXT);
        } else {
            for (const std::string_view line : varnolt::sender::HelpLines())
                std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        }
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    StopWakeFd();  // before any stop may come
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);

    SenderOptions options;
    std::string error = ParseArguments(argc, argv, options);
    if (options.batch) return RunBatch(options, error);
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

    std::vector<MessagePart> parts = PartsOf(options);
    MessageHeaders headers = HeadersOf(options, options.to);
    if (!options.personalPath.empty()) {
        BatchRecipient own;
        if (std::string recordError = ReadOwnRecord(options, own); !recordError.empty())
            return RefuseInput(log, recordError);
        ApplyOwnHeaders(own, headers);
        ApplyOwnParts(own, parts);
    }
    MessageSource message;
    if (!message.Open(headers, parts, NewBoundary()))
        return RefuseInput(log, "attachment " + message.Error());
    for (const auto& note : message.Notes()) log.Line(note);
    std::string pictures =
        message.PictureCount() == 0
            ? std::string()
            : " and " + std::to_string(message.PictureCount()) + " picture(s) of the page";
    log.Line("Message composed: " + std::to_string(parts.size()) + " part(s)" + pictures + ", " +
             std::to_string(message.Size()) + " bytes");
    if (!options.savePath.empty()) {
        // The exact message, for the person to open: what goes out after DATA.
        std::FILE* copy = std::fopen(options.savePath.c_str(), "wb");
        char buffer[65536];
        std::size_t n = 0;
        bool saved = copy != nullptr;
        while (saved && (n = message.Read(buffer, sizeof buffer)) > 0)
            saved = std::fwrite(buffer, 1, n, copy) == n;
        if (copy != nullptr) saved = std::fclose(copy) == 0 && saved && message.Error().empty();
        if (!saved || !message.Rewind())
            return RefuseInput(log, "cannot save the message to " + options.savePath);
        log.Line("Message saved to " + options.savePath);
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Finish(log, SendResult{false, false, "cannot start the SMTP library"}, 1);
    SendResult result =
        StopSignal() ? SendResult{false, false,
                                  "stopped by " + SignalName(StopSignal()) + " before connecting"}
                     : SendMessage(options, message, log);
    curl_global_cleanup();
    return Finish(log, result, 1);
}
