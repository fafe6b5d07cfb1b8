// "Разное" -> "Не отправлять этим адресам…": the suppression list with each address's date
// and reason; an address added by hand, the chosen ones removed, a text file imported, the
// list exported. Every change goes through SuppressionList::Edit, which reads the file
// afresh under its lock, so two copies of the program never lose each other's additions;
// the table shows the file as it stands after each change.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace varnolt {

class Operator;

class SuppressionDialog : public QDialog {
    Q_OBJECT
public:
    // op asks for files and shows the boxes; path is the list file.
    SuppressionDialog(Operator& op, std::string path, QWidget* owner = nullptr);

    static void Execute(Operator& op, const std::string& path, QWidget* owner = nullptr);
    // The one open at the moment, if any (tests).
    static SuppressionDialog* Current();

    QTableWidget* Table() const { return table_; }
    QLineEdit* AddressField() const { return address_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* ImportButton() const { return import_; }
    QPushButton* ExportButton() const { return export_; }
    QPushButton* CloseButton() const { return close_; }
    QLabel* CountLabel() const { return count_; }

    // Reads the file again and shows it; false (and says why) when it cannot be read.
    bool Reload();
    void AddTypedAddress();
    void RemoveSelected();
    void ImportFromFile();
    void ExportToFile();

private:
    void Show(const class SuppressionList& list);

    static QPointer<SuppressionDialog> current_;
    Operator& op_;
    std::string path_;
    QTableWidget* table_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace varnolt
