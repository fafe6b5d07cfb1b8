#include "gui/condition_grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "filter/condition_error.h"
#include "table/record_store.h"

namespace varnolt {

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) {
    return text.toStdString();
}

constexpr int kButtonWidth = 12;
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

// Virtual-key codes of a stored short cut, for the keys a short cut sensibly uses.
int QtKeyOfVirtualKey(int vk) {
    if (vk >= 0x30 && vk <= 0x39) return Qt::Key_0 + (vk - 0x30);
    if (vk >= 0x41 && vk <= 0x5A) return Qt::Key_A + (vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
    switch (vk) {
        case 0x0D: return Qt::Key_Return;
        case 0x20: return Qt::Key_Space;
        case 0x21: return Qt::Key_PageUp;
        case 0x22: return Qt::Key_PageDown;
        case 0x23: return Qt::Key_End;
        case 0x24: return Qt::Key_Home;
        case 0x25: return Qt::Key_Left;
        case 0x26: return Qt::Key_Up;
        case 0x27: return Qt::Key_Right;
        case 0x28: return Qt::Key_Down;
        case 0x2D: return Qt::Key_Insert;
        case 0x2E: return Qt::Key_Delete;
        default: return 0;
    }
}

Qt::KeyboardModifiers RelevantModifiers(const QKeyEvent* event) {
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

}  // namespace

// While the drop-down is open: a press anywhere but in it or on the button closes it.
class OutsideClickFilter : public QObject {
public:
    explicit OutsideClickFilter(ConditionGrid& grid) : QObject(&grid), grid_(grid) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || grid_.DropDown() == nullptr) {
            return QObject::eventFilter(watched, event);
        }
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const QWidget* button = grid_.EditorButton();
        const bool inList = grid_.DropDown()->frameGeometry().contains(global);
        const bool onButton = QRect(button->mapToGlobal(QPoint(0, 0)), button->size()).contains(global);
        if (!inList && !onButton) grid_.CloseDropDown(false);
        return false;
    }

private:
    ConditionGrid& grid_;
};

// The rows as the grid shows them: the list's rows, with the buffer in its place.
class ConditionGridModel : public QAbstractTableModel {
public:
    explicit ConditionGridModel(ConditionGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : grid_.DataRowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const int column = index.column();
        switch (role) {
            case Qt::DisplayRole:
                return Q(grid_.CellText(index.row() + 1, column));
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(Qt::AlignVCenter |
                                           (column == 0 || column == 2 ? Qt::AlignHCenter : Qt::AlignLeft));
            case Qt::ForegroundRole: {
                const ConditionRow row = grid_.RowAt(index.row() + 1);
                const bool enabled = grid_.isEnabled() && (!row || row.IsEnabled());
                return grid_.palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
            }
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section > 4) return {};
        if (role == Qt::DisplayRole) return Q(grid_.titles_.Title(section));
        if (role == Qt::TextAlignmentRole) {
            const bool centre = grid_.titles_.alignment[static_cast<std::size_t>(section)] == TitleAlignment::Center;
            return QVariant::fromValue(Qt::AlignVCenter | (centre ? Qt::AlignHCenter : Qt::AlignLeft));
        }
        return {};
    }

    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    ConditionGrid& grid_;
};

ConditionGrid::ConditionGrid(QWidget* parent) : QTableView(parent), rows_(conditions_) {
    model_ = new ConditionGridModel(*this);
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
    editor_->installEventFilter(this);
    button_ = new QToolButton(editorBox_);
    button_->setFixedWidth(kButtonWidth);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->setAutoRaise(false);
    layout->addWidget(editor_, 1);
    layout->addWidget(button_);
    setFocusProxy(editor_);
    connect(editor_, &QLineEdit::textEdited, this, &ConditionGrid::EditorTextEdited);
    connect(button_, &QToolButton::clicked, this, &ConditionGrid::PressEditorButton);

    UpdateSizes();
    Refresh();
}

ConditionGrid::~ConditionGrid() {
    if (qApp != nullptr && outsideClicks_ != nullptr) qApp->removeEventFilter(outsideClicks_);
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
    return std::max(rows_.Count() + (rows_.Mode() == ListMode::Insert ? 1 : 0), 1);
}

