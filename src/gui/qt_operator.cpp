/*
 * Each request is passed on to the dialog or window class that serves it, and that class's result
 * goes back to the caller almost unchanged. Most calls hand over owner_ as the parent, and
 * EnterPath and ShowText also hand over this operator itself. A long job is expected to alternate
 * ProcessPendingEvents with StopRequested, because a click on a Stop button is handled only while
 * events are processed.
 */
#include "gui/qt_operator.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "gui/check_list_dialog.h"
#include "gui/dialog_support.h"
#include "gui/file_dialogs.h"
#include "gui/list_choice_dialog.h"
#include "gui/message_box_dialog.h"
#include "gui/path_dialog.h"
#include "gui/progress_window.h"
#include "gui/question_box_dialog.h"
#include "gui/text_view_window.h"
#include "gui/value_dialog.h"
#include "gui/wait_window.h"

namespace varnolt {

// owner_ is a QPointer and turns null when the window is destroyed, so later dialogs open without
// an owner instead of using a dangling one.
QtOperator::QtOperator(QWidget* owner) : owner_(owner) {}

bool QtOperator::ShowMessageBox(MessageKind kind, const std::string& text) {
    return MessageBoxDialog::ShowBox(kind, text, owner_);
}

QuestionAnswer QtOperator::AskQuestion(bool withCancel, const std::string& text) {
    // The box answers with a plain int, which the cast takes over by value without checking its
    // range.
    return static_cast<QuestionAnswer>(QuestionBoxDialog::Ask(withCancel, text, owner_));
}

std::string QtOperator::ChooseFile(const std::string& title, const std::string& filter,
                                   const std::string& initialName, int filterIndex) {
    // The namespace must be spelled out: inside the class, the plain name finds this method and
    // hides the free function.
    return varnolt::ChooseFile(owner_, title, filter, initialName, filterIndex);
}

std::string QtOperator::ChooseSaveFile(const std::string& title, const std::string& filter,
                                       const std::string& initialName, int filterIndex) {
    return varnolt::ChooseSaveFile(owner_, title, filter, initialName, filterIndex);
}

std::string QtOperator::EnterValue(const std::string& caption, int maxLength,
                                   const std::string& initialText) {
    // Owned by the application, as a value entry has no owner window.
    return ValueDialog::EnterValue(caption, maxLength, initialText, nullptr);
}

std::string QtOperator::EnterPassword(const std::string& caption) {
    return ValueDialog::EnterPassword(caption, owner_);
}

int QtOperator::ChooseFromList(const std::string& caption, const TextArray& lines,
                               const std::string& preselect) {
    return ListChoiceDialog::ChooseFromList(caption, lines, preselect, owner_);
}

bool QtOperator::ChooseSeveralFromList(const std::string& caption, const TextArray& lines,
                                       std::vector<int>& chosen) {
    return CheckListDialog::ChooseSeveral(caption, lines, chosen, owner_);
}

std::string QtOperator::EnterPath(const std::string& caption, const std::string& initialText) {
    return PathDialog::EnterPath(*this, caption, initialText, owner_);
}

bool QtOperator::ReportProgress(ProgressStep step, int value, const std::string& text) {
    return ProgressWindow::ReportProgress(step, value, text, owner_);
}

void QtOperator::ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) {
    WaitWindow::ShowWait(lines, buttonCaption, owner_);
}

void QtOperator::HideWaitWindow() {
    WaitWindow::HideWait();
}

bool QtOperator::ShowText(const std::string& caption, const TextArray& lines, bool largeFont) {
    return TextViewWindow::ShowText(*this, caption, lines, largeFont, owner_);
}

std::string QtOperator::ClipboardText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the result is an empty string, the same as for a clipboard that holds no
    // text.
    return clipboard != nullptr ? ToStdString(clipboard->text()) : std::string();
}

void QtOperator::ProcessPendingEvents() {
    // Slots run inside this call, so the state a caller relies on may have changed when it
    // returns.
    QCoreApplication::processEvents();
}

bool QtOperator::StopRequested() {
    // A source replaces the flag completely: with stop_ true and a source that returns false, the
    // answer is false.
    return stopSource_ ? stopSource_() : stop_;
}

}  // namespace varnolt
