// Reading delivery reports ("bounces") that come back to the sender's mailbox: whether a
// message is one, which recipients failed, for good or for now, with the status code and
// the server's words, and the Message-ID of the message that was returned, so a caller
// can find the run that sent it (or, without one, match by address).
//
// Standard reports (multipart/report with message/delivery-status) are read field by
// field; the plain-text reports many servers still send are read by their shape: the
// failed address on a line of its own or before the server's reply, as the common mail
// servers write them. Auto-replies, read receipts, abuse reports and ordinary mail are
// not delivery reports. Qt-free; never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

enum class BounceKind {
    Permanent,  // the server refused the message for good (5.x.x)
    Temporary,  // delayed, or given up after temporary failures (4.x.x)
};

// "permanent" or "temporary".
std::string_view BounceKindName(BounceKind kind);

struct BouncedRecipient {
    // The address as we sent to it: the report's original recipient when it names one,
    // else its final recipient or the address in its text.
    std::string address;
    BounceKind kind = BounceKind::Permanent;
    std::string status;  // enhanced status code, "5.1.1"; empty when the report has none
    std::string reason;  // the server's text on one line, UTF-8; may be empty
};

struct BounceReport {
    std::vector<BouncedRecipient> recipients;  // empty: not a report of a failure
    // The Message-ID of the returned message, angle brackets included, when the report
    // carries its header; empty otherwise.
    std::string originalMessageId;

    bool IsBounce() const { return !recipients.empty(); }
};

// One whole message as it came from the mailbox (any line ends).
BounceReport ReadBounce(std::string_view message);

// Enhanced status code in text ("5.1.1", also written "#5.1.1"); empty when none.
std::string FindStatusCode(std::string_view text);

}  // namespace varnolt