ConditionRow ConditionGrid::RowAt(int row) const {
    auto& rows = const_cast<ConditionRows&>(rows_);
    if (rows_.Mode() != ListMode::Browse && row == rows_.EditPos()) return rows.BufferItem();
    const int stored = rows_.Mode() == ListMode::Insert && row > rows_.EditPos() ? row - 1 : row;
    if (stored >= 1 && stored <= rows_.Count()) return rows.Items(stored);
    return {};
}

std::string ConditionGrid::CellText(int row, int column) const {
    const ConditionRow item = RowAt(row);
    // The first row has no link word: nothing links it to a row before.
    if (!item || (column == 0 && row == 1)) return {};
    return item.DisplayText(column);
}

bool ConditionGrid::CanEnter(int row, int column) const {
    const ConditionRow item = RowAt(row);
    const ConditionDef* condition = item ? item.Condition() : nullptr;
    switch (column) {
        case 0:
            return row >= 2 && useOrBind_;
        case 1:
            return true;
        case 2:
            return condition != nullptr;
        case 3:
            return condition != nullptr && !condition->fieldName.empty();
        case 4:
            return condition != nullptr && !condition->fieldName.empty() && IsRangeOperator(item.Operator());
        default:
            return false;
    }
}

void ConditionGrid::SetCursor(int row, int column) {
    row = std::clamp(row, 1, DataRowCount());
    if (!Editing()) rows_.SetCurrent(row);
    cursorRow_ = Editing() ? rows_.EditPos() : row;
    cursorColumn_ = std::clamp(column, 0, 4);
    Refresh();
}

void ConditionGrid::Refresh() {
    if (Editing()) {
        cursorRow_ = rows_.EditPos();
    } else {
        cursorRow_ = rows_.Count() == 0 ? 1 : std::clamp(rows_.Current(), 1, rows_.Count());
    }
    // A cell that cannot be entered gives the one left of it.
    while (!CanEnter(cursorRow_, cursorColumn_)) {
        cursorColumn_ = cursorColumn_ == 0 || cursorColumn_ == 2 ? 1 : cursorColumn_ - 1;
    }
    model_->Reset();
    const QModelIndex index = model_->index(cursorRow_ - 1, cursorColumn_);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
    ShowEditor();
}

void ConditionGrid::ShowEditor() {
    if (dropDownOpen_) CloseDropDown(false);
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
        if (condition->buttonStyle == ValueButton::Ellipsis) {
            buttonKind_ = ButtonKind::Ellipsis;
        } else if (!condition->pickList.empty()) {
            buttonKind_ = ButtonKind::List;
        } else if (condition->lookupDataSet != nullptr && !condition->lookupDisplayField.empty()) {
            buttonKind_ = ButtonKind::Lookup;
        }
    }
    const bool listed = buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup;
    const bool readOnly = !valueColumn || (listed && condition != nullptr && condition->IsDropDownOnly());

    showingEditor_ = true;
    editor_->setReadOnly(readOnly);
    editor_->setMaxLength(valueColumn && condition != nullptr && condition->maxLength > 0 ? condition->maxLength
                                                                                         : 32767);
    editor_->setText(item && !(column == 0 && cursorRow_ == 1) ? Q(item.EditText(column)) : QString());
    editor_->selectAll();
    showingEditor_ = false;
    button_->setVisible(buttonKind_ != ButtonKind::None);
    button_->setIcon(ButtonFace(buttonKind_ == ButtonKind::Ellipsis));
    PlaceEditor();
    editorBox_->show();
}

void ConditionGrid::PlaceEditor() {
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
                    metrics.horizontalAdvance(Q(titles_.condition)) + 4));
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
        QMessageBox::critical(this, QString(), Q(text));
    }
}

// --- editing ---

void ConditionGrid::EditorTextEdited(const QString& text) {
    if (showingEditor_ || cursorColumn_ < 3) return;
    if (!Editing()) {
        rows_.Edit();
        cursorRow_ = rows_.EditPos();
    }
    rows_.SetModified(true);
    const ConditionRow item = RowAt(cursorRow_);
    if (item && item.Condition() != nullptr && item.Condition()->trackChars &&
        buttonKind_ == ButtonKind::List) {
        if (!dropDownOpen_) OpenDropDown();
        SelectMatching(text);
    }
}

