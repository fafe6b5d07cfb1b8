#include "app/console_send.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <utility>

#include "mailing/address_check.h"
#include "mailing/attachments.h"
#include "mailing/message_page.h"
#include "mailing/personal_fields.h"
#include "mailing/personal_template.h"
#include "mailing/recipient_commands.h"
#include "mailing/run_recovery.h"
#include "mailing/send_journal.h"
#include "mailing/workbook_import.h"
#include "platform/instance_guard.h"
#include "program/lifecycle.h"
#include "program/send_settings.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"

namespace varnolt {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSendUsage =
    "Varnolt --send СПИСОК [--page ФАЙЛ] [--attach ФАЙЛ]... [--subject ТЕМА] [--again] [--dry-run]";
constexpr std::string_view kSentBeforeQuestion =
    "Сообщение уже отправлено (или могло быть отправлено)";
constexpr std::string_view kAlreadyRunning =
    "Программа уже запущена. Закройте её окно (или дождитесь конца другой рассылки) и "
    "повторите отправку.";
constexpr std::string_view kNoOkRecipient = "В списке нет ни одного правильного адреса...";

// The questions a run may ask, and a script's answer to each.
struct ScriptedAnswer {
    std::string_view questionStart;
    QuestionAnswer answer;
};
constexpr ScriptedAnswer kScriptedAnswers[] = {
    {"Отправлять без вложенных файлов?", AnswerYes},
    // Yes: only the rows that have not had the message (--again: No, all anew).
    {kSentBeforeQuestion, AnswerYes},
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

const char* AnswerWord(QuestionAnswer answer) {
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

// What --page names: a page to send as it is, or a document to convert as the Word
// button does.
enum class PageKind { Html, Document, Other };

PageKind KindOfPage(const std::string& path) {
    std::string extension = AsciiLowerText(fs::path(path).extension().string());
    for (const char* document : {".doc", ".docx", ".docm", ".odt", ".rtf"})
        if (extension == document) return PageKind::Document;
    // Anything else must be text: a zip, an office file or other binary is no page.
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find('\0') != std::string::npos || head.starts_with("PK\x03\x04") ||
        head.starts_with("{\\rtf"))
        return PageKind::Other;
    return PageKind::Html;
}

// The window's message page as far as a script needs it: nothing is shown.
class QuietPagePort final : public MessagePagePort {
public:
    void ShowMessageTab() override {}
    void ShowPageText(const std::string&, const std::string&) override {}
};

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// The work files a send made in the working folder, removed when it ends as the window
// removes its own at exit; files the person had put there themselves stay.
struct WorkFileCleanup {
    bool pageCopied = false;
    TextArray attachmentCopies;
    std::string scratchFolder;  // a dry run's converted page

    ~WorkFileCleanup() {
        std::error_code ec;
        // A run that did not end is resumed (or offered back) with its page and files.
        const std::vector<std::string> needed = FilesOfUnfinishedRuns(kJournalFolder);
        auto remove = [&needed, &ec](const std::string& file) {
            if (std::find(needed.begin(), needed.end(), file) == needed.end()) fs::remove(file, ec);
        };
        if (pageCopied) remove(Program().MessagePageFile);
        if (Settings().ClearFiles) {
            fs::remove(Program().SenderOutputFile(), ec);
            fs::remove(Program().SenderLogFile(), ec);
            for (const std::string& copy : attachmentCopies) remove(copy);
        }
        if (!scratchFolder.empty()) fs::remove_all(scratchFolder, ec);
        ReleaseAddressPattern();
    }
};

// Everything a run would use, as the dry run prints it.
void PrintPlan(std::ostream& out, const SendSettings& settings, const std::string& page,
               const TextArray& attachmentFiles, const RecipientTable& recipients) {
    std::error_code ec;
    out << "Проверка без отправки: ничего не отправляется.\n";
    out << "Тема: " << settings.Subject << '\n';
    out << "Отправитель: " << settings.SenderAddress
        << (settings.Login ? "" : ", без входа на сервер") << '\n';
    out << "Сервер: " << settings.SmtpServer;
    if (!settings.SmtpPort.empty()) out << ':' << settings.SmtpPort;
    out << (settings.RequireTls ? ", только с TLS" : "") << '\n';
    const auto pageSize = fs::file_size(page, ec);
    out << "Страница: " << fs::path(page).filename().string() << ", " << (ec ? 0 : pageSize)
        << " байт\n";
    if (attachmentFiles.empty()) out << "Вложений нет.\n";
    for (const std::string& file : attachmentFiles) {
        const auto size = fs::file_size(file, ec);
        out << "Вложение: " << fs::path(file).filename().string() << " ("
            << SendNameOf(fs::path(file).filename().string()) << "), " << (ec ? 0 : size)
            << " байт\n";
    }
    const RecordStore& data = recipients.Data();
    const int count = data.RecordCount();
    // A personal subject: how it reads for the first three recipients.
    const std::vector<std::string>& titles = recipients.FieldTitles();
    const PersonalTemplate subject =
        PersonalTemplate::ForSubject(settings.Subject, titles, settings.SubjectTranslit);
    if (subject.Personal()) {
        if (!subject.UnknownNames().empty())
            out << UnknownPlaceholdersMessage(subject.UnknownNames()) << '\n';
        PersonalData personal;
        std::string filled, comment;
        for (int row = 0, shown = 0; row < count && shown < 3; ++row) {
            const std::string_view line = data.ViewLine(row);
            if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") != "0") continue;
            ReadPersonalData(line, titles.size(), personal);
            out << "Тема для " << ExtractTokenView(line, RecipientTable::ColMail, "\t") << ": "
                << (subject.Fill(personal, filled, comment) ? filled : comment) << '\n';
            ++shown;
        }
    }
    int planned = 0;
    for (int row = 0; row < count; ++row) {
        const std::string_view line = data.ViewLine(row);
        out << RecipientProgressLine(row + 1, count, line, true) << '\n';
        planned += ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
                   !RunSkipsAddress(ExtractTokenView(line, RecipientTable::ColMail, "\t")) &&
                   !OutcomeHasTheMessage(ExtractTokenView(line, RecipientTable::ColText, "\t"));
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
        if (option == "--again") {
            options.again = true;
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
        "--send [список] [--page страница] [--attach файл]... [--subject тема] [--again] "
        "[--dry-run] - "
        "рассылка без окна с настройками программы; --page берёт страницу HTML или документ "
        "(.doc, .docx, .docm, .odt, .rtf), который преобразуется, как кнопкой Word; адресатам, "
        "которым это же сообщение уже отправлено (или могло быть отправлено) прежними рассылками, "
        "оно не отправляется, пока не указан --again; --dry-run только проверяет и показывает, "
        "что будет отправлено.",
        "    Код выхода: 0 - все письма приняты, 1 - есть ошибки или неизвестный исход, 2 - ничего "
        "не отправлено (неверные данные).",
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

QuestionAnswer ConsoleOperator::AskQuestion(bool withCancel, const std::string& text) {
    // Nobody is asked anything a script was not written for.
    QuestionAnswer answer = withCancel ? AnswerCancel : AnswerNo;
    for (const ScriptedAnswer& scripted : kScriptedAnswers) {
        if (text.starts_with(scripted.questionStart)) answer = scripted.answer;
    }
    if (again_ && text.starts_with(kSentBeforeQuestion)) answer = AnswerNo;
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

bool ConsoleOperator::ReportProgress(ProgressStep, int, const std::string&) {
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
    if (!on || !reportRows_ || runStarted_) return;
    runStarted_ = true;
    if (onRunStarted_) onRunStarted_();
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
    if (!options) return refuse(usageError + "\n" + std::string(kSendUsage));

    // The window's instance rule: one copy of the program at a time (the mutex of its
    // name); this one holds it until it ends, so neither a second send nor a window shares
    // its work files. A dry run writes none of them, so it may run beside a window.
    if (!options->dryRun &&
        TakeInstanceMutex(Program().ProgramName) == InstanceMutexTake::HeldByOther)
        return refuse(kAlreadyRunning);

    ConsoleOperator op(out, err);
    op.SendAgain(options->again);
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

    // The page the run sends: the working folder's, one given as it is, or a document
    // converted. A dry run leaves the working folder alone.
    std::string page = Program().MessagePageFile;
    if (!options->pageFile.empty()) {
        const std::string& given = options->pageFile;
        if (const std::string error = UnreadableFileError(given); !error.empty())
            return refuse(error);
        const PageKind kind = KindOfPage(given);
        if (kind == PageKind::Other)
            return refuse(
                "Файл '" + given +
                "' не является страницей HTML или документом (.doc, .docx, .docm, .odt, .rtf)!");
        if (kind == PageKind::Document) {
            QuietPagePort port;
            MessagePageCommands pages(op, port);
            std::string target = MessagePageCommands::PagePath();
            if (options->dryRun) {
                std::string scratch = (fs::temp_directory_path() / "varnolt-page-XXXXXX").string();
                if (::mkdtemp(scratch.data()) == nullptr) return refuse(FileCopyError(given));
                cleanup.scratchFolder = scratch;
                target =
                    (fs::path(scratch) / fs::path(Program().MessagePageFile).filename()).string();
            } else {
                cleanup.pageCopied = true;
            }
            if (!pages.ConvertDocument(given, target)) return kConsoleSendBadInput;
            page = target;
        } else if (options->dryRun) {
            page = given;
        } else if (!SameFile(given, Program().MessagePageFile)) {
            // A failed copy leaves the page that was there; only our own copy is removed.
            if (!CopyFileOver(given, Program().MessagePageFile))
                return refuse(FileCopyError(given));
            cleanup.pageCopied = true;
        }
    }

    AttachmentCommands attachmentCommands(attachments, op, window);
    for (const std::string& file : options->attachments) {
        if (const std::string error = UnreadableFileError(file); !error.empty())
            return refuse(error);
        if (options->dryRun) continue;
        // A file that is its own copy in "Files" is the person's, never a work file.
        const std::string copy =
            std::string(kAttachmentFolder) + "/" + attachments.FreeSendName(file);
        const bool copied = !SameFile(file, copy);
        if (!attachmentCommands.AddFile(file)) return kConsoleSendBadInput;
        if (copied) cleanup.attachmentCopies.push_back(copy);
    }

    SendSettings settings = settingsSource();
    // As the settings dialog keeps it: a Cyrillic --subject goes Latin while the switch is
    // on, or its filled names would be Latin beside Cyrillic words.
    if (options->subject)
        settings.Subject =
            settings.SubjectTranslit ? TransliterateSubject(*options->subject) : *options->subject;
    if (const std::string error = SendingCheckError(settings, recipients, page); !error.empty())
        return refuse(error);
    RecordStore& data = recipients.Data();
    int tried = 0;
    for (int row = 0; row < data.RecordCount(); ++row) {
        const std::string_view line = data.ViewLine(row);
        tried += ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
                 !RunSkipsAddress(ExtractTokenView(line, RecipientTable::ColMail, "\t"));
    }
    if (tried == 0) return refuse(kNoOkRecipient);

    // Who already has this message (the same subject, page and attachments) from earlier
    // runs, finished or not: a run started again after a crash mails nobody twice.
    const EarlierSends earlier = FindEarlierSends(
        kJournalFolder,
        MessageDigest(settings.Subject, page,
                      options->dryRun ? options->attachments : attachments.CopyPaths()));
    for (const JournalContents& run : earlier.unfinished) {
        const JournalCounts c = CountJournalRows(run);
        out << "Незаконченная рассылка этого сообщения от " << RunTimeText(run.startedAt)
            << ": отправлено " << c.sent << ", возможно отправлено " << c.unknown << ", с ошибкой "
            << c.failed << ", не отправлялось " << c.notSent
            << (options->dryRun ? "; будет продолжена.\n" : "; продолжается.\n");
    }
    int sentBefore = 0;
    if (!earlier.addresses.empty()) {
        for (int row = 0; row < data.RecordCount(); ++row) {
            const std::string_view line = data.ViewLine(row);
            if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") != "0") continue;
            const auto found = earlier.addresses.find(
                LowerText(ExtractTokenView(line, RecipientTable::ColMail, "\t")));
            if (found == earlier.addresses.end()) continue;
            ++sentBefore;
            if (!options->again)
                data.SelectRow(row).SelectColumn(RecipientTable::ColText).SetCell(found->second);
        }
    }
    if (sentBefore > 0) {
        out << "Это сообщение (та же тема, страница и вложения) уже отправлено или могло быть "
               "отправлено "
               "прежними рассылками адресатам: "
            << sentBefore
            << (options->again
                    ? ". С --again оно отправляется им снова.\n"
                    : ". Им оно не отправляется; чтобы отправить всем заново, добавьте --again.\n");
    }

    if (options->dryRun) {
        PrintPlan(out, settings, page, options->attachments, recipients);
        return kConsoleSendAccepted;
    }

    window.ReportRows(true);
    // The new run's journal holds what the unfinished ones knew: once it is written, they
    // are over, even should this run be killed in turn.
    window.OnRunStarted([&earlier] {
        for (const JournalContents& run : earlier.unfinished)
            CloseUnfinishedRun(run.path, "resumed by a later run of the same message",
                               SendClock::now());
    });
    op.CatchStopSignals();
    SendingRun(recipients, attachments, op, window, [&settings] {
        return settings;
    }).SendToRecipients();
    op.ReleaseStopSignals();
    if (!window.RunStarted()) return kConsoleSendBadInput;

    for (int row = 0; row < data.RecordCount(); ++row) {
        const std::string_view line = data.ViewLine(row);
        const std::string_view comment = ExtractTokenView(line, RecipientTable::ColText, "\t");
        // Left out on purpose (the suppression list) is no failure of the run.
        if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
            !comment.starts_with("Ok:") && !comment.starts_with("Skipped:"))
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
