#include "gui/recipient_grid.h"

#include <QAction>
#include <QBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <algorithm>

#include "gui/grid_footer.h"
#include "gui/record_store_model.h"
#include "mailing/address_check.h"
#include "mailing/recipient_table.h"
#include "support/text.h"

namespace varnolt {

namespace {

const QColor kEmptyRow(255, 255, 91);
const QColor kInvalidRow(255, 196, 196);
// Left out of the run on purpose (the suppression list): nothing to act on, so it recedes.
const QColor kSkippedRow(218, 218, 218);
constexpr int kFixedColumns = RecipientGrid::kFirstFieldColumn;
constexpr int kFieldColumnWidth = 120;

// Coloured rows keep their colour when they are selected or current: the colour is the
// status, and it must stay readable on the row the operator is working on.
// It also knows the address editor it has open, so a command can end that edit before it
// changes the rows under it.
class StatusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* OpenEditor() const { return editor_; }
    QModelIndex EditedIndex() const { return editedIndex_; }
    // Closes the open editor without storing what it holds.
    void CloseWithoutCommit() {
        if (editor_ != nullptr) emit closeEditor(editor_, QAbstractItemDelegate::RevertModelCache);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor_ = editor;
        editedIndex_ = index;
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (editor == editor_) editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(Qt::BackgroundRole).isValid()) return;
        option->state &= ~QStyle::State_Selected;
        option->palette.setColor(QPalette::Text, Qt::black);
    }

private:
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editedIndex_;
};

StatusRowDelegate* RowDelegate(const QTableView* grid) {
    return static_cast<StatusRowDelegate*>(grid->itemDelegate());
}

}  // namespace

RecipientGrid::RecipientGrid(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("recipientGrid"));
    setProperty("rowLines", 0);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    // A long first line of a log is cut, not wrapped into a line the row cannot show.
    setWordWrap(false);
    setItemDelegate(new StatusRowDelegate(this));
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setMinimumSectionSize(4);
    setContextMenuPolicy(Qt::CustomContextMenu);
    BuildMenu();
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { menu_->popup(viewport()->mapToGlobal(pos)); });
}

void RecipientGrid::BuildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("recipientMenu"));
    const struct {
        const char* name;
        const char* text;
        QKeySequence key;
        bool separatorAfter;
    } kItems[] = {
        {"loadFromFile", "Загрузить из файла", QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {"pasteFromClipboard", "Вставить из буфера обмена", QKeySequence(Qt::CTRL | Qt::Key_B),
         false},
        {"addAddress", "Добавить E-mail", QKeySequence(Qt::Key_Insert), false},
        {"deleteAddress", "Удалить E-mail", QKeySequence(Qt::Key_F8), false},
        {"deleteList", "Удалить списком", QKeySequence(Qt::CTRL | Qt::Key_F8), true},
        {"toggleFilter", "Показать/скрыть фильтр", QKeySequence(Qt::Key_F3), true},
        {"saveList", "Сохранить список E-mail", QKeySequence(Qt::CTRL | Qt::Key_S), false},
    };
    for (const auto& item : kItems) {
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.key);
        // The keys act while the grid (or its cell editor) has the focus.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        if (item.separatorAfter) menu_->addSeparator();
    }
}

