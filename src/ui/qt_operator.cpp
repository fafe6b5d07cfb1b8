/*
 * Carries out the operator's requests by passing each one to the matching dialog or window class,
 * nearly always with owner_ as the owner. The methods keep no results of their own; answers go
 * straight back to the caller. Clipboard, event handling and the stop query go to Qt or to the
 * object's own stop state instead.
 */
#include "ui/qt_operator.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "ui/combo_dialog.h"
#include "ui/dialog_support.h"
#include "ui/enter_dialog.h"
#include "ui/file_dialogs.h"
#include "ui/message_box_dialog.h"
#include "ui/path_dialog.h"
#include "ui/progress_window.h"
#include "ui/question_box_dialog.h"
#include "ui/text_view_window.h"
#include "ui/wait_window.h"

namespace varnolt {

QtOperator::QtOperator(QWidget* owner) : owner_(owner) {}

bool QtOperator::ShowMessageBox(MessageKind kind, const std::string& text) {
    return CMesErr::showBox(kind, text, owner_);
}

int QtOperator::AskQuestion(bool withCancel, const std::string& text) {
    return CYesOrNo::ask(withCancel, text, owner_);
}

std::string QtOperator::ChooseFile(const std::string& title, const std::string& filter,
                                   const std::string& initialName, int filterIndex) {
    // The namespace must be spelled out: the bare name would find this member function, not the
    // free function that takes the owner.
    return varnolt::ChooseFile(owner_, title, filter, initialName, filterIndex);
}

std::string QtOperator::ChooseSaveFile(const std::string& title, const std::string& filter,
                                       const std::string& initialName, int filterIndex) {
    return varnolt::ChooseSaveFile(owner_, title, filter, initialName, filterIndex);
}

std::string QtOperator::EnterValue(const std::string& caption, int maxLength,
                                   const std::string& initialText) {
    // Owned by the application, as a value entry has no owner window.
    return CEnter::enterValue(caption, maxLength, initialText, nullptr);
}

std::string QtOperator::EnterPassword(const std::string& caption) {
    return CEnter::enterPassword(caption, owner_);
}

int QtOperator::ChooseFromList(const std::string& caption, const TextArray& lines,
                               const std::string& preselect) {
    return CCombo::chooseFromList(caption, lines, preselect, owner_);
}

std::string QtOperator::EnterPath(const std::string& caption, const std::string& initialText) {
    // The operator passes itself along, so the dialog can make requests of its own through it.
    return CEndir::enterPath(*this, caption, initialText, owner_);
}

bool QtOperator::ReportProgress(int command, int value, const std::string& text) {
    return CPer::reportProgress(command, value, text, owner_);
}

void QtOperator::ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) {
    CMessage::showWait(lines, buttonCaption, owner_);
}

void QtOperator::HideWaitWindow() {
    CMessage::hideWait();
}

bool QtOperator::ShowText(const std::string& caption, const TextArray& lines, bool largeFont) {
    return CShow::showText(*this, caption, lines, largeFont, owner_);
}

std::string QtOperator::ClipboardText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard object the answer is the empty text, the same as for a clipboard without
    // text.
    return clipboard != nullptr ? toStdString(clipboard->text()) : std::string();
}

void QtOperator::ProcessPendingEvents() {
    // Handlers of waiting events run before this returns, so callers must expect state to change
    // across the call.
    QCoreApplication::processEvents();
}

bool QtOperator::StopRequested() {
    // A stop source, once set, decides alone; stop_ counts only when there is none.
    return stopSource_ ? stopSource_() : stop_;
}

}  // namespace varnolt
