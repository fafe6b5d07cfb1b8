/*
 * Edits filter conditions in a table where a single line editor with a button lies over the cursor
 * cell. Keys, clicks and picks change rows_, which knows the current row and the row in edit mode;
 * Refresh then takes the cursor from rows_, resets the model and sets up the editor. Typed text
 * stays in the editor, marked by Modified, until TakeOverEditorText puts it into the edit buffer,
 * and Post or Cancel ends the edit. Rows count from 1 here, model indexes from 0. GetFilterText
 * ends any edit before it builds the text.
 */
#include "gui/condition_grid.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <optional>

#include "filter/condition_error.h"
#include "gui/condition_drop_down.h"
#include "gui/condition_grid_model.h"
#include "gui/dialog_support.h"
#include "gui/short_cut_keys.h"

namespace varnolt {

namespace {

constexpr int kGridButtonWidth = 12;
constexpr int kConditionRowsShown = 12;

// The button's face: three dots for an ellipsis, a small triangle for a list.
QIcon ButtonFace(bool ellipsis) {
    QPixmap face(10, 10);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::ButtonText));
    if (ellipsis) {
        for (int x : {1, 4, 7}) painter.drawRect(x, 7, 2, 2);
    } else {
        const QPointF triangle[] = {{1.5, 3.5}, {8.5, 3.5}, {5, 7.5}};
        painter.drawPolygon(triangle, 3);
    }
    return QIcon(face);
}

}  // namespace

