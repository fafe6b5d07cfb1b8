/*
 * Shows the suppression list in a table and lets the operator add, remove, import and export
 * addresses. The dialog keeps no list of its own: each action builds a SuppressionList on path_,
 * loads or edits it, and passes it to Show, which refills the table. Changes run as callbacks
 * inside Edit and report through captured variables, so the message boxes appear only after Edit
 * has returned. When loading or editing fails, the error is shown and the table keeps its former
 * rows.
 */
#include "gui/suppression_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "gui/dialog_support.h"
#include "mailing/suppression_list.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

namespace {

// Captions and masks alternate, separated by bars; several masks of one entry are separated by
// semicolons.
const char* const kTextFiles = "Текстовые файлы (*.txt;*.csv)|*.txt;*.csv|Все файлы (*.*)|*.*";

}  // namespace

// Creates the controls, lays them out, connects them and only then loads the list, because Reload
// fills table_, count_ and remove_. If the file cannot be read, the error box comes up from here,
// before the dialog itself is shown.
SuppressionDialog::SuppressionDialog(Operator& op, std::string path, QWidget* owner)
    : QDialog(owner), op_(op), path_(std::move(path)) {
    setObjectName(QStringLiteral("suppressionDialog"));
    PrepareDialogWindow(this);
    setWindowTitle(QStringLiteral("Не отправлять этим адресам"));
    setSizeGripEnabled(true);
    resize(640, 420);

    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("suppressedAddresses"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес E-Mail"), QStringLiteral("Дата"), QStringLiteral("Причина")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 230);
    table_->setColumnWidth(1, 80);

    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("newAddress"));
    address_->setPlaceholderText(QStringLiteral("Адрес, который нужно добавить"));
    add_ = new QPushButton(QStringLiteral("Добавить"), this);
    add_->setObjectName(QStringLiteral("addButton"));
    remove_ = new QPushButton(QStringLiteral("Удалить выбранные"), this);
    remove_->setObjectName(QStringLiteral("removeButton"));
    import_ = new QPushButton(QStringLiteral("Импорт…"), this);
    import_->setObjectName(QStringLiteral("importButton"));
    export_ = new QPushButton(QStringLiteral("Экспорт…"), this);
    export_->setObjectName(QStringLiteral("exportButton"));
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    // In a QDialog, Enter in a line edit also presses an auto-default button. With that left on,
    // Enter in the address field could set off a button besides AddTypedAddress.
    for (QPushButton* button : {add_, remove_, import_, export_, close_})
        button->setAutoDefault(false);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(address_, 1);
    addRow->addWidget(add_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(remove_);
    buttons->addWidget(import_);
    buttons->addWidget(export_);
    buttons->addStretch(1);
    buttons->addWidget(count_);
    buttons->addSpacing(12);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(table_, 1);
    layout->addLayout(addRow);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, &SuppressionDialog::AddTypedAddress);
    // Enter in the field adds what was typed; it never closes the dialog.
    connect(address_, &QLineEdit::returnPressed, this, &SuppressionDialog::AddTypedAddress);
    connect(remove_, &QPushButton::clicked, this, &SuppressionDialog::RemoveSelected);
    connect(import_, &QPushButton::clicked, this, &SuppressionDialog::ImportFromFile);
    connect(export_, &QPushButton::clicked, this, &SuppressionDialog::ExportToFile);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // Removal is offered only while something is selected. The lambda reads the selection afresh
    // each time, so it covers selecting and deselecting alike.
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!table_->selectedItems().isEmpty()); });
    remove_->setEnabled(false);

    Reload();
}

// A QPointer turns null by itself when the dialog is destroyed, so Execute need not reset it and
// Current() answers nullptr afterwards.
QPointer<SuppressionDialog> SuppressionDialog::current_;

SuppressionDialog* SuppressionDialog::Current() {
    return current_.data();
}

void SuppressionDialog::Execute(Operator& op, const std::string& path, QWidget* owner) {
    // Declared before the dialog, so it is destroyed after it, when the dialog's window is already
    // gone.
    const FocusReturn focusReturn(owner);
    SuppressionDialog dialog(op, path, owner);
    current_ = &dialog;
    CentreInWorkArea(&dialog);
    dialog.exec();
}

void SuppressionDialog::Show(const SuppressionList& list) {
    const auto& entries = list.Entries();
    // Going through zero rows discards the old items and the selection with them; setting the new
    // count alone would keep the selection on rows that may now hold other addresses.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SuppressedAddress& entry = entries[static_cast<std::size_t>(row)];
        table_->setItem(row, 0, new QTableWidgetItem(ToQString(entry.address)));
        table_->setItem(row, 1, new QTableWidgetItem(ToQString(entry.date)));
        table_->setItem(row, 2, new QTableWidgetItem(ToQString(entry.reason)));
    }
    count_->setText(QStringLiteral("Адресов в списке: %1").arg(entries.size()));
    // Nothing is selected after a refill, so the button is switched off here without relying on a
    // selection signal.
    remove_->setEnabled(false);
}

