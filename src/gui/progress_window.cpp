/*
 * Shows how far a long task has come and tells the task whether to stop. The task calls
 * ReportProgress for each step; that updates the window, processes pending events so that Cancel
 * can be pressed, and answers with the stop flag. The window borrows the application title and the
 * cursor in its constructor and gives them back in its destructor, so every window opened has to
 * be deleted.
 */
#include "gui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "gui/dialog_support.h"
#include "program/lifecycle.h"
#include "support/error_latch.h"

namespace varnolt {

namespace {

// A local static is built on first use, so the accessors work however early they are called.
ApplicationTitleAccess& TitleAccess() {
    static ApplicationTitleAccess access;
    return access;
}

}  // namespace

void SetApplicationTitleAccess(ApplicationTitleAccess access) {
    TitleAccess() = std::move(access);
}

// Kept here, not as Qt's application display name: the platform would append that to
// every window's caption.
static QString& StoredTitle() {
    static QString title = QString::fromUtf8(kApplicationTitle.data(),
                                             static_cast<qsizetype>(kApplicationTitle.size()));
    return title;
}

QString ApplicationTitle() {
    if (TitleAccess().get) return TitleAccess().get();
    return StoredTitle();
}

void SetApplicationTitle(const QString& title) {
    if (TitleAccess().set) {
        TitleAccess().set(title);
    } else {
        StoredTitle() = title;
    }
}

// Rounds down, so 999 of 1000 is still 99. The result is not limited to 100; SetPosition cuts the
// position to the maximum beforehand.
int ProgressPercent(long long position, long long maximum) {
    // 64-bit: positions are byte offsets of large files, and 100 x position overflows
    // 32 bits from about 21 MB on.
    if (maximum <= 0) return 100;
    return static_cast<int>(position * 100 / maximum);
}

QPointer<ProgressWindow> ProgressWindow::current_;

ProgressWindow::ProgressWindow(int maximum, const std::string& caption, QWidget* owner)
    : QDialog(owner), focusReturn_(owner), maximum_(maximum < 0 ? 0 : maximum) {
    setObjectName(QStringLiteral("ProgressWindow"));
    PrepareDialogWindow(this);
    // No title-bar buttons: Cancel is the only way to stop.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(caption));
    const int width = WorkArea().width() / 2;
    setFixedSize(width, 119);

    firstLine_ = new QLabel(this);
    firstLine_->setObjectName(QStringLiteral("L1"));
    StretchControl(firstLine_, width, 5, 15);
    secondLine_ = new QLabel(this);
    secondLine_->setObjectName(QStringLiteral("L2"));
    StretchControl(secondLine_, width, 20, 15);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("P"));
    StretchControl(bar_, width, 35, 15);
    // Takes 33 pixels off the bar to make room for the percent label, which has that width.
    bar_->resize(bar_->width() - 33, bar_->height());
    // A maximum of 0 gives the range 0 to 0, which Qt draws as a busy indicator without a set
    // length.
    bar_->setRange(0, maximum_);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    QPalette palette = bar_->palette();
    palette.setColor(QPalette::Highlight, QColor(128, 0, 128));
    bar_->setPalette(palette);

    percent_ = new QLabel(QStringLiteral("0%"), this);
    percent_->setObjectName(QStringLiteral("PR"));
    percent_->setGeometry(bar_->width() + 10, 35, 33, 15);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CANCEL"));
    cancel_->resize(75, 25);
    PlaceButton(cancel_, 1, 1, width, 60);
    connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);

    // Has to be read before the first percentage is written, since the destructor puts this text
    // back.
    savedTitle_ = ApplicationTitle();
    // Override cursors form a stack, so this call needs exactly one restoreOverrideCursor, made in
    // the destructor.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    CentreInWorkArea(this);
}

ProgressWindow::~ProgressWindow() {
    SetApplicationTitle(savedTitle_);
    // Ended while the person works in another program: the taskbar entry asks for attention.
    if (parentWidget() != nullptr && QApplication::activeWindow() == nullptr) {
        QApplication::alert(parentWidget()->window());
    }
    QGuiApplication::restoreOverrideCursor();
    hide();  // so that focusReturn_ finds it gone
}

void ProgressWindow::SetLine(int line, const std::string& text) {
    (line == 1 ? firstLine_ : secondLine_)->setText(ToQString(text));
}

void ProgressWindow::SetPosition(int position) {
    // The bar never moves back, and the -1 that stands for no position is dropped here as well.
    if (position <= 0 || position <= bar_->value()) return;
    if (position > maximum_) position = maximum_;
    bar_->setValue(position);
    const int percent = ProgressPercent(position, maximum_);
    // Label and title change only with the whole percentage: at a maximum of 300, positions 100
    // and 101 both give 33, and 102 gives 34.
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        percent_->setText(QStringLiteral("%1%").arg(percent));
        // Built from the saved title, not the current one, so percentages do not pile up in front.
        // The title is inserted last, so a percent sign in it is not taken for a place marker.
        SetApplicationTitle(QStringLiteral("%1% %2").arg(percent).arg(savedTitle_));
    }
}

// The base class is not called, so the window stays open. The flag is never lowered again, and a
// task that looks late still sees it.
void ProgressWindow::reject() {
    stopped_ = true;
    ErrorLatch().LastDialogCancelled = true;
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the like: only the caller closes the window.
    event->ignore();
    reject();
}

ProgressWindow* ProgressWindow::Current() {
    return current_.data();
}

bool ProgressWindow::ReportProgress(ProgressStep step, int value, const std::string& text,
                                    QWidget* owner) {
    if (step == ProgressStep::Open) {
        // The old window must go before the new one is built: its destructor restores the title,
        // which the new one would otherwise save with a percentage in it.
        delete current_.data();
        ErrorLatch().LastDialogCancelled = false;
        auto* window = new ProgressWindow(value, text, owner);
        current_ = window;
        window->show();
        window->raise();
        window->CancelButton()->setFocus();
        QCoreApplication::processEvents();
        // A Cancel pressed during these first events is not answered here; the flag stays set and
        // the next line step returns it.
        return current_.isNull();
    }
    ProgressWindow* window = current_.data();
    // Without a window the answer is to stop, which also ends a task whose window was destroyed
    // along with its owner.
    if (window == nullptr) return true;
    switch (step) {
        case ProgressStep::FirstLine:
        case ProgressStep::SecondLine:
            window->SetLine(step == ProgressStep::FirstLine ? 1 : 2, text);
            if (value >= 0) window->SetPosition(value);
            break;
        case ProgressStep::Close:
            delete window;
            return true;
        case ProgressStep::Open:
            break;
    }
    // Any handler may run here and delete the window, so the local pointer is not used after this
    // call; current_ is asked instead.
    QCoreApplication::processEvents();
    // The window may have gone while events were processed.
    return current_.isNull() || current_->Stopped();
}

}  // namespace varnolt
