// The grid in which the operator enters filter conditions, one row per condition, over
// ConditionRows. Five columns: the link word, the condition, the operator and two values.
// An in-place editor always sits on the current cell; its small button drops down the
// list of choices (links, conditions, operators, a pick list or a lookup table's column)
// or, for an ellipsis condition, asks the owner for a value.
//
// Rows follow the list's modes: typing or accepting a drop-down starts an edit; moving
// up or down, Insert, Page Up/Down, a click on another row and GetFilterText post or
// cancel it. A value that does not convert is reported and the row stays in edit mode.
//
// What the grid shows is ConditionGridModel (condition_grid_model.h), the list of choices
// is ConditionDropDown (condition_drop_down.h), and what a choice stores in the row is
// decided by the condition model (filter/condition_choice.h).
#pragma once

#include <QTableView>
#include <functional>
#include <string>

#include "filter/condition_choice.h"
#include "filter/condition_list.h"
#include "filter/condition_rows.h"

class QLineEdit;
class QListWidget;
class QToolButton;

namespace varnolt {

class ConditionDropDown;
class ConditionGridModel;

class ConditionGrid : public QTableView {
    Q_OBJECT
public:
    enum class ButtonKind { None, Ellipsis, List, Lookup };

    explicit ConditionGrid(QWidget* parent = nullptr);
    ~ConditionGrid() override;

    ConditionList& Conditions() { return conditions_; }
    ConditionRows& Rows() { return rows_; }
    ConditionTitles& Titles() { return titles_; }
    void SetTitles(const ConditionTitles& titles);

    // With it off (the default) the link column cannot be entered and rows join with and.
    void SetUseOrBind(bool on) { useOrBind_ = on; }
    bool UseOrBind() const { return useOrBind_; }
    void SetTextStyle(FilterTextStyle style) { textStyle_ = style; }

    // Completes the row being edited (an error there is swallowed and the edit cancelled),
    // then the filter text of the conditions with this tag (0: all).
    std::string GetFilterText(int tag = 0);
    // No rows; the cursor on row 1, column 1.
    void ClearConditions();

    // Row commands; each takes over a pending editor text first where it posts.
    void InsertRow();
    void DeleteCurrentRow();
    void CancelEdit();
    void TakeOverEditorText();
    void PostEdit();

    // The ellipsis button: the editor's text as value, the key; true to store them.
    std::function<bool(const ConditionDef& condition, std::string& value, std::string& key)>
        onEditButtonClick;
    // The lookup table is about to drop down, with the editor's text.
    std::function<void(const ConditionDef& condition, const std::string& text)> onLookupDropDown;
    // A lookup drop-down closes with acceptance; locate and accept come in true when a
    // record was picked or the condition is not drop-down only; accept stores the values.
    std::function<void(const ConditionDef& condition, bool& locate, std::string& value,
                       std::string& key, bool& accept)>
        onSelectLookupItem;
    // How errors reach the operator (a critical box when unset).
    std::function<void(const std::string& text)> onError;

    // The cell the cursor is on: row 1.. (the list's row, or the buffer's place), column 0..4.
    int CursorRow() const { return cursorRow_; }
    int CursorColumn() const { return cursorColumn_; }
    // Moves the cursor as a click would: a cell that cannot be entered gives the one left of it.
    void SetCursor(int row, int column);
    // Rows the grid shows below its title row.
    int DataRowCount() const;
    // What the grid draws in a cell (row 1..).
    std::string CellText(int row, int column) const;
    bool CanEnter(int row, int column) const;

    QLineEdit* Editor() const { return editor_; }
    QToolButton* EditorButton() const { return button_; }
    ButtonKind EditorButtonKind() const { return buttonKind_; }
    // The open drop-down, or null.
    QListWidget* DropDown() const;
    void OpenDropDown();
    // Enter or a click inside accepts; Esc, a click outside or leaving the editor does not.
    void CloseDropDown(bool accept);
    void PressEditorButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    ConditionRow RowAt(int row) const;  // the accessor a grid row shows; null when empty
    bool Editing() const { return rows_.Mode() != ListMode::Browse; }
    bool DropDownOpen() const;
    bool HandleKey(QKeyEvent* event, bool fromEditor);
    void MoveColumn(int delta);
    void MoveRows(int delta);
    bool PostOrCancelForMove(bool byChanged);
    bool SafeTakeOver();
    void Refresh();
    void ShowEditor();
    void PlaceEditor();
    void EditorTextEdited(const QString& text);
    void LeaveGrid();
    void ReportError(const std::string& text);
    void UpdateSizes();
    void FillDropDown();
    void SelectMatching(const QString& text);
    bool MatchesShortCut(const QKeyEvent* event) const;
    void StorePick(int picked, const QString& pickedText);

    ConditionList conditions_;
    ConditionRows rows_;
    ConditionTitles titles_;
    ConditionGridModel* model_ = nullptr;
    bool useOrBind_ = false;
    FilterTextStyle textStyle_ = FilterTextStyle::DayCounts;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;

    QWidget* editorBox_ = nullptr;
    QLineEdit* editor_ = nullptr;
    QToolButton* button_ = nullptr;
    ButtonKind buttonKind_ = ButtonKind::None;
    ConditionDropDown* dropDown_ = nullptr;
    LookupChoices lookupChoices_;  // what the open lookup drop-down lists
    bool showingEditor_ = false;
};

}  // namespace varnolt
