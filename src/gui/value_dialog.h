// One-line entry (ValueDialog) for a value or a password, with a length counter. The
// answer is trimmed; Cancel answers the empty text. Both set LastDialogCancelled.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace varnolt {

class ValueDialog : public QDialog {
    Q_OBJECT
public:
    // maxLength 0 means 1024. In password mode the maximum is 30, typed characters
    // show as blanks and only printable keys and Backspace change the text.
    ValueDialog(const std::string& caption, int maxLength, const std::string& initialText,
                bool password, QWidget* owner = nullptr);

    // The entered text as typed (untrimmed); empty after Cancel.
    QString Text() const;
    int MaxLength() const { return maxLength_; }
    bool PasswordMode() const { return password_; }
    QLineEdit* Edit() const { return edit_; }
    QLabel* Counter() const { return counter_; }
    QLabel* LayoutLabel() const { return layout_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    static std::string EnterValue(const std::string& caption, int maxLength,
                                  const std::string& initialText, QWidget* owner = nullptr);
    static std::string EnterPassword(const std::string& caption, QWidget* owner = nullptr);
    static ValueDialog* Current();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefreshCounter();
    void RefreshLayout();
    static std::string Run(const std::string& caption, int maxLength,
                           const std::string& initialText, bool password, QWidget* owner);

    bool password_;
    int maxLength_;
    QString secret_;  // the password; the field shows only blanks
    QLineEdit* edit_;
    QLabel* counter_;
    QLabel* layout_ = nullptr;
    QPushButton* ok_;
    QPushButton* cancel_;
    QTimer* layoutTimer_ = nullptr;
    static QPointer<ValueDialog> current_;
};

// "RU" for a Russian keyboard layout (input locale), "EN" for any other.
QString KeyboardLayoutName();

}  // namespace varnolt
