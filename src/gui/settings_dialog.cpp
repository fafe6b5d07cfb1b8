/*
 * A modal dialog that edits the program's mail settings, laid out by fixed coordinates. The
 * constructor makes and connects the fields and then calls CreateContents, which copies Settings()
 * into them; the text changes this causes pass through FieldsChanged and enable Save. Edits live
 * in the widgets alone until SaveAndClose writes them back to Settings() and accepts. Close and
 * Escape reject instead and leave the settings as they were. TextFields is the list of text boxes
 * that change tracking and the Escape key go by.
 */
#include "gui/settings_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>

#include "gui/dialog_support.h"
#include "gui/value_dialog.h"
#include "mailing/personal_template.h"
#include "program/settings.h"
#include "support/text.h"

namespace varnolt {

namespace {

// The heights add up by hand: the panel ends at 406, the buttons run from 412 to 437 and the
// status bar from 443 to 462. Inside the panel the mailbox group ends at 262 + 138 = 400. A change
// of one value needs the others checked.
constexpr int kClientWidth = 519;
constexpr int kClientHeight = 462;
constexpr int kPanelHeight = 406;
constexpr int kImapTop = 262;
constexpr int kImapHeight = 138;
constexpr int kFieldLimit = 50;
constexpr int kFieldLeft = 10;
constexpr int kFieldWidth = kClientWidth - 2 * kFieldLeft;
constexpr int kFieldStep = 36;
constexpr int kDialogButtonWidth = 90;
constexpr int kDialogButtonHeight = 25;
constexpr int kStatusHeight = 19;
// The subject's check box shares the login box's line, on its right.
constexpr int kTranslitLeft = 300;

const char* const kPasswordCaption = "Введите пароль";

}  // namespace

QPointer<SettingsDialog> SettingsDialog::current_;

SettingsDialog::SettingsDialog(QWidget* owner, PasswordPrompt prompt)
    : QDialog(owner), prompt_(std::move(prompt)) {
    if (!prompt_) {
        prompt_ = [this](const std::string& caption) {
            return ValueDialog::EnterPassword(caption, this);
        };
    }
    setObjectName(QStringLiteral("Doc1"));
    PrepareDialogWindow(this);
    setWindowTitle(QString());
    setFixedSize(kClientWidth, kClientHeight);

    panel_ = new QFrame(this);
    panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel_->setLineWidth(1);
    panel_->setGeometry(0, 0, kClientWidth, kPanelHeight);

    // Each entry carries the address of the member that is to receive its box, so one loop creates
    // the fields and fills the pointers. The password entry is recognised by that address further
    // down.
    const struct {
        const char* name;
        const char* label;
        QLineEdit** edit;
    } fields[] = {
        {"subject", "Тема сообщения (на латинице)", &subjectField_},
        {"sender", "Адрес исходящей почты", &senderField_},
        {"password", "Пароль исходящей почты", &passwordField_},
        {"server", "Сервер исходящей почты (SMTP)", &serverField_},
        {"port", "Порт исходящей почты (SMTP)", &portField_},
    };
    // A label of 14 pixels, a box of 20 and a gap of 2 make one step of 36. Five steps from 6
    // leave top at 186, where the check boxes below go on with 192, 214 and 236, the last ending 6
    // pixels above the mailbox group.
    int top = 6;
    for (const auto& field : fields) {
        auto* label = new QLabel(QString::fromUtf8(field.label), panel_);
        label->setGeometry(kFieldLeft, top, kFieldWidth, 14);
        auto* edit = new QLineEdit(panel_);
        edit->setObjectName(QString::fromUtf8(field.name));
        edit->setMaxLength(kFieldLimit);
        edit->setGeometry(kFieldLeft, top + 14, kFieldWidth, 20);
        edit->installEventFilter(this);
        label->setBuddy(edit);
        *field.edit = edit;
        if (field.edit == &passwordField_) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            edit->setGeometry(kFieldLeft, top + 14, kFieldWidth - 28, 20);
            passwordButton_ = new QPushButton(QStringLiteral("..."), panel_);
            passwordButton_->setObjectName(QStringLiteral("passwordButton"));
            passwordButton_->setAutoDefault(false);
            passwordButton_->setGeometry(kFieldLeft + kFieldWidth - 24, top + 14, 24, 20);
        }
        top += kFieldStep;
    }

