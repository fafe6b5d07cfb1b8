#include "sender/smtp_transaction.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sender/mime_encoding.h"
#include "sender/session_stop.h"

namespace varnolt::sender {

void SmtpTransactions::Close() {
    if (curl_) curl_easy_cleanup(curl_);  // closes the socket, nothing said
    curl_ = nullptr;
    reader_.Clear();
}

SmtpTransactions::Io SmtpTransactions::Wait(short events, long long deadlineMs) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        return Io::Lost;
    pollfd waiter{fd, events, 0};
    while (true) {
        if (StopSignal()) return Io::Stopped;
        long long left = deadlineMs - dialogue_.ElapsedMs();
        if (left <= 0) return Io::TimedOut;
        // A stop shuts the socket, which wakes the wait; the bound is only a fallback.
        int ready = poll(&waiter, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0) return Io::Ok;  // a hang-up too: the read or write after it tells
        if (ready < 0 && errno != EINTR) return Io::Lost;
    }
}

// Sends all of `bytes`; each stall may last a reply wait, the whole no longer than
// `deadlineMs`.
SmtpTransactions::Io SmtpTransactions::Write(std::string_view bytes, long long deadlineMs) {
    while (!bytes.empty()) {
        if (StopSignal()) return Io::Stopped;
        std::size_t n = 0;
        CURLcode code = curl_easy_send(curl_, bytes.data(), bytes.size(), &n);
        if (code == CURLE_AGAIN) {
            long long stall =
                std::min(deadlineMs, dialogue_.ElapsedMs() + options_.replyTimeout * 1000LL);
            if (Io io = Wait(POLLOUT, stall); io != Io::Ok) return io;
            continue;
        }
        if (code != CURLE_OK) return StopSignal() ? Io::Stopped : Io::Lost;
        bytes.remove_prefix(n);
    }
    return Io::Ok;
}

// Reads one whole reply and hands it to the dialogue, which logs it.
SmtpTransactions::Io SmtpTransactions::ReadReply(long long deadlineMs) {
    auto trace = [this](std::string_view line) { dialogue_.Verbose('<', line); };
    while (true) {
        ReplyReader::Status status = reader_.Take(trace);
        if (status == ReplyReader::Status::Complete) {
            dialogue_.Reply(reader_.Code(), reader_.Lines());
            return Io::Ok;
        }
        if (status == ReplyReader::Status::TooLong) return Io::TooLong;
        char buffer[16 * 1024];
        std::size_t n = 0;
        CURLcode code = curl_easy_recv(curl_, buffer, sizeof buffer, &n);
        if (code == CURLE_AGAIN) {
            if (Io io = Wait(POLLIN, deadlineMs); io != Io::Ok) return io;
            continue;
        }
        if (code != CURLE_OK || n == 0) return StopSignal() ? Io::Stopped : Io::Lost;
        reader_.Feed(std::string_view(buffer, n));
    }
}

// The session is gone or can no longer be trusted: what that means for the message.
SendResult SmtpTransactions::Broken(Io io, bool beforeData, bool& again) {
    Close();
    std::string detail;
    if (io == Io::Stopped) {
        detail = "stopped by " + SignalName(StopSignal()) + " " + dialogue_.Phase();
    } else if (io == Io::TooLong) {
        detail = "the server's reply " + dialogue_.Phase() + " is longer than this sender reads (" +
                 std::to_string(kMaxReplyLines) + " lines of at most " +
                 std::to_string(kMaxReplyLine / 1024) + " KB); the session was closed";
    } else if (io == Io::TimedOut) {
        detail = "timed out " + dialogue_.Phase() + ": no reply within " +
                 std::to_string(options_.replyTimeout) + " s";
    } else {
        detail = "connection lost " + dialogue_.Phase() + ": the server closed the connection";
        // Nothing of this message was taken: it may go again over a new session.
        again = beforeData && messages_ > 1;
    }
    SendResult result{false, false, detail};
    // The end of the data went (or was going): the server may have taken the message.
    result.uncertain = !beforeData && dialogue_.CommandVerb() == "." &&
                       dialogue_.Sent() == dialogue_.Message().Size();
    return result;
}

