/*
 * Asks a yes/no question, optionally with a third button, and waits for the answer. Ask builds the
 * box, remembers it in current_, waits for it to close, copies the answer out and destroys it. The
 * constructor first gives the controls their design positions, then fits the box to its text and
 * moves the buttons to match.
 */
#include "gui/question_box_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "gui/dialog_support.h"
#include "gui/message_box_dialog.h"
#include "support/operator.h"

namespace varnolt {

// Goes back to null by itself when the box is deleted, so nothing has to reset it.
QPointer<QuestionBoxDialog> QuestionBoxDialog::current_;

QuestionBoxDialog::QuestionBoxDialog(bool withCancel, const std::string& text, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("QuestionBoxDialog"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ProgramBoxCaption("Question"));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ASK"));
    picture->setGeometry(16, 16, 32, 32);
    picture->setScaledContents(true);
    picture->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));

    m_ = MakeBoxMemo(this);

    auto makeButton = [this](const QString& name, const QString& caption, int left, int answer) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setGeometry(left, 62, 75, 25);
        connect(button, &QPushButton::clicked, this, [this, answer] { AnswerWith(answer); });
        return button;
    };
    yes_ = makeButton(QStringLiteral("YES"), QStringLiteral("Да"), 16, AnswerYes);
    no_ = makeButton(QStringLiteral("NO"), QStringLiteral("Нет"), 112, AnswerNo);
    can_ = makeButton(QStringLiteral("CAN"), QStringLiteral("Отмена"), 208, AnswerCancel);
    yes_->setDefault(true);

    QSize designed(270, 100);
    if (!withCancel) designed.rwidth() -= 85;
    // The distance from the top of the button row to the bottom edge, 100 - 62 = 38. Keeping it
    // fixed lets the buttons follow the text: a client area 160 high puts them at 160 - 38 = 122.
    const int gap = designed.height() - 62;
    const BoxGeometry g = LayoutBox(this, m_, PrepareWindowText(text), designed, gap);
    const int top = g.client.height() - gap;
    const int n = withCancel ? 3 : 2;
    PlaceButton(yes_, 1, n, g.client.width(), top);
    PlaceButton(no_, 2, n, g.client.width(), top);
    PlaceButton(can_, 3, 3, g.client.width(), top);
    can_->setVisible(withCancel);
    yes_->setFocus();
}

void QuestionBoxDialog::AnswerWith(int answer) {
    // Stored before done() closes the box, since Ask reads it after the wait. Esc and the close
    // box do not come through here and leave answer_ at its initial 0.
    answer_ = answer;
    done(answer == AnswerCancel ? QDialog::Rejected : QDialog::Accepted);
}

QuestionBoxDialog* QuestionBoxDialog::Current() {
    return current_.data();
}

int QuestionBoxDialog::Ask(bool withCancel, const std::string& text, QWidget* owner) {
    delete current_.data();
    auto* box = new QuestionBoxDialog(withCancel, text, owner);
    current_ = box;
    // The box can be destroyed during the wait, by its owner or by a nested Ask that deletes
    // current_. The guard is then null, and the call answers AnswerCancel without touching the
    // box.
    QPointer<QuestionBoxDialog> guard(box);
    WaitForDialog(box);
    if (!guard) return AnswerCancel;
    const int answer = guard->Answer();
    delete guard.data();
    return answer;
}

}  // namespace varnolt
