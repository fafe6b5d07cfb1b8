#include "mailing/sending_run.h"

#include <chrono>
#include <filesystem>
#include <thread>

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

}  // namespace

std::vector<std::string> SendCommandTemplate::ArgumentsFor(const std::string& address) const {
    std::vector<std::string> args = arguments;
    if (addressIndex < args.size()) args[addressIndex] = address;
    return args;
}

SendCommandTemplate BuildSendCommandTemplate(const SendSettings& settings,
                                             const AttachmentTable& attachments) {
    const ProgramValues& program = Program();
    SendCommandTemplate command;
    command.program = (fs::current_path() / program.MailerFileName).string();
    auto& a = command.arguments;
    a = {"-to", "", "-user", settings.SenderAddress, "-from", settings.SenderAddress, "-auth",
         "-smtp", settings.SmtpServer, "-port", settings.SmtpPort, "-sub", settings.Subject,
         "+cc", "+bc", "-q", "-separate", ";", "-attach",
         program.MessagePageFile + ";text/html;i"};
    command.addressIndex = 1;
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

void SendingRun::B4Click() {
    CDataSet& data = recipients_.Data();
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
    window_.BusyMode(true);
    window_.ShowProgressBar(count);
    for (int row = 0; row < count; ++row)
        data.SelectRow(row).SelectColumn(RecipientTable::ColText).SetCell("");
    window_.RecipientsChanged();

    const SendCommandTemplate command = BuildSendCommandTemplate(settings, attachments_);
    for (int row = 0; row < count && row < data.RecordCount(); ++row) {
        data.SetRecNo(row + 1);
        CDataFil& cell = data.SelectRow(row);
        const std::string status = cell.SelectColumn(RecipientTable::ColStatus).CellText();
        const std::string address = cell.SelectColumn(RecipientTable::ColMail).CellText();
        // An address with a quote or a percent sign never reaches the sender.
        if (status == "0" && address.find_first_of("\"%") == std::string::npos) {
            data.SetFieldText("TEXT", SendOne(command, address));
            window_.SetProgressPosition(row + 1);
            window_.RecipientsChanged();
        }
        if (op_.StopRequested()) break;
    }
    window_.HideProgressBar();
    window_.BusyMode(false);
    op_.ShowMessageBox(MessageKind::Information, "Рассылка закончена.");
}

std::string SendingRun::SendOne(const SendCommandTemplate& command, const std::string& address) {
    const ProgramValues& program = Program();
    const std::string log = program.SenderLogFile();
    std::error_code ec;
    fs::remove(log, ec);

    ProgramRun run;
    run.program = command.program;
    run.arguments = command.ArgumentsFor(address);
    run.environment = command.environment;
    run.outputFile = program.SenderOutputFile();
    RunAndWait(run, op_);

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
    return DecodeIncomingText(text);
}

}  // namespace varnolt
