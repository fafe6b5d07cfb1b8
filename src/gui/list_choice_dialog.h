// Choice of one line of a list (ListChoiceDialog). Ok is enabled only while the drop-down holds
// a line of the list; the answer is the index of the first line equal to it without
// regard to case, or -1. Sets LastDialogCancelled.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

#include "support/text.h"

class QComboBox;
class QPushButton;

namespace varnolt {

class ListChoiceDialog : public QDialog {
    Q_OBJECT
public:
    ListChoiceDialog(const std::string& caption, const TextArray& lines,
                     const std::string& preselect, QWidget* owner = nullptr);

    // Index of the first line equal (ignoring case) to the drop-down's text, or -1.
    int SelectedIndex() const;
    QComboBox* Combo() const { return combo_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    static int ChooseFromList(const std::string& caption, const TextArray& lines,
                              const std::string& preselect, QWidget* owner = nullptr);
    static ListChoiceDialog* Current();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefreshOk();

    QStringList lines_;
    QComboBox* combo_;
    QPushButton* ok_;
    QPushButton* cancel_;
    static QPointer<ListChoiceDialog> current_;
};

}  // namespace varnolt
