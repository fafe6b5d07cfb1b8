// From the options to the message: its parts and its head. A single send and every
// message of a batch are made the same way; a batch only makes a new head per recipient.
#pragma once

#include <string>
#include <vector>

#include "sender/mime_message.h"
#include "sender/sender_options.h"

namespace varnolt::sender {

// `bytes` random bytes as hex; time and process id where the system has no randomness.
std::string RandomHex(std::size_t bytes);

std::vector<MessagePart> PartsOf(const SenderOptions& options);

// The head for a message to `to`, dated now, with a Message-ID of its own on the
// sender's domain.
MessageHeaders HeadersOf(const SenderOptions& options, const std::vector<std::string>& to);

std::string NewBoundary();

}  // namespace varnolt::sender
