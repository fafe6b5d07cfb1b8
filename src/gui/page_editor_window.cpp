/*
 * Loads a page file into a plain text field and writes it back on request. Carriage returns are
 * taken out on loading and put back in Save, so the field works with bare line feeds. EditPage
 * runs one editor from creation to deletion and reports whether any Save succeeded.
 */
#include "gui/page_editor_window.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_support.h"
#include "gui/message_box_dialog.h"
#include "mailing/message_page.h"
#include "support/file_utils.h"

namespace varnolt {

QPointer<PageEditorWindow> PageEditorWindow::current_;

PageEditorWindow::PageEditorWindow(const std::string& path, QWidget* owner)
    : QDialog(owner), path_(path) {
    setObjectName(QStringLiteral("PageEditorWindow"));
    setWindowTitle(ToQString(path));
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("text"));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    text_->setFont(mono);
    std::string page;
    if (ReadFileText(path, page)) {
        // Drops every CR, including one without a line feed after it. Save relies on this, as it
        // puts a CR before each line feed.
        std::erase(page, '\r');
        text_->setPlainText(QString::fromUtf8(page.data(), static_cast<int>(page.size())));
    }
    layout->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_ = new QPushButton(QStringLiteral("Сохранить"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(save_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { Save(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    CentreInWorkArea(this);
    current_ = this;
}

void PageEditorWindow::Save() {
    std::string page = text_->toPlainText().toStdString();
    // The editor shows line ends as plain breaks; the page keeps CR LF, ending in one.
    std::string crlf;
    // Room for one CR per 40 bytes, a guess that only spares reallocations; the string still grows
    // when lines are shorter.
    crlf.reserve(page.size() + page.size() / 40);
    // For example, "a\nb\n\n" becomes "a\r\nb\r\n\r\n" here, and the loop below cuts it to
    // "a\r\nb" before it is handed to WriteMessagePage.
    for (char c : page) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    while (crlf.ends_with("\r\n")) crlf.resize(crlf.size() - 2);
    if (!WriteMessagePage(path_, crlf)) {
        MessageBoxDialog::ShowBox(MessageKind::Error, "Файл '" + path_ + "' не удалось сохранить.",
                                  this);
        return;
    }
    // Reached only after a successful write and not reset later, so a failed second attempt does
    // not take back the first save.
    saved_ = true;
    text_->document()->setModified(false);
}

bool PageEditorWindow::EditPage(const std::string& path, QWidget* owner) {
    auto* editor = new PageEditorWindow(path, owner);
    // The editor has to outlive its closing, because Saved() is read from it after the wait; it is
    // deleted by hand after that.
    editor->setAttribute(Qt::WA_DeleteOnClose, false);
    WaitForDialog(editor);
    const bool saved = editor->Saved();
    delete editor;
    return saved;
}

}  // namespace varnolt
