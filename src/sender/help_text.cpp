/*
 * Holds the whole help text of the program as a list of output lines, built on the first call and
 * the same on every later one. main() walks the list when --help is the only argument, writes each
 * entry followed by a newline, and exits before any option is parsed or a log opened. Entries
 * therefore carry no newline of their own and are not wrapped here, so a long option description
 * goes out as one long line. Nothing ties the defaults and ranges quoted in the text to the code
 * that enforces them: a change to either has to be made in both.
 */
#include "sender/help_text.h"

namespace varnolt::sender {

// Returns a reference to a list that lives until the program ends, so a caller may keep it, or the
// views in it, without copying. The list is const because callers share the one instance.
const std::vector<std::string_view>& HelpLines() {
    // A comma ends an entry, while string literals with no comma between them are joined by the
    // compiler into one. That is how a description can span several source lines and still print
    // as one. A comma left out makes two options run together without a compile error, and one too
    // many breaks a sentence in half. The views stay valid because they point into string
    // literals, which last as long as the program does.
    static const std::vector<std::string_view> lines = {
        "Usage: mailsend -to ADDRESS[,ADDRESS...] -smtp HOST [OPTION]...",
        "       mailsend -batch -smtp HOST [OPTION]... < RECIPIENTS",
        "Sends one message over SMTP and leaves a log of the attempt. Each value is one "
        "argument.",
        "",
        "-to ADDRESS[,ADDRESS...] - the recipients; UTF-8, a non-ASCII domain goes in its IDNA "
        "form, a non-ASCII local part only to a server that offers SMTPUTF8.",
        "-cc ADDRESS[,ADDRESS...] - copies.",
        "-bc ADDRESS[,ADDRESS...] - blind copies.",
        "-from ADDRESS - the sender (default: the -user name).",
        "-user NAME - the SMTP user name.",
        "-pass PASSWORD - the password; without it, the environment variable SMTP_USER_PASS.",
        "-auth - log in with CRAM-MD5, LOGIN or PLAIN, the first the server offers.",
        "-smtp HOST - the server.",
        "-port N - the port (default 25; 465 with -ssl).",
        "-sub TEXT - the subject (UTF-8).",
        "-separate SEP - the separator inside -attach values (default \",\").",
        "-attach FILE[SEP TYPE[SEP i|a]] - a part of the message, \"i\" inline or \"a\" an "
        "attachment (the default); repeatable, kept in order. Read from the right: the last "
        "pieces are a type and i|a only when they look like one, so a file name may hold SEP. "
        "An inline text/html part is the message page, sent in the charset its meta tag names "
        "(UTF-8 when none).",
        "-related - the page's pictures go with it: each picture in the page's folder or below "
        "becomes an inline part, and the page and its pictures go as one multipart/related "
        "part; a picture outside the folder or one that cannot be read is logged and left out.",
        "-log FILE - the log file (replaced).",
        "-q - no log lines on standard output.",
        "-timeout SECONDS - the longest wait for each server reply (default 60, 1 to 3600).",
        "-starttls - TLS required: without it nothing is authenticated or sent.",
        "-ssl - implicit TLS (also on port 465).",
        "-cafile FILE - trust these certificates instead of the system store.",
        "-v - the protocol on standard error, credentials hidden.",
        "+cc, +bc - accepted and ignored.",
        "-unsubscribe TARGET - a mail address (or mailto:ADDRESS) or an https link: every "
        "message carries List-Unsubscribe, and for a link also List-Unsubscribe-Post.",
        "-save FILE - also writes the message, as composed, to FILE; not with -batch.",
        "-personal FILE - this recipient's own subject, page, display name and files, as a "
        "-batch record carries them (its \"to\" item names the -to recipients); not with "
        "-batch.",
        "-batch - many recipients over one session: standard input gives one line of addresses "
        "per message, and each is answered on standard output as soon as it is done; no -to, "
        "and the password only from SMTP_USER_PASS.",
        "-per-session N - with -batch: messages before the session is renewed (1 to 100000, "
        "default 100).",
        "--help - this help.",
        "--version - the version.",
        "",
        "The log: the first line is the outcome, \"Ok: REPLY\", \"Unknown: the server may have "
        "accepted the message: ...\" (the whole message went and no reply came), \"Error: "
        "temporary: ...\" or \"Error: permanent: ...\"; then one line per step; the last line is "
        "\"Result: message accepted: ...\", \"Result: message may have been accepted: ...\" or "
        "\"Result: message NOT sent: ...\". The password never appears in the log.",
        "Exit status: 0 the message was accepted (with -batch: every recipient was); 1 it was "
        "not (the server, the connection, a signal); 2 bad options or input; 3 the log file "
        "cannot be written.",
        "SIGTERM, SIGINT or SIGHUP end a running send at once (exit status 1).",
    };
    return lines;
}

}  // namespace varnolt::sender