ConditionGrid::ConditionGrid(QWidget* parent) : QTableView(parent), rows_(conditions_) {
    model_ = new ConditionGridModel(rows_, titles_, this, this);
    setModel(model_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setMinimumSectionSize(8);
    for (int column : {1, 3, 4}) horizontalHeader()->resizeSection(column, 150);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    editorBox_ = new QWidget(viewport());
    editorBox_->setObjectName(QStringLiteral("conditionEditor"));
    editorBox_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(editorBox_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    editor_ = new QLineEdit(editorBox_);
    editor_->setFrame(false);
    // The filter sees the editor's keys first, which lets HandleKey decide which of them move in
    // the grid.
    editor_->installEventFilter(this);
    button_ = new QToolButton(editorBox_);
    button_->setFixedWidth(kGridButtonWidth);
    // A click on the button must not take the focus from the editor: the loss would be treated as
    // leaving the grid.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->setAutoRaise(false);
    layout->addWidget(editor_, 1);
    layout->addWidget(button_);
    setFocusProxy(editor_);
    connect(editor_, &QLineEdit::textEdited, this, &ConditionGrid::EditorTextEdited);
    connect(button_, &QToolButton::clicked, this, &ConditionGrid::PressEditorButton);
    dropDown_ = new ConditionDropDown(*this, *editorBox_, *button_);
    dropDown_->onClose = [this](bool accept) { CloseDropDown(accept); };

    UpdateSizes();
    Refresh();
}

ConditionGrid::~ConditionGrid() {
    // The rows point at the conditions; both go with the grid, rows first.
    rows_.Clear();
}

void ConditionGrid::SetTitles(const ConditionTitles& titles) {
    titles_ = titles;
    UpdateSizes();
    model_->Reset();
    Refresh();
}

int ConditionGrid::DataRowCount() const {
    return model_->DataRowCount();
}

ConditionRow ConditionGrid::RowAt(int row) const {
    return model_->RowAt(row);
}

std::string ConditionGrid::CellText(int row, int column) const {
    return model_->CellText(row, column);
}

bool ConditionGrid::DropDownOpen() const {
    return dropDown_->IsOpen();
}

// Tells which cells of a row, counted from 1, can hold the cursor. The link cell needs a row
// before it, the operator a chosen condition, the values a condition with a field name, and the
// second value a range operator as well.
bool ConditionGrid::CanEnter(int row, int column) const {
    const ConditionRow item = RowAt(row);
    const ConditionDef* condition = item ? item.Condition() : nullptr;
    switch (column) {
        case 0:
            return row >= 2 && useOrBind_;
        case 1:
            // Open in every row, which is what ends the search for a cell in Refresh.
            return true;
        case 2:
            return condition != nullptr;
        case 3:
            return condition != nullptr && !condition->fieldName.empty();
        case 4:
            return condition != nullptr && !condition->fieldName.empty() &&
                   IsRangeOperator(item.Operator());
        default:
            return false;
    }
}

void ConditionGrid::SetCursor(int row, int column) {
    row = std::clamp(row, 1, DataRowCount());
    // A row in edit mode holds the cursor: SetCursor(5, 3) while row 2 is edited changes only the
    // column. Callers that mean to leave the row must post or cancel first.
    if (!Editing()) rows_.SetCurrent(row);
    cursorRow_ = Editing() ? rows_.EditPos() : row;
    cursorColumn_ = std::clamp(column, 0, 4);
    Refresh();
}

// Brings cursor, model and editor in line with rows_. Text in the editor that was not yet taken
// over is replaced, so callers that want to keep it take it over first.
void ConditionGrid::Refresh() {
    if (Editing()) {
        cursorRow_ = rows_.EditPos();
    } else {
        cursorRow_ = rows_.Count() == 0 ? 1 : std::clamp(rows_.Current(), 1, rows_.Count());
    }
    // A cell that cannot be entered gives the one left of it.
    while (!CanEnter(cursorRow_, cursorColumn_)) {
        // Column 4 goes by 3 and 2 to 1; column 0 goes right to 1.
        cursorColumn_ = cursorColumn_ == 0 || cursorColumn_ == 2 ? 1 : cursorColumn_ - 1;
    }
    // The reset makes older indexes invalid and drops the view's current one, so the index is made
    // and set only after it.
    model_->Reset();
    const QModelIndex index = model_->index(cursorRow_ - 1, cursorColumn_);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
    ShowEditor();
}

void ConditionGrid::ShowEditor() {
    // A list still open belongs to the former contents of the cell. An accepted close hides it
    // before it calls Refresh, so its pick is not dropped here.
    if (DropDownOpen()) CloseDropDown(false);
    const ConditionRow item = RowAt(cursorRow_);
    const ConditionDef* condition = item ? item.Condition() : nullptr;
    const int column = cursorColumn_;
    const bool valueColumn = column >= 3;

    buttonKind_ = ButtonKind::None;
    if (column == 0) {
        buttonKind_ = useOrBind_ ? ButtonKind::List : ButtonKind::None;
    } else if (column <= 2) {
        buttonKind_ = ButtonKind::List;
    } else if (condition != nullptr) {
        // An ellipsis button goes before a pick list, and a pick list before a lookup table.
        if (condition->buttonStyle == ValueButton::Ellipsis) {
            buttonKind_ = ButtonKind::Ellipsis;
        } else if (!condition->pickList.empty()) {
            buttonKind_ = ButtonKind::List;
        } else if (condition->lookupTable != nullptr && !condition->lookupDisplayField.empty()) {
            buttonKind_ = ButtonKind::Lookup;
        }
    }
    const bool listed = buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup;
    // Cells 0 to 2 change only through their lists; a value cell can be typed in unless its list
    // is the only source of values.
    const bool readOnly =
        !valueColumn || (listed && condition != nullptr && condition->IsDropDownOnly());

    showingEditor_ = true;
    editor_->setReadOnly(readOnly);
    // Set before the text, which would else be cut to the former cell's limit. A maxLength of 0
    // means the condition sets none.
    editor_->setMaxLength(valueColumn && condition != nullptr && condition->maxLength > 0
                              ? condition->maxLength
                              : 32767);
    editor_->setText(item && !(column == 0 && cursorRow_ == 1) ? ToQString(item.EditText(column))
                                                               : QString());
    editor_->selectAll();
    showingEditor_ = false;
    button_->setVisible(buttonKind_ != ButtonKind::None);
    button_->setIcon(ButtonFace(buttonKind_ == ButtonKind::Ellipsis));
    PlaceEditor();
    editorBox_->show();
}

void ConditionGrid::PlaceEditor() {
    // The base class can call the geometry handlers during the constructor, before the box exists.
    if (editorBox_ == nullptr) return;
    const QRect cell = visualRect(model_->index(cursorRow_ - 1, cursorColumn_));
    if (!cell.isValid()) {
        editorBox_->hide();
        return;
    }
    editorBox_->setGeometry(cell.adjusted(0, 0, -1, -1));
    editorBox_->setLayoutDirection(layoutDirection());
    if (!editorBox_->isVisible()) editorBox_->show();
}

void ConditionGrid::UpdateSizes() {
    const QFontMetrics metrics(font());
    horizontalHeader()->resizeSection(0, metrics.horizontalAdvance(QStringLiteral("и")) + 17);
    horizontalHeader()->resizeSection(
        2, std::max(metrics.horizontalAdvance(QStringLiteral("не [ ]")) + 17,
                    metrics.horizontalAdvance(ToQString(titles_.condition)) + 4));
    verticalHeader()->setMinimumSectionSize(4);
    verticalHeader()->setDefaultSectionSize(metrics.height() + 5);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void ConditionGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateSizes();
        PlaceEditor();
    } else if (event->type() == QEvent::EnabledChange) {
        viewport()->update();  // the texts turn grey, or back
    }
}

void ConditionGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    PlaceEditor();
}

void ConditionGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    PlaceEditor();
}

void ConditionGrid::updateGeometries() {
    QTableView::updateGeometries();
    PlaceEditor();
}

void ConditionGrid::ReportError(const std::string& text) {
    if (onError) {
        onError(text);
    } else {
        QMessageBox::critical(this, QString(), ToQString(text));
    }
}

// --- editing ---

void ConditionGrid::EditorTextEdited(const QString& text) {
    // Only value cells take typed text; showingEditor_ marks text put there by the grid itself.
    if (showingEditor_ || cursorColumn_ < 3) return;
    if (!Editing()) {
        // The first typed character opens the row for editing. There is no Refresh here: it would
        // load the stored text over what was typed.
        rows_.Edit();
        cursorRow_ = rows_.EditPos();
    }
    // Modified means that the editor holds text the row's buffer does not have yet.
    rows_.SetModified(true);
    const ConditionRow item = RowAt(cursorRow_);
    if (item && item.Condition() != nullptr && item.Condition()->trackChars &&
        buttonKind_ == ButtonKind::List) {
        if (!DropDownOpen()) OpenDropDown();
        SelectMatching(text);
    }
}

// Moves typed text from the editor into the edit buffer; does nothing when there is none. A value
// that does not convert throws ConditionError out of here, so callers catch it or go through
// SafeTakeOver.
void ConditionGrid::TakeOverEditorText() {
    if (cursorColumn_ < 3 || !Editing() || !rows_.Modified()) return;
    ConditionRow item = rows_.BufferItem();
    const ConditionDef* condition = item.Condition();
    // Such a value comes only from a pick, which StorePick puts into the buffer.
    if (condition == nullptr || condition->IsDropDownOnly()) return;
    item.SetText(cursorColumn_, ToStdString(editor_->text()));
    // Reached only when SetText did not throw; after a failure the text still counts as not taken
    // over and is tried again.
    rows_.SetModified(false);
}

// Takes over the editor's text; a value that does not convert is reported and the row
// stays in edit mode. False then.
bool ConditionGrid::SafeTakeOver() {
    try {
        TakeOverEditorText();
        return true;
    } catch (const ConditionError& error) {
        ReportError(error.what());
        editor_->setFocus();
        return false;
    }
}

void ConditionGrid::PostEdit() {
    if (!Editing()) return;
    if (!SafeTakeOver()) return;
    rows_.Post();
    Refresh();
}

void ConditionGrid::CancelEdit() {
    if (!Editing()) return;
    rows_.Cancel();
    Refresh();
}

void ConditionGrid::InsertRow() {
    if (Editing()) {
        // Two rows cannot be in work at once: the old one is finished first, and if that fails
        // nothing is inserted.
        if (!SafeTakeOver() || !rows_.Post()) return;
    }
    rows_.Insert();
    // A new row starts with the choice of its condition; its value cells open only after that.
    cursorColumn_ = 1;
    Refresh();
}

void ConditionGrid::DeleteCurrentRow() {
    if (Editing()) {
        // During an edit the command drops the edit; a row that was there before is deleted only
        // by a second call.
        CancelEdit();
        return;
    }
    rows_.Delete();
    if (rows_.Count() == 0) cursorColumn_ = 1;
    Refresh();
}

