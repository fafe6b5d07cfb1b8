#include "mailing/sending_run.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "mailing/recipient_commands.h"
#include "mailing/send_journal.h"
#include "mailing/sender_session.h"
#include "office/process_runner.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsHint = "\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\".";
// After the sender has ended, its log is given this long to appear.
constexpr auto kLogGrace = std::chrono::seconds(2);
constexpr std::string_view kUnknownLog = "unknown...";
constexpr std::string_view kStoppedLog =
    "Error: stopped by the operator; the server may or may not have accepted the message";

// An Ok row whose comment says the message went, or may have gone, to it.
bool HasTheMessage(std::string_view line) {
    const std::string_view comment = ExtractTokenView(line, RecipientTable::ColText, "\t");
    return ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
           (comment.starts_with("Ok:") || comment.starts_with(kInFlightComment));
}

}  // namespace

std::vector<std::string> SendCommandTemplate::ArgumentsFor(const std::string& address) const {
    std::vector<std::string> args = arguments;
    if (addressIndex < args.size()) args[addressIndex] = address;
    return args;
}

SendCommandTemplate BuildSendCommandTemplate(const SendSettings& settings,
                                             const AttachmentTable& attachments, bool batch) {
    const ProgramValues& program = Program();
    SendCommandTemplate command;
    command.program = (fs::current_path() / program.MailerFileName).string();
    auto& a = command.arguments;
    a = {"-to", "", "-user", settings.SenderAddress, "-from", settings.SenderAddress, "-auth",
         "-smtp", settings.SmtpServer, "-port", settings.SmtpPort, "-sub", settings.Subject,
         "+cc", "+bc", "-q", "-related", "-separate", ";", "-attach",
         program.MessagePageFile + ";text/html;i"};
    command.addressIndex = 1;
    if (batch) {
        a.erase(a.begin(), a.begin() + 2);
        a.insert(a.begin(), "-batch");
        command.addressIndex = std::string::npos;
    }
    if (!settings.Unsubscribe.empty()) {
        a.push_back("-unsubscribe");
        a.push_back(settings.Unsubscribe);
    }
    for (const std::string& copy : attachments.CopyPaths()) {
        a.push_back("-attach");
        a.push_back(copy);
    }
    a.push_back("-log");
    a.push_back(program.SenderLogFile());
    if (settings.RequireTls) a.push_back("-starttls");
    command.environment = {{"SMTP_USER_PASS", settings.Password}};
    return command;
}

std::string SendingCheckError(const SendSettings& settings, const RecipientTable& recipients) {
    std::string error;
    if (settings.Subject.empty())
        error = "Не указана тема сообщения...";
    else if (settings.SenderAddress.empty())
        error = "Не указан адрес исходящей почты...";
    else if (settings.Password.empty())
        error = "Не указан пароль исходящей почты...";
    else if (settings.SmtpServer.empty())
        error = "Не указан Ip-адрес исходящей почты...";
    if (!error.empty()) return error + std::string(kSettingsHint);

    const ProgramValues& program = Program();
    std::error_code ec;
    if (recipients.Data().RecordCount() == 0) return "Не указаны получатели...";
    if (!fs::exists(program.MessagePageFile, ec)) return "Не указан текст сообщения...";
    if (!fs::exists(program.MailerFileName, ec))
        return "Не найден почтовый модуль...\r\n\r\nПерезапустите программу.";
    return {};
}

SendingRun::SendingRun(RecipientTable& recipients, AttachmentTable& attachments, Operator& op,
                       MailingWindowPort& window, SettingsSource settings)
    : recipients_(recipients),
      attachments_(attachments),
      op_(op),
      window_(window),
      settings_(std::move(settings)) {}

SendingRun::~SendingRun() = default;

