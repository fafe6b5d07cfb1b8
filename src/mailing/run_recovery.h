// Runs the program did not finish (it was killed, the machine lost power): each is offered
// back to the person, with who was sent, who failed and whose send was under way, and none
// is closed without the person having seen it.
#pragma once

#include <string>

#include "mailing/attachments.h"
#include "mailing/recipient_table.h"
#include "mailing/send_journal.h"
#include "support/operator.h"

namespace varnolt {

// One line about a run: its start (local time), subject and counts.
std::string UnfinishedRunLine(const JournalContents& run);

// Puts the run's list back, every row with the comment it had (a send under way is
// Unknown), and its attachments whose copies are still there. What the tables held goes.
void RestoreRun(const JournalContents& run, RecipientTable& recipients, AttachmentTable& attachments);

// At start: offers the runs of `folder` that did not end. One run: a question; several:
// a choice, newest first, with "close them all" last. The run restored is ended; the
// others stay for the next start, unless the person closed them all. True when a list was
// restored.
bool OfferUnfinishedRuns(const std::string& folder, Operator& op, RecipientTable& recipients,
                         AttachmentTable& attachments);

}  // namespace varnolt