// Ends any edit without asking or reporting, then builds the text from the rows. A typed value
// that converts is included; if it does not, or Post refuses, the edit is cancelled and the text
// is made without it.
std::string ConditionGrid::GetFilterText(int tag) {
    if (DropDownOpen()) CloseDropDown(false);
    if (Editing()) {
        bool posted = false;
        try {
            TakeOverEditorText();
            posted = rows_.Post();
        } catch (const ConditionError&) {
        }
        if (!posted) rows_.Cancel();
        Refresh();
    }
    return rows_.MakeText(tag, textStyle_);
}

void ConditionGrid::ClearConditions() {
    if (DropDownOpen()) CloseDropDown(false);
    rows_.Clear();
    cursorColumn_ = 1;
    Refresh();
}

// Before leaving the row being edited: posts it when byChanged says the person changed
// it (Changed, or Modified for a click), else cancels. False when it must stay.
bool ConditionGrid::PostOrCancelForMove(bool post) {
    if (!Editing()) return true;
    if (post) {
        if (!SafeTakeOver()) return false;
        if (!rows_.Post()) return false;
    } else {
        rows_.Cancel();
    }
    return true;
}

void ConditionGrid::MoveColumn(int delta) {
    if (!SafeTakeOver()) return;
    int column = cursorColumn_ + delta;
    if (column < 0 || column > 4) return;
    // Moving right past a closed cell stays where it is.
    while (column >= 0 && column <= 4 && !CanEnter(cursorRow_, column)) column += delta;
    // From column 2 of a row without a field name, 3 and 4 are closed and the search ends at 5, so
    // the cursor does not move.
    if (column < 0 || column > 4) return;
    cursorColumn_ = column;
    Refresh();
}

// A negative delta goes up, a positive one down. Up drops an edit in which nothing was changed,
// while down posts it in any case.
void ConditionGrid::MoveRows(int delta) {
    if (delta < 0) {
        if (Editing()) {
            if (rows_.Changed()) {
                if (!PostOrCancelForMove(true)) return;
                rows_.Prior();
            } else {
                const int position = rows_.EditPos();
                rows_.Cancel();
                // An untouched new row 3 after two others is gone after Cancel, and min(3, 2) puts
                // the cursor on row 2; an existing row keeps its place.
                rows_.SetCurrent(std::min(position, rows_.Count()));
                cursorColumn_ = 1;
            }
        } else {
            for (int k = 0; k < -delta; ++k) rows_.Prior();
        }
        Refresh();
        return;
    }
    if (Editing()) {
        if (!PostOrCancelForMove(true)) return;
    }
    for (int k = 0; k < delta; ++k) {
        if (rows_.Count() == 0 || rows_.Current() >= rows_.Count()) {
            // Down from the last row starts a new one.
            if (k == 0) {
                // Only as the first step: from row 4 of 5 a delta of 3 goes to row 5 and stops
                // there. An empty list gets its first row this way too.
                rows_.Append();
                cursorColumn_ = 1;
            }
            break;
        }
        rows_.Next();
    }
    Refresh();
}

bool ConditionGrid::MatchesShortCut(const QKeyEvent* event) const {
    const ConditionRow item = RowAt(cursorRow_);
    return item && item.Condition() != nullptr &&
           varnolt::MatchesShortCut(*event, item.Condition()->shortCut);
}

