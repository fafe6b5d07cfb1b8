#include "app/console_send.h"

#include "program/send_settings.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <utility>

#include "mailing/address_check.h"
#include "mailing/attachments.h"
#include "mailing/recipient_commands.h"
#include "mailing/workbook_import.h"
#include "platform/instance_guard.h"
#include "program/lifecycle.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"

namespace varnolt {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "Varnolt --send СПИСОК [--page ФАЙЛ] [--attach ФАЙЛ]... [--subject ТЕМА] [--dry-run]";
constexpr std::string_view kAlreadyRunning =
    "Программа уже запущена. Закройте её окно (или дождитесь конца другой рассылки) и "
    "повторите отправку.";
constexpr std::string_view kNoOkRecipient = "В списке нет ни одного правильного адреса...";

// The questions a run may ask, and a script's answer to each.
struct ScriptedAnswer {
    std::string_view questionStart;
    int answer;
};
constexpr ScriptedAnswer kScriptedAnswers[] = {
    {"Отправлять без вложенных файлов?", AnswerYes},
    // Yes: only the rows that have not had the message.
    {"Сообщение уже отправлено (или могло быть отправлено)", AnswerYes},
};

// Ctrl+C and SIGTERM while a run is under way: the run stops as after the Stop button,
// so its journal ends and the summary is printed.
volatile sig_atomic_t stopSignalled = 0;
struct sigaction oldInterrupt {};
struct sigaction oldTerminate {};

extern "C" void OnStopSignal(int) {
    stopSignalled = 1;
}

// Box texts break lines with CR LF; a console with LF.
std::string ConsoleText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string_view FirstLine(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

const char* AnswerWord(int answer) {
    switch (answer) {
        case AnswerYes:
            return "Да";
        case AnswerNo:
            return "Нет";
        default:
            return "Отмена";
    }
}

// An address the run passes over without trying it.
bool RunSkipsAddress(std::string_view address) {
    return address.find_first_of("\"%") != std::string_view::npos;
}

// An ordinary file this process can read; otherwise the program's words for why not.
std::string UnreadableFileError(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return "Файл '" + path + "' не найден!";
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary))
        return "Файл '" + path + "' не удалось прочитать!";
    return {};
}

std::string FileCopyError(const std::string& path) {
    std::error_code ec;
    return "Ошибка файла " + fs::absolute(path, ec).string() + "...";
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// The work files a send made in the working folder, removed when it ends as the window
// removes its own at exit; files the person had put there themselves stay.
struct WorkFileCleanup {
    bool pageCopied = false;
    TextArray attachmentCopies;

    ~WorkFileCleanup() {
        std::error_code ec;
        if (pageCopied) fs::remove(Program().MessagePageFile, ec);
        if (Settings().ClearFiles) {
            fs::remove(Program().SenderOutputFile(), ec);
            fs::remove(Program().SenderLogFile(), ec);
            for (const std::string& copy : attachmentCopies) fs::remove(copy, ec);
        }
        ReleaseAddressPattern();
    }
};

// Everything a run would use, as the dry run prints it.
void PrintPlan(std::ostream& out, const SendSettings& settings, const AttachmentTable& attachments,
               const RecipientTable& recipients) {
    std::error_code ec;
    out << "Проверка без отправки: ничего не отправляется.\n";
    out << "Тема: " << settings.Subject << '\n';
    out << "Отправитель: " << settings.SenderAddress << '\n';
    out << "Сервер: " << settings.SmtpServer;
    if (!settings.SmtpPort.empty()) out << ':' << settings.SmtpPort;
    out << (settings.RequireTls ? ", только с TLS" : "") << '\n';
    const auto pageSize = fs::file_size(Program().MessagePageFile, ec);
    out << "Страница: " << Program().MessagePageFile << ", " << (ec ? 0 : pageSize) << " байт\n";
    const RecordStore& files = attachments.Data();
    if (files.RecordCount() == 0) out << "Вложений нет.\n";
    for (int row = 0; row < files.RecordCount(); ++row) {
        const std::string_view line = files.ViewLine(row);
        out << "Вложение: " << ExtractTokenView(line, AttachmentTable::ColFile, "\t") << " ("
            << ExtractTokenView(line, AttachmentTable::ColOut, "\t") << "), "
            << ExtractTokenView(line, AttachmentTable::ColSize, "\t") << " байт\n";
    }
    const RecordStore& data = recipients.Data();
    const int count = data.RecordCount();
    int planned = 0;
    for (int row = 0; row < count; ++row) {
        const std::string_view line = data.ViewLine(row);
        out << RecipientProgressLine(row + 1, count, line, true) << '\n';
        planned += ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
                   !RunSkipsAddress(ExtractTokenView(line, RecipientTable::ColMail, "\t"));
    }
    out << "Будет отправлено: " << planned << " из " << count << ".\n";
    out.flush();
}

}  // namespace

