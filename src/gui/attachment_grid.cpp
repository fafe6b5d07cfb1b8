/*
 * Shows a caller's attachment table as a read-only grid with single-row selection, a footer with
 * the total size and a context menu whose actions also answer to shortcuts. ShowTable builds the
 * model first and the footer after it; from then on a move to a valid row is passed on as
 * rowChosen. The model watches the table without owning it, so DetachTable has to run before the
 * table is destroyed.
 */
#include "gui/attachment_grid.h"

#include <QAction>
#include <QBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>

#include "gui/grid_footer.h"
#include "gui/grouped_header_view.h"
#include "gui/record_store_model.h"
#include "mailing/attachments.h"

namespace varnolt {

namespace {

QString SizeText(double bytes) {
    // The cast drops any fraction: 1536.7 is shown as 1536, with the digit grouping of the
    // system's locale.
    return QLocale::system().toString(static_cast<qlonglong>(bytes));
}

}  // namespace

AttachmentGrid::AttachmentGrid(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("attachmentGrid"));
    setProperty("rowLines", 0);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalHeader(new GroupedHeaderView({{QStringLiteral("Файл"), 0, 1}}, this));
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setFixedWidth(12);
    setContextMenuPolicy(Qt::CustomContextMenu);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("attachmentMenu"));
    const struct {
        const char* name;
        const char* text;
        QKeySequence key;
    } kItems[] = {{"addFile", "Добавить файл", QKeySequence(Qt::CTRL | Qt::Key_F)},
                  {"removeFile", "Удалить файл", QKeySequence(Qt::CTRL | Qt::Key_D)}};
    for (const auto& item : kItems) {
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The menu owns the action; adding it to the grid as well ties its shortcut to the grid's
        // focus, so the keys work without opening the menu.
        addAction(action);
    }
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { menu_->popup(viewport()->mapToGlobal(pos)); });
}

QAction* AttachmentGrid::MenuAction(const char* name) const {
    return menu_->findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

void AttachmentGrid::ShowTable(AttachmentTable& table) {
    model_ = new RecordStoreModel(
        table.Data(),
        {{"FIL",
          QStringLiteral("Оригинальное имя"),
          335,
          Qt::AlignLeft | Qt::AlignVCenter,
          {},
          false},
         {"OUT", QStringLiteral("Для отсылки"), 256, Qt::AlignLeft | Qt::AlignVCenter, {}, false},
         {"SIZ", QStringLiteral("Размер"), 100, Qt::AlignRight | Qt::AlignVCenter,
          [](const FieldValue& value) {
              // A value that is not a double gives an empty cell, not a zero.
              const auto* size = std::get_if<double>(&value);
              return size ? SizeText(*size) : QString();
          },
          false}},
        this);
    setModel(model_);
    for (int i = 0; i < 3; ++i) setColumnWidth(i, model_->Columns()[i].width);
    // setModel made this selection model, so the connection cannot come earlier.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The index is invalid when no row is current any more; that is not reported.
                if (current.isValid()) emit rowChosen(current.row());
            });

    // The footer watches the model it finds, so it comes after it: the total size.
    footer_ = new GridFooter(
        this,
        [&table](int column) { return column == 2 ? SizeText(table.TotalSize()) : QString(); },
        parentWidget());
    if (auto* layout = qobject_cast<QBoxLayout*>(parentWidget()->layout()))
        layout->insertWidget(layout->indexOf(this) + 1, footer_);
}

void AttachmentGrid::DetachTable() {
    // The model watches the table, which goes before the QObject children do.
    setModel(nullptr);
    // The view has let go of the model by now. Deleting null does nothing, so the call also works
    // when no table was shown.
    delete model_;
    model_ = nullptr;
}

void AttachmentGrid::ShowCurrentRow(int row) {
    if (model_ == nullptr) return;
    model_->FlushReset();
    // A row outside the model, such as -1, leaves the current row alone. A real move made here
    // also goes out as rowChosen.
    if (row >= 0 && row < model_->rowCount())
        selectionModel()->setCurrentIndex(
            model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace varnolt
