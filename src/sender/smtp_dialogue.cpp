/*
 * Tracks an SMTP session as a set of states fed from two sides. libcurl's debug hook splits its
 * transcript into client and server lines, while SmtpTransactions announces its own commands
 * through Command and Quit and passes in whole replies. Both paths meet in Reply, which looks at
 * command_ to know what a code answers, so a command has to be recorded before its reply arrives.
 * EHLO replies go on to Capabilities, which lets the session continue, refuses it or asks for a
 * second connection.
 */
#include "sender/smtp_dialogue.h"

#include <algorithm>
#include <cstdio>

#include "sender/smtp_reply.h"

namespace varnolt::sender {

namespace {

constexpr const char* kMechanisms[] = {"CRAM-MD5", "LOGIN", "PLAIN"};  // our order of preference

}  // namespace

// Multiplying before dividing keeps fractions of a megabyte: with a 60 s reply wait, 512 KB gives
// 180000 + 30000 = 210000 ms.
long long SessionLimitMs(int replyTimeoutSeconds, unsigned long long bytes) {
    // A floor of three reply waits, and a minute per megabyte: a link slower than
    // 17 KB/s is taken for a stalled one.
    return 3LL * replyTimeoutSeconds * 1000 +
           static_cast<long long>(bytes * 60000ULL / (1024ULL * 1024ULL));
}

SmtpDialogue::SmtpDialogue(const SenderOptions& options, bool keepOpen, SessionSockets& sockets,
                           SendLog& log, MessageSource& message)
    : options_(options), keepOpen_(keepOpen), sockets_(sockets), log_(&log), message_(&message) {}

// Moves the chosen mechanism from reconnect_ to pinned_, so ReconnectWith() is empty again and
// Capabilities holds the new connection to that choice. start_ stays as it was: time spent on the
// first connection still counts in ElapsedMs().
std::string SmtpDialogue::Reconnect() {
    pinned_ = reconnect_;
    reconnect_.clear();
    sent_ = 0;
    command_.clear();
    commandArgument_.clear();
    lastCode_ = 0;
    lastReply_.clear();
    finalReply_.clear();
    greeted_ = tls_ = tlsPending_ = starttlsOffered_ = inAuth_ = quitting_ = false;
    awaitingReply_ = true;
    tlsVersion_.clear();
    return pinned_;
}

// What belongs to the connection stays: greeted_, tls_ and the offers from EHLO, against which
// SmtpTransactions::Send checks each message. sent_ has to start at zero, since Phase() and
// Broken() compare it with the size of the current message.
void SmtpDialogue::NewMessage(SendLog& log, MessageSource& message) {
    log_ = &log;
    message_ = &message;
    sent_ = 0;
    command_.clear();
    commandArgument_.clear();
    lastCode_ = 0;
    lastReply_.clear();
    finalReply_.clear();
    quitting_ = false;
}

void SmtpDialogue::Command(std::string verb, std::string_view line) {
    command_ = std::move(verb);
    // "MAIL FROM:<a@b> SIZE=9" has its brackets at 10 and 14, so 5 characters, "<a@b>", are kept.
    // With no '>' the count wraps to a huge one and substr stops at the end of the line.
    std::size_t open = line.find('<');
    commandArgument_ = open == std::string_view::npos
                           ? std::string()
                           : std::string(line.substr(open, line.find('>', open) - open + 1));
}

void SmtpDialogue::Quit(SendLog& log) {
    log_ = &log;
    command_ = "QUIT";
    quitting_ = true;
    quitAnswered_ = false;
}

int SmtpDialogue::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* dialogue = static_cast<SmtpDialogue*>(self);
    std::string_view text(data, size);
    auto eachLine = [&](auto&& handle) {
        while (!text.empty()) {
            // The line end is taken along with its line: cut without it, an empty line would
            // remove nothing from text and the loop would never end. A last piece with no line end
            // is handled as a line too.
            std::size_t end = text.find('\n');
            std::string_view line =
                text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
            text.remove_prefix(line.size());
            handle(TrimLineEnd(line));
        }
    };
    switch (type) {
        case CURLINFO_HEADER_IN:
            eachLine([&](std::string_view line) { dialogue->ServerLine(line); });
            break;
        case CURLINFO_HEADER_OUT:
            eachLine([&](std::string_view line) { dialogue->ClientLine(line); });
            break;
        case CURLINFO_TEXT:
            eachLine([&](std::string_view line) {
                constexpr std::string_view tlsMark = "SSL connection using ";
                if (line.substr(0, tlsMark.size()) == tlsMark)
                    dialogue->tlsVersion_ = line.substr(tlsMark.size());
                dialogue->Verbose('*', line);
            });
            break;
        default:
            break;  // message bytes and TLS records stay out of the output
    }
    return 0;
}