std::optional<ConsoleSendOptions> ParseConsoleSendArguments(const TextArray& arguments,
                                                            std::string& error) {
    error.clear();
    ConsoleSendOptions options;
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1].starts_with("--")) {
        error = "Не указан файл со списком адресов.";
        return std::nullopt;
    }
    options.listFile = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--dry-run") {
            options.dryRun = true;
            continue;
        }
        if (option != "--page" && option != "--attach" && option != "--subject") {
            error = "Неизвестный параметр: " + option;
            return std::nullopt;
        }
        // A subject may be anything, even empty; a file name is never empty.
        if (i + 1 >= arguments.size() || (option != "--subject" && arguments[i + 1].empty())) {
            error = "Не указано значение параметра " + option;
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--page")
            options.pageFile = value;
        else if (option == "--attach")
            options.attachments.push_back(value);
        else
            options.subject = value;
    }
    return options;
}

TextArray ConsoleSendHelpLines() {
    return {
        "",
        "--send [список] [--page страница] [--attach файл]... [--subject тема] [--dry-run] - "
        "рассылка без окна с настройками программы; --dry-run только проверяет и показывает, "
        "что будет отправлено.",
        "    Код выхода: 0 - все письма приняты, 1 - есть ошибки, 2 - ничего не отправлено "
        "(неверные данные).",
    };
}

SendSettings StoredSendSettings() {
    WindowSettingsState state;
    LoadSettings(state);
    // The same run as the window's: one session, the limits and the unsubscribe target.
    return SendSettingsOf(Settings());
}

// --- the console operator ---

ConsoleOperator::ConsoleOperator(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

ConsoleOperator::~ConsoleOperator() {
    ReleaseStopSignals();
}

void ConsoleOperator::CatchStopSignals() {
    if (catching_) return;
    stopSignalled = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The second Ctrl+C ends the program as usual.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &oldInterrupt);
    sigaction(SIGTERM, &action, &oldTerminate);
    catching_ = true;
}

void ConsoleOperator::ReleaseStopSignals() {
    if (!catching_) return;
    sigaction(SIGINT, &oldInterrupt, nullptr);
    sigaction(SIGTERM, &oldTerminate, nullptr);
    catching_ = false;
}

bool ConsoleOperator::ShowMessageBox(MessageKind kind, const std::string& text) {
    if (text.empty()) return false;
    std::ostream& stream = kind == MessageKind::Error ? err_ : out_;
    if (kind == MessageKind::Error) ++errors_;
    stream << ConsoleText(text) << '\n';
    stream.flush();
    return true;
}

int ConsoleOperator::AskQuestion(bool withCancel, const std::string& text) {
    // Nobody is asked anything a script was not written for.
    int answer = withCancel ? AnswerCancel : AnswerNo;
    for (const ScriptedAnswer& scripted : kScriptedAnswers) {
        if (text.starts_with(scripted.questionStart)) answer = scripted.answer;
    }
    out_ << ConsoleText(text) << " - " << AnswerWord(answer) << '\n';
    out_.flush();
    return answer;
}

std::string ConsoleOperator::ChooseFile(const std::string&, const std::string&, const std::string&,
                                        int) {
    return std::exchange(nextFile_, std::string());
}

