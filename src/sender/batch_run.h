// Batch mode (-batch): the message is composed once; recipients come from standard
// input one line at a time and each gets one framed result on standard output (the
// frame is described in sender/batch_protocol.h), all over one SMTP session that is
// renewed after -per-session messages, or when the server ends it.
#pragma once

#include <string>

#include "sender/sender_options.h"

namespace varnolt::sender {

// Runs the batch. `parseError` is what reading the argument line found wrong: every
// recipient then gets it as a permanent error. Returns the exit code: 0 when every
// recipient was accepted and the input ended, 1 when one was not or a signal stopped the
// batch, 2 on bad options, 3 when the log file cannot be written.
int RunBatch(SenderOptions& options, std::string parseError);

}  // namespace varnolt::sender