void ConditionGrid::TakeOverEditorText() {
    if (cursorColumn_ < 3 || !Editing() || !rows_.Modified()) return;
    ConditionRow item = rows_.BufferItem();
    const ConditionDef* condition = item.Condition();
    if (condition == nullptr || condition->IsDropDownOnly()) return;
    item.SetText(cursorColumn_, S(editor_->text()));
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
        if (!SafeTakeOver() || !rows_.Post()) return;
    }
    rows_.Insert();
    cursorColumn_ = 1;
    Refresh();
}

void ConditionGrid::DeleteCurrentRow() {
    if (Editing()) {
        CancelEdit();
        return;
    }
    rows_.Delete();
    if (rows_.Count() == 0) cursorColumn_ = 1;
    Refresh();
}

std::string ConditionGrid::GetFilterText(int tag) {
    if (dropDownOpen_) CloseDropDown(false);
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
    if (dropDownOpen_) CloseDropDown(false);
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
    if (column < 0 || column > 4) return;
    cursorColumn_ = column;
    Refresh();
}

void ConditionGrid::MoveRows(int delta) {
    if (delta < 0) {
        if (Editing()) {
            if (rows_.Changed()) {
                if (!PostOrCancelForMove(true)) return;
                rows_.Prior();
            } else {
                const int position = rows_.EditPos();
                rows_.Cancel();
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
    if (!item || item.Condition() == nullptr) return false;
    const std::uint16_t code = item.Condition()->shortCut;
    const int key = QtKeyOfVirtualKey(code & 0xFF);
    if (key == 0 || event->key() != key) return false;
    Qt::KeyboardModifiers wanted;
    if (code & kShortCutShift) wanted |= Qt::ShiftModifier;
    if (code & kShortCutCtrl) wanted |= Qt::ControlModifier;
    if (code & kShortCutAlt) wanted |= Qt::AltModifier;
    return RelevantModifiers(event) == wanted;
}

bool ConditionGrid::HandleKey(QKeyEvent* event, bool fromEditor) {
    const Qt::KeyboardModifiers modifiers = RelevantModifiers(event);
    const int key = event->key();

    if (dropDownOpen_) {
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
            case Qt::Key_End: {
                QKeyEvent copy(event->type(), key, Qt::NoModifier, event->text());
                QApplication::sendEvent(list_, &copy);
                return true;
            }
            default:
                return false;
        }
    }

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
    const bool editorKeys = fromEditor && (cursorColumn_ == 0 || cursorColumn_ >= 3) && !editor_->isReadOnly();
    const int length = static_cast<int>(editor_->text().size());
    const int start = editor_->hasSelectedText() ? editor_->selectionStart() : editor_->cursorPosition();
    const int end = editor_->hasSelectedText() ? editor_->selectionEnd() : editor_->cursorPosition();
    switch (key) {
        case Qt::Key_Escape:
            if (!Editing()) return false;
            CancelEdit();
            return true;
        case Qt::Key_Home:
        case Qt::Key_End:
            // Like the arrows: to the grid only from the matching edge of the text.
            if (editorKeys && key == Qt::Key_Home && !(start == 0 && (end == 0 || end == length))) return false;
            if (editorKeys && key == Qt::Key_End && !((start == 0 || end == start) && end == length)) return false;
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
            if (Editing() && !PostOrCancelForMove(rows_.Changed())) return true;
            const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
            const int target = std::clamp(rows_.Current() + (key == Qt::Key_PageUp ? -page : page), 1,
                                          std::max(1, rows_.Count()));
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
            if (cursorColumn_ >= 3 && !editor_->isReadOnly()) return false;
            return true;
        default:
            break;
    }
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
            if ((key->key() == Qt::Key_Escape && (Editing() || dropDownOpen_)) ||
                (key->key() == Qt::Key_Delete && RelevantModifiers(key) == Qt::ControlModifier)) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            return HandleKey(static_cast<QKeyEvent*>(event), true);
        } else if (event->type() == QEvent::FocusOut) {
            auto* focus = static_cast<QFocusEvent*>(event);
            if (focus->reason() != Qt::PopupFocusReason) {
                QTimer::singleShot(0, this, [this] {
                    if (editor_->hasFocus() || (list_ != nullptr && list_->isVisible() && list_->underMouse())) return;
                    if (dropDownOpen_) CloseDropDown(false);
                    LeaveGrid();
                });
            }
        }
        return false;
    }
    return QTableView::eventFilter(watched, event);
}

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
    return dropDownOpen_ ? list_ : nullptr;
}