std::string ConsoleOperator::ChooseSaveFile(const std::string&, const std::string&,
                                            const std::string&, int) {
    return {};
}

std::string ConsoleOperator::EnterValue(const std::string&, int, const std::string&) {
    ErrorLatch().LastDialogCancelled = true;
    return {};
}

std::string ConsoleOperator::EnterPassword(const std::string&) {
    ErrorLatch().LastDialogCancelled = true;
    return {};
}

int ConsoleOperator::ChooseFromList(const std::string& caption, const TextArray& lines,
                                    const std::string& preselect) {
    if (lines.empty()) return -1;
    int chosen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == preselect) {
            chosen = static_cast<int>(i);
            break;
        }
    }
    out_ << caption << ": " << lines[static_cast<std::size_t>(chosen)] << '\n';
    out_.flush();
    return chosen;
}

std::string ConsoleOperator::EnterPath(const std::string&, const std::string&) {
    ErrorLatch().LastDialogCancelled = true;
    return {};
}

bool ConsoleOperator::ReportProgress(int, int, const std::string&) {
    return false;
}

void ConsoleOperator::ShowWaitWindow(const TextArray&, const std::string&) {}

void ConsoleOperator::HideWaitWindow() {}

bool ConsoleOperator::ShowText(const std::string& caption, const TextArray& lines, bool) {
    out_ << caption << '\n';
    for (const std::string& line : lines) out_ << line << '\n';
    out_.flush();
    return true;
}

std::string ConsoleOperator::ClipboardText() {
    return {};
}

void ConsoleOperator::ProcessPendingEvents() {}

bool ConsoleOperator::StopRequested() {
    return catching_ && stopSignalled != 0;
}

// --- the console window ---

ConsoleWindow::ConsoleWindow(const RecipientTable& recipients, std::ostream& out)
    : recipients_(recipients), out_(out) {}

void ConsoleWindow::ReportRows(bool on) {
    reportRows_ = on;
    reported_ = 0;
}

void ConsoleWindow::BusyMode(bool on) {
    if (on && reportRows_) runStarted_ = true;
}

void ConsoleWindow::SetProgressPosition(int position) {
    if (!reportRows_ || !runStarted_) return;
    const RecordStore& data = recipients_.Data();
    const int count = data.RecordCount();
    for (; reported_ < position && reported_ < count; ++reported_)
        out_ << RecipientProgressLine(reported_ + 1, count, data.ViewLine(reported_)) << '\n';
    out_.flush();
}

void ConsoleWindow::ShowRunStatus(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    if (text.empty()) return;
    out_ << ConsoleText(text) << '\n';
    out_.flush();
}

std::string RecipientProgressLine(int row, int count, std::string_view line, bool planned) {
    const std::string_view address = ExtractTokenView(line, RecipientTable::ColMail, "\t");
    const std::string_view comment = ExtractTokenView(line, RecipientTable::ColText, "\t");
    const int status = TextToInt(ExtractTokenView(line, RecipientTable::ColStatus, "\t"));
    std::string text = std::to_string(row) + "/" + std::to_string(count) + " " +
                       (address.empty() ? std::string("(пусто)") : std::string(address)) + ": ";
    const std::string_view notSent = planned ? "не будет отправлено" : "не отправлялось";
    if (status == StatusInvalid)
        text.append(notSent).append(": неверный адрес");
    else if (status == StatusEmpty)
        text.append(notSent).append(": пустой адрес");
    else if (RunSkipsAddress(address))
        text.append(notSent).append(": кавычка или знак процента в адресе");
    else if (!comment.empty())
        text.append(FirstLine(comment));
    else
        text.append(planned ? std::string_view("будет отправлено") : notSent);
    return text;
}

// --- the send ---

