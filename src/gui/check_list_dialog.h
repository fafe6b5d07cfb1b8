// Choice of several lines of a list (CheckListDialog): each line has its check box, none
// ticked at first; Ok answers the ticked lines, Cancel nothing. Sets LastDialogCancelled.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "support/text.h"

class QListWidget;
class QPushButton;

namespace varnolt {

class CheckListDialog : public QDialog {
    Q_OBJECT
public:
    CheckListDialog(const std::string& caption, const TextArray& lines, QWidget* owner = nullptr);

    // The indexes of the ticked lines, in the list's order.
    std::vector<int> CheckedIndexes() const;
    QListWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    static bool ChooseSeveral(const std::string& caption, const TextArray& lines,
                              std::vector<int>& chosen, QWidget* owner = nullptr);
    static CheckListDialog* Current();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    static QPointer<CheckListDialog> current_;
};

}  // namespace varnolt
