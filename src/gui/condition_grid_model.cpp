/*
 * Presents the condition rows to the table view, with the row being edited laid over the stored
 * ones. The view counts rows from 0 and the condition rows from 1, so data adds one before RowAt
 * picks the edit buffer, a stored row or null. Text and colour both follow from that pick. Mode
 * and position are read afresh on each call, so a change in them needs a Reset before the view's
 * row count is right again.
 */
#include "gui/condition_grid_model.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>

#include "gui/dialog_support.h"

namespace varnolt {

ConditionGridModel::ConditionGridModel(ConditionRows& rows, const ConditionTitles& titles,
                                       const QWidget* view, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), titles_(titles), view_(view) {}

int ConditionGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : DataRowCount();
}

int ConditionGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ConditionGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return ToQString(CellText(index.row() + 1, column));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(
                Qt::AlignVCenter | (column == 0 || column == 2 ? Qt::AlignHCenter : Qt::AlignLeft));
        case Qt::ForegroundRole: {
            const ConditionRow row = RowAt(index.row() + 1);
            // A null row counts as enabled, so only a disabled view greys it.
            const bool enabled =
                (view_ == nullptr || view_->isEnabled()) && (!row || row.IsEnabled());
            const QPalette palette = view_ != nullptr ? view_->palette() : QApplication::palette();
            return palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        }
        default:
            return {};
    }
}

QVariant ConditionGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ToQString(titles_.Title(section));
    if (role == Qt::TextAlignmentRole) {
        const bool centre =
            titles_.alignment[static_cast<std::size_t>(section)] == TitleAlignment::Center;
        return QVariant::fromValue(Qt::AlignVCenter | (centre ? Qt::AlignHCenter : Qt::AlignLeft));
    }
    return {};
}

int ConditionGridModel::DataRowCount() const {
    // A pending insert is not yet in Count, hence the extra row. An empty list still shows one
    // blank row, for which RowAt gives null.
    return std::max(rows_.Count() + (rows_.Mode() == ListMode::Insert ? 1 : 0), 1);
}

ConditionRow ConditionGridModel::RowAt(int row) const {
    if (rows_.Mode() != ListMode::Browse && row == rows_.EditPos()) return rows_.BufferItem();
    // Stored rows below the insert place appear one lower: with 3 stored and EditPos 2, grid row 2
    // is the buffer and row 3 shows stored row 2.
    const int stored = rows_.Mode() == ListMode::Insert && row > rows_.EditPos() ? row - 1 : row;
    if (stored >= 1 && stored <= rows_.Count()) return rows_.Items(stored);
    return {};
}

std::string ConditionGridModel::CellText(int row, int column) const {
    const ConditionRow item = RowAt(row);
    // The first row has no link word: nothing links it to a row before.
    if (!item || (column == 0 && row == 1)) return {};
    return item.DisplayText(column);
}

void ConditionGridModel::Reset() {
    // A full reset also drops the view's current index and selection.
    beginResetModel();
    endResetModel();
}

}  // namespace varnolt
