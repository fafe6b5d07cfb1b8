// One SMTP session over libcurl that delivers one composed message. libcurl does the
// protocol, TLS and SASL; this layer watches the dialogue through curl's debug hook to
// log the replies that matter and to enforce what curl would let slip: AUTH requested
// but no usable mechanism offered, a STARTTLS offer that is then refused, TLS required
// but not offered. In those cases the socket is shut before curl's next command, so
// neither the password nor the message leaves the machine.
#pragma once

#include <string>

#include "sender/send_log.h"
#include "sender/sender_options.h"

namespace varnolt::sender {

struct SendResult {
    bool accepted = false;
    std::string detail;  // the server's final reply, or what failed
};

SendResult sendMessage(const SenderOptions& options, const std::string& message, SendLog& log);

}  // namespace varnolt::sender
