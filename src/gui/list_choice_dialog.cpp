/*
 * Lets a person pick one line from an editable drop-down and returns its index. The text in the
 * box decides everything: RefreshOk() looks it up through SelectedIndex() after each change and
 * enables Ok only on a match. ChooseFromList() runs the dialog from creation to deletion and keeps
 * at most one alive through the static pointer.
 */
#include "gui/list_choice_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialog_support.h"
#include "support/error_latch.h"

namespace varnolt {

QPointer<ListChoiceDialog> ListChoiceDialog::current_;

ListChoiceDialog::ListChoiceDialog(const std::string& caption, const TextArray& lines,
                                   const std::string& preselect, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("ListChoiceDialog"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(caption));
    for (const std::string& line : lines) lines_ << ToQString(line);

    const int width = WorkArea().width() / 3;
    setFixedSize(width, 105);

    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("C"));
    combo_->setEditable(true);
    // Typing never adds to the list; the list is the caller's.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->addItems(lines_);
    StretchControl(combo_, width, 10, 22);

    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->resize(75, 25);
    PlaceButton(ok_, 1, 2, width, 45);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CANCEL"));
    cancel_->resize(75, 25);
    PlaceButton(cancel_, 2, 2, width, 45);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // The preselected line, compared without regard to case; the first line when
    // there is no preselection.
    int start = preselect.empty() && !lines_.isEmpty() ? 0 : -1;
    // A preselection that matches no line leaves start at -1, not at the first line.
    if (!preselect.empty()) {
        const QString wanted = ToQString(preselect);
        for (int i = 0; i < lines_.size(); ++i) {
            if (lines_.at(i).compare(wanted, Qt::CaseInsensitive) == 0) {
                start = i;
                break;
            }
        }
    }
    combo_->setCurrentIndex(start);
    // With no line chosen the box is emptied, so Ok starts disabled until something fitting is
    // typed or picked.
    if (start < 0) combo_->setEditText(QString());

    // Connected after the start line is set; the direct RefreshOk() call below covers the initial
    // state.
    connect(combo_, &QComboBox::editTextChanged, this, &ListChoiceDialog::RefreshOk);
    connect(combo_, &QComboBox::currentIndexChanged, this, &ListChoiceDialog::RefreshOk);
    combo_->installEventFilter(this);
    if (combo_->lineEdit() != nullptr) combo_->lineEdit()->installEventFilter(this);
    RefreshOk();
    CentreInWorkArea(this);
    combo_->setFocus();
}

int ListChoiceDialog::SelectedIndex() const {
    // Goes by the text because typing need not move the combo's current index. With the lines
    // "Abc" and "ABC", the text "abc" gives 0.
    const QString text = combo_->currentText();
    for (int i = 0; i < lines_.size(); ++i) {
        if (lines_.at(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

void ListChoiceDialog::RefreshOk() {
    ok_->setEnabled(SelectedIndex() >= 0);
}

void ListChoiceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RefreshOk();
}

bool ListChoiceDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only observes: the event still goes on to its target.
    if (event->type() == QEvent::FocusOut) RefreshOk();
    return QDialog::eventFilter(watched, event);
}

ListChoiceDialog* ListChoiceDialog::Current() {
    return current_.data();
}

int ListChoiceDialog::ChooseFromList(const std::string& caption, const TextArray& lines,
                                     const std::string& preselect, QWidget* owner) {
    // A dialog still open from an earlier call is deleted here; that call then finds its guard
    // null and returns -1.
    delete current_.data();
    auto* window = new ListChoiceDialog(caption, lines, preselect, owner);
    current_ = window;
    QPointer<ListChoiceDialog> guard(window);
    const int result = WaitForDialog(window);
    // The window was deleted during the wait, so nothing of it may be read and LastDialogCancelled
    // stays as it was.
    if (!guard) return -1;
    const bool ok = result == QDialog::Accepted;
    ErrorLatch().LastDialogCancelled = !ok;
    // Read before the delete below, since the answer comes from the combo box.
    const int answer = ok ? guard->SelectedIndex() : -1;
    delete guard.data();
    return answer;
}

}  // namespace varnolt
