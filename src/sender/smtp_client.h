// One SMTP session over libcurl that delivers one message. libcurl does the protocol,
// TLS and SASL; this layer watches the dialogue through curl's debug hook to log the
// replies that matter and to enforce what curl would let slip: AUTH requested but no
// usable mechanism offered, a STARTTLS offer that is then refused, TLS required but not
// offered, a message larger than the server's SIZE, an address that needs SMTPUTF8 on a
// server without it. In those cases the socket is shut before curl's next command, so
// neither the password nor the message leaves the machine.
//
// Time is bounded three ways: each reply is waited for at most the reply time-out, the
// whole session at most a floor plus an allowance for the message's size, and after a
// reply that never came QUIT is sent but not waited for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sender/mime_message.h"
#include "sender/send_log.h"
#include "sender/sender_options.h"

namespace varnolt::sender {

struct SendResult {
    bool accepted = false;
    // A failure that a second attempt as it stands would meet again (5xx, a refusal of
    // ours, bad input); otherwise a 4xx reply, a time-out or a lost connection.
    bool permanent = false;
    std::string detail;  // the server's final reply, or what failed and why
    // The whole message went and its reply never came (a time-out, a lost connection, a
    // stop): the server may have delivered it, so it is neither sent nor failed.
    bool uncertain = false;
};

// The first line of a log: "Ok: <reply>", "Unknown: the server may have accepted the
// message: <what happened>", or "Error: temporary|permanent: <what failed>".
std::string OutcomeLine(const SendResult& result);

// The longest a whole session may take for a message of `bytes`.
long long SessionLimitMs(int replyTimeoutSeconds, unsigned long long bytes);

// Ends a running session at once; safe to call from a signal handler.
void StopSession(int signal);
// A descriptor that becomes readable once StopSession() has run; made on the first call,
// which must come before any signal handler may run.
int StopWakeFd();
// The signal that asked for the end, 0 when none did, and its name ("SIGTERM").
int StopSignal();
std::string SignalName(int signal);

SendResult SendMessage(const SenderOptions& options, MessageSource& message, SendLog& log);

class Session;

// Batch mode: one session for many messages. curl opens it (connection, greeting, EHLO,
// STARTTLS, authentication, with the same checks as a single send) and hands the
// connection over; the transactions are ours, so that a refused recipient or message
// ends only that message. Before each message after the first, RSET: a clean state, and
// a session the server ended in the meantime is found there, before anything of the
// message goes.
class SmtpSession {
public:
    explicit SmtpSession(const SenderOptions& options);
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    bool IsOpen() const;
    // Messages started over the open session.
    int Messages() const;
    // Connects and logs in; the steps go to `log`. `message` gives the size for the
    // reply waits, nothing of it is sent.
    SendResult Open(MessageSource& message, SendLog& log);
    // One message over the open session to `recipients` (the envelope; the head is the
    // message's own). A failure that leaves the session in doubt closes it. `again` is
    // set when the server ended a session that had already carried a message before any
    // of this one was taken (it closed the connection, or answered 421): the message
    // may go once more over a new session.
    SendResult Send(MessageSource& message, const std::vector<std::string>& recipients,
                    bool needsSmtpUtf8, SendLog& log, bool& again);
    // QUIT, its reply waited for a few seconds at most, and the session closed.
    void Quit(SendLog& log);

private:
    const SenderOptions& options_;
    std::unique_ptr<Session> session_;
};

}  // namespace varnolt::sender
