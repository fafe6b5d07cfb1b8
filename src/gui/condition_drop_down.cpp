/*
 * Shows a list of texts in a frameless window beside an editor and reports how it was closed,
 * while the keyboard focus stays where it was. Fill has to come first, since it creates the list
 * and gives it the size from which Show works out the place; SelectMatching goes in between. An
 * application-wide event filter, installed only while the list is open, notices presses outside
 * it. A click on an item and a press outside both go through Close, and an onClose handler must
 * call Hide itself.
 */
#include "gui/condition_drop_down.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

namespace varnolt {

ConditionDropDown::ConditionDropDown(QWidget& owner, QWidget& anchor, QWidget& button)
    : QObject(&owner), owner_(owner), anchor_(anchor), button_(button) {}

ConditionDropDown::~ConditionDropDown() {
    if (watching_ && qApp != nullptr) qApp->removeEventFilter(this);
}

bool ConditionDropDown::UnderMouse() const {
    return list_ != nullptr && list_->isVisible() && list_->underMouse();
}

void ConditionDropDown::Fill(const QStringList& texts, int rowsShown) {
    if (list_ == nullptr) {
        list_ = new QListWidget(&owner_);
        list_->setObjectName(QStringLiteral("conditionChoices"));
        list_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                              Qt::WindowStaysOnTopHint);
        list_->setAttribute(Qt::WA_ShowWithoutActivating);
        list_->setFocusPolicy(Qt::NoFocus);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        connect(list_, &QListWidget::itemClicked, this, [this] { Close(true); });
    }
    list_->clear();
    list_->addItems(texts);
    // At least one row and at most rowsShown: 30 texts with 12 rows allowed show 12, no texts show
    // 1.
    const int shown = std::clamp(static_cast<int>(texts.size()), 1, std::max(1, rowsShown));
    // An empty list has no row to measure and gives -1; the font's height then decides.
    const int itemHeight =
        std::max(list_->sizeHintForRow(0), QFontMetrics(list_->font()).height() + 2);
    int width = std::max(anchor_.width(), list_->sizeHintForColumn(0) + 2);
    if (static_cast<int>(texts.size()) > shown)
        width += list_->verticalScrollBar()->sizeHint().width();
    list_->resize(width + 2 * list_->frameWidth(), shown * itemHeight + 4);
}

void ConditionDropDown::SelectMatching(const QString& text, Qt::CaseSensitivity sensitivity,
                                       bool prefix) {
    if (list_ == nullptr) return;
    const auto select = [this](int row) {
        list_->setCurrentRow(row);
        list_->scrollToItem(list_->item(row));
    };
    list_->setCurrentRow(-1);
    for (int k = 0; k < list_->count(); ++k) {
        if (list_->item(k)->text().compare(text, sensitivity) == 0) return select(k);
    }
    if (!prefix || text.isEmpty()) return;
    // Reached only when no item was equal: for "ab" in the list "abc", "ab" the first loop has
    // already chosen row 1, not row 0.
    for (int k = 0; k < list_->count(); ++k) {
        if (list_->item(k)->text().startsWith(text, sensitivity)) return select(k);
    }
}

void ConditionDropDown::Show() {
    if (list_ == nullptr || open_) return;
    const QPoint below = anchor_.mapToGlobal(QPoint(0, anchor_.height()));
    QPoint at = below;
    const QScreen* screen = QApplication::screenAt(below);
    if (screen == nullptr) screen = owner_.screen();
    // With the anchor's lower edge at 900 a list 200 high would end at 1100; on a screen whose
    // bottom is 1079 it goes above the anchor.
    if (screen != nullptr && below.y() + list_->height() > screen->geometry().bottom()) {
        at = anchor_.mapToGlobal(QPoint(0, -list_->height()));
    }
    list_->move(at);
    list_->show();
    open_ = true;
    qApp->installEventFilter(this);
    watching_ = true;
}

void ConditionDropDown::Hide() {
    if (!open_) return;
    open_ = false;
    qApp->removeEventFilter(this);
    watching_ = false;
    list_->hide();
}

int ConditionDropDown::CurrentRow() const {
    return list_ != nullptr ? list_->currentRow() : -1;
}

QString ConditionDropDown::CurrentText() const {
    const int row = CurrentRow();
    return row >= 0 ? list_->item(row)->text() : QString();
}

void ConditionDropDown::MoveBy(const QKeyEvent& key) {
    if (!open_) return;
    // The list sees the bare key: a modifier must not change how it moves.
    QKeyEvent copy(key.type(), key.key(), Qt::NoModifier, key.text());
    QApplication::sendEvent(list_, &copy);
}

void ConditionDropDown::Close(bool accept) {
    if (onClose) {
        onClose(accept);
    } else {
        Hide();
    }
}

bool ConditionDropDown::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !open_)
        return QObject::eventFilter(watched, event);
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const bool inList = list_->frameGeometry().contains(global);
    const bool onButton = QRect(button_.mapToGlobal(QPoint(0, 0)), button_.size()).contains(global);
    // A press on the button is left to the button, whose click closes the list; closing here as
    // well would make that click open it again.
    if (!inList && !onButton) Close(false);
    return false;
}

}  // namespace varnolt