void ConditionGrid::FillDropDown() {
    list_->clear();
    listKeys_.clear();
    const ConditionRow item = RowAt(cursorRow_);
    const ConditionDef* condition = item ? item.Condition() : nullptr;
    QStringList texts;
    int rowsShown = kConditionRowsShown;
    switch (cursorColumn_) {
        case 0:
            texts = {Q(std::string(kBindAnd)), Q(std::string(kBindOr))};
            break;
        case 1:
            for (int k = 0; k < conditions_.Count(); ++k) texts << Q(conditions_[k].displayName);
            texts.sort(Qt::CaseInsensitive);
            break;
        case 2:
            if (item) {
                for (const std::string& text : item.OperatorList()) texts << Q(text);
            }
            break;
        default:
            if (condition == nullptr) break;
            rowsShown = std::max(1, condition->dropDownRows);
            if (buttonKind_ == ButtonKind::Lookup) {
                if (onLookupDropDown) onLookupDropDown(*condition, S(editor_->text()));
                RecordStore& table = *condition->lookupDataSet;
                // The fields' columns in the table's lines (CellAt counts them from 1).
                const auto columnOf = [&table](const std::string& name) {
                    const int field = name.empty() ? -1 : table.FieldIndex(name);
                    return field < 0 ? -1 : table.Fields()[static_cast<std::size_t>(field)].column;
                };
                const int display = columnOf(condition->lookupDisplayField);
                const int keyColumn = columnOf(condition->lookupKeyField);
                for (int r = 0; display > 0 && r < table.RecordCount(); ++r) {
                    texts << Q(std::string(table.CellAt(r, display)));
                    listKeys_.emplace_back(keyColumn > 0 ? std::string(table.CellAt(r, keyColumn)) : std::string());
                }
                rowsShown = std::min(std::max(3, static_cast<int>(texts.size())), rowsShown);
            } else {
                for (const std::string& text : condition->pickList) texts << Q(text);
                if (condition->trackChars) texts.sort(Qt::CaseInsensitive);
            }
            break;
    }
    list_->addItems(texts);
    const int shown = std::clamp(static_cast<int>(texts.size()), 1, rowsShown);
    const int itemHeight = std::max(list_->sizeHintForRow(0), QFontMetrics(list_->font()).height() + 2);
    int width = std::max(editorBox_->width(), list_->sizeHintForColumn(0) + 2);
    if (static_cast<int>(texts.size()) > shown) width += list_->verticalScrollBar()->sizeHint().width();
    list_->resize(width + 2 * list_->frameWidth(), shown * itemHeight + 4);
}

void ConditionGrid::SelectMatching(const QString& text) {
    const ConditionRow item = RowAt(cursorRow_);
    Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
    if (cursorColumn_ == 0) sensitivity = Qt::CaseSensitive;
    if (cursorColumn_ >= 2 && item && item.Condition() != nullptr && item.Condition()->caseSensitive) {
        sensitivity = Qt::CaseSensitive;
    }
    list_->setCurrentRow(-1);
    for (int k = 0; k < list_->count(); ++k) {
        if (list_->item(k)->text().compare(text, sensitivity) == 0) {
            list_->setCurrentRow(k);
            list_->scrollToItem(list_->item(k));
            return;
        }
    }
    if (buttonKind_ == ButtonKind::Lookup && !text.isEmpty()) {
        // A partial key finds the first record that starts with it.
        for (int k = 0; k < list_->count(); ++k) {
            if (list_->item(k)->text().startsWith(text, sensitivity)) {
                list_->setCurrentRow(k);
                list_->scrollToItem(list_->item(k));
                return;
            }
        }
    }
}

