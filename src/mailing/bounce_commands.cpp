#include "mailing/bounce_commands.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "mailing/mail_sources.h"
#include "mailing/recipient_table.h"
#include "mailing/send_journal.h"
#include "mailing/suppression_list.h"

namespace varnolt {

BounceCommands::BounceCommands(RecipientTable& recipients, Operator& op, MailingWindowPort& window,
                               Sources sources)
    : recipients_(recipients), op_(op), window_(window), sources_(std::move(sources)) {}

void BounceCommands::CheckMailbox() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    const ImapAccount account = sources_.account ? sources_.account() : ImapAccount{};
    if (account.host.empty()) {
        op_.ShowMessageBox(MessageKind::Error,
                           "В настройках не указан сервер входящей почты (IMAP).");
        return;
    }
    ImapCheckpoints checkpoints(sources_.checkpointsPath);
    if (!checkpoints.Load()) {
        op_.ShowMessageBox(MessageKind::Error, checkpoints.Error());
        return;
    }
    const std::string key = ImapMailboxKey(account);
    const bool unsubscribes = sources_.takeUnsubscribes && sources_.takeUnsubscribes();

    // The mailbox is read beside the window, which stays alive meanwhile; the messages are
    // read into the findings only there, and looked at once the reading is over.
    BounceFindings findings;
    ImapReadResult result;
    std::atomic<bool> done = false;
    op_.ShowWaitWindow({"Чтение почтового ящика " + account.user + " на " + account.host + "..."},
                       "");
    std::thread reader([&] {
        result = ReadImapFolder(account, checkpoints.Get(key),
                                [&](std::string_view message, const std::string&) {
                                    findings.Take(message, unsubscribes);
                                });
        done = true;
    });
    while (!done) {
        op_.ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    op_.HideWaitWindow();

    // What was read before a failure still counts; the checkpoint moves past it only.
    if (!Apply(findings, result.error)) return;
    checkpoints.Set(key, result.next);
    if (!checkpoints.Save()) op_.ShowMessageBox(MessageKind::Error, checkpoints.Error());
}

void BounceCommands::LoadBounceFiles(std::string path) {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    if (path.empty()) {
        path = op_.EnterPath("Файл письма (.eml), файл mbox или папка Maildir", "");
        if (path.empty()) return;
    }
    const bool unsubscribes = sources_.takeUnsubscribes && sources_.takeUnsubscribes();
    BounceFindings findings;
    const MailSourceResult read =
        ReadMailSource(path, [&](std::string_view message, const std::string&) {
            findings.Take(message, unsubscribes);
        });
    std::string errors;
    for (const std::string& error : read.errors) errors += (errors.empty() ? "" : "\r\n") + error;
    Apply(findings, errors);
}

bool BounceCommands::Apply(const BounceFindings& findings, const std::string& readError) {
    SuppressionList list(sources_.suppressionPath);
    BounceEffect effect;
    const bool saved = list.Edit([&](SuppressionList& current) {
        effect = ApplyBounceFindings(findings, recipients_, &current);
    });
    if (!saved) {
        // The rows may be marked; the list is not: say so, and read the same again next time.
        window_.RecipientsChanged();
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return false;
    }
    window_.RecipientsChanged();
    // The report of runs counts them; a journal that cannot be written costs only that.
    std::vector<LaterBounce> later;
    for (const BouncedRecipient& recipient : findings.bounced)
        later.push_back({recipient.address, BouncedComment(recipient)});
    if (!later.empty()) NoteLaterBounces(sources_.journalFolder, later, SendClock::now());
    std::string text = BounceCheckSummary(findings, effect);
    if (!readError.empty()) {
        // Nothing read: the reason alone; otherwise what was read still counts.
        text = findings.messages == 0 ? readError : readError + "\r\n\r\n" + text;
        op_.ShowMessageBox(MessageKind::Error, text);
    } else {
        op_.ShowMessageBox(MessageKind::Information, text);
    }
    return true;
}

}  // namespace varnolt
