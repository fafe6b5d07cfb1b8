// From the options to the message: its parts and its head. A single send and every
// message of a batch are made the same way; a batch only makes a new head per recipient.
#pragma once

#include <string>
#include <vector>

#include "sender/batch_protocol.h"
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

// What one recipient has of their own (a batch record, or the file of -personal): the
// subject and the display name go into the head.
void ApplyOwnHeaders(const BatchRecipient& own, MessageHeaders& headers);

// A page or files of their own: without them the common message serves as it is.
inline bool HasOwnParts(const BatchRecipient& own) {
    return own.page || !own.attachments.empty();
}

// Their page takes the place of the page's contents, and their files follow the common
// parts, each under the name the record gives it (else its own).
void ApplyOwnParts(const BatchRecipient& own, std::vector<MessagePart>& parts);

// Reads the -personal file: one recipient's record, as a batch's input carries it after
// its "PERSONAL" line. Its "to" must name the -to recipients (already checked, in
// `options`). Returns an error text, empty on success.
std::string ReadOwnRecord(const SenderOptions& options, BatchRecipient& own);

}  // namespace varnolt::sender
