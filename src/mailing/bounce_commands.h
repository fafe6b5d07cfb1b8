// The commands of "Разное" that read what came back after a run: "Проверить отказы" (the
// mailbox over IMAP, from where its last check stopped) and "Загрузить отказы из файлов…"
// (.eml files, a Maildir or an mbox). Both mark the rows of the current list and add
// permanent failures and unsubscribes to the suppression list.
#pragma once

#include <functional>
#include <string>

#include "mailing/bounce_check.h"
#include "mailing/imap_mailbox.h"
#include "mailing/mailing_window_port.h"
#include "mailing/sending_run.h"
#include "mailing/suppression_list.h"
#include "support/operator.h"

namespace varnolt {

class RecipientTable;

class BounceCommands {
public:
    struct Sources {
        std::function<ImapAccount()> account;  // the mailbox of the settings
        // Whether the mailings carry a mailto unsubscribe link, whose requests then count.
        std::function<bool()> takeUnsubscribes;
        std::string suppressionPath = SuppressionList::DefaultPath();
        std::string checkpointsPath = ImapCheckpoints::DefaultPath();
        // The runs' journals, where each report is noted in the run that sent the message.
        std::string journalFolder = kJournalFolder;
    };
    BounceCommands(RecipientTable& recipients, Operator& op, MailingWindowPort& window,
                   Sources sources);

    void CheckMailbox();
    // `path`: a file, Maildir or mbox; empty asks the person for one.
    void LoadBounceFiles(std::string path = {});

private:
    // Applies what was read; false (and says why) when the suppression list could not be
    // written, so the caller keeps its checkpoint for the next check.
    bool Apply(const BounceFindings& findings, const std::string& readError);

    RecipientTable& recipients_;
    Operator& op_;
    MailingWindowPort& window_;
    Sources sources_;
};

}  // namespace varnolt
