// What the mailing commands ask of the main window besides the operator port: the
// progress bar in the status bar, the busy look of Stop, the filter panel and the tabs.
#pragma once

#include <string>

namespace varnolt {

class MailingWindowPort {
public:
    virtual ~MailingWindowPort() = default;

    // On: clears the Stop request and shows Stop in colour. Off: grey Stop, grid focus.
    virtual void BusyMode(bool on) = 0;
    virtual void ShowProgressBar(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void HideProgressBar() = 0;

    // Hides the filter panel when shown, which cancels the filter; otherwise nothing.
    virtual void HideFilterPanel() = 0;
    // The filter text applied from the filter panel; empty when none.
    virtual std::string FilterText() const = 0;

    virtual void ShowRecipientsTab() = 0;
    virtual void ShowAttachmentsTab() = 0;
    // The recipient rows or the current row changed: repaint and refresh the status bars.
    virtual void RecipientsChanged() = 0;
    // A line about the run in the status bar ("Следующее письмо в ..."); empty clears it.
    virtual void ShowRunStatus(const std::string& text) { (void)text; }

    // A command that changes the lists or sends (load, paste, delete, send, attachments)
    // holds the window from its first dialog to its end: the window keeps handling events
    // meanwhile, so a second press would otherwise run the command twice.
    bool CommandRunning() const { return commandRunning_; }
    // Tells the operator that a command is running; the refused command does nothing else.
    virtual void ShowCommandRunning() = 0;

private:
    friend class ExclusiveCommand;
    bool commandRunning_ = false;
};

// Held for the length of a command that must not run beside another one. A refused
// command has already been announced; the caller just returns.
class ExclusiveCommand {
public:
    explicit ExclusiveCommand(MailingWindowPort& window) : window_(window) {
        if (window_.commandRunning_) {
            window_.ShowCommandRunning();
        } else {
            window_.commandRunning_ = true;
            held_ = true;
        }
    }
    ~ExclusiveCommand() {
        if (held_) window_.commandRunning_ = false;
    }
    ExclusiveCommand(const ExclusiveCommand&) = delete;
    ExclusiveCommand& operator=(const ExclusiveCommand&) = delete;

    bool Refused() const { return !held_; }

private:
    MailingWindowPort& window_;
    bool held_ = false;
};

}  // namespace varnolt
