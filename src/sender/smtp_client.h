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

#include <string>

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
};

// The longest a whole session may take for a message of `bytes`.
long long SessionLimitMs(int replyTimeoutSeconds, unsigned long long bytes);

// Ends a running session at once; safe to call from a signal handler.
void StopSession(int signal);
// The signal that asked for the end, 0 when none did, and its name ("SIGTERM").
int StopSignal();
std::string SignalName(int signal);

SendResult SendMessage(const SenderOptions& options, MessageSource& message, SendLog& log);

}  // namespace varnolt::sender