    clearFilesBox_ =
        new QCheckBox(QStringLiteral("  Удалять временные файлы при завершении программы"), panel_);
    clearFilesBox_->setObjectName(QStringLiteral("clearFiles"));
    clearFilesBox_->setGeometry(kFieldLeft, top + 6, kFieldWidth, 20);
    tlsBox_ = new QCheckBox(QStringLiteral("  Требовать шифрование (TLS) при отправке"), panel_);
    tlsBox_->setObjectName(QStringLiteral("requireTls"));
    tlsBox_->setGeometry(kFieldLeft, top + 28, kFieldWidth, 20);
    loginBox_ = new QCheckBox(QStringLiteral("  Сервер требует вход"), panel_);
    loginBox_->setObjectName(QStringLiteral("requireLogin"));
    loginBox_->setGeometry(kFieldLeft, top + 50, kTranslitLeft - 10, 20);
    translitBox_ = new QCheckBox(QStringLiteral("  Транслитерировать тему"), panel_);
    translitBox_->setObjectName(QStringLiteral("subjectTranslit"));
    translitBox_->setGeometry(kFieldLeft + kTranslitLeft, top + 50, kFieldWidth - kTranslitLeft,
                              20);

    // Has to come before the tab order, the change signals and CreateContents, which all use the
    // mailbox fields it makes.
    BuildImapGroup();

