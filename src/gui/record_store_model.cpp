/*
 * Presents a RecordStore as a flat Qt table, reading values from the store on demand instead of
 * keeping copies. The store reports its changes through an observer, and OnTableEvent turns them
 * into model signals. Changes to the whole view are gathered into one reset, which starts before
 * the first change and ends when the event loop runs again; resetPending_ holds back finer signals
 * until then. Edits go the other way, through setData to the commit_ callback, also by way of the
 * event loop.
 */
#include "gui/record_store_model.h"

#include <QBrush>
#include <QMetaObject>

#include "gui/layout_persistence.h"

namespace varnolt {

RecordStoreModel::RecordStoreModel(RecordStore& data, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), data_(data), columns_(std::move(columns)) {
    // fieldIndexes_ runs parallel to columns_, so that data() need not look up a field by name for
    // each cell.
    for (const Column& column : columns_) fieldIndexes_.push_back(data_.FieldIndex(column.field));
    data_.SetObserver([this](const TableEvent& event) { OnTableEvent(event); });
}

void RecordStoreModel::SetColumns(std::vector<Column> columns) {
    // Inside a pending reset the view already waits for everything to change.
    const bool ownReset = !resetPending_;
    if (ownReset) beginResetModel();
    columns_ = std::move(columns);
    // Rebuilt together with columns_, because data() uses the same column number for both.
    fieldIndexes_.clear();
    for (const Column& column : columns_) fieldIndexes_.push_back(data_.FieldIndex(column.field));
    if (ownReset) endResetModel();
}

RecordStoreModel::~RecordStoreModel() {
    // After Detach the store is not touched here, so it may be destroyed before the model.
    if (attached_) data_.SetObserver({});
}

void RecordStoreModel::Detach() {
    if (!attached_) return;
    // An open reset has to end first, since model resets must not nest. Its queued FlushReset then
    // finds the flag cleared and does nothing.
    FlushReset();
    beginResetModel();
    data_.SetObserver({});
    // Cleared inside the reset, so that views asking again afterwards get a row count of 0.
    attached_ = false;
    endResetModel();
}

// Must run before the store changes its rows, as beginResetModel announces a change still to come.
// Further calls while a reset is pending are absorbed: three view changes in one handler give one
// reset and one rowsReloaded.
void RecordStoreModel::BeginPendingReset() {
    if (resetPending_) return;
    beginResetModel();
    resetPending_ = true;
    QMetaObject::invokeMethod(this, &RecordStoreModel::FlushReset, Qt::QueuedConnection);
}

void RecordStoreModel::FlushReset() {
    if (!resetPending_) return;
    // Cleared before the signals go out, so that slots see a settled model and a change made by
    // one of them can start a new reset.
    resetPending_ = false;
    endResetModel();
    emit rowsReloaded();
}

void RecordStoreModel::OnTableEvent(const TableEvent& event) {
    switch (event.kind) {
        case TableEvent::Kind::ViewAboutToChange:
            BeginPendingReset();
            break;
        case TableEvent::Kind::ViewChanged:
            break;  // the pending reset ends once, later
        case TableEvent::Kind::RowChanged:
            // During a pending reset the signal is dropped, as the views will read everything
            // again anyway.
            if (!resetPending_ && event.row >= 0 && event.row < rowCount())
                emit dataChanged(index(event.row, 0), index(event.row, columnCount() - 1));
            break;
        case TableEvent::Kind::CurrentChanged:
            if (!resetPending_) {
                // Only the two row headers involved are refreshed. RecordNumber counts from 1 and
                // rows from 0, so a move from record 2 to record 5 refreshes rows 1 and 4. The
                // checks against count skip a remembered row that no longer exists, and the -1
                // that record number 0 would give.
                const int count = rowCount();
                if (markedRow_ >= 0 && markedRow_ < count)
                    emit headerDataChanged(Qt::Vertical, markedRow_, markedRow_);
                markedRow_ = data_.RecordNumber() - 1;
                if (markedRow_ >= 0 && markedRow_ < count)
                    emit headerDataChanged(Qt::Vertical, markedRow_, markedRow_);
                emit currentRecordChanged(event.row);
            }
            break;
        case TableEvent::Kind::FootersChanged:
            break;
    }
}

int RecordStoreModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means the children of a cell, and a table has none.
    if (parent.isValid() || !attached_ || !data_.Active()) return 0;
    return data_.RecordCount();
}

int RecordStoreModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// A value of any other type gives an empty text. Reals use Qt's default of six significant digits,
// so 1234567.0 reads 1.23457e+06; a date appears as its bare day number.
QString RecordStoreModel::ValueText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    if (const auto* number = std::get_if<std::int32_t>(&value)) return QString::number(*number);
    if (const auto* real = std::get_if<double>(&value)) return QString::number(*real);
    if (const auto* date = std::get_if<DateValue>(&value)) return QString::number(date->days);
    return {};
}

QVariant RecordStoreModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const auto c = static_cast<std::size_t>(index.column());
    const Column& column = columns_[c];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
            const FieldValue value = data_.FieldValueAt(index.row(), fieldIndexes_[c]);
            // Both roles share this path, so an editor opens with the formatted text where the
            // column has a formatter.
            return column.format ? column.format(value) : ValueText(value);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(column.alignment);
        case Qt::BackgroundRole:
        case Qt::ForegroundRole: {
            if (!rowColour_) return {};
            const std::optional<QColor> colour = rowColour_(data_, index.row());
            if (!colour) return {};
            // A coloured row gets black text, whatever text colour the palette has.
            return role == Qt::BackgroundRole ? QBrush(*colour) : QBrush(Qt::black);
        }
        default:
            return {};
    }
}

QVariant RecordStoreModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        // A narrow row indicator, not a row number: numbers of a million rows would
        // widen the header for nothing. It marks the current row.
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
        if (role != Qt::DisplayRole) return {};
        // During a pending reset no row is marked, since the record number may already belong to
        // the new rows.
        const bool current = attached_ && !resetPending_ && section == data_.RecordNumber() - 1;
        return current ? QStringLiteral("▸") : QString();
    }
    if (section < 0 || section >= columnCount()) return {};
    const Column& column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return column.title;
    // Lets a caller identify a column by its field, independently of the title shown.
    if (role == kFieldNameRole) return QString::fromStdString(column.field);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags RecordStoreModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const auto c = static_cast<std::size_t>(index.column());
    // Being marked editable is not enough: the column must also be the one in editingColumn_, so
    // at most one column accepts edits at a time.
    if (c < columns_.size() && columns_[c].editable && editingColumn_ == index.column())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool RecordStoreModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // True from this method means that the edit was accepted, not that it is stored; the model
    // itself changes nothing and emits no dataChanged here. Without a commit_ callback every edit
    // is refused.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable) || !commit_) return false;
    const int row = index.row();
    const int column = index.column();
    const QString text = value.toString();
    // The commit may rebuild the view (a filter re-applied); the editor that called us
    // must be gone first, so it runs once the event loop is back.
    QMetaObject::invokeMethod(
        this, [this, row, column, text] { commit_(row, column, text); }, Qt::QueuedConnection);
    return true;
}

}  // namespace varnolt
