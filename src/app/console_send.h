// Sending without a window, for scripts and scheduled jobs:
//   Varnolt --send LIST [--page FILE] [--attach FILE]... [--subject TEXT] [--again] [--dry-run]
// The list is loaded as the load command loads it, the page and attachments are taken as
// the window takes them, and the run is the window's own sending run; only the person at
// the screen is replaced by a console that prints and answers as a script would.
// Qt-free: main runs it before any application object exists.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "mailing/mailing_window_port.h"
#include "mailing/recipient_table.h"
#include "mailing/sending_run.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

inline constexpr std::string_view kConsoleSendKeyword = "--send";

// Exit codes of a send from the command line.
enum ConsoleSendExit : int {
    kConsoleSendAccepted = 0,  // every Ok recipient was accepted by the server or is on the
                               // suppression list
    kConsoleSendFailed = 1,    // some Ok recipient was not (refused, not tried, stopped)
    kConsoleSendBadInput = 2,  // nothing was sent: bad arguments, list, page, settings
};

struct ConsoleSendOptions {
    std::string listFile;
    std::string pageFile;  // empty: the page already in the working folder
    std::vector<std::string> attachments;
    std::optional<std::string> subject;  // replaces the stored subject
    bool dryRun = false;
    // Sends to everyone, also to those an earlier run already sent this message.
    bool again = false;
};

// The options after "--send"; nothing, with the reason in `error`, on bad usage.
std::optional<ConsoleSendOptions> ParseConsoleSendArguments(const TextArray& arguments,
                                                            std::string& error);

// The lines --help prints about --send.
TextArray ConsoleSendHelpLines();

// The stored settings as the window reads them when a run starts.
SendSettings StoredSendSettings();

// The whole send: arguments start with "--send". Progress and the summary go to out,
// errors to err; the settings come from `settings` (the stored ones in the program).
// Answers a ConsoleSendExit code.
int RunConsoleSend(const TextArray& arguments, std::ostream& out, std::ostream& err,
                   const SendingRun::SettingsSource& settings);

// For main: the exit code when the first argument is --send (stdout and stderr, the stored
// settings), nothing otherwise.
std::optional<int> RunConsoleSendCommand(int argc, const char* const* argv);

// The person at the screen, as a script: boxes are printed (errors to err), the two
// questions of a run are answered (send without attachments: yes; rows that have the
// message already: skip them, or with --again send anew), any other is declined (Cancel, or No),
// the file dialog answers the list file once, a choice list takes its preselected line, and Ctrl+C
// (or SIGTERM) is the Stop button while a run is under way.
class ConsoleOperator final : public Operator {
public:
    ConsoleOperator(std::ostream& out, std::ostream& err);
    ~ConsoleOperator() override;
    ConsoleOperator(const ConsoleOperator&) = delete;
    ConsoleOperator& operator=(const ConsoleOperator&) = delete;

    // The answer of the next file dialog.
    void AnswerNextFile(std::string path) { nextFile_ = std::move(path); }
    // Rows that have the message already are sent it again (--again).
    void SendAgain(bool again) { again_ = again; }
    // The error boxes shown so far.
    int ErrorCount() const { return errors_; }
    // Ctrl+C and SIGTERM request Stop from now on instead of ending the process; a second
    // one ends it as usual.
    void CatchStopSignals();
    void ReleaseStopSignals();

    bool ShowMessageBox(MessageKind kind, const std::string& text) override;
    QuestionAnswer AskQuestion(bool withCancel, const std::string& text) override;
    std::string ChooseFile(const std::string& title, const std::string& filter,
                           const std::string& initialName, int filterIndex) override;
    std::string ChooseSaveFile(const std::string& title, const std::string& filter,
                               const std::string& initialName, int filterIndex) override;
    std::string EnterValue(const std::string& caption, int maxLength,
                           const std::string& initialText) override;
    std::string EnterPassword(const std::string& caption) override;
    int ChooseFromList(const std::string& caption, const TextArray& lines,
                       const std::string& preselect) override;
    std::string EnterPath(const std::string& caption, const std::string& initialText) override;
    bool ReportProgress(ProgressStep step, int value, const std::string& text) override;
    void ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) override;
    void HideWaitWindow() override;
    bool ShowText(const std::string& caption, const TextArray& lines, bool largeFont) override;
    std::string ClipboardText() override;
    void ProcessPendingEvents() override;
    bool StopRequested() override;

private:
    std::ostream& out_;
    std::ostream& err_;
    std::string nextFile_;
    int errors_ = 0;
    bool catching_ = false;
    bool again_ = false;
};

// The main window as a console: a progress line per recipient once rows are reported,
// and the run's status line (a pacing wait) whenever it changes.
class ConsoleWindow final : public MailingWindowPort {
public:
    ConsoleWindow(const RecipientTable& recipients, std::ostream& out);

    // From now on every progress position is a recipient the run has dealt with.
    void ReportRows(bool on);
    // The run began (busy mode came on while rows were reported).
    bool RunStarted() const { return runStarted_; }
    // Called once when the run began: its journal is written by then.
    void OnRunStarted(std::function<void()> started) { onRunStarted_ = std::move(started); }

    void BusyMode(bool on) override;
    void ShowProgressBar(int) override {}
    void SetProgressPosition(int position) override;
    void HideProgressBar() override {}
    void HideFilterPanel() override {}
    std::string FilterText() const override { return {}; }
    void ShowRecipientsTab() override {}
    void ShowAttachmentsTab() override {}
    void RecipientsChanged() override {}
    void ShowRunStatus(const std::string& text) override;
    void ShowCommandRunning() override {}

private:
    const RecipientTable& recipients_;
    std::ostream& out_;
    bool reportRows_ = false;
    bool runStarted_ = false;
    std::function<void()> onRunStarted_;
    int reported_ = 0;  // rows printed so far
    std::string status_;
};

// A recipient's progress line: "3/5 address: outcome", the outcome being the first line
// of its comment, or why it was not sent. planned: what a run would do with the row.
std::string RecipientProgressLine(int row, int count, std::string_view line, bool planned = false);

}  // namespace varnolt