void SmtpDialogue::Verbose(char mark, std::string_view text) const {
    if (!options_.verbose) return;
    std::string line = PrintableText(text);
    std::fprintf(stderr, "%c %s\n", mark, line.c_str());
}

void SmtpDialogue::Refuse(std::string reason) {
    // The first reason stands: a later check that fails as well can't replace what Refusal()
    // reports.
    if (!refusal_.empty()) return;
    refusal_ = std::move(reason);
    // curl sends its next command as soon as this hook returns; a shut socket makes that
    // send fail before a byte leaves.
    sockets_.ShutAll();
    log_->Line("Refusing to go on: " + refusal_);
}

void SmtpDialogue::ClientLine(std::string_view line) {
    // Between AUTH and its final reply, a client line answers a 334 challenge and may carry the
    // password in base64, so none of it is printed. command_ stays AUTH.
    if (inAuth_) {
        Verbose('>', "[credentials hidden]");
        awaitingReply_ = true;
        return;
    }
    std::size_t blank = line.find(' ');
    std::string verb = Upper(line.substr(0, blank));
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (verb == "AUTH") {
        // Credentials can stand on the AUTH line itself, after the mechanism; a rest longer than
        // the mechanism's name shows that they do. A bare "AUTH LOGIN" has nothing to hide.
        std::string mechanism(rest.substr(0, rest.find(' ')));
        Verbose('>', "AUTH " + mechanism +
                         (mechanism.size() < rest.size() ? " [credentials hidden]" : ""));
        log_->Line("Authenticating as " + options_.user + " with " + mechanism);
        inAuth_ = true;
    } else {
        Verbose('>', line);
    }
    if (verb == "EHLO" && tlsPending_) {
        // curl greets again only after the handshake succeeded.
        tlsPending_ = false;
        tls_ = true;
        log_->Line("TLS established" +
                   (tlsVersion_.empty() ? std::string() : " (" + tlsVersion_ + ")"));
    }
    if (verb == "QUIT") {
        quitting_ = true;  // keep the failing command and its reply for the result
        quitSentMs_ = ElapsedMs();
        if (awaitingReply_) {
            // The server has not answered the last command: its answer to QUIT would be
            // one more wait for nothing.
            sockets_.ShutAll();
            if (logging_)
                log_->Line("QUIT sent; no wait for its reply from a server that went silent");
            quitAnswered_ = true;  // nothing more to say about it
        }
        return;
    }
    awaitingReply_ = true;
    command_ = verb;
    if (verb == "MAIL" || verb == "RCPT") {
        std::size_t open = line.find('<');
        std::size_t close = line.find('>', open == std::string_view::npos ? 0 : open);
        commandArgument_ = open != std::string_view::npos && close != std::string_view::npos
                               ? std::string(line.substr(open, close - open + 1))
                               : std::string();
    }
}

void SmtpDialogue::ServerLine(std::string_view line) {
    Verbose('<', line);
    replyLines_.emplace_back(line);
    int code = FinalReplyCode(line);
    if (code == 0) return;
    awaitingReply_ = code == 354;  // after 354 the reply to the message is still to come
    Reply(code, replyLines_);
    replyLines_.clear();
}

