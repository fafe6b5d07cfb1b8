/*
 * Shows a message window while the caller works, with an optional button whose click is merely
 * recorded for the caller to poll through Pressed(). ShowWait destroys any earlier window, shows a
 * new one and runs the event loop once; HideWait schedules its deletion. Until that deletion,
 * Current() still returns the window. The override cursor is set on first show and restored by the
 * destructor.
 */
#include "gui/wait_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "gui/dialog_support.h"
#include "support/file_utils.h"

namespace varnolt {

QPointer<WaitWindow> WaitWindow::current_;

WaitWindow::WaitWindow(const TextArray& lines, const std::string& buttonCaption, QWidget* owner)
    : QDialog(owner), focusReturn_(owner), hasButton_(!buttonCaption.empty()) {
    setObjectName(QStringLiteral("WaitWindow"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(CurrentDateTimeCaption()));
    const int width = WorkArea().width() * 5 / 9;

    QStringList texts;
    for (const std::string& line : lines) texts << ToQString(line);
    label_ = new QLabel(texts.join(QLatin1Char('\n')), this);
    label_->setObjectName(QStringLiteral("L"));
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Three lines give 10 + 39 = 49 pixels, and the window below becomes 119 high with a button or
    // 59 without.
    const int labelHeight = 10 + 13 * static_cast<int>(lines.size());
    StretchControl(label_, width, 10, labelHeight);

    button_ = new QPushButton(ToQString(buttonCaption), this);
    button_->setObjectName(QStringLiteral("B"));
    button_->resize(75, 25);
    PlaceButton(button_, 1, 1, width, labelHeight + 10);
    // The button is created even for an empty caption, so Button() is valid either way; it is just
    // hidden.
    button_->setVisible(hasButton_);
    connect(button_, &QPushButton::clicked, this, [this] { pressed_ = true; });

    setFixedSize(width, hasButton_ ? labelHeight + 70 : labelHeight + 10);
    CentreInWorkArea(this);
}

WaitWindow::~WaitWindow() {
    // Override cursors form a stack, so this pop must match exactly one push. cursorSet_ keeps a
    // repeated show from pushing twice and a window that was not shown from popping a cursor set
    // elsewhere.
    if (cursorSet_) QGuiApplication::restoreOverrideCursor();
    hide();  // so that focusReturn_ finds it gone
}

void WaitWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!cursorSet_) {
        QGuiApplication::setOverrideCursor(hasButton_ ? Qt::BusyCursor : Qt::WaitCursor);
        cursorSet_ = true;
    }
    if (hasButton_) button_->setFocus();
}

void WaitWindow::keyPressEvent(QKeyEvent* event) {
    // Esc must not hide the window behind the caller's back.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Refuses close requests from the window system; the window goes when it is deleted.
void WaitWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

WaitWindow* WaitWindow::Current() {
    return current_.data();
}

void WaitWindow::ShowWait(const TextArray& lines, const std::string& buttonCaption,
                          QWidget* owner) {
    // Also removes a window that is still lingering. Its pending timer has that window as context
    // and dies with it, so it cannot touch the new one.
    delete current_.data();
    auto* window = new WaitWindow(lines, buttonCaption, owner);
    current_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    // Lets the window appear before the caller starts work that may keep the event loop from
    // running.
    QCoreApplication::processEvents();
}

void WaitWindow::HideWait() {
    WaitWindow* window = current_.data();
    if (window == nullptr) return;
    // The window lingers for a second while the event loop runs on; a new wait window
    // replaces it at once.
    QTimer::singleShot(kLingerMs, window, &QObject::deleteLater);
}

}  // namespace varnolt