int RunConsoleSend(const TextArray& arguments, std::ostream& out, std::ostream& err,
                   const SendingRun::SettingsSource& settingsSource) {
    auto refuse = [&err](std::string_view text) {
        err << ConsoleText(text) << '\n';
        err.flush();
        return kConsoleSendBadInput;
    };
    std::string usageError;
    const std::optional<ConsoleSendOptions> options =
        ParseConsoleSendArguments(arguments, usageError);
    if (!options) return refuse(usageError + "\n" + std::string(kUsage));

    // The window's instance rule: one copy of the program at a time (the mutex of its
    // name); this one holds it until it ends, so neither a second send nor a window shares
    // its work files.
    if (TakeInstanceMutex(Program().ProgramName) == InstanceMutexTake::HeldByOther)
        return refuse(kAlreadyRunning);

    ConsoleOperator op(out, err);
    // The sender and pages already in the folder are used as they are: writing the embedded
    // copies is the window's start-up, which a script does not go through.
    SetStartupDefaults(op, {});
    SetError("");
    WorkFileCleanup cleanup;

    RecipientTable recipients;
    AttachmentTable attachments;
    ConsoleWindow window(recipients, out);

    if (const std::string error = UnreadableFileError(options->listFile); !error.empty())
        return refuse(error);
    RecipientCommands commands(recipients, op, window);
    commands.SetWorkbookReader(
        [&op, &window](const std::string& path) { return ReadWorkbookColumn(op, window, path); });
    op.AnswerNextFile(options->listFile);
    commands.LoadRecipientList();
    if (op.ErrorCount() > 0) return kConsoleSendBadInput;

    if (!options->pageFile.empty()) {
        const std::string& page = options->pageFile;
        if (const std::string error = UnreadableFileError(page); !error.empty())
            return refuse(error);
        // A failed copy leaves the page that was there; only our own copy is removed.
        if (!SameFile(page, Program().MessagePageFile)) {
            if (!CopyFileOver(page, Program().MessagePageFile)) return refuse(FileCopyError(page));
            cleanup.pageCopied = true;
        }
    }

    AttachmentCommands attachmentCommands(attachments, op, window);
    for (const std::string& file : options->attachments) {
        if (const std::string error = UnreadableFileError(file); !error.empty())
            return refuse(error);
        // A file that is its own copy in "Files" is the person's, never a work file.
        const std::string copy =
            std::string(kAttachmentFolder) + "/" + attachments.FreeSendName(file);
        const bool copied = !SameFile(file, copy);
        if (!attachmentCommands.AddFile(file)) return kConsoleSendBadInput;
        if (copied) cleanup.attachmentCopies.push_back(copy);
    }

    SendSettings settings = settingsSource();
    if (options->subject) settings.Subject = *options->subject;
    if (const std::string error = SendingCheckError(settings, recipients); !error.empty())
        return refuse(error);
    const RecordStore& data = recipients.Data();
    int tried = 0;
    for (int row = 0; row < data.RecordCount(); ++row) {
        const std::string_view line = data.ViewLine(row);
        tried += ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
                 !RunSkipsAddress(ExtractTokenView(line, RecipientTable::ColMail, "\t"));
    }
    if (tried == 0) return refuse(kNoOkRecipient);

    if (options->dryRun) {
        PrintPlan(out, settings, attachments, recipients);
        return kConsoleSendAccepted;
    }

    window.ReportRows(true);
    op.CatchStopSignals();
    SendingRun(recipients, attachments, op, window, [&settings] {
        return settings;
    }).SendToRecipients();
    op.ReleaseStopSignals();
    if (!window.RunStarted()) return kConsoleSendBadInput;

    for (int row = 0; row < data.RecordCount(); ++row) {
        const std::string_view line = data.ViewLine(row);
        if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
            !ExtractTokenView(line, RecipientTable::ColText, "\t").starts_with("Ok:"))
            return kConsoleSendFailed;
    }
    return kConsoleSendAccepted;
}

std::optional<int> RunConsoleSendCommand(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr || argv[1] != kConsoleSendKeyword) return std::nullopt;
    TextArray arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return RunConsoleSend(arguments, std::cout, std::cerr, StoredSendSettings);
}

}  // namespace varnolt
