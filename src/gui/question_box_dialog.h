// The question box (QuestionBoxDialog): "Да", "Нет" and optionally "Отмена"; answers
// AnswerYes, AnswerNo or AnswerCancel (also for Esc and the close box).
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace varnolt {

class QuestionBoxDialog : public QDialog {
    Q_OBJECT
public:
    QuestionBoxDialog(bool withCancel, const std::string& text, QWidget* owner = nullptr);

    int Answer() const { return answer_; }
    QPlainTextEdit* Memo() const { return m_; }
    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }
    QPushButton* CancelButton() const { return can_; }

    // Shows the box and returns its answer once it is closed; the other windows keep
    // working meanwhile. A box left from an earlier call is destroyed first.
    static int Ask(bool withCancel, const std::string& text, QWidget* owner = nullptr);
    static QuestionBoxDialog* Current();

private:
    void AnswerWith(int answer);

    int answer_ = 0;
    QPlainTextEdit* m_;
    QPushButton* yes_;
    QPushButton* no_;
    QPushButton* can_;
    static QPointer<QuestionBoxDialog> current_;
};

}  // namespace varnolt