    const int buttonTop = kPanelHeight + 6;
    closeButton_ = new QPushButton(QStringLiteral("Закрыть"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setGeometry(kClientWidth - kFieldLeft - kDialogButtonWidth, buttonTop,
                              kDialogButtonWidth, kDialogButtonHeight);
    saveButton_ = new QPushButton(QStringLiteral("Сохранить"), this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setGeometry(kClientWidth - kFieldLeft - 2 * kDialogButtonWidth - 8, buttonTop,
                             kDialogButtonWidth, kDialogButtonHeight);
    saveButton_->setEnabled(false);
    // Enter alone never saves: the operator presses Save.
    closeButton_->setAutoDefault(false);
    saveButton_->setAutoDefault(false);
    // Each call puts the second widget right after the first, so the pairs must run on from one
    // another in this sequence. Without them Tab would follow the order of creation, which has
    // Close before Save.
    setTabOrder(subjectField_, senderField_);
    setTabOrder(senderField_, passwordField_);
    setTabOrder(passwordField_, passwordButton_);
    setTabOrder(passwordButton_, serverField_);
    setTabOrder(serverField_, portField_);
    setTabOrder(portField_, clearFilesBox_);
    setTabOrder(clearFilesBox_, tlsBox_);
    setTabOrder(tlsBox_, loginBox_);
    setTabOrder(loginBox_, translitBox_);
    setTabOrder(translitBox_, imapServerField_);
    setTabOrder(imapServerField_, imapPortField_);
    setTabOrder(imapPortField_, imapUserField_);
    setTabOrder(imapUserField_, imapPasswordField_);
    setTabOrder(imapPasswordField_, imapFolderField_);
    setTabOrder(imapFolderField_, saveButton_);
    setTabOrder(saveButton_, closeButton_);

    status_ = new QStatusBar(this);
    status_->setSizeGripEnabled(false);
    status_->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);

    for (QLineEdit* edit : TextFields())
        connect(edit, &QLineEdit::textChanged, this, [this] { FieldsChanged(); });
    // An empty user means the sender's address, which the field shows greyed.
    connect(senderField_, &QLineEdit::textChanged, imapUserField_, &QLineEdit::setPlaceholderText);
    connect(passwordButton_, &QPushButton::clicked, this, [this] { AskPassword(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { SaveAndClose(); });
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);

    CreateContents();
}

SettingsDialog::~SettingsDialog() = default;

// Positions here are relative to the group box. The usable width is 499 - 12 = 487; the port takes
// 80 at left 415, and the server's 395 pixels end at 403. Two halves of (487 - 12) / 2 = 237 hold
// user and password, at 8 and 257, again 12 apart.
void SettingsDialog::BuildImapGroup() {
    imapGroup_ = new QGroupBox(QStringLiteral("Входящая почта (IMAP)"), panel_);
    imapGroup_->setObjectName(QStringLiteral("imapGroup"));
    imapGroup_->setGeometry(kFieldLeft - 4, kImapTop, kFieldWidth + 8, kImapHeight);
    const int inner = kFieldWidth - 12;
    const int half = (inner - 12) / 2;
    const int portWidth = 80;
    const struct {
        const char* name;
        const char* label;
        QLineEdit** edit;
        int left, top, width;
    } fields[] = {
        {"imapServer", "Сервер входящей почты (IMAP)", &imapServerField_, 8, 22,
         inner - portWidth - 12},
        {"imapPort", "Порт (IMAP)", &imapPortField_, 8 + inner - portWidth, 22, portWidth},
        {"imapUser", "Пользователь", &imapUserField_, 8, 58, half},
        {"imapPassword", "Пароль входящей почты", &imapPasswordField_, 20 + half, 58, half},
        {"imapFolder", "Папка", &imapFolderField_, 8, 94, half},
    };
    for (const auto& field : fields) {
        auto* label = new QLabel(QString::fromUtf8(field.label), imapGroup_);
        label->setGeometry(field.left, field.top, field.width, 14);
        auto* edit = new QLineEdit(imapGroup_);
        edit->setObjectName(QString::fromUtf8(field.name));
        edit->setMaxLength(kFieldLimit);
        edit->setGeometry(field.left, field.top + 14, field.width, 20);
        edit->installEventFilter(this);
        label->setBuddy(edit);
        *field.edit = edit;
    }
    // Checks typing only: setText puts in a stored value whatever it is, and the box can be left
    // empty, which SaveAndClose turns into 993.
    imapPortField_->setValidator(new QIntValidator(1, 65535, imapPortField_));
    imapPasswordField_->setEchoMode(QLineEdit::Password);
    imapPasswordField_->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    imapFolderField_->setPlaceholderText(QStringLiteral("INBOX"));
}

// A new text box has to be added here: the constructor connects these boxes to FieldsChanged, and
// eventFilter looks for the watched object among them. The pointers are all set once
// BuildImapGroup has run.
QList<QLineEdit*> SettingsDialog::TextFields() const {
    return {subjectField_,    senderField_,   passwordField_, serverField_,       portField_,
            imapServerField_, imapPortField_, imapUserField_, imapPasswordField_, imapFolderField_};
}

SettingsDialog* SettingsDialog::Current() {
    return current_.data();
}

// Returns QDialog::Accepted after Save and Rejected after Close or Escape. Should the owner be
// destroyed while exec() runs, it takes the dialog with it; the guard is then null and delete does
// nothing, where the raw pointer would be freed twice.
int SettingsDialog::Execute(QWidget* owner, PasswordPrompt prompt) {
    const FocusReturn focusReturn(owner);  // after the dialog is gone
    auto* dialog = new SettingsDialog(owner, std::move(prompt));
    current_ = dialog;
    QPointer<SettingsDialog> guard(dialog);
    const int result = dialog->exec();
    delete guard.data();
    return result;
}

void SettingsDialog::CreateContents() {
    // Filling counts as a change, so Save starts enabled when any text is not empty.
    const SettingsValues& settings = Settings();
    // The limit is for typing: a longer stored text (an organisation default, say) is
    // shown whole, so saving the dialog does not cut it.
    const auto fill = [](QLineEdit* edit, const std::string& text) {
        const QString value = QString::fromStdString(text);
        // setText cuts to the maximum length, so the limit has to grow first: a stored text of 80
        // characters raises it from 50 to 80, one of 30 leaves it at 50.
        if (value.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(value.size()));
        edit->setText(value);
    };
    fill(subjectField_, settings.Subject);
    fill(senderField_, settings.SenderAddress);
    fill(passwordField_, settings.Password);
    fill(serverField_, settings.SmtpServer);
    fill(portField_, settings.SmtpPort);
    imapUserField_->setPlaceholderText(senderField_->text());
    fill(imapServerField_, settings.ImapServer);
    fill(imapUserField_, settings.ImapUser);
    fill(imapPasswordField_, settings.ImapPassword);
    {
        // The port and the folder always hold their defaults, which are no change to save.
        const QSignalBlocker port(imapPortField_), folder(imapFolderField_);
        fill(imapPortField_, settings.ImapPort);
        fill(imapFolderField_, settings.ImapFolder);
    }
    clearFilesBox_->setChecked(settings.ClearFiles);
    tlsBox_->setChecked(settings.SmtpTls == 1);
    loginBox_->setChecked(settings.SmtpLogin);
    translitBox_->setChecked(settings.SubjectTranslit);
    // A stored password that could not be read stays stored until a new one is saved;
    // the person learns why the field is empty.
    const std::string passwordStatus = PasswordStatusText();
    if (!passwordStatus.empty()) status_->showMessage(QString::fromStdString(passwordStatus));
}

void SettingsDialog::FieldsChanged() {
    saveButton_->setEnabled(true);
}

// The answer goes into the box, not into the settings, so it still needs Save. A blank answer,
// spaces included, keeps the text already there.
void SettingsDialog::AskPassword() {
    const std::string answer = TrimText(prompt_(kPasswordCaption));
    if (!answer.empty()) passwordField_->setText(QString::fromStdString(answer));
}

void SettingsDialog::SaveAndClose() {
    SettingsValues& settings = Settings();
    // Stored first because the subject below is converted or kept according to it; the tick at
    // this save decides, not the value from before.
    settings.SubjectTranslit = translitBox_->isChecked();
    // Placeholders name the list's fields as typed ({{Имя}}), so they are never transliterated.
    const std::string subject = subjectField_->text().toStdString();
    settings.Subject = settings.SubjectTranslit ? TransliterateSubject(subject) : subject;
    settings.SenderAddress = senderField_->text().toStdString();
    settings.Password = passwordField_->text().toStdString();
    settings.SmtpServer = serverField_->text().toStdString();
    settings.SmtpPort = portField_->text().toStdString();
    settings.ClearFiles = clearFilesBox_->isChecked();
    settings.SmtpTls = tlsBox_->isChecked() ? 1 : 0;
    settings.SmtpLogin = loginBox_->isChecked();
    // Blank fields of the mailbox fall back to what the check would use anyway.
    settings.ImapServer = TrimText(imapServerField_->text().toStdString());
    const std::string imapPort = TrimText(imapPortField_->text().toStdString());
    // A port of spaces only is trimmed to nothing and becomes 993; the folder follows the same
    // rule with INBOX.
    settings.ImapPort = imapPort.empty() ? "993" : imapPort;
    // An empty user is stored empty; the greyed sender's address is a placeholder and is not part
    // of text().
    settings.ImapUser = TrimText(imapUserField_->text().toStdString());
    // Not trimmed, unlike the other mailbox fields: a space at either end may be part of the
    // password.
    settings.ImapPassword = imapPasswordField_->text().toStdString();
    const std::string folder = TrimText(imapFolderField_->text().toStdString());
    settings.ImapFolder = folder.empty() ? "INBOX" : folder;
    // Comes last, so that a caller who sees Accepted finds the new values already written.
    accept();
}

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreInWorkArea(this);
    subjectField_->setFocus(Qt::OtherFocusReason);
}

// Closes the dialog when Escape is pressed in one of its text boxes, which have this filter
// installed. Returning true ends the event there, so the box never sees the key. The cast to
// QKeyEvent holds because the type is tested first. Other events go on to QDialog.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        for (QLineEdit* edit : TextFields()) {
            if (watched == edit) {
                reject();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace varnolt