// Decides on a key for both senders, the editor's filter and the grid itself. True means the key
// is used up; false hands it back to the sender's normal handling. The order counts: an open list
// first, then keys with modifiers, then the plain keys.
bool ConditionGrid::HandleKey(QKeyEvent* event, bool fromEditor) {
    const Qt::KeyboardModifiers modifiers = ShortCutModifiers(*event);
    const int key = event->key();

    if (DropDownOpen()) {
        switch (key) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                CloseDropDown(true);
                return true;
            case Qt::Key_Escape:
                CloseDropDown(false);
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down:
                if (modifiers == Qt::AltModifier) {
                    CloseDropDown(true);
                    return true;
                }
                [[fallthrough]];
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                dropDown_->MoveBy(*event);
                return true;
            default:
                return false;
        }
    }

    // Tested before keys with modifiers are turned away below, since the condition's shortcut may
    // contain some.
    if (cursorColumn_ >= 3 && buttonKind_ == ButtonKind::Ellipsis && MatchesShortCut(event)) {
        PressEditorButton();
        return true;
    }
    if (modifiers == Qt::AltModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        if (buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup) OpenDropDown();
        return true;
    }
    if (key == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
        DeleteCurrentRow();
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;

    // In the link and value cells the editor keeps its own editing keys, as line editors
    // in a grid do: the arrows leave it only at the edges of its text.
    const bool editorKeys =
        fromEditor && (cursorColumn_ == 0 || cursorColumn_ >= 3) && !editor_->isReadOnly();
    const int length = static_cast<int>(editor_->text().size());
    // Without a selection both ends are the cursor. With "abc" fully selected, start 0 and end 3
    // let Left and Right both leave the cell; with the cursor after "a", 1 and 1, both keys stay
    // in the editor.
    const int start =
        editor_->hasSelectedText() ? editor_->selectionStart() : editor_->cursorPosition();
    const int end =
        editor_->hasSelectedText() ? editor_->selectionEnd() : editor_->cursorPosition();
    switch (key) {
        case Qt::Key_Escape:
            // Not used outside an edit, so that a surrounding dialog can still close on Esc.
            if (!Editing()) return false;
            CancelEdit();
            return true;
        case Qt::Key_Home:
        case Qt::Key_End:
            // Like the arrows: to the grid only from the matching edge of the text.
            if (editorKeys && key == Qt::Key_Home && !(start == 0 && (end == 0 || end == length)))
                return false;
            if (editorKeys && key == Qt::Key_End &&
                !((start == 0 || end == start) && end == length))
                return false;
            if (!Editing()) {
                if (key == Qt::Key_Home) {
                    rows_.First();
                } else {
                    rows_.Last();
                }
                Refresh();
            }
            return true;
        case Qt::Key_Left:
            if (editorKeys && !(start == 0 && (end == 0 || end == length))) return false;
            MoveColumn(-1);
            return true;
        case Qt::Key_Right:
            if (editorKeys && !((start == 0 || end == start) && end == length)) return false;
            MoveColumn(1);
            return true;
        case Qt::Key_Up:
            MoveRows(-1);
            return true;
        case Qt::Key_Down:
            MoveRows(1);
            return true;
        case Qt::Key_Insert:
            InsertRow();
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            // An untouched edit is dropped, a changed one posted; if it cannot be posted the key
            // is used up and the row stays.
            if (Editing() && !PostOrCancelForMove(rows_.Changed())) return true;
            // One row less than fits, but at least 1: a viewport 200 high with rows of 20 gives a
            // step of 9.
            const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
            const int target = std::clamp(rows_.Current() + (key == Qt::Key_PageUp ? -page : page),
                                          1, std::max(1, rows_.Count()));
            rows_.SetCurrent(target);
            Refresh();
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The keyboard's way to the choices of a list cell.
            if (buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup) {
                OpenDropDown();
                return true;
            }
            return SafeTakeOver();
        case Qt::Key_Delete:
            // In a value that can be typed the key deletes text; elsewhere it is used up without
            // effect.
            if (cursorColumn_ >= 3 && !editor_->isReadOnly()) return false;
            return true;
        default:
            break;
    }
    // Where nothing can be typed, printable characters are used up here, so they start no search
    // in the table.
    if (!editorKeys) return !event->text().isEmpty() && event->text().at(0).isPrint();
    // A typed character must fit the value's type.
    const QString typed = event->text();
    if (!typed.isEmpty() && typed.at(0).isPrint() && cursorColumn_ >= 3) {
        const ConditionRow item = RowAt(cursorRow_);
        const char32_t c = typed.toUcs4().value(0);
        if (item && !item.AcceptsKey(c)) return true;
    }
    return false;
}

void ConditionGrid::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event, false)) QTableView::keyPressEvent(event);
}