void SendingRun::SendToRecipients() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;

    RecordStore& data = recipients_.Data();
    window_.ShowRecipientsTab();
    if (data.RecordCount() > 0) data.SetRecNo(1);
    SetError("");

    const SendSettings settings = settings_();
    const std::string error = SendingCheckError(settings, recipients_);
    if (!error.empty()) {
        SetError(error);
        op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return;
    }
    if (attachments_.Data().RecordCount() == 0 &&
        op_.AskQuestion(false, "Отправлять без вложенных файлов?") != AnswerYes)
        return;

    const int count = data.RecordCount();
    // Rows that have the message already (a restored run, a run sent before) are sent it
    // again only when the person says so.
    std::vector<bool> hasMessage(static_cast<std::size_t>(count));
    int alreadySent = 0;
    for (int row = 0; row < count; ++row) {
        hasMessage[static_cast<std::size_t>(row)] = HasTheMessage(data.ViewLine(row));
        alreadySent += hasMessage[static_cast<std::size_t>(row)];
    }
    bool skipSent = false;
    if (alreadySent > 0) {
        const int answer = op_.AskQuestion(
            true, "Сообщение уже отправлено (или могло быть отправлено) адресатам списка: " +
                      std::to_string(alreadySent) +
                      ".\r\nОтправить только тем, кому оно ещё не отправлялось?\r\n\r\n"
                      "Да - только им, Нет - всем заново.");
        if (answer == AnswerCancel) return;
        skipSent = answer == AnswerYes;
    }

    // The journal first: a run whose sends cannot be recorded does not start.
    std::error_code ec;
    fs::create_directories(kJournalFolder, ec);
    SendJournal journal(kJournalFolder);
    {
        JournalRunInfo info;
        info.subject = settings.Subject;
        info.page = Program().MessagePageFile;
        for (const std::string& copy : attachments_.CopyPaths()) info.attachments.push_back(copy);
        for (const std::string& line : data.Lines()) {
            info.rows.push_back({static_cast<int>(info.rows.size()) + 1, ExtractToken(line, RecipientTable::ColMail, "\t")});
        }
        if (!journal.StartRun(info)) {
            op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
            return;
        }
    }
    const SendTime now = SendClock::now();
    SendPacer pacer(settings.Pacing, settings.Pacing.Unlimited()
                                         ? std::vector<SendTime>()
                                         : CountedSendsSince(kJournalFolder, now - std::chrono::hours(24)));
    window_.BusyMode(true);
    window_.ShowProgressBar(count);
    // Rows are written by bookmark: the operator may move around the grid meanwhile.
    std::vector<int> bookmarks(static_cast<std::size_t>(count));
    const std::vector<bool> skipped = skipSent ? hasMessage : std::vector<bool>(hasMessage.size(), false);
    for (int row = 0; row < count; ++row) {
        bookmarks[static_cast<std::size_t>(row)] = data.Bookmark(row);
        if (!skipped[static_cast<std::size_t>(row)]) data.SelectRow(row).SelectColumn(RecipientTable::ColText).SetCell("");
    }
    window_.RecipientsChanged();

    const SendCommandTemplate command = BuildSendCommandTemplate(settings, attachments_, settings.OneSession);
    std::string journalError;
    RunCounts counts;
    // The current row follows the run until the operator puts it somewhere else.
    int followedRecNo = data.GetRecNo();
    auto lineOf = [&data](int bookmark) -> std::string_view {
        const auto& lines = data.Lines();
        return bookmark > 0 && bookmark <= static_cast<int>(lines.size())
                   ? std::string_view(lines[static_cast<std::size_t>(bookmark - 1)])
                   : std::string_view();
    };
    int row = 0;
    for (; row < count; ++row) {
        const int bookmark = bookmarks[static_cast<std::size_t>(row)];
        const std::string_view line = lineOf(bookmark);
        bool stopped = false;
        if (skipped[static_cast<std::size_t>(row)]) {
            // sent before: left as it is
        } else if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0") {
            const std::string address = ExtractToken(line, RecipientTable::ColMail, "\t");
            // An address with a quote or a percent sign never reaches the sender.
            if (address.find_first_of("\"%") != std::string::npos) {
                ++counts.notTried;
            } else {
                if (data.GetRecNo() == followedRecNo) {
                    const int visible = data.RowOfBookmark(bookmark);
                    if (visible >= 0) data.SetRecNo(visible + 1);
                    followedRecNo = data.GetRecNo();
                }
                if (!WaitForPacing(pacer)) break;
                if (!journal.NoteSending(bookmark, address)) {
                    journalError = ErrorLatch().ErrorText;
                    break;
                }
                const std::string log = settings.OneSession ? SendInSession(command, address, stopped)
                                                            : SendOne(command, address, stopped);
                pacer.Sent(SendClock::now());
                data.SetCellByBookmark(bookmark, RecipientTable::ColText, log);
                (log.starts_with("Ok:") ? counts.sent : counts.failed) += 1;
                window_.RecipientsChanged();
                if (!journal.NoteOutcome(bookmark, address, log)) {
                    journalError = ErrorLatch().ErrorText;
                    ++row;
                    break;
                }
            }
        }
        window_.SetProgressPosition(row + 1);
        if (stopped || op_.StopRequested()) {
            ++row;
            break;
        }
    }
    if (session_) {
        session_->Finish();
        session_.reset();
    }
    // Ok rows the walk never reached.
    for (; row < count; ++row)
        if (!skipped[static_cast<std::size_t>(row)] &&
            ExtractTokenView(lineOf(bookmarks[static_cast<std::size_t>(row)]), RecipientTable::ColStatus, "\t") == "0")
            ++counts.notTried;
    journal.EndRun(counts.Line());
    data.RecalcFooters();
    window_.ShowRunStatus("");
    window_.RecipientsChanged();
    window_.HideProgressBar();
    window_.BusyMode(false);
    if (!journalError.empty()) {
        op_.ShowMessageBox(MessageKind::Error, "Рассылка остановлена: " + journalError + "\r\n" + counts.Line());
        return;
    }
    op_.ShowMessageBox(MessageKind::Information, "Рассылка закончена.\r\n" + counts.Line());
}

