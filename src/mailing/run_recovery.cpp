/*
 * Lets the operator take up mailings whose journals were left unfinished. OfferUnfinishedRuns
 * reads the journals found in a folder, closes those without rows and asks about the others in
 * turn; on Yes, RestoreRun refills the recipient and attachment tables from the journal. At most
 * one run is restored per call, and the result is true only then.
 */
#include "mailing/run_recovery.h"

#include <ctime>
#include <filesystem>
#include <vector>

#include "mailing/sending_run.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Uses the machine's local time zone. With a four-digit year the text takes 16 characters, well
// inside the buffer.
std::string RunTimeText(SendTime at) {
    const std::time_t seconds = SendClock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local);
    return text;
}

void RestoreRun(const JournalContents& run, RecipientTable& recipients,
                AttachmentTable& attachments) {
    RecordStore& data = recipients.Data();
    if (data.RecordCount() > 0) data.DeleteVisibleRows();
    recipients.SetFieldTitles(run.fieldTitles);
    recipients.SetListFolder(run.listFolder);
    for (const JournalRow& row : run.rows) {
        // The status is worked out afresh from the address here, not taken from the journal.
        recipients.AddRecipient(row.address);
        // The line count after the append is the 1-based number of the row just added, so the
        // cells below land in that row whichever record is current.
        const int bookmark = static_cast<int>(data.Lines().size());
        data.SetCellByBookmark(bookmark, RecipientTable::ColText, CommentOfLog(row.comment));
        // Values beyond the titles are dropped: with two titles and three values, P4 and P5 are
        // filled and the third is ignored.
        for (std::size_t i = 0; i < row.fields.size() && i < run.fieldTitles.size(); ++i)
            if (!row.fields[i].empty())
                data.SetCellByBookmark(
                    bookmark, RecipientTable::ColFirstField + static_cast<int>(i), row.fields[i]);
    }
    // Each AddRecipient made its own row current, so the cursor goes back to the first.
    if (data.RecordCount() > 0) data.SetRecordNumber(1);

    // A run without attachments leaves the attachment table as it is.
    if (run.attachmentRows.empty()) return;
    RecordStore& files = attachments.Data();
    if (files.RecordCount() > 0) files.DeleteVisibleRows();
    for (const JournalAttachment& file : run.attachmentRows) {
        const std::string copy = std::string(kAttachmentFolder) + "/" + file.sendName;
        std::error_code ec;
        // An attachment is listed only if its copy is still in the folder. The error_code form
        // does not throw, so a path that cannot be examined counts as absent.
        if (!fs::is_regular_file(copy, ec)) continue;
        files.AppendLine(file.file + "\t" + file.sendName + "\t" + file.size);
    }
    if (files.RecordCount() > 0) files.SetRecordNumber(1);
}

bool OfferUnfinishedRuns(const std::string& folder, Operator& op, RecipientTable& recipients,
                         AttachmentTable& attachments) {
    const SendTime now = SendClock::now();
    auto close = [now](const JournalContents& run, std::string_view why) {
        CloseUnfinishedRun(run.path, why, now);
    };
    // Newest first; a run that stopped before its list was written has nothing to give back.
    std::vector<JournalContents> offered;
    for (const std::string& path : FindUnfinishedRuns(folder)) {
        auto run = ReadSendJournal(path);
        // A journal that cannot be read is passed over and not closed.
        if (!run) continue;
        if (run->rows.empty())
            close(*run, "closed after the program stopped: no rows");
        else
            offered.push_back(std::move(*run));
    }
    // One question a run, each with its own counts: Yes restores it, No closes it and asks
    // about the next, Cancel leaves this one and the rest for the next start.
    for (std::size_t i = 0; i < offered.size(); ++i) {
        // Any answer other than Cancel or No restores the run and ends the loop.
        const JournalContents& run = offered[i];
        const JournalCounts c = CountJournalRows(run);
        // Runs still to be asked about after this one: with three offered, the first question
        // gives 2.
        const std::size_t left = offered.size() - i - 1;
        std::string text =
            "Рассылка, начатая " + RunTimeText(run.startedAt) + " (тема \"" + run.subject +
            "\"), не была закончена: программа остановилась во время неё.\r\n" +
            "Отправлено: " + std::to_string(c.sent) + ", с ошибкой: " + std::to_string(c.failed) +
            ", возможно отправлено: " + std::to_string(c.unknown) +
            ", не отправлялось: " + std::to_string(c.notSent);
        if (c.kept > 0) text += ", получили раньше: " + std::to_string(c.kept);
        text +=
            ".\r\n\r\nВосстановить список этой рассылки с её результатами?\r\n\r\n"
            "Да - восстановить, Нет - закрыть её, Отмена - спросить при следующем запуске.";
        if (left > 0) text += "\r\nНезаконченных рассылок ещё: " + std::to_string(left) + ".";
        const int answer = op.AskQuestion(true, text);
        // Runs already answered with No stay closed; this one and those after it are untouched.
        if (answer == AnswerCancel) return false;
        if (answer == AnswerNo) {
            close(run, "closed after the program stopped: not restored");
            continue;
        }
        // Restoring comes before closing, so an exception during the restore leaves the journal
        // unfinished and the run can be offered again.
        RestoreRun(run, recipients, attachments);
        close(run, "restored after the program stopped");
        if (left > 0)
            op.ShowMessageBox(MessageKind::Information,
                              "Остальные незаконченные рассылки (" + std::to_string(left) +
                                  ") будут предложены при следующем запуске программы.");
        return true;
    }
    return false;
}

}  // namespace varnolt
