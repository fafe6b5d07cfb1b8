// One SMTP session over libcurl that delivers one message. libcurl does the protocol,
// TLS and SASL; SmtpDialogue (smtp_dialogue.h) reads its transcript, logs the replies
// that matter and enforces what curl would let slip. Batch mode's transactions are our
// own (smtp_transaction.h), over the connection curl opened; a stop by a signal reaches
// every session's sockets (session_stop.h).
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
#include "sender/session_stop.h"
#include "sender/smtp_dialogue.h"

namespace varnolt::sender {

// The first line of a log: "Ok: <reply>", "Unknown: the server may have accepted the
// message: <what happened>", or "Error: temporary|permanent: <what failed>".
std::string OutcomeLine(const SendResult& result);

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