SendResult SmtpTransactions::Send(MessageSource& message,
                                  const std::vector<std::string>& recipients, bool needsSmtpUtf8,
                                  SendLog& log, bool& again) {
    dialogue_.NewMessage(log, message);
    again = false;
    auto refuse = [&](const std::string& reason) {
        log.Line("Refusing to go on: " + reason);
        return SendResult{false, true, reason};
    };
    const unsigned long long sizeLimit = dialogue_.SizeLimit();
    if (sizeLimit > 0 && message.Size() > sizeLimit)
        return refuse("message too large: " + std::to_string(message.Size()) +
                      " bytes, the server takes at most " + std::to_string(sizeLimit));
    if (needsSmtpUtf8 && !dialogue_.OffersSmtpUtf8())
        return refuse("the server cannot take this address (no SMTPUTF8)");

    const long long limitMs =
        dialogue_.ElapsedMs() + SessionLimitMs(options_.replyTimeout, message.Size());
    auto replyDeadline = [&] {
        return std::min(limitMs, dialogue_.ElapsedMs() + options_.replyTimeout * 1000LL);
    };
    Io io = Io::Ok;
    // One command and its reply; false when the session is gone.
    auto command = [&](const std::string& verb, const std::string& line) {
        dialogue_.Command(verb, line);
        dialogue_.Verbose('>', line);
        io = Write(line + "\r\n", limitMs);
        if (io == Io::Ok) io = ReadReply(replyDeadline());
        return io == Io::Ok;
    };
    // A refusing reply ends the message; 421 ends the session too.
    auto refused = [&](bool beforeData) {
        std::string detail = dialogue_.RefusedStep() + ": " + dialogue_.LastReply();
        if (dialogue_.LastCode() == 421) {
            Close();
            again = beforeData && messages_ > 1;
            return SendResult{false, false, detail};
        }
        return SendResult{false, dialogue_.LastCode() >= 500, detail};
    };

    if (messages_ > 0) {
        // A clean state for this message; and a session the server has ended since the
        // last one is found here, before anything of this message goes.
        ++messages_;
        if (!command("RSET", "RSET")) return Broken(io, true, again);
        if (dialogue_.LastCode() / 100 != 2) {
            SendResult result = refused(true);
            Close();
            again = true;
            return result;
        }
    } else {
        ++messages_;
    }
    std::string mail = "MAIL FROM:<" + options_.from + ">";
    if (dialogue_.OffersSize()) mail += " SIZE=" + std::to_string(message.Size());
    if (needsSmtpUtf8) mail += " SMTPUTF8";
    if (!command("MAIL", mail)) return Broken(io, true, again);
    if (dialogue_.LastCode() / 100 != 2) return refused(true);
    for (const auto& address : recipients) {
        if (!command("RCPT", "RCPT TO:<" + address + ">")) return Broken(io, true, again);
        if (dialogue_.LastCode() / 100 != 2) return refused(true);
    }
    if (!command("DATA", "DATA")) return Broken(io, true, again);
    if (dialogue_.LastCode() != 354) return refused(true);

    // The message, dot-stuffed, in steps; the dialogue turned the command into "." on the
    // 354.
    std::string buffer(64 * 1024, '\0');
    std::string out;
    DotStuffer stuffer;
    while (true) {
        std::size_t n = message.Read(buffer.data(), buffer.size());
        if (!message.Error().empty()) {
            // Ending the data now would deliver half a message: the connection goes
            // without its end, and the server drops what it has.
            Close();
            return SendResult{false, true,
                              message.Changed()
                                  ? message.Error()
                                  : "the message could not be read: " + message.Error()};
        }
        if (n == 0) break;
        out.clear();
        stuffer.Add(std::string_view(buffer.data(), n), out);
        io = Write(out, limitMs);
        if (io != Io::Ok) return Broken(io, false, again);
        dialogue_.AddSent(n);
    }
    io = Write(stuffer.End(), limitMs);
    if (io == Io::Ok) io = ReadReply(replyDeadline());
    if (io != Io::Ok) return Broken(io, false, again);
    if (dialogue_.LastCode() / 100 != 2) return refused(false);
    return SendResult{true, false, dialogue_.FinalReply()};
}

void SmtpTransactions::Quit(SendLog& log) {
    if (!curl_) return;
    dialogue_.Quit(log);
    dialogue_.Verbose('>', "QUIT");
    // QUIT only closes the session politely: its reply is worth a few seconds at most.
    long long deadline = dialogue_.ElapsedMs() + std::min(5000LL, options_.replyTimeout * 1000LL);
    if (Write("QUIT\r\n", deadline) != Io::Ok || ReadReply(deadline) != Io::Ok)
        log.Line("QUIT: no reply in time; the session is closed without it");
    Close();
}

}  // namespace varnolt::sender
