/*
 * Asks for one line of text, or for a password, in a fixed-size dialog with a live length counter.
 * EnterValue and EnterPassword both go through Run, which replaces the previous dialog, stores the
 * new one in current_ and hands it to AnswerOfEntryDialog. In value mode the line edit owns the
 * text. In password mode an event filter on the edit takes the keys first, builds the password in
 * secret_ and writes back one blank per character, so Text() must choose its source by mode. The
 * counter reads Text(), hence secret_ has to change before the field does.
 */
#include "gui/value_dialog.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "gui/dialog_support.h"
#include "support/text.h"

namespace varnolt {

namespace {

constexpr int kDefaultMax = 1024;
constexpr int kPasswordMax = 30;

// Counts code points, not UTF-16 units: a character outside the basic plane takes two QChars but
// counts as one, so the counter and the password blanks match what was typed.
int CodePointCount(const QString& text) {
    return static_cast<int>(text.toUcs4().size());
}

}  // namespace

QString KeyboardLayoutName() {
    const QLocale locale = QGuiApplication::inputMethod()->locale();
    return locale.language() == QLocale::Russian ? QStringLiteral("RU") : QStringLiteral("EN");
}

QPointer<ValueDialog> ValueDialog::current_;

ValueDialog::ValueDialog(const std::string& caption, int maxLength, const std::string& initialText,
                         bool password, QWidget* owner)
    : QDialog(owner), password_(password) {
    setObjectName(QStringLiteral("ValueDialog"));
    PrepareDialogWindow(this);
    // CustomizeWindowHint drops the default decorations, so just the hints named here apply.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(caption));
    // A password gets 30 whatever was passed; otherwise zero or a negative length becomes 1024,
    // and a positive one is kept.
    maxLength_ = password ? kPasswordMax : (maxLength <= 0 ? kDefaultMax : maxLength);

    // A quarter of the work area for a password, half for a value: 480 or 960 pixels when the area
    // is 1920 wide.
    const int width = WorkArea().width() / (password ? 4 : 2);
    setFixedSize(width, 125);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("E"));
    StretchControl(edit_, width, 10, 20);
    edit_->setMaxLength(maxLength_);

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("N"));
    counter_->setAlignment(Qt::AlignCenter);
    const int counterWidth = edit_->width() / 2;
    counter_->setGeometry((width - counterWidth) / 2, 40, counterWidth, 15);

    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->resize(75, 25);
    PlaceButton(ok_, 1, 2, width, 65);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CANCEL"));
    cancel_->resize(75, 25);
    PlaceButton(cancel_, 2, 2, width, 65);
    // Closing by Ok leaves the text in place, while Cancel goes through the override of reject()
    // that wipes it.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &ValueDialog::reject);

    if (password) {
        layout_ = new QLabel(this);
        layout_->setObjectName(QStringLiteral("LAYOUT"));
        layout_->setGeometry(10, 40, 15, 15);
        // The field only ever holds blanks; the keys build the password.
        edit_->setContextMenuPolicy(Qt::NoContextMenu);
        edit_->setAcceptDrops(false);
        edit_->installEventFilter(this);
        // The layout can be switched without any key reaching the field, so the label is polled
        // twice a second as well as refreshed on focus and key presses.
        layoutTimer_ = new QTimer(this);
        layoutTimer_->setInterval(500);
        connect(layoutTimer_, &QTimer::timeout, this, &ValueDialog::RefreshLayout);
        layoutTimer_->start();
        RefreshLayout();
    } else {
        // Initial text is used in value mode alone; a password starts empty.
        edit_->setText(ToQString(initialText).left(maxLength_));
    }
    // Connected after the initial text is set, so that change raises no signal here and the
    // counter needs the explicit refresh below.
    connect(edit_, &QLineEdit::textChanged, this, &ValueDialog::RefreshCounter);
    RefreshCounter();
    CentreInWorkArea(this);
    edit_->setFocus();
}

QString ValueDialog::Text() const {
    return password_ ? secret_ : edit_->text();
}

void ValueDialog::RefreshCounter() {
    // Password mode shows "xxx" instead of the limit: three typed characters give "3/xxx", against
    // "3/1024" for a value with the default maximum.
    const QString limit = password_ ? QStringLiteral("xxx") : QString::number(maxLength_);
    counter_->setText(QStringLiteral("%1/%2").arg(CodePointCount(Text())).arg(limit));
}

void ValueDialog::RefreshLayout() {
    // The label exists in password mode only, yet showEvent calls this in both modes, hence the
    // null check.
    if (layout_ != nullptr) layout_->setText(KeyboardLayoutName());
}

void ValueDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RefreshCounter();
    RefreshLayout();
}

// Esc and the title bar's close button end here too, as QDialog routes both through this virtual
// method.
void ValueDialog::reject() {
    // A cancelled entry answers the empty text.
    secret_.clear();
    // Clearing the edit fires textChanged, whose counter refresh reads Text(); with secret_
    // emptied first it shows 0 in password mode as well.
    edit_->clear();
    QDialog::reject();
}

// Returning true swallows the event before the line edit sees it; returning false lets the edit,
// and then the dialog, handle it normally.
bool ValueDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || !password_) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::FocusIn:
            RefreshLayout();
            break;
        case QEvent::KeyPress: {
            RefreshLayout();
            auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Escape:
                case Qt::Key_Tab:
                case Qt::Key_Backtab:
                    return false;  // the dialog's keys
                case Qt::Key_Backspace:
                    if (!secret_.isEmpty()) {
                        // A trailing low surrogate means the last character spans two units. Both
                        // are removed, since half a pair would leave broken text.
                        secret_.chop(secret_.back().isLowSurrogate() && secret_.size() > 1 ? 2 : 1);
                    }
                    break;
                default: {
                    const QString typed = key->text();
                    // Ctrl and Meta combinations are excluded, so shortcuts such as paste add
                    // nothing. Arrows and Delete carry no printable text and leave the password as
                    // it is.
                    const bool printable =
                        !typed.isEmpty() &&
                        !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                        typed.front().isPrint();
                    // The length is tested before appending: with 29 characters one more fits, at
                    // 30 the key is dropped.
                    if (printable && CodePointCount(secret_) < maxLength_) secret_ += typed;
                    break;
                }
            }
            // Rebuilt from secret_ after each handled key. When the count changed, textChanged
            // updates the counter.
            edit_->setText(QString(CodePointCount(secret_), QLatin1Char(' ')));
            return true;
        }
        case QEvent::InputMethod:
            return true;  // composed text would bypass the blanks
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

ValueDialog* ValueDialog::Current() {
    return current_.data();
}

std::string ValueDialog::Run(const std::string& caption, int maxLength,
                             const std::string& initialText, bool password, QWidget* owner) {
    // The QPointer turns null when its dialog is destroyed elsewhere, for instance along with its
    // owner, so this deletes either a live dialog or nothing.
    delete current_.data();
    current_ = new ValueDialog(caption, maxLength, initialText, password, owner);
    return AnswerOfEntryDialog(current_);
}

std::string ValueDialog::EnterValue(const std::string& caption, int maxLength,
                                    const std::string& initialText, QWidget* owner) {
    return Run(caption, maxLength, initialText, false, owner);
}

std::string ValueDialog::EnterPassword(const std::string& caption, QWidget* owner) {
    return Run(caption, kPasswordMax, {}, true, owner);
}

}  // namespace varnolt
