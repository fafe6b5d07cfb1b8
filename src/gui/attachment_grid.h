// The attachment grid on the third tab: its columns (original name, name sent, size), the
// footer with the total size, and its context menu (add, remove a file). The commands of
// the menu are connected by the main window.
#pragma once

#include <QTableView>

class QAction;
class QMenu;

namespace varnolt {

class AttachmentTable;
class GridFooter;
class RecordStoreModel;

class AttachmentGrid : public QTableView {
    Q_OBJECT
public:
    explicit AttachmentGrid(QWidget* parent);

    // Shows the rows of `table` and puts the footer under the grid. The model stays until
    // DetachTable, which must come before the table goes.
    void ShowTable(AttachmentTable& table);
    void DetachTable();
    RecordStoreModel* Model() const { return model_; }
    GridFooter* Footer() const { return footer_; }

    QMenu* Menu() const { return menu_; }
    QAction* MenuAction(const char* name) const;

    // Takes the rows as they are now and makes visible row `row` current.
    void ShowCurrentRow(int row);

signals:
    // The person moved the current row to visible row `row`.
    void rowChosen(int row);

private:
    RecordStoreModel* model_ = nullptr;
    GridFooter* footer_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace varnolt