void ConditionGrid::OpenDropDown() {
    if (dropDownOpen_ || (buttonKind_ != ButtonKind::List && buttonKind_ != ButtonKind::Lookup)) return;
    if (list_ == nullptr) {
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("conditionChoices"));
        list_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                              Qt::WindowStaysOnTopHint);
        list_->setAttribute(Qt::WA_ShowWithoutActivating);
        list_->setFocusPolicy(Qt::NoFocus);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        connect(list_, &QListWidget::itemClicked, this, [this] { CloseDropDown(true); });
    }
    FillDropDown();
    SelectMatching(editor_->text());
    // Below the editor, or above it when it would pass the bottom of the screen.
    const QPoint below = editorBox_->mapToGlobal(QPoint(0, editorBox_->height()));
    QPoint at = below;
    const QScreen* screen = QApplication::screenAt(below);
    if (screen == nullptr) screen = this->screen();
    if (screen != nullptr && below.y() + list_->height() > screen->geometry().bottom()) {
        at = editorBox_->mapToGlobal(QPoint(0, -list_->height()));
    }
    list_->move(at);
    list_->show();
    dropDownOpen_ = true;
    button_->setDown(true);
    if (outsideClicks_ == nullptr) outsideClicks_ = new OutsideClickFilter(*this);
    qApp->installEventFilter(outsideClicks_);
}

void ConditionGrid::CloseDropDown(bool accept) {
    if (!dropDownOpen_) return;
    dropDownOpen_ = false;
    qApp->removeEventFilter(outsideClicks_);
    list_->hide();
    button_->setDown(false);
    if (!accept) return;

    const int picked = list_->currentRow();
    const QString pickedText = picked >= 0 ? list_->item(picked)->text() : QString();
    try {
        if (!Editing()) rows_.Edit();
        ConditionRow item = rows_.BufferItem();
        const ConditionDef* condition = item.Condition();
        const int column = cursorColumn_;
        if (column <= 2) {
            if (picked >= 0) item.SetText(column, S(pickedText));
        } else if (condition != nullptr && buttonKind_ == ButtonKind::Lookup) {
            std::string value = picked >= 0 ? S(pickedText) : S(editor_->text());
            std::string key = picked >= 0 ? listKeys_[static_cast<std::size_t>(picked)] : std::string();
            bool locate = picked >= 0 || !condition->IsDropDownOnly();
            bool accepted = locate;
            if (onSelectLookupItem) onSelectLookupItem(*condition, locate, value, key, accepted);
            if (accepted) {
                if (!condition->lookupKeyField.empty()) item.SetText(column + 2, key);
                item.SetText(column, value);
                rows_.SetModified(false);
            }
        } else if (condition != nullptr) {
            const bool keyed = !condition->keyList.empty();
            if (picked < 0 && condition->IsDropDownOnly() && keyed) {
                // Nothing picked from a keyed list: nothing to store.
            } else {
                std::string value = picked >= 0 ? S(pickedText) : (condition->IsDropDownOnly() ? std::string()
                                                                                             : S(editor_->text()));
                if (keyed && picked >= 0) {
                    const auto at = std::find(condition->pickList.begin(), condition->pickList.end(), value);
                    const auto position = static_cast<std::size_t>(at - condition->pickList.begin());
                    if (at != condition->pickList.end() && position < condition->keyList.size()) {
                        item.SetText(column + 2, condition->keyList[position]);
                    }
                }
                item.SetText(column, value);
                rows_.SetModified(false);
            }
        }
    } catch (const ConditionError& error) {
        ReportError(error.what());
    }
    Refresh();
    const ConditionRow item = RowAt(cursorRow_);
    if (item) {
        showingEditor_ = true;
        editor_->setText(Q(item.GetText(cursorColumn_)));
        editor_->selectAll();
        showingEditor_ = false;
    }
}

void ConditionGrid::PressEditorButton() {
    if (buttonKind_ == ButtonKind::List || buttonKind_ == ButtonKind::Lookup) {
        if (dropDownOpen_) {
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
    std::string value = S(editor_->text());
    std::string key = condition.UsesKeyValue() ? current.GetText(cursorColumn_ + 2) : std::string();
    if (!onEditButtonClick(condition, value, key)) return;
    try {
        if (!Editing()) rows_.Edit();
        ConditionRow item = rows_.BufferItem();
        if (condition.UsesKeyValue()) item.SetText(cursorColumn_ + 2, key);
        item.SetText(cursorColumn_, value);
        rows_.SetModified(false);
    } catch (const ConditionError& error) {
        ReportError(error.what());
    }
    Refresh();
}

}  // namespace varnolt