// Needs at least one line, as lines.back() is read unchecked; ServerLine and ReplyReader::Take
// both store the line that carried the code before this runs.
void SmtpDialogue::Reply(int code, const std::vector<std::string>& lines) {
    if (quitting_) {
        quitAnswered_ = true;
        if (logging_) log_->Line("QUIT: " + lines.back());
        return;
    }
    lastCode_ = code;
    lastReply_ = lines.back();
    // With logging off the code and text are still kept for LastCode() and LastReply(), but the
    // steps below, checks and state changes alike, do not run.
    if (!logging_) return;
    // The greeting answers no command, so it is known by being the first reply. With implicit TLS
    // the handshake came before it, so the session already counts as encrypted.
    if (!greeted_) {
        greeted_ = true;
        if (options_.implicitTls) tls_ = true;
        log_->Line("Connected to " + options_.host + " port " + std::to_string(options_.port) +
                   (tls_ ? " over TLS" : "") + "; greeting: " + lastReply_);
        return;
    }
    if (command_ == "EHLO") {
        if (code / 100 == 2) {
            Capabilities(lines);
        } else {
            log_->Line("EHLO refused: " + lastReply_);
            // After a failed EHLO a client can fall back to HELO, which offers neither STARTTLS
            // nor AUTH; a session that needs either ends here.
            if (options_.requireTls || options_.auth || starttlsOffered_)
                Refuse("the server does not speak extended SMTP (" + lastReply_ + ")");
        }
    } else if (command_ == "HELO") {
        log_->Line("HELO: " + lastReply_);
        // Plain SMTP has no SMTPUTF8. A batch finds out message by message.
        offersUtf8_ = offersSize_ = false;
        sizeLimit_ = 0;
        if (code / 100 == 2 && options_.needsSmtpUtf8 && !keepOpen_)
            Refuse("the server cannot take this address (no SMTPUTF8)");
    } else if (command_ == "STARTTLS") {
        if (code == 220) {
            tlsPending_ = true;
            log_->Line("STARTTLS: " + lastReply_);
        } else {
            log_->Line("STARTTLS refused: " + lastReply_);
            if (options_.auth || options_.requireTls)
                Refuse("the server offered STARTTLS but refused it (" + lastReply_ +
                       "); the password is never sent in the clear to such a server");
        }
    } else if (command_ == "AUTH") {
        if (code == 334) return;  // challenge, nothing to log
        inAuth_ = false;
        log_->Line((code == 235 ? "Authentication accepted: " : "Authentication refused: ") +
                   lastReply_);
    } else if (command_ == "MAIL") {
        log_->Line("MAIL FROM " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "RCPT") {
        log_->Line("RCPT TO " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "DATA") {
        log_->Line("DATA: " + lastReply_);
        // From here on a reply answers the message itself. Phase() and Broken() rely on "." to
        // tell a message under way from a DATA command that was refused or got no answer.
        if (code == 354) command_ = ".";
    } else if (command_ == ".") {
        finalReply_ = lastReply_;
        log_->Line("End of message: " + lastReply_);
    } else {
        log_->Line(command_ + ": " + lastReply_);
    }
}

void SmtpDialogue::Capabilities(const std::vector<std::string>& lines) {
    // Each EHLO reply replaces what an earlier one said: after STARTTLS the first list
    // is no longer trusted.
    ServerOffer offer = ReadEhloReply(lines);
    offersSize_ = offer.size;
    log_->Line(std::string(tls_ ? "Server offers over TLS: " : "Server offers: ") +
               (offer.summary.empty() ? "nothing beyond plain SMTP" : offer.summary));
    if (!tls_ && offer.starttls) {
        starttlsOffered_ = true;
        return;  // curl upgrades next; the list after TLS is the one that counts
    }
    if (!tls_ && options_.requireTls) {
        Refuse("the server offers no STARTTLS and TLS is required; nothing sent");
        return;
    }
    // Reached when one plain EHLO reply listed STARTTLS and a later one, still unencrypted, does
    // not: the session may not slip back to clear text.
    if (!tls_ && starttlsOffered_) {
        Refuse("STARTTLS was offered but the session is not encrypted");
        return;
    }
    offersUtf8_ = offer.smtpUtf8;
    sizeLimit_ = offer.sizeLimit;
    // A batch checks these message by message: a refusal ends only that message.
    if (options_.needsSmtpUtf8 && !offer.smtpUtf8 && !keepOpen_) {
        Refuse("the server cannot take this address (no SMTPUTF8)");
        return;
    }
    if (offer.sizeLimit > 0 && message_->Size() > offer.sizeLimit && !keepOpen_) {
        Refuse("message too large: " + std::to_string(message_->Size()) +
               " bytes, the server takes at most " + std::to_string(offer.sizeLimit));
        return;
    }
    if (!options_.auth) return;
    std::string usable;
    // ReadEhloReply puts the names in upper case, so a plain comparison is enough. Our order
    // decides, not the server's: for "AUTH PLAIN LOGIN" the result is LOGIN.
    for (const char* ours : kMechanisms) {
        if (std::find(offer.mechanisms.begin(), offer.mechanisms.end(), ours) !=
            offer.mechanisms.end()) {
            usable = ours;
            break;
        }
    }
    if (usable.empty()) {
        std::string offered;
        for (const auto& m : offer.mechanisms) offered += (offered.empty() ? "" : " ") + m;
        Refuse(
            offer.auth
                ? "the server offers no authentication mechanism this sender supports (offered: " +
                      (offered.empty() ? "none" : offered) +
                      "; supported: CRAM-MD5 LOGIN PLAIN); nothing sent"
                : "authentication is required (-auth) but the server offers none; nothing sent");
        return;
    }
    auto offered = [&](const char* m) {
        return std::find(offer.mechanisms.begin(), offer.mechanisms.end(), m) !=
               offer.mechanisms.end();
    };
    // On the second connection the choice is already made. Testing this first also prevents a
    // loop: a server that lists LOGIN and PLAIN again would otherwise cause yet another reconnect.
    if (!pinned_.empty()) {
        if (usable != pinned_)
            Refuse("the server no longer offers " + pinned_ +
                   " on the second connection; nothing sent");
    } else if (usable == "LOGIN" && offered("PLAIN")) {
        // curl ranks PLAIN above LOGIN and can't be told otherwise for one connection, so
        // leave before AUTH and come back with LOGIN as the only choice.
        reconnect_ = usable;
        // The sockets are shut as in Refuse, but refusal_ stays empty and reconnect_ is set, which
        // lets a caller tell this from a refusal.
        sockets_.ShutAll();
        log_->Line("Reconnecting to authenticate with " + usable + ", preferred over PLAIN");
        return;
    }
    if (!tls_) log_->Line("The server offers no TLS: the session goes unencrypted");
}

// The order of the tests matters: during the handshake command_ is still STARTTLS, so tlsPending_
// has to be asked first. An empty command_ after the greeting means that no command has followed
// it.
std::string SmtpDialogue::Phase() const {
    if (!greeted_) return "waiting for the server's greeting";
    if (tlsPending_) return "during the TLS handshake";
    if (command_.empty()) return "at the server's greeting";
    if (command_ == "EHLO" || command_ == "HELO") return "at " + command_;
    if (command_ == "STARTTLS") return "at STARTTLS";
    if (command_ == "AUTH") return "during authentication";
    if (command_ == "MAIL") return "at MAIL FROM " + commandArgument_;
    if (command_ == "RCPT") return "at RCPT TO " + commandArgument_;
    if (command_ == "DATA") return "at DATA";
    if (command_ == "RSET") return "at RSET";
    // SmtpTransactions::Send counts bytes as read from the message, before dot-stuffing, so a
    // whole message makes sent_ equal to Size() however many dots were added.
    if (command_ == ".")
        return sent_ == message_->Size() ? "waiting for the reply to the message"
                                         : "while sending the message";
    return "after " + command_;
}

// The step a refusing reply answered, as the log names it.
std::string SmtpDialogue::RefusedStep() const {
    if (command_.empty()) return "the server refused the session at its greeting";
    if (command_ == "AUTH") return "authentication refused";
    if (command_ == "MAIL") return "MAIL FROM " + commandArgument_ + " refused";
    if (command_ == "RCPT") return "RCPT TO " + commandArgument_ + " refused";
    if (command_ == ".") return "message refused";
    return command_ + " refused";
}

// A steady clock keeps the deadlines in SmtpTransactions, which are points on this same scale,
// from jumping when the system time is changed.
long long SmtpDialogue::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

}  // namespace varnolt::sender
