// The recipient grid on the first tab: its columns (address, status, comment), the colours
// of empty and invalid rows, the footer with the count of rows shown, the number of text
// lines per row (Shift+Up/Down), the address editor, and the grid's context menu. The
// commands of the menu are connected by the main window.
#pragma once

#include <QModelIndex>
#include <QTableView>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace varnolt {

class GridFooter;
class RecordStore;
class RecordStoreModel;

class RecipientGrid : public QTableView {
    Q_OBJECT
public:
    // The grid's column of the first personal field.
    static constexpr int kFirstFieldColumn = 3;

    explicit RecipientGrid(QWidget* parent);

    // Shows the rows of `data` and puts the footer under the grid. The model stays until
    // DetachTable, which must come before the store goes.
    void ShowTable(RecordStore& data);
    void DetachTable();
    // One column per personal field after the comment, titled as the list titles it.
    // False when the columns already were these.
    bool ShowFieldColumns(const std::vector<std::string>& titles);
    RecordStoreModel* Model() const { return model_; }
    GridFooter* Footer() const { return footer_; }

    // The context menu; every item also answers its key while the grid has the focus.
    QMenu* Menu() const { return menu_; }
    QAction* MenuAction(const char* name) const;

    // Text lines per row; 0 is one line that shows only the first line of a comment.
    int RowLines() const;
    void SetRowLines(int lines);

    // Makes visible row `row` current, selected and shown, without reporting it as chosen.
    void ShowCurrentRow(int row);

    // The address editor that is open (nullptr when none), the cell it edits, and closing
    // it without storing what it holds.
    QWidget* OpenEditor() const;
    QModelIndex EditedIndex() const;
    void CloseEditorWithoutCommit();

signals:
    // The person moved the current row to visible row `row`.
    void rowChosen(int row);

private:
    void BuildMenu();

    RecordStoreModel* model_ = nullptr;
    GridFooter* footer_ = nullptr;
    QMenu* menu_ = nullptr;
    bool syncing_ = false;
    std::vector<std::string> fieldTitles_;
};

}  // namespace varnolt