bool ConditionGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Esc while editing and Ctrl+Delete belong to the grid, also inside a dialog.
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Escape && (Editing() || DropDownOpen())) ||
                (key->key() == Qt::Key_Delete && ShortCutModifiers(*key) == Qt::ControlModifier)) {
                // Accepting the override makes Qt deliver the key as a normal key press instead of
                // giving it to a shortcut.
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            return HandleKey(static_cast<QKeyEvent*>(event), true);
        } else if (event->type() == QEvent::FocusOut) {
            auto* focus = static_cast<QFocusEvent*>(event);
            // A menu popping up over the editor takes the focus only for a while and does not end
            // the edit.
            if (focus->reason() != Qt::PopupFocusReason) {
                // Put off until the focus has settled; if it came back to the editor, or the mouse
                // is on the list, nobody left the grid.
                QTimer::singleShot(0, this, [this] {
                    if (editor_->hasFocus() || dropDown_->UnderMouse()) return;
                    if (DropDownOpen()) CloseDropDown(false);
                    LeaveGrid();
                });
            }
        }
        return false;
    }
    return QTableView::eventFilter(watched, event);
}

// Runs when the focus has gone elsewhere. A changed row keeps its edit mode with the text taken
// over, to be posted later by PostEdit or GetFilterText; a new row without changes is removed.
void ConditionGrid::LeaveGrid() {
    if (!Editing()) return;
    try {
        if (rows_.Changed()) {
            TakeOverEditorText();
        } else if (rows_.Mode() == ListMode::Insert) {
            rows_.Cancel();
            Refresh();
        }
    } catch (const ConditionError& error) {
        ReportError(error.what());
        editor_->setFocus();
    }
}

void ConditionGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    int row = index.row() + 1;
    const int column = index.column();
    if (Editing()) {
        if (row != rows_.EditPos()) {
            // Read before the edit ends, since the row's state is gone after that. For example, an
            // untouched new row 2 is dropped by a click on row 4, which is row 3 from then on.
            const bool inserting = rows_.Mode() == ListMode::Insert;
            const int position = rows_.EditPos();
            const bool post = rows_.Modified();
            if (!PostOrCancelForMove(post)) return;
            // A dropped new row above the click moves the clicked row up by one.
            if (inserting && !post && row > position) --row;
        } else if (!SafeTakeOver()) {
            return;
        }
    }
    SetCursor(row, column);
    editor_->setFocus(Qt::MouseFocusReason);
}

// --- drop-down ---

QListWidget* ConditionGrid::DropDown() const {
    return dropDown_->List();
}

void ConditionGrid::FillDropDown() {
    // Choices of an earlier lookup must not be matched with a row of this list.
    lookupChoices_ = {};
    const ConditionRow item = RowAt(cursorRow_);
    const ConditionDef* condition = item ? item.Condition() : nullptr;
    QStringList texts;
    int rowsShown = kConditionRowsShown;
    switch (cursorColumn_) {
        case 0:
            texts = {ToQString(std::string(kBindAnd)), ToQString(std::string(kBindOr))};
            break;
        case 1:
            for (int k = 0; k < conditions_.Count(); ++k)
                texts << ToQString(conditions_[k].displayName);
            // Sorting breaks the tie to the index in conditions_; StorePick therefore stores the
            // picked text, not the row number.
            texts.sort(Qt::CaseInsensitive);
            break;
        case 2:
            if (item) {
                for (const std::string& text : item.OperatorList()) texts << ToQString(text);
            }
            break;
        default:
            if (condition == nullptr) break;
            rowsShown = std::max(1, condition->dropDownRows);
            if (buttonKind_ == ButtonKind::Lookup) {
                if (onLookupDropDown) onLookupDropDown(*condition, ToStdString(editor_->text()));
                // Kept in the order read, because StorePick hands the picked row number on
                // together with lookupChoices_.
                lookupChoices_ = ReadLookupChoices(*condition);
                for (const std::string& text : lookupChoices_.texts) texts << ToQString(text);
                // At least 3 rows, but not more than dropDownRows: with 8 allowed, 1 text gives 3
                // and 20 texts give 8.
                rowsShown = std::min(std::max(3, static_cast<int>(texts.size())), rowsShown);
            } else {
                for (const std::string& text : condition->pickList) texts << ToQString(text);
                if (condition->trackChars) texts.sort(Qt::CaseInsensitive);
            }
            break;
    }
    dropDown_->Fill(texts, rowsShown);
}

