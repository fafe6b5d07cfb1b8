// The rows of a condition grid as it shows them: the list's rows with the row being edited
// or inserted in its place, and always at least one (empty) row. Five columns: the link
// word, the condition, the operator and two values; their titles come from
// ConditionTitles. Rows in the grid's own calls are 1-based, as ConditionRows counts them.
#pragma once

#include <QAbstractTableModel>
#include <string>

#include "filter/condition_list.h"
#include "filter/condition_rows.h"

namespace varnolt {

class ConditionGridModel : public QAbstractTableModel {
public:
    static constexpr int kColumnCount = 5;

    // view: whose palette and enabled state colour the texts (the application's when null).
    ConditionGridModel(ConditionRows& rows, const ConditionTitles& titles,
                       const QWidget* view = nullptr, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows shown: the stored rows, one more while a row is inserted, at least one.
    int DataRowCount() const;
    // The accessor of a shown row (1..); null for the empty row and past the end.
    ConditionRow RowAt(int row) const;
    // What a cell shows (row 1..); the first row has no link word.
    std::string CellText(int row, int column) const;

    // After the rows, their mode or the titles changed: views read everything again.
    void Reset();

private:
    ConditionRows& rows_;
    const ConditionTitles& titles_;
    const QWidget* view_;
};

}  // namespace varnolt
