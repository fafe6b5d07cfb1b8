/*
 * Asks the person to tick lines of a list and hands back their indexes. ChooseSeveral runs one
 * round: it deletes an earlier window, builds a new one, waits for it, copies the ticks and
 * deletes it. Ticks are changed by the dialog's own handlers, itemClicked for the mouse and
 * eventFilter for Space. current_ holds the window of the latest call, and guarded pointers tell
 * when a window was destroyed during the wait.
 */
#include "gui/check_list_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "gui/dialog_support.h"
#include "support/error_latch.h"

namespace varnolt {

namespace {

constexpr int kLineHeight = 20;
constexpr int kMostLinesShown = 12;

}  // namespace

QPointer<CheckListDialog> CheckListDialog::current_;

CheckListDialog::CheckListDialog(const std::string& caption, const TextArray& lines, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("CheckListDialog"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(caption));

    // The list grows with its lines up to a dozen, then scrolls.
    const int width = WorkArea().width() / 3;
    const int shown = std::clamp(static_cast<int>(lines.size()), 3, kMostLinesShown);
    // Between 3 and 12 lines are shown: 5 lines give a list 5 * 20 + 4 = 104 high and a dialog of
    // 159, while 30 lines give 244 and 299.
    const int listHeight = shown * kLineHeight + 4;
    setFixedSize(width, listHeight + 55);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("L"));
    for (const std::string& line : lines) {
        // The dialog ticks the lines itself: a click anywhere on a line, box or text, and
        // Space change it once. (With the list's own box handling as well, a click on the
        // box ticked it and the line's click unticked it again.)
        auto* item = new QListWidgetItem(ToQString(line), list_);
        item->setFlags(Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    StretchControl(list_, width, 10, listHeight);
    connect(list_, &QListWidget::itemClicked, this, [](QListWidgetItem* item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    list_->installEventFilter(this);

    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->resize(75, 25);
    PlaceButton(ok_, 1, 2, width, listHeight + 20);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CANCEL"));
    cancel_->resize(75, 25);
    PlaceButton(cancel_, 2, 2, width, listHeight + 20);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    CentreInWorkArea(this);
    list_->setFocus();
}

bool CheckListDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        if (QListWidgetItem* item = list_->currentItem())
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // Space is taken even when no line is current, so the list's own key handling does not see
        // it and cannot act on it a second time.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

std::vector<int> CheckListDialog::CheckedIndexes() const {
    std::vector<int> checked;
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->checkState() == Qt::Checked) checked.push_back(i);
    }
    return checked;
}

CheckListDialog* CheckListDialog::Current() {
    return current_.data();
}

bool CheckListDialog::ChooseSeveral(const std::string& caption, const TextArray& lines,
                                    std::vector<int>& chosen, QWidget* owner) {
    // Emptied at once, so every way out but Ok leaves no choice behind.
    chosen.clear();
    // An earlier call still waiting finds its guard null after this and answers false. Without
    // such a window current_ is null, and deleting null does nothing.
    delete current_.data();
    auto* window = new CheckListDialog(caption, lines, owner);
    current_ = window;
    // A guard of its own, because a nested call would point current_ at another window.
    QPointer<CheckListDialog> guard(window);
    const int result = WaitForDialog(window);
    // The window went during the wait: it must not be touched any more, and LastDialogCancelled is
    // not set here.
    if (!guard) return false;
    const bool ok = result == QDialog::Accepted;
    ErrorLatch().LastDialogCancelled = !ok;
    if (ok) chosen = guard->CheckedIndexes();
    delete guard.data();
    return ok;
}

}  // namespace varnolt