void SendingRun::SendTestMessage() {
    // Held from the first question: the send must not start beside a run.
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    const SendSettings settings = settings_();
    const std::string address = op_.EnterValue("Пробное письмо: адрес получателя", 254, settings.SenderAddress);
    if (address.empty()) return;
    // The same checks as a run, except that the list may be empty.
    RecipientTable one;
    one.AddRecipient(address);
    std::string error = SendingCheckError(settings, one);
    if (error.empty() && one.Data().CellAt(0, RecipientTable::ColStatus) != "0") {
        error = "Неверный адрес для пробного письма: " + address;
    }
    if (!error.empty()) {
        op_.ShowMessageBox(MessageKind::Error, error);
        return;
    }
    std::error_code ec;
    const std::string eml = (fs::current_path(ec) / kTestMessageFile).string();
    fs::remove(eml, ec);
    SendCommandTemplate command = BuildSendCommandTemplate(settings, attachments_, false);
    command.arguments.push_back("-save");
    command.arguments.push_back(eml);
    window_.BusyMode(true);
    bool stopped = false;
    const std::string log = SendOne(command, address, stopped);
    window_.BusyMode(false);

    TextArray lines = SplitTextLines(log);
    lines.push_back("");
    lines.push_back(fs::exists(eml, ec) ? "Отправленное письмо сохранено: " + eml : "Письмо не сохранено.");
    op_.ShowText("Пробное письмо: " + address, lines, false);
}

bool SendingRun::WaitForPacing(SendPacer& pacer) {
    for (PacingWait wait = pacer.Next(SendClock::now()); !wait.Ready(); wait = pacer.Next(SendClock::now())) {
        window_.ShowRunStatus(PacingWaitCaption(wait, SendClock::now()));
        op_.ProcessPendingEvents();
        if (op_.StopRequested()) {
            window_.ShowRunStatus("");
            return false;
        }
        std::this_thread::sleep_for(std::min<SendClock::duration>(wait.wait, std::chrono::milliseconds(50)));
    }
    window_.ShowRunStatus("");
    return true;
}

std::string SendingRun::SendInSession(const SendCommandTemplate& command, const std::string& address,
                                      bool& stopped) {
    if (!session_) {
        session_ = std::make_unique<SenderSession>();
        std::string why;
        if (!session_->Start(command.program, command.arguments, command.environment, why)) {
            session_.reset();
            return "Error: temporary: the sender could not be started: " + why;
        }
    }
    sender::BatchResult result;
    std::string why;
    const SenderSession::Outcome outcome = session_->Send(
        address, result, [this] { op_.ProcessPendingEvents(); }, [this] { return op_.StopRequested(); }, why);
    switch (outcome) {
        case SenderSession::Outcome::Result:
            return CommentOfLog(DecodeIncomingText(result.log));
        case SenderSession::Outcome::Stopped:
            stopped = true;
            session_.reset();
            return result.log.empty() ? std::string(kStoppedLog) : CommentOfLog(DecodeIncomingText(result.log));
        case SenderSession::Outcome::Ended:
        default:
            // The next recipient starts a new sender.
            session_.reset();
            return "Error: temporary: " + why;
    }
}

std::string SendingRun::SendOne(const SendCommandTemplate& command, const std::string& address,
                                bool& stopped) {
    const ProgramValues& program = Program();
    const std::string log = program.SenderLogFile();
    std::error_code ec;
    fs::remove(log, ec);

    ProgramRun run;
    run.program = command.program;
    run.arguments = command.ArgumentsFor(address);
    run.environment = command.environment;
    run.outputFile = program.SenderOutputFile();
    const ProgramRunResult result = RunAndWait(run, op_, [this] { return op_.StopRequested(); });
    if (result.stopped) {
        stopped = true;
        return std::string(kStoppedLog);
    }
    if (!result.started)
        return "Error: temporary: the sender could not be started: " +
               std::string(std::strerror(result.error));

    // The sender writes its log before it ends; a log that is still missing is given a
    // short grace, not the hours a slow file system could never need.
    const auto deadline = std::chrono::steady_clock::now() + kLogGrace;
    while (!fs::exists(log, ec) && std::chrono::steady_clock::now() < deadline &&
           !op_.StopRequested()) {
        op_.ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text;
    if (!fs::exists(log, ec) || !ReadFileText(log, text)) return std::string(kUnknownLog);
    return CommentOfLog(DecodeIncomingText(text));
}

std::string CommentOfLog(std::string text) {
    // A tab would split the recipient's row into columns.
    for (char& c : text)
        if (c == '\t') c = ' ';
    return text;
}

std::string RunCounts::Line() const {
    return "Отправлено: " + std::to_string(sent) + ", с ошибкой: " + std::to_string(failed) +
           ", не отправлялось: " + std::to_string(notTried) + ".";
}

}  // namespace varnolt
