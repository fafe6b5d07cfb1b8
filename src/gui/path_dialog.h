// Path entry (PathDialog): a folder path typed or found with "Поиск" (Qt's folder dialog),
// checked on demand with "Проверить". The answer is trimmed and need not exist; the
// caller checks it. Sets LastDialogCancelled.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLineEdit;
class QPushButton;

namespace varnolt {

class Operator;

class PathDialog : public QDialog {
    Q_OBJECT
public:
    // op shows the boxes of "Проверить".
    PathDialog(Operator& op, const std::string& caption, const std::string& initialText,
               QWidget* owner = nullptr);

    QString Text() const;
    QLineEdit* Edit() const { return edit_; }
    QPushButton* SearchButton() const { return search_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CheckButton() const { return check_; }
    QPushButton* CancelButton() const { return cancel_; }

    // "Проверить": "Ок" when the folder exists, else the three lines of "не найден...".
    void CheckFolder();
    // "Поиск": a folder chosen in the folder dialog replaces the field's text.
    void SearchFolder();

    static std::string EnterPath(Operator& op, const std::string& caption,
                                 const std::string& initialText, QWidget* owner = nullptr);
    static PathDialog* Current();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefreshButtons();

    Operator& op_;
    QLineEdit* edit_;
    QPushButton* search_;
    QPushButton* ok_;
    QPushButton* check_;
    QPushButton* cancel_;
    static QPointer<PathDialog> current_;
};

}  // namespace varnolt
