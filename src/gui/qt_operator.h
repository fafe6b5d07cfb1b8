// The operator port over the Qt windows: boxes, dialogs, progress, wait window, text
// viewer, clipboard and event processing. The main window owns one and tells it where
// its Stop button stands.
#pragma once

#include <QPointer>
#include <functional>

#include "support/operator.h"

class QWidget;

namespace varnolt {

class QtOperator : public Operator {
public:
    explicit QtOperator(QWidget* owner = nullptr);

    // The window that owns the dialogs (may be none).
    void SetOwnerWindow(QWidget* owner) { owner_ = owner; }
    QWidget* OwnerWindow() const { return owner_.data(); }

    // Stop: the main window sets the flag on its Stop button and clears it when its
    // busy mode begins. A source, when set, is asked instead of the flag.
    void SetStopRequested(bool requested) { stop_ = requested; }
    void SetStopSource(std::function<bool()> source) { stopSource_ = std::move(source); }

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
    bool ChooseSeveralFromList(const std::string& caption, const TextArray& lines,
                               std::vector<int>& chosen) override;
    bool ReportProgress(ProgressStep step, int value, const std::string& text) override;
    void ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) override;
    void HideWaitWindow() override;
    bool ShowText(const std::string& caption, const TextArray& lines, bool largeFont) override;
    std::string ClipboardText() override;
    void ProcessPendingEvents() override;
    bool StopRequested() override;

private:
    QPointer<QWidget> owner_;
    bool stop_ = false;
    std::function<bool()> stopSource_;
};

}  // namespace varnolt
