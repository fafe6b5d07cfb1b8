// The settings dialog SettingsDialog: subject, sender address, password, SMTP server and port,
// the clean-up flag, the TLS requirement, and the mailbox bounces are read from (IMAP). It edits
// only Settings() in memory; the hive is written when the main window is destroyed.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>
#include <string>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace varnolt {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Asks for a password with the given caption; an empty answer means none. The
    // default is the password entry of the standard dialogs, owned by this dialog.
    using PasswordPrompt = std::function<std::string(const std::string& caption)>;

    explicit SettingsDialog(QWidget* owner = nullptr, PasswordPrompt prompt = {});
    ~SettingsDialog() override;

    // Creates the dialog owned by owner, shows it modally and destroys it when it
    // closes. Answers Accepted after Save, Rejected otherwise.
    static int Execute(QWidget* owner = nullptr, PasswordPrompt prompt = {});
    // The dialog open at the moment, if any (tests).
    static SettingsDialog* Current();

    QLineEdit* SubjectField() const { return subjectField_; }
    QLineEdit* SenderField() const { return senderField_; }
    QLineEdit* PasswordField() const { return passwordField_; }
    QLineEdit* ServerField() const { return serverField_; }
    QLineEdit* PortField() const { return portField_; }
    QCheckBox* ClearFilesBox() const { return clearFilesBox_; }
    QCheckBox* TlsBox() const { return tlsBox_; }            // SmtpTls
    QCheckBox* LoginBox() const { return loginBox_; }        // SmtpLogin
    QCheckBox* TranslitBox() const { return translitBox_; }  // SubjectTranslit
    QGroupBox* ImapGroup() const { return imapGroup_; }
    QLineEdit* ImapServerField() const { return imapServerField_; }
    QLineEdit* ImapPortField() const { return imapPortField_; }
    QLineEdit* ImapUserField() const { return imapUserField_; }
    QLineEdit* ImapPasswordField() const { return imapPasswordField_; }
    QLineEdit* ImapFolderField() const { return imapFolderField_; }
    QPushButton* PasswordButton() const { return passwordButton_; }
    QPushButton* CloseButton() const { return closeButton_; }
    QPushButton* SaveButton() const { return saveButton_; }
    QFrame* Panel() const { return panel_; }
    QStatusBar* StatusStrip() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateContents();
    void BuildImapGroup();
    QList<QLineEdit*> TextFields() const;
    void FieldsChanged();
    void AskPassword();
    void SaveAndClose();

    PasswordPrompt prompt_;
    QFrame* panel_ = nullptr;
    QLineEdit* subjectField_ = nullptr;
    QLineEdit* senderField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* serverField_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QCheckBox* clearFilesBox_ = nullptr;
    QCheckBox* tlsBox_ = nullptr;
    QCheckBox* loginBox_ = nullptr;
    QCheckBox* translitBox_ = nullptr;
    QGroupBox* imapGroup_ = nullptr;
    QLineEdit* imapServerField_ = nullptr;
    QLineEdit* imapPortField_ = nullptr;
    QLineEdit* imapUserField_ = nullptr;
    QLineEdit* imapPasswordField_ = nullptr;
    QLineEdit* imapFolderField_ = nullptr;
    QPushButton* passwordButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QStatusBar* status_ = nullptr;
    static QPointer<SettingsDialog> current_;
};

}  // namespace varnolt
