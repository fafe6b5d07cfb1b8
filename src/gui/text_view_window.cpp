/*
 * Shows lines of text in a read-only field and waits until the window is closed. ShowText creates
 * the window, keeps it in current_ and deletes it after the wait, so one viewer is open at a time.
 * The context menu changes the font through SetFontSize or writes the window's own copy of the
 * lines through SaveLines. The controls have no layout object; LayoutControls places them at each
 * resize and show.
 */
#include "gui/text_view_window.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/dialog_support.h"
#include "gui/file_dialogs.h"
#include "support/file_utils.h"
#include "support/operator.h"

namespace varnolt {

QPointer<TextViewWindow> TextViewWindow::current_;

TextViewWindow::TextViewWindow(Operator& op, const std::string& caption, const TextArray& lines,
                               bool largeFont, QWidget* owner)
    : QDialog(owner), op_(op), lines_(lines) {
    setObjectName(QStringLiteral("TextViewWindow"));
    PrepareDialogWindow(this);
    // setWindowFlags replaces the whole set of flags, so it has to follow PrepareDialogWindow, and
    // each flag wanted must be listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setSizeGripEnabled(true);
    setWindowTitle(ToQString(caption));
    const QRect area = WorkArea();
    // The window is still hidden, so Qt holds the resize event back until it is shown. Delivered
    // now, it would reach LayoutControls before text_ and ok_ exist.
    resize(area.width() / 2, area.height() / 3);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("M"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList texts;
    for (const std::string& line : lines) texts << ToQString(line);
    text_->setPlainText(texts.join(QLatin1Char('\n')));

    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->resize(75, 25);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const char* names[3] = {"Шрифт мелкий", "Шрифт средний", "Шрифр крупный"};
    // The index doubles as the FontSize value, so the captions must stay in the order of that
    // enum.
    for (int i = 0; i < 3; ++i) {
        fontActions_[i] = new QAction(QString::fromUtf8(names[i]), this);
        fontActions_[i]->setCheckable(true);
        group->addAction(fontActions_[i]);
        connect(fontActions_[i], &QAction::triggered, this,
                [this, i] { SetFontSize(static_cast<FontSize>(i)); });
    }
    save_ = new QAction(QStringLiteral("Сохранить"), this);
    save_->setEnabled(!lines_.empty());
    connect(save_, &QAction::triggered, this, [this] { SaveLines(); });

    text_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(text_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        for (QAction* action : fontActions_) menu.addAction(action);
        menu.addSeparator();
        menu.addAction(save_);
        // A scroll area reports the menu position in viewport coordinates, hence the mapping
        // through the viewport and not through text_.
        menu.exec(text_->viewport()->mapToGlobal(at));
    });

    // Both calls use controls created above and so must stay at the end.
    SetFontSize(largeFont ? Large : Medium);
    LayoutControls();
}

void TextViewWindow::SetFontSize(FontSize size) {
    fontSize_ = size;
    QFont font = DialogFont();
    font.setPointSize(size == Small ? 8 : size == Medium ? 10 : 12);
    font.setBold(size == Large);
    text_->setFont(font);
    // Keeps the menu's mark right when the size is set from code. setChecked does not emit
    // triggered, so this does not call back into SetFontSize.
    fontActions_[size]->setChecked(true);
}

bool TextViewWindow::SaveLines() {
    if (lines_.empty()) return false;
    std::string name = op_.ChooseSaveFile("Укажите имя файла",
                                          "TXT files   (*.txt)|*.txt|All files  (*.*)|*.*", "", 1);
    if (name.empty()) return false;
    const std::size_t slash = name.find_last_of('/');
    // The dot is looked for only after the last slash, so a dot in a directory does not count:
    // /a.b/report becomes /a.b/report.txt, while /a/report.csv stays as it is.
    if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
        name += ".txt";
    }
    // The save dialog has asked about overwriting.
    return SaveTextLines(op_, name, lines_, false, true);
}

void TextViewWindow::LayoutControls() {
    // The field ends 42 pixels above the lower edge, which leaves a strip for the button, 25
    // pixels high and placed from height() - 32.
    text_->setGeometry(0, 0, width(), height() - 42);
    PlaceButton(ok_, 1, 1, width(), height() - 32);
}

void TextViewWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void TextViewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    LayoutControls();
    ok_->setFocus();
}

TextViewWindow* TextViewWindow::Current() {
    return current_.data();
}

bool TextViewWindow::ShowText(Operator& op, const std::string& caption, const TextArray& lines,
                              bool largeFont, QWidget* owner) {
    // A viewer still open is destroyed first; its QPointer then reads null, and deleting a null
    // pointer does nothing.
    delete current_.data();
    auto* window = new TextViewWindow(op, caption, lines, largeFont, owner);
    current_ = window;
    CentreInWorkArea(window);
    // The window can be destroyed during the wait, by its owner or by a nested ShowText. The local
    // guard then turns null, whereas current_ may already point to the nested call's window, which
    // must not be deleted here.
    QPointer<TextViewWindow> guard(window);
    WaitForDialog(window);
    delete guard.data();
    return true;
}

}  // namespace varnolt