QAction* RecipientGrid::MenuAction(const char* name) const {
    return menu_->findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

void RecipientGrid::ShowTable(RecordStore& data) {
    // A comment is a sender's log whose first line is the outcome: a row of one line shows
    // just that line; taller rows (Shift+Down) show the log from its top.
    const auto commentText = [this](const FieldValue& value) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) return QString();
        if (RowLines() > 0) return QString::fromStdString(*text);
        return QString::fromStdString(text->substr(0, text->find_first_of("\r\n")));
    };
    const auto statusText = [](const FieldValue& value) {
        const auto* code = std::get_if<std::int32_t>(&value);
        switch (code != nullptr ? *code : 0) {
            case StatusEmpty:
                return QStringLiteral("Пустой");
            case StatusInvalid:
                return QStringLiteral("Ошибка");
            default:
                return QStringLiteral("Ok");
        }
    };
    model_ = new RecordStoreModel(
        data,
        {{"MAIL", QStringLiteral("Адрес E-Mail"), 178, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
         {"ST", QStringLiteral("Статус"), 88, Qt::AlignCenter, statusText, false},
         {"TEXT", QStringLiteral("Комментарий"), 295, Qt::AlignLeft | Qt::AlignTop, commentText,
          false}},
        this);
    const int statusField = data.FieldIndex("ST");
    model_->SetRowColour([statusField](const RecordStore& rows, int row) -> std::optional<QColor> {
        const FieldValue value = rows.FieldValueAt(row, statusField);
        const auto* code = std::get_if<std::int32_t>(&value);
        if (code != nullptr && *code == StatusEmpty) return kEmptyRow;
        if (code != nullptr && *code == StatusInvalid) return kInvalidRow;
        // Read in place: a comment may be a long log, and this runs for every cell drawn.
        if (ExtractTokenView(rows.ViewLine(row), RecipientTable::ColText, "\t")
                .starts_with("Skipped:"))
            return kSkippedRow;
        return std::nullopt;
    });
    setModel(model_);
    for (int i = 0; i < kFixedColumns; ++i) setColumnWidth(i, model_->Columns()[i].width);
    fieldTitles_.clear();
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (syncing_ || !current.isValid()) return;
                emit rowChosen(current.row());
            });

    // The footer watches the model it finds, so it comes after it; in bold, the count of
    // the rows shown.
    footer_ = new GridFooter(
        this,
        [this](int column) {
            return column == 0 && model_ != nullptr ? QString::number(model_->rowCount())
                                                    : QString();
        },
        parentWidget());
    footer_->SetBoldColumn(0);
    if (auto* layout = qobject_cast<QBoxLayout*>(parentWidget()->layout()))
        layout->insertWidget(layout->indexOf(this) + 1, footer_);
}

bool RecipientGrid::ShowFieldColumns(const std::vector<std::string>& titles) {
    if (model_ == nullptr || titles == fieldTitles_) return false;
    fieldTitles_ = titles;
    // The widths of the columns that stay are kept as the person left them.
    std::vector<RecordStoreModel::Column> columns(model_->Columns().begin(),
                                                  model_->Columns().begin() + kFixedColumns);
    std::vector<int> widths;
    for (int i = 0; i < kFixedColumns; ++i) widths.push_back(columnWidth(i));
    for (std::size_t k = 0; k < titles.size(); ++k) {
        columns.push_back(
            {"P" + std::to_string(RecipientTable::ColFirstField + static_cast<int>(k)),
             QString::fromStdString(titles[k]),
             kFieldColumnWidth,
             Qt::AlignLeft | Qt::AlignVCenter,
             {},
             false});
    }
    model_->SetColumns(std::move(columns));
    // The address and the status keep the widths the person gave them; the comment, which
    // stretched to the edge while it was last, goes back to its own width.
    for (int i = 0; i < model_->columnCount(); ++i) {
        const auto column = static_cast<std::size_t>(i);
        setColumnWidth(i, i < kFixedColumns - 1 ? widths[column] : model_->Columns()[column].width);
    }
    return true;
}

void RecipientGrid::DetachTable() {
    // The model watches the store, which goes before the QObject children do.
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

int RecipientGrid::RowLines() const {
    return property("rowLines").toInt();
}

void RecipientGrid::SetRowLines(int lines) {
    lines = std::max(lines, 0);
    setProperty("rowLines", lines);
    // 0 lines is the grid's own height, one line of text.
    const int height = std::max(lines, 1) * fontMetrics().height() + 4;
    verticalHeader()->setDefaultSectionSize(height);
}

void RecipientGrid::ShowCurrentRow(int row) {
    if (model_ == nullptr || model_->ResetPending() || model_->rowCount() == 0) return;
    if (row < 0 || row >= model_->rowCount()) return;
    // The current row is always the one shown and highlighted, also after a reset of
    // hundreds of thousands of rows, where the view's own index may still be the old one.
    const QModelIndex current = currentIndex();
    const QModelIndex target = model_->index(row, current.isValid() ? current.column() : 0);
    syncing_ = true;
    if (current != target) {
        selectionModel()->setCurrentIndex(
            target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else if (!selectionModel()->isRowSelected(row, {})) {
        selectionModel()->select(target,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    syncing_ = false;
    scrollTo(target);
}

QWidget* RecipientGrid::OpenEditor() const {
    return RowDelegate(this)->OpenEditor();
}

QModelIndex RecipientGrid::EditedIndex() const {
    return RowDelegate(this)->EditedIndex();
}

void RecipientGrid::CloseEditorWithoutCommit() {
    RowDelegate(this)->CloseWithoutCommit();
}

}  // namespace varnolt
