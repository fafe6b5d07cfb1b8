// What comes back after a run, put to use: delivery reports mark their recipients' rows
// and put the addresses that failed for good on the suppression list; requests to
// unsubscribe (a mail with the subject "unsubscribe", as the List-Unsubscribe mailto link
// asks for) put their sender there. The messages come from files (mail_sources.h) or from
// the mailbox over IMAP (imap_mailbox.h); a mailbox is read from where its last check stopped.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mailing/bounce_reader.h"
#include "mailing/imap_mailbox.h"

namespace varnolt {

class RecipientTable;
class SuppressionList;

// What a set of messages says.
struct BounceFindings {
    int messages = 0;
    int reports = 0;  // messages that were delivery reports
    // One entry per address: a permanent failure outweighs an earlier delay.
    std::vector<BouncedRecipient> bounced;
    std::vector<std::string> unsubscribed;  // senders of unsubscribe requests

    // Reads one message. Unsubscribe requests count only when `takeUnsubscribes` is set
    // (the person's mailings carry a mailto unsubscribe link).
    void Take(std::string_view message, bool takeUnsubscribes);
};

// The comment a bounce gives its recipient's row:
// "Error: permanent: bounced: 5.1.1 <reason>" or "Error: temporary: delayed: 4.4.1 <reason>".
std::string BouncedComment(const BouncedRecipient& recipient);

// An unsubscribe request: the subject says "unsubscribe" (a reply's "Re:" allowed) and it is
// no automatic message. Answers the sender's address, or nothing.
std::string UnsubscribeRequestSender(std::string_view message);

struct BounceEffect {
    int marked = 0;        // rows of the list that got a bounce comment
    int suppressed = 0;    // addresses new on the suppression list (bounced for good)
    int unsubscribed = 0;  // addresses new on it that asked to be left alone
};

// Marks the rows of `table` whose address bounced and, when `list` is given, adds the
// permanent failures and the unsubscribes to it (the caller saves it).
BounceEffect ApplyBounceFindings(const BounceFindings& findings, RecipientTable& table,
                                 SuppressionList* list);

// The summary the window shows after a check.
std::string BounceCheckSummary(const BounceFindings& findings, const BounceEffect& effect);

// Where each mailbox's last check stopped, one line per mailbox ("key TAB validity:uid")
// in a file beside the suppression list, replaced whole on every save.
class ImapCheckpoints {
public:
    static std::string DefaultPath();
    explicit ImapCheckpoints(std::string path = DefaultPath());

    ImapCheckpoint Get(const std::string& mailboxKey) const;
    void Set(const std::string& mailboxKey, const ImapCheckpoint& checkpoint);
    bool Load();  // a missing file is no checkpoint; false when it cannot be read
    bool Save();
    const std::string& Error() const { return error_; }

private:
    std::string path_;
    std::string error_;
    std::map<std::string, ImapCheckpoint> checkpoints_;
};

}  // namespace varnolt
