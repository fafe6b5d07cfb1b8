/*
 * Sizes, places and prepares the program's own windows, and runs a dialog in a nested event loop
 * while the other windows stay usable. Placement combines WorkArea with EstimatedFrameExtra,
 * because Qt's move() sets the corner of the frame while resize() sets the area inside it.
 * WaitForDialog takes a FocusReturn before it shows the dialog, waits, and reads the result before
 * the focus goes back. Deleting the dialog afterwards is left to the caller.
 */
#include "gui/dialog_support.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "support/error_latch.h"
#include "support/operator.h"
#include "support/program.h"
#include "support/text.h"

namespace varnolt {

QRect WorkArea(const QWidget* widget) {
    QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // Without any screen a fixed 800 x 600 area keeps the placement sums below working.
    if (screen == nullptr) return QRect(0, 0, 800, 600);
    return screen->availableGeometry();
}

QSize EstimatedFrameExtra(const QWidget* window) {
    if (window != nullptr && window->isVisible()) {
        return window->frameGeometry().size() - window->size();
    }
    // A window not shown yet has no frame to measure, so another shown window stands in: a frame
    // of 808 x 630 around 800 x 600 gives 8 x 30. Windows with no measurable frame are passed
    // over.
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || !top->isWindow()) continue;
        const QSize extra = top->frameGeometry().size() - top->size();
        if (extra.width() > 0 || extra.height() > 0) return extra;
    }
    return QSize(0, 0);
}

void CentreInWorkArea(QWidget* window) {
    if (window == nullptr) return;
    const QRect area = WorkArea(window);
    const QSize outer = window->size() + EstimatedFrameExtra(window);
    // With an area 1920 wide from 0 and an outer width of 408, left is (1920 - 408) / 2 = 756.
    const int left = area.left() + (area.width() - outer.width()) / 2;
    const int top = area.top() + (area.height() - outer.height()) / 2;
    window->move(left, top);
}

void KeepInWorkArea(QWidget* window) {
    if (window == nullptr) return;
    const QRect area = WorkArea(window);
    const QSize extra = EstimatedFrameExtra(window);
    const QSize most = area.size() - extra;
    // Shrinking comes before moving, since the outer size taken next decides how far right and
    // down the window may lie.
    if (window->width() > most.width() || window->height() > most.height()) {
        window->resize(window->size().boundedTo(most));
    }
    const QSize outer = window->size() + extra;
    // QRect::right() is the last pixel inside, hence the + 1: in an area 1920 wide from 0, a
    // window 408 wide may start at 1512 at most, so a stored 1800 becomes 1512. std::max keeps the
    // upper bound from falling below the lower one, which std::clamp requires, when a minimum size
    // leaves the window larger than the area.
    const int left = std::clamp(window->x(), area.left(),
                                std::max(area.left(), area.right() + 1 - outer.width()));
    const int top = std::clamp(window->y(), area.top(),
                               std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (left != window->x() || top != window->y()) window->move(left, top);
}

QString ProgramBoxCaption(const std::string& word) {
    return ToQString(BoxCaption(Program().ProgramName, word));
}

QString PrepareWindowText(const std::string& text) {
    QString prepared = ToQString(UnescapeControls(text));
    // The pairs go first; otherwise the second replacement would turn each CR LF into two line
    // breaks.
    prepared.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    prepared.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return prepared;
}

QFont DialogFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void PrepareDialogWindow(QWidget* window) {
    window->setFont(DialogFont());
    // Changing window flags hides a window that is already shown, so this belongs before show().
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void PlaceButton(QWidget* button, int i, int n, int clientWidth, int top) {
    // The button's present width enters the spacing, so it needs its final size first.
    button->move(ButtonLeft(i, n, button->width(), clientWidth), top);
}

void StretchControl(QWidget* control, int clientWidth, int top, int height) {
    control->setGeometry(10, top, clientWidth - 20, height);
}

namespace {

// Ends the wait when the dialog is hidden without finishing (hide() from outside).
class HideWatcher : public QObject {
public:
    HideWatcher(QEventLoop* loop, QObject* parent) : QObject(parent), loop_(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only observed: the base class answers false, so the dialog still handles
        // its own hiding.
        if (event->type() == QEvent::Hide) loop_->quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* loop_;
};

// The active window, unless it is one already hidden (a dialog that has just closed).
QWidget* ShownActiveWindow() {
    QWidget* active = QApplication::activeWindow();
    return active != nullptr && active->isVisible() ? active : nullptr;
}

}  // namespace

FocusReturn::FocusReturn(QWidget* owner) {
    // Between two dialogs no window may be active yet: then the owner's window, and the
    // control it last gave the focus to.
    QWidget* active = ShownActiveWindow();
    window_ = active != nullptr ? active : owner != nullptr ? owner->window() : nullptr;
    if (window_ == nullptr) return;
    QWidget* focus = QApplication::focusWidget();
    // A focus in some other window does not count; then the control that window_ itself remembers
    // is taken.
    focus_ = focus != nullptr && focus->window() == window_ ? focus : window_->focusWidget();
}

FocusReturn::~FocusReturn() {
    // Only when nothing else has taken the keyboard meanwhile: another window the person
    // went to keeps it.
    QWidget* active = ShownActiveWindow();
    if (window_ == nullptr || !window_->isVisible() || (active != nullptr && active != window_))
        return;
    if (active == nullptr) window_->activateWindow();
    QWidget* focus = QApplication::focusWidget();
    // A control of the same window that already has the focus keeps it. Both pointers are
    // QPointers, so a window or control destroyed during the wait reads as null here.
    if (focus_ != nullptr && focus_->window() == window_ && focus_->isVisible() &&
        focus_->isEnabled() && (focus == nullptr || focus->window() != window_))
        focus_->setFocus(Qt::OtherFocusReason);
}

int WaitForDialog(QDialog* dialog) {
    const FocusReturn focusReturn(dialog->parentWidget());
    QPointer<QDialog> guard(dialog);
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    auto* watcher = new HideWatcher(&loop, dialog);
    dialog->installEventFilter(watcher);
    dialog->setModal(false);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // quit() has no effect on a loop that is not running yet, so a dialog that closed while being
    // shown must skip exec(), or the wait would not end.
    if (guard && guard->isVisible()) loop.exec(QEventLoop::DialogExec);
    // The watcher is a child of the dialog and went with it, so there is nothing left to remove.
    if (!guard) return QDialog::Rejected;
    guard->removeEventFilter(watcher);
    // The watcher points to the local loop and must not outlive this call, as the dialog may be
    // shown again.
    delete watcher;
    return guard->result();
}

void SetLastDialogCancelled(bool cancelled) {
    ErrorLatch().LastDialogCancelled = cancelled;
}

std::string TrimmedText(const QString& text) {
    return TrimText(ToStdString(text));
}

}  // namespace varnolt
