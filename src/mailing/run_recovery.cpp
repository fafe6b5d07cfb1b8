#include "mailing/run_recovery.h"

#include <ctime>
#include <filesystem>
#include <vector>

#include "mailing/sending_run.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCloseAll = "Не восстанавливать, закрыть все эти рассылки";

std::string LocalTime(SendTime at) {
    const std::time_t seconds = SendClock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local);
    return text;
}

std::string CountsText(const JournalCounts& c) {
    std::string text = "отправлено: " + std::to_string(c.sent) + ", с ошибкой: " + std::to_string(c.failed) +
                       ", возможно отправлено: " + std::to_string(c.unknown) +
                       ", не отправлялось: " + std::to_string(c.notSent);
    if (c.kept > 0) text += ", получили раньше: " + std::to_string(c.kept);
    return text;
}

}  // namespace

std::string UnfinishedRunLine(const JournalContents& run) {
    return LocalTime(run.startedAt) + ", тема \"" + run.subject + "\": " + CountsText(CountJournalRows(run));
}

void RestoreRun(const JournalContents& run, RecipientTable& recipients, AttachmentTable& attachments) {
    RecordStore& data = recipients.Data();
    if (data.RecordCount() > 0) data.DeleteVisibleRows();
    for (const JournalRow& row : run.rows) {
        recipients.AddRecipient(row.address);
        data.SetCellByBookmark(static_cast<int>(data.Lines().size()), RecipientTable::ColText,
                               CommentOfLog(row.comment));
    }
    if (data.RecordCount() > 0) data.SetRecNo(1);

    if (run.attachmentRows.empty()) return;
    RecordStore& files = attachments.Data();
    if (files.RecordCount() > 0) files.DeleteVisibleRows();
    for (const JournalAttachment& file : run.attachmentRows) {
        const std::string copy = std::string(kAttachmentFolder) + "/" + file.sendName;
        std::error_code ec;
        if (!fs::is_regular_file(copy, ec)) continue;
        files.AppendLine(file.file + "\t" + file.sendName + "\t" + file.size);
    }
    if (files.RecordCount() > 0) files.SetRecNo(1);
}

bool OfferUnfinishedRuns(const std::string& folder, Operator& op, RecipientTable& recipients,
                         AttachmentTable& attachments) {
    const std::vector<std::string> paths = FindUnfinishedRuns(folder);
    if (paths.empty()) return false;
    std::vector<JournalContents> runs;
    for (const std::string& path : paths) {
        auto run = ReadSendJournal(path);
        if (run) runs.push_back(std::move(*run));
    }
    const SendTime now = SendClock::now();
    auto close = [now](const JournalContents& run, std::string_view why) { CloseUnfinishedRun(run.path, why, now); };
    // A run that stopped before its list was written has nothing to give back.
    std::vector<JournalContents> offered;
    for (JournalContents& run : runs) {
        if (run.rows.empty())
            close(run, "closed after the program stopped: no rows");
        else
            offered.push_back(std::move(run));
    }
    if (offered.empty()) return false;

    int chosen = -1;
    if (offered.size() == 1) {
        const JournalContents& run = offered.front();
        const JournalCounts c = CountJournalRows(run);
        std::string text = "Рассылка, начатая " + LocalTime(run.startedAt) +
                           ", не была закончена: программа остановилась во время неё.\r\n" + "Отправлено: " +
                           std::to_string(c.sent) + ", с ошибкой: " + std::to_string(c.failed) +
                           ", возможно отправлено: " + std::to_string(c.unknown) +
                           ", не отправлялось: " + std::to_string(c.notSent);
        if (c.kept > 0) text += ", получили раньше: " + std::to_string(c.kept);
        text += ".\r\n\r\nВосстановить список этой рассылки с её результатами?";
        const int answer = op.AskQuestion(true, text);
        if (answer == AnswerCancel) return false;  // offered again at the next start
        if (answer == AnswerNo) {
            close(run, "closed after the program stopped: not restored");
            return false;
        }
        chosen = 0;
    } else {
        TextArray lines;
        for (const JournalContents& run : offered) lines.push_back(UnfinishedRunLine(run));
        lines.emplace_back(kCloseAll);
        chosen = op.ChooseFromList("Незаконченные рассылки: выберите, какую восстановить", lines, lines.front());
        if (chosen < 0 || chosen > static_cast<int>(offered.size())) return false;
        if (chosen == static_cast<int>(offered.size())) {
            for (const JournalContents& run : offered) close(run, "closed after the program stopped: not restored");
            return false;
        }
    }
    const JournalContents& run = offered[static_cast<std::size_t>(chosen)];
    RestoreRun(run, recipients, attachments);
    close(run, "restored after the program stopped");
    return true;
}

}  // namespace varnolt
