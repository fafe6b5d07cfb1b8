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

// The start of a run as people read it: "15.12.2026 18:26", local time.
std::string RunTimeText(SendTime at);

// Puts the run's list back, every row with the comment it had (a send under way is
// Unknown) and its personal fields with their titles, and its attachments whose copies are still
// there. What the tables held goes.
void RestoreRun(const JournalContents& run, RecipientTable& recipients,
                AttachmentTable& attachments);

// At start: offers the runs of `folder` that did not end, newest first, one question each
// with its date, subject and counts. The run restored and the runs declined are ended;
// the rest stay for the next start. True when a list was restored.
bool OfferUnfinishedRuns(const std::string& folder, Operator& op, RecipientTable& recipients,
                         AttachmentTable& attachments);

}  // namespace varnolt