// Show is reached only after a successful load, so an unreadable file does not look like an empty
// list.
bool SuppressionDialog::Reload() {
    SuppressionList list(path_);
    if (!list.Load()) {
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return false;
    }
    Show(list);
    return true;
}

void SuppressionDialog::AddTypedAddress() {
    // Surrounding blanks are dropped before the address is looked up or added; a field with
    // nothing else in it is ignored without a message.
    const std::string text = TrimText(address_->text().toStdString());
    if (text.empty()) return;
    SuppressionList list(path_);
    bool present = false, added = false;
    // Contains is asked before Add so that the two reasons for not adding stay apart: a known
    // address sets present, while one that Add refuses leaves both flags false. The messages below
    // depend on this difference.
    if (!list.Edit([&](SuppressionList& current) {
            present = current.Contains(text);
            added = !present && current.Add(text, "added by hand");
        })) {
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return;
    }
    // The table is refilled whether or not the address was added, since the list just read may
    // hold changes made elsewhere.
    Show(list);
    if (present) {
        op_.ShowMessageBox(MessageKind::Information, "Адрес " + text + " уже есть в списке.");
    } else if (!added) {
        // What was typed stays in the field, to be put right.
        op_.ShowMessageBox(MessageKind::Error, "\"" + text + "\" не является адресом E-mail.");
        return;
    }
    // Reached for a new address and for one already present; in both cases there is nothing left
    // to correct in the field.
    address_->clear();
}

void SuppressionDialog::RemoveSelected() {
    std::set<int> rows;
    // selectedItems() lists cells, not rows: two selected rows of three columns give six items.
    // The set reduces them to two row numbers in ascending order.
    for (const QTableWidgetItem* item : table_->selectedItems()) rows.insert(item->row());
    if (rows.empty()) return;
    std::vector<std::string> addresses;
    // The addresses are copied out before the question, and removal goes by address, not by row
    // number. The file may have changed since the table was filled, so a row number need not fit
    // the list that Edit reads.
    for (const int row : rows) addresses.push_back(table_->item(row, 0)->text().toStdString());
    const std::string question =
        addresses.size() == 1
            ? "Удалить адрес " + addresses.front() + " из списка?"
            : "Удалить из списка выбранные адреса (" + std::to_string(addresses.size()) + ")?";
    // Any answer other than AnswerYes leaves the list untouched.
    if (op_.AskQuestion(false, question) != AnswerYes) return;
    SuppressionList list(path_);
    if (!list.Edit([&](SuppressionList& current) {
            for (const std::string& address : addresses) current.Remove(address);
        })) {
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return;
    }
    Show(list);
}

void SuppressionDialog::ImportFromFile() {
    const std::string file =
        op_.ChooseFile("Импорт адресов в список \"Не отправлять этим адресам\"", kTextFiles, "", 1);
    if (file.empty()) return;
    // Only the file name goes into the reason, without its directory: /home/u/bad.csv gives
    // "imported from bad.csv".
    const std::string reason = "imported from " + std::filesystem::path(file).filename().string();
    SuppressionList list(path_);
    SuppressionImport result;
    bool read = false;
    std::string readError;
    // Two failures are kept apart. Edit answers false when the list itself could not be edited;
    // read stays false when the chosen file could not be imported. The import's message is copied
    // inside the callback, while current still holds it.
    if (!list.Edit([&](SuppressionList& current) {
            read = current.ImportFile(file, reason, result);
            if (!read) readError = current.Error();
        })) {
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return;
    }
    // Comes before the test of read, because Edit has succeeded by then and the table can show the
    // list even if the chosen file was unreadable.
    Show(list);
    if (!read) {
        op_.ShowMessageBox(MessageKind::Error, readError);
        return;
    }
    op_.ShowMessageBox(MessageKind::Information,
                       "Добавлено адресов: " + std::to_string(result.added) +
                           ".\r\nУже были в списке: " + std::to_string(result.present) +
                           ".\r\nСтрок без адреса: " + std::to_string(result.invalid) + ".");
}

void SuppressionDialog::ExportToFile() {
    const std::string file = op_.ChooseSaveFile("Экспорт списка \"Не отправлять этим адресам\"",
                                                kTextFiles, "suppression.txt", 1);
    if (file.empty()) return;
    SuppressionList list(path_);
    // The list is loaded again, so the export holds what the file contains now and not what the
    // table showed. A failed Load skips ExportFile, so no empty list is written to the chosen
    // file.
    if (!list.Load() || !list.ExportFile(file)) {
        op_.ShowMessageBox(MessageKind::Error, list.Error());
        return;
    }
    // Brings the table into step with what was exported, so its count agrees with the number in
    // the message.
    Show(list);
    op_.ShowMessageBox(MessageKind::Information, "Список сохранён в файл " + file + " (адресов: " +
                                                     std::to_string(list.Entries().size()) + ").");
}

}  // namespace varnolt