void ConditionGrid::SelectMatching(const QString& text) {
    const ConditionRow item = RowAt(cursorRow_);
    Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
    // Case is ignored except in the link cell and, from the operator on, where the condition asks
    // for it.
    if (cursorColumn_ == 0) sensitivity = Qt::CaseSensitive;
    if (cursorColumn_ >= 2 && item && item.Condition() != nullptr &&
        item.Condition()->caseSensitive) {
        sensitivity = Qt::CaseSensitive;
    }
    // A partial key finds the first record that starts with it.
    dropDown_->SelectMatching(text, sensitivity, buttonKind_ == ButtonKind::Lookup);
}

void ConditionGrid::OpenDropDown() {
    if (DropDownOpen() || (buttonKind_ != ButtonKind::List && buttonKind_ != ButtonKind::Lookup))
        return;
    FillDropDown();
    SelectMatching(editor_->text());
    dropDown_->Show();
    button_->setDown(true);
}

void ConditionGrid::CloseDropDown(bool accept) {
    if (!DropDownOpen()) return;
    // Hidden first: the Refresh below would otherwise find the list open and close it unaccepted.
    // The current row can still be read from the hidden list.
    dropDown_->Hide();
    button_->setDown(false);
    if (!accept) return;
    StorePick(dropDown_->CurrentRow(), dropDown_->CurrentText());
    Refresh();
    const ConditionRow item = RowAt(cursorRow_);
    if (item) {
        showingEditor_ = true;
        editor_->setText(ToQString(item.GetText(cursorColumn_)));
        editor_->selectAll();
        showingEditor_ = false;
    }
}

// What the accepted drop-down's current item (picked, or -1) means for the row.
void ConditionGrid::StorePick(int picked, const QString& pickedText) {
    try {
        // BufferItem belongs to the row in edit mode, so a pick opens the row first.
        if (!Editing()) rows_.Edit();
        ConditionRow item = rows_.BufferItem();
        const ConditionDef* condition = item.Condition();
        const int column = cursorColumn_;
        const std::string typed = ToStdString(editor_->text());
        if (column <= 2) {
            if (picked >= 0) item.SetText(column, ToStdString(pickedText));
            return;
        }
        if (condition == nullptr) return;
        std::optional<ValueChoice> choice;
        if (buttonKind_ == ButtonKind::Lookup) {
            LookupPick pick = StartLookupPick(*condition, lookupChoices_, picked, typed);
            if (onSelectLookupItem)
                onSelectLookupItem(*condition, pick.locate, pick.value, pick.key, pick.accept);
            choice = LookupPickChoice(*condition, pick);
        } else {
            const std::string pickedValue = ToStdString(pickedText);
            choice = PickListChoice(*condition, picked >= 0 ? &pickedValue : nullptr, typed);
        }
        if (!choice) return;
        StoreChoice(item, column, *choice);
        // The choice replaces what was typed; a flag left set would make TakeOverEditorText write
        // the editor's text over it.
        rows_.SetModified(false);
    } catch (const ConditionError& error) {
        ReportError(error.what());
    }
}

void ConditionGrid::PressEditorButton() {
    if (buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup) {
        if (DropDownOpen()) {
            CloseDropDown(false);
        } else {
            OpenDropDown();
        }
        editor_->setFocus();
        return;
    }
    if (buttonKind_ != ButtonKind::Ellipsis) return;
    const ConditionRow current = RowAt(cursorRow_);
    if (!current || current.Condition() == nullptr || !onEditButtonClick) return;
    const ConditionDef& condition = *current.Condition();
    std::string value = ToStdString(editor_->text());
    // The keys lie two columns past their values: column 3 has its key in 5, column 4 in 6.
    std::string key = condition.UsesKeyValue() ? current.GetText(cursorColumn_ + 2) : std::string();
    if (!onEditButtonClick(condition, value, key)) return;
    try {
        if (!Editing()) rows_.Edit();
        ConditionRow item = rows_.BufferItem();
        if (condition.UsesKeyValue()) item.SetText(cursorColumn_ + 2, key);
        item.SetText(cursorColumn_, value);
        // The buffer has the handler's value now, so the text still in the editor must not be
        // taken over on top of it.
        rows_.SetModified(false);
    } catch (const ConditionError& error) {
        ReportError(error.what());
    }
    Refresh();
}

}  // namespace varnolt
