/*
 * Lets the person type or pick a folder path and hands the text back through EnterPath. The
 * field's text is the whole state: RefreshButtons derives the enabled buttons from it,
 * SearchFolder replaces it, and reject empties it, so that a cancelled dialog holds no path.
 * CheckFolder only informs and does not stop Ok from accepting a folder that does not exist.
 */
#include "gui/path_dialog.h"

#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialog_support.h"
#include "gui/file_dialogs.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

namespace {

// False for an empty path and for a path that names a file.
bool IsExistingFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

QPointer<PathDialog> PathDialog::current_;

PathDialog::PathDialog(Operator& op, const std::string& caption, const std::string& initialText,
                       QWidget* owner)
    : QDialog(owner), op_(op) {
    setObjectName(QStringLiteral("PathDialog"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(ToQString(caption));
    const int width = WorkArea().width() / 2;
    setFixedSize(width, 120);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("E"));
    edit_->setMaxLength(1024);
    // The 115 covers the side margins of 10, the gap of 10 and a search button of 85. With a width
    // of 960 the field ends at 855 and the button runs from 865 to 950.
    edit_->setGeometry(10, 20, width - 115, 20);
    edit_->setText(ToQString(initialText));

    search_ = new QPushButton(QStringLiteral("Поиск"), this);
    search_->setObjectName(QStringLiteral("SEARCH"));
    search_->setAutoDefault(false);
    const int searchLeft = edit_->x() + edit_->width() + 10;
    search_->setGeometry(searchLeft, 20, width - 10 - searchLeft, edit_->height());

    auto makeButton = [this, width](const QString& name, const QString& title, int i) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(name);
        button->resize(75, 25);
        // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
        // would then take Enter. Switched off here, Enter stays with Ok, the default button.
        button->setAutoDefault(false);
        PlaceButton(button, i, 3, width, 55);
        return button;
    };
    ok_ = makeButton(QStringLiteral("OK"), QStringLiteral("Ok"), 1);
    check_ = makeButton(QStringLiteral("CHECK"), QStringLiteral("Проверить"), 2);
    cancel_ = makeButton(QStringLiteral("CANCEL"), QStringLiteral("Cancel"), 3);
    ok_->setDefault(true);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &PathDialog::reject);
    connect(check_, &QPushButton::clicked, this, &PathDialog::CheckFolder);
    connect(search_, &QPushButton::clicked, this, &PathDialog::SearchFolder);
    connect(edit_, &QLineEdit::textChanged, this, &PathDialog::RefreshButtons);
    edit_->installEventFilter(this);
    // The initial text was set before textChanged was connected, so the buttons have not followed
    // it yet.
    RefreshButtons();
    CentreInWorkArea(this);
    edit_->setFocus();
}

QString PathDialog::Text() const {
    return edit_->text();
}

void PathDialog::RefreshButtons() {
    const bool filled = !edit_->text().isEmpty();
    ok_->setEnabled(filled);
    check_->setEnabled(filled);
}

void PathDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RefreshButtons();
}

bool PathDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: the event goes on to the base class, and the field handles its loss of focus
    // as usual.
    if (watched == edit_ && event->type() == QEvent::FocusOut) RefreshButtons();
    return QDialog::eventFilter(watched, event);
}

// Cancel, Esc and the title bar's close button all end here. The field is cleared before the base
// class ends the dialog, so whoever reads Text() afterwards gets an empty string.
void PathDialog::reject() {
    edit_->clear();
    QDialog::reject();
}

void PathDialog::CheckFolder() {
    const QString path = edit_->text();
    if (IsExistingFolder(path)) {
        op_.ShowMessageBox(MessageKind::Information, "Ок");
    } else {
        ShowMessageLines(op_, MessageKind::Information,
                         {"Каталог '" + ToStdString(path) + "'", "", "не найден..."}, false);
    }
    edit_->setFocus();
}

void PathDialog::SearchFolder() {
    const QString path = edit_->text();
    // The folder dialog gets the typed path as its start only when that folder exists, otherwise
    // an empty start.
    const std::string start = IsExistingFolder(path) ? ToStdString(path) : std::string();
    const std::string chosen = ChooseFolderQt(parentWidget(), "Выберите каталог", start);
    // An empty result means nothing was chosen, and the typed text is kept.
    if (!chosen.empty()) edit_->setText(ToQString(chosen));
    RefreshButtons();
    edit_->setFocus();
}

PathDialog* PathDialog::Current() {
    return current_.data();
}

std::string PathDialog::EnterPath(Operator& op, const std::string& caption,
                                  const std::string& initialText, QWidget* owner) {
    // Removes a dialog left from an earlier call before the new one takes its place in current_.
    delete current_.data();
    current_ = new PathDialog(op, caption, initialText, owner);
    return AnswerOfEntryDialog(current_);
}

}  // namespace varnolt
