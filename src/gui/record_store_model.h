// A Qt table model over a RecordStore: one model column per grid column, every cell read
// straight from the store (no copy of the rows), so a million rows cost nothing extra.
//
// Changes of the row set arrive from the store's observer. A bulk load appends row after
// row, and each append announces a change of the view; the model answers the first
// announcement with beginResetModel() and ends the reset once, when the event loop next
// runs (or when flushReset() is called), so a million appends make one reset per pass of
// the event loop instead of a million.
//
// The model never writes a cell: an edit of an editable column is handed to the commit
// handler, which decides what the row becomes.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/record_store.h"

namespace varnolt {

class RecordStoreModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        std::string field;  // field name of the store ("MAIL")
        QString title;
        int width = 64;  // designed width in pixels
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        // Text of a value; the default shows text as is and numbers in decimal.
        std::function<QString(const FieldValue&)> format;
        bool editable = false;  // may be edited while editing is switched on for it
    };
    // Background of a row, or nothing for the grid's own colours.
    using RowColour = std::function<std::optional<QColor>(const RecordStore& data, int row)>;
    // An edit of column `column` of visible row `row` was committed with `text`.
    using CommitHandler = std::function<void(int row, int column, const QString& text)>;

    RecordStoreModel(RecordStore& data, std::vector<Column> columns, QObject* parent = nullptr);
    ~RecordStoreModel() override;

    RecordStore& data() { return data_; }
    const std::vector<Column>& Columns() const { return columns_; }
    // Replaces the columns (the list brought other personal fields); the view is reset.
    void SetColumns(std::vector<Column> columns);

    void SetRowColour(RowColour colour) { rowColour_ = std::move(colour); }
    void SetCommitHandler(CommitHandler handler) { commit_ = std::move(handler); }
    // The column whose cells may be edited now (-1: none). Only editable columns count.
    void SetEditingColumn(int column) { editingColumn_ = column; }
    int EditingColumn() const { return editingColumn_; }

    // Stops mirroring the store (the window is closing); the model shows no rows after it.
    void Detach();
    // Ends a pending reset now, so the view sees the current rows.
    void FlushReset();
    bool ResetPending() const { return resetPending_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Text of a value as the default format shows it.
    static QString ValueText(const FieldValue& value);

signals:
    // SetRecordNumber moved the store's current record (0-based visible row).
    void currentRecordChanged(int row);
    // A pending reset ended: the rows are current again.
    void rowsReloaded();

private:
    void OnTableEvent(const TableEvent& event);
    void BeginPendingReset();

    RecordStore& data_;
    std::vector<Column> columns_;
    std::vector<int> fieldIndexes_;
    RowColour rowColour_;
    CommitHandler commit_;
    int editingColumn_ = -1;
    bool attached_ = true;
    bool resetPending_ = false;
    int markedRow_ = -1;  // the row whose indicator shows the current-row mark
};

}  // namespace varnolt
