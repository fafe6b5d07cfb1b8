// The settings dialog SettingsDialog: its controls, when Save is enabled, what Save, Esc and Close
// do to the settings, the password button, and the trip of its values through the hive.
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "gui/dialog_support.h"
#include "gui/flat_style.h"
#include "gui/settings_dialog.h"
#include "gui/value_dialog.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "platform/data_protection.h"
#include "platform/registry_hive.h"
#include "program/settings.h"
#include "support/program.h"

using namespace varnolt;
using varnolt::testing::TypeText;
using varnolt::testing::WhenShown;

namespace {

// Values are matched to members by position, so a change in the member order of SettingsValues
// shifts them. Members past the seventh keep their defaults; controls() relies on that for the
// login box, the IMAP port and the IMAP folder.
SettingsValues Sample() {
    return SettingsValues{"Subject", "from@example.org", "pw", "smtp.example.org", "25", true, 0};
}

// Compares just the seven members that Sample() fills. The IMAP values, SmtpLogin and
// SubjectTranslit are left out, so a test that touches those has to compare them itself.
bool SameSettings(const SettingsValues& a, const SettingsValues& b) {
    return a.Subject == b.Subject && a.SenderAddress == b.SenderAddress &&
           a.Password == b.Password && a.SmtpServer == b.SmtpServer && a.SmtpPort == b.SmtpPort &&
           a.ClearFiles == b.ClearFiles && a.SmtpTls == b.SmtpTls;
}

}  // namespace

// The tests share one process-wide Settings() object: a dialog fills its controls from it when
// built and writes them back on Save. Tests that only look at controls build the dialog on the
// stack and click its buttons directly. Tests of the modal run register a WhenShown callback first
// and then call Execute(), which returns once the callback has closed the dialog. The hive tests
// go one step further and pass Settings() through StoreSettings and LoadSettings.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
        // without the temporary home.
        QVERIFY(home_.isValid());
        varnolt::testing::IsolateHome(home_.path());
        Program().ProgramName = "Varnolt";
        // Installed before the first dialog is built, because controls() asks the password field's
        // style for its masking character.
        InstallFlatStyle();
    }
    // Qt Test calls this before each test function and again before each data row, so changes that
    // one test saves into Settings() do not reach the next.
    void init() { Settings() = Sample(); }
    void cleanupTestCase() { ResetSettings(); }

    void controls() {
        SettingsDialog dialog;
        QCOMPARE(dialog.size(), QSize(519, 462));
        // Equal minimum and maximum sizes are what makes the dialog fixed in size.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(dialog.windowTitle().isEmpty());
        QCOMPARE(dialog.Panel()->frameShadow(), QFrame::Raised);
        QCOMPARE(dialog.Panel()->y(), 0);
        QCOMPARE(dialog.Panel()->width(), 519);

        const QStringList labels{"Тема сообщения (на латинице)", "Адрес исходящей почты",
                                 "Пароль исходящей почты", "Сервер исходящей почты (SMTP)",
                                 "Порт исходящей почты (SMTP)"};
        // Kept in the same order as the labels above, since the loop pairs the two lists by index,
        // and from top to bottom, since it also compares each field with the one before.
        const QList<QLineEdit*> fields{dialog.SubjectField(), dialog.SenderField(),
                                       dialog.PasswordField(), dialog.ServerField(),
                                       dialog.PortField()};
        for (int i = 0; i < fields.size(); ++i) {
            QLineEdit* field = fields[i];
            QCOMPARE(field->maxLength(), 50);
            QVERIFY(field->parentWidget() == dialog.Panel());
            // The label sits above its own field.
            QLabel* label = nullptr;
            // The label is found through its buddy link, not its text, so this also proves that
            // the label is tied to the right field.
            for (QLabel* candidate : dialog.findChildren<QLabel*>())
                if (candidate->buddy() == field) label = candidate;
            QVERIFY(label != nullptr);
            QCOMPARE(label->text(), labels[i]);
            // QRect::bottom() is the last row inside the label (y + height - 1), so a label that
            // ends directly above its field passes.
            QVERIFY(label->geometry().bottom() <= field->y());
            // The first field has no predecessor, hence the guard on the index.
            if (i > 0) QVERIFY(field->y() > fields[i - 1]->y());
        }
        QCOMPARE(dialog.PasswordField()->echoMode(), QLineEdit::Password);
        // The hint returns the masking character as an integer code, so it is compared with the
        // code of the asterisk.
        QCOMPARE(dialog.PasswordField()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                            nullptr, dialog.PasswordField()),
                 int('*'));
        QVERIFY(dialog.PasswordField()->width() < dialog.SubjectField()->width());
        QCOMPARE(dialog.PasswordButton()->text(), QStringLiteral("..."));
        QVERIFY(dialog.PasswordButton()->x() >= dialog.PasswordField()->geometry().right());
        QCOMPARE(dialog.PasswordButton()->y(), dialog.PasswordField()->y());
        QCOMPARE(dialog.ClearFilesBox()->text(),
                 QStringLiteral("  Удалять временные файлы при завершении программы"));
        QVERIFY(dialog.ClearFilesBox()->parentWidget() == dialog.Panel());
        QCOMPARE(dialog.SaveButton()->text(), QStringLiteral("Сохранить"));
        QCOMPARE(dialog.CloseButton()->text(), QStringLiteral("Закрыть"));
        QVERIFY(dialog.SaveButton()->x() < dialog.CloseButton()->x());
        QVERIFY(dialog.CloseButton()->y() >= dialog.Panel()->geometry().bottom());
        // The last pixel row of a dialog 462 high is 461, because QRect::bottom() is top + height
        // - 1. The strip therefore reaches the lower edge.
        QCOMPARE(dialog.StatusStrip()->geometry().bottom(), 461);
        QVERIFY(dialog.StatusStrip()->currentMessage().isEmpty());

        // The controls show the settings in memory.
        QCOMPARE(dialog.SubjectField()->text(), QStringLiteral("Subject"));
        QCOMPARE(dialog.PasswordField()->text(), QStringLiteral("pw"));
        QCOMPARE(dialog.PortField()->text(), QStringLiteral("25"));
        QVERIFY(dialog.ClearFilesBox()->isChecked());
        QVERIFY(!dialog.TlsBox()->isChecked());
        QCOMPARE(dialog.LoginBox()->text(), QStringLiteral("  Сервер требует вход"));
        // Sample() does not set the login flag, so a checked box here shows the default.
        QVERIFY(dialog.LoginBox()->isChecked());

        // The mailbox bounces are read from: its own group under the sending settings.
        QCOMPARE(dialog.ImapGroup()->title(), QStringLiteral("Входящая почта (IMAP)"));
        QVERIFY(dialog.ImapGroup()->geometry().top() > dialog.LoginBox()->geometry().bottom());
        QVERIFY(dialog.ImapGroup()->geometry().bottom() < dialog.Panel()->geometry().bottom());
        // Same pairing by index as above, with imapLabels in the same order.
        const QList<QLineEdit*> imap{dialog.ImapServerField(), dialog.ImapPortField(),
                                     dialog.ImapUserField(), dialog.ImapPasswordField(),
                                     dialog.ImapFolderField()};
        const QStringList imapLabels{"Сервер входящей почты (IMAP)", "Порт (IMAP)", "Пользователь",
                                     "Пароль входящей почты", "Папка"};
        for (int i = 0; i < imap.size(); ++i) {
            QLabel* label = nullptr;
            for (QLabel* candidate : dialog.findChildren<QLabel*>())
                if (candidate->buddy() == imap[i]) label = candidate;
            QVERIFY(label != nullptr);
            QCOMPARE(label->text(), imapLabels[i]);
            // The field's rect() is in its own coordinates, starting at 0,0, so its lower right
            // corner is mapped to the dialog before the group is asked whether it contains it.
            QVERIFY(dialog.ImapGroup()->geometry().contains(
                imap[i]->mapTo(&dialog, imap[i]->rect().bottomRight())));
        }
        QCOMPARE(dialog.ImapPasswordField()->echoMode(), QLineEdit::Password);
        // Port and folder come from defaults, as Sample() leaves the IMAP members alone.
        QCOMPARE(dialog.ImapPortField()->text(), QStringLiteral("993"));
        QCOMPARE(dialog.ImapFolderField()->text(), QStringLiteral("INBOX"));
        QVERIFY(dialog.ImapUserField()->text().isEmpty());
        // An empty user is the sender's address, and the field says so as the sender changes.
        QCOMPARE(dialog.ImapUserField()->placeholderText(), QStringLiteral("from@example.org"));
        // The placeholder has to follow textChanged or an equal signal: setText() does not emit
        // textEdited, and the new text is expected at once, without a run of the event loop.
        dialog.SenderField()->setText(QStringLiteral("other@example.org"));
        QCOMPARE(dialog.ImapUserField()->placeholderText(), QStringLiteral("other@example.org"));
    }

    // Goes through three dialogs in turn: one that replaces the loaded values, one that empties
    // the port, and one that is closed without Save. Each later step starts from what the earlier
    // one stored.
    void imapFieldsLoadAndStore() {
        Settings().ImapServer = "imap.example.org";
        Settings().ImapPort = "143";
        Settings().ImapUser = "bounces@example.org";
        Settings().ImapPassword = "imap-pw";
        Settings().ImapFolder = "Отказы";
        {
            // The inner scope destroys the dialog before Settings() is examined, so the checks see
            // what Save stored and do not depend on a living dialog.
            SettingsDialog dialog;
            QCOMPARE(dialog.ImapServerField()->text(), QStringLiteral("imap.example.org"));
            QCOMPARE(dialog.ImapPortField()->text(), QStringLiteral("143"));
            QCOMPARE(dialog.ImapUserField()->text(), QStringLiteral("bounces@example.org"));
            QCOMPARE(dialog.ImapPasswordField()->text(), QStringLiteral("imap-pw"));
            QCOMPARE(dialog.ImapFolderField()->text(), QStringLiteral("Отказы"));
            // Blanks around the IMAP server are removed on Save, unlike those around the sender
            // and the password in saveCopiesFields().
            dialog.ImapServerField()->setText(QStringLiteral(" mail.example.net "));
            dialog.ImapPortField()->clear();
            // Typed, not set, so that the field's input filter sees the characters: the x is
            // refused and 993 remains.
            TypeText(dialog.ImapPortField(), QStringLiteral("99x3"));  // digits only get in
            // The sender's address shown in an empty user field is only a placeholder, so Save
            // must store an empty string and not that address.
            dialog.ImapUserField()->clear();
            dialog.ImapPasswordField()->setText(QStringLiteral("новый"));
            dialog.ImapFolderField()->setText(QStringLiteral("  "));
            dialog.SaveButton()->click();
        }
        QCOMPARE(Settings().ImapServer, std::string("mail.example.net"));
        QCOMPARE(Settings().ImapPort, std::string("993"));
        QCOMPARE(Settings().ImapUser, std::string());
        QCOMPARE(Settings().ImapPassword, std::string("новый"));
        QCOMPARE(Settings().ImapFolder, std::string("INBOX"));  // blank: the default
        // An emptied port is the default port, not an empty one.
        {
            SettingsDialog dialog;
            dialog.ImapPortField()->clear();
            dialog.SaveButton()->click();
        }
        QCOMPARE(Settings().ImapPort, std::string("993"));
        // Nothing saved without Save.
        {
            SettingsDialog dialog;
            dialog.ImapServerField()->setText(QStringLiteral("changed"));
            dialog.CloseButton()->click();
        }
        QCOMPARE(Settings().ImapServer, std::string("mail.example.net"));
    }

    // A relay without login: the box off is stored, and the run then sends without AUTH.
    void loginBoxIsStored() {
        SettingsDialog dialog;
        // The box starts checked by default, so one click turns it off.
        dialog.LoginBox()->click();
        TypeText(dialog.ServerField(), QStringLiteral("x"));
        dialog.SaveButton()->click();
        QVERIFY(!Settings().SmtpLogin);
        // A second dialog reads Settings() afresh, which shows that the stored flag is also loaded
        // and not just written.
        SettingsDialog again;
        QVERIFY(!again.LoginBox()->isChecked());
    }

    // Save depends on the five sending texts. The IMAP port and folder show their defaults even
    // with empty settings, yet the button starts disabled, so they do not count, and neither do
    // the three boxes clicked below.
    void saveEnabledByTextOnly() {
        Settings() = SettingsValues{};
        SettingsDialog dialog;
        QVERIFY(!dialog.SaveButton()->isEnabled());
        dialog.ClearFilesBox()->click();
        dialog.TlsBox()->click();
        dialog.LoginBox()->click();
        QVERIFY(!dialog.SaveButton()->isEnabled());
        // One character in one field is enough; the other four may stay empty.
        TypeText(dialog.ServerField(), QStringLiteral("m"));
        QVERIFY(dialog.SaveButton()->isEnabled());
    }

    void opensEnabledWhenATextIsFilled_data() {
        QTest::addColumn<int>("field");
        // The rows P1 to P5 carry numbers counted from 1, which the test turns into an array index
        // by subtracting 1.
        for (int i = 1; i <= 5; ++i) QTest::newRow(qPrintable(QStringLiteral("P%1").arg(i))) << i;
    }
    void opensEnabledWhenATextIsFilled() {
        QFETCH(int, field);
        Settings() = SettingsValues{};
        // Pointers into the live settings, so writing through one changes what the next dialog
        // loads. Row P3, for example, takes texts[2] and fills only the password.
        std::string* texts[] = {&Settings().Subject, &Settings().SenderAddress,
                                &Settings().Password, &Settings().SmtpServer, &Settings().SmtpPort};
        *texts[field - 1] = "x";
        // Built after the text is set, because the state of Save is checked straight after
        // construction, with no edit to trigger an update.
        SettingsDialog dialog;
        QVERIFY(dialog.SaveButton()->isEnabled());
    }

    void fieldsTakeFiftyTypedCharacters() {
        // Sample() would leave text in the fields and use up part of the limit, so the test starts
        // from empty settings.
        Settings() = SettingsValues{};
        SettingsDialog dialog;
        // The limit counts characters, not UTF-8 bytes: 50 of the 60 letters stay, though they
        // take 100 bytes when encoded.
        TypeText(dialog.SubjectField(), QString(60, QChar(0x0447)));  // ч
        QCOMPARE(dialog.SubjectField()->text(), QString(50, QChar(0x0447)));
        TypeText(dialog.PasswordField(), QString(55, QLatin1Char('k')));
        QCOMPARE(dialog.PasswordField()->text().size(), 50);
    }

    // QLineEdit cuts text given to setText() at maxLength, which is 50 for this field, so the
    // dialog has to handle a longer stored value specially. All 70 characters must be shown and
    // come back on Save, or merely opening and saving would shorten the subject.
    void longerStoredTextIsNotCut() {
        Settings().Subject = std::string(70, 'L');
        SettingsDialog dialog;
        QCOMPARE(dialog.SubjectField()->text().size(), 70);
        dialog.SaveButton()->click();
        QCOMPARE(Settings().Subject, std::string(70, 'L'));
    }

    void saveCopiesFields_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Письмо") << QStringLiteral("Письмо") << QStringLiteral("Pismo");
        QTest::newRow("Тема") << QStringLiteral("Тема") << QStringLiteral("Tema");
        // Each letter becomes two, so 50 typed characters are stored as 100. The field's limit
        // applies before transliteration, and the result is not cut.
        QTest::newRow("50 ч") << QString(50, QChar(0x0447)) << QStringLiteral("ch").repeated(50);
        // Latin text, punctuation and the blanks at both ends pass through unchanged.
        QTest::newRow("latin kept")
            << QStringLiteral(" Hello, 1! ") << QStringLiteral(" Hello, 1! ");
        QTest::newRow("empty") << QString() << QString();
        // Text between double braces is copied exactly, including its inner blanks and the part
        // after the bar; only the words outside are transliterated. Changing the inside would
        // change the placeholder's name.
        QTest::newRow("placeholders kept")
            << QStringLiteral("Привет, {{Имя}} из {{ Компания |ООО}}!")
            << QStringLiteral("Privet, {{Имя}} iz {{ Компания |ООО}}!");
    }
    void saveCopiesFields() {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        SettingsDialog dialog;
        // The spy has to be connected before the click, as it records only signals emitted after
        // it is built.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Typing adds to what the field holds, so the subject loaded from Sample() is removed
        // first.
        dialog.SubjectField()->clear();
        TypeText(dialog.SubjectField(), subject);
        // Only the subject is transliterated. Cyrillic letters in the sender are kept, as are the
        // blanks around the sender and the password.
        dialog.SenderField()->setText(QStringLiteral(" Отдел@example.org "));
        dialog.PasswordField()->setText(QStringLiteral(" p w "));
        dialog.ServerField()->setText(QStringLiteral("mail.example.org"));
        // Save does not check that the port is a number; the text is stored as it stands.
        dialog.PortField()->setText(QStringLiteral("not a port"));
        dialog.ClearFilesBox()->setChecked(false);
        dialog.TlsBox()->setChecked(true);
        dialog.SaveButton()->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(Settings().Subject), expected);
        QCOMPARE(Settings().SenderAddress, std::string(" Отдел@example.org "));
        QCOMPARE(Settings().Password, std::string(" p w "));
        QCOMPARE(Settings().SmtpServer, std::string("mail.example.org"));
        QCOMPARE(Settings().SmtpPort, std::string("not a port"));
        QVERIFY(!Settings().ClearFiles);
        // SmtpTls is a number, not a flag: the checked box is stored as 1, while Sample() uses 0
        // for an unchecked one.
        QCOMPARE(Settings().SmtpTls, 1);
    }

    void leavingWithoutSaveKeepsSettings_data() {
        // Each value is the object name of the field that receives Esc, except closeButton, which
        // selects a click on the Close button instead.
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc in the subject") << "subject";
        QTest::newRow("Esc in the password") << "password";
        QTest::newRow("Esc in the port") << "port";
        QTest::newRow("Закрыть") << "closeButton";
    }
    void leavingWithoutSaveKeepsSettings() {
        QFETCH(QString, how);
        // A copy by value, taken before the dialog opens, to compare with the live settings
        // afterwards.
        const SettingsValues before = Settings();
        bool acted = false;
        // Registered before Execute(), because that call does not return until the dialog is
        // closed, and it is this callback that closes it.
        WhenShown<SettingsDialog>([&](SettingsDialog* dialog) {
            acted = true;
            for (QLineEdit* field :
                 {dialog->SubjectField(), dialog->SenderField(), dialog->PasswordField(),
                  dialog->ServerField(), dialog->PortField()})
                TypeText(field, QStringLiteral("Изменено"));
            dialog->ClearFilesBox()->click();
            dialog->TlsBox()->click();
            if (how == "closeButton") {
                dialog->CloseButton()->click();
            } else {
                // The key goes to the line edit, not to the dialog, so the test also shows that a
                // field with input lets Esc through to close the window.
                QTest::keyClick(dialog->findChild<QLineEdit*>(how), Qt::Key_Escape);
            }
        });
        // The second argument answers the password button, which this test does not press.
        QCOMPARE(SettingsDialog::Execute(nullptr, [](const std::string&) { return std::string(); }),
                 int(QDialog::Rejected));
        // Unchanged settings would also result if nothing had been typed, so the test first makes
        // sure that the callback ran.
        QVERIFY(acted);
        QVERIFY(SameSettings(Settings(), before));
        QVERIFY(SettingsDialog::Current() == nullptr);  // destroyed when it closed
    }

    void opensTwiceCentredWithFocusInSubject() {
        // The second round shows that the dialog can be opened again after the first one was
        // destroyed.
        for (int round = 0; round < 2; ++round) {
            bool seen = false;
            QString focus;
            QRect where;
            WhenShown<SettingsDialog>([&](SettingsDialog* dialog) {
                // Focus and position are copied into locals here, since the dialog no longer
                // exists when Execute() returns.
                seen = true;
                focus = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
                where = dialog->frameGeometry();  // centred with its frame
                TypeText(dialog->SenderField(), QStringLiteral("+"));
                dialog->SaveButton()->click();
            });
            QCOMPARE(SettingsDialog::Execute(), int(QDialog::Accepted));
            QVERIFY(seen);
            QCOMPARE(focus, QStringLiteral("subject"));
            const QRect area = WorkArea();
            // Integer division drops the odd pixel: a frame 519 wide in an area 800 wide is offset
            // by 281 / 2 = 140. The area's own left edge is added because it need not be 0.
            QCOMPARE(where.x(), area.left() + (area.width() - where.width()) / 2);
            QCOMPARE(where.y(), area.top() + (area.height() - where.height()) / 2);
            QVERIFY(SettingsDialog::Current() == nullptr);
        }
        // Each round adds one plus sign, and init() does not run between them, so the second
        // dialog must have loaded what the first one saved.
        QCOMPARE(Settings().SenderAddress, std::string("from@example.org++"));
    }

    void passwordButton_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("answer replaces") << QStringLiteral("n3w") << QStringLiteral("n3w");
        QTest::newRow("blanks removed") << QStringLiteral("  n3w  ") << QStringLiteral("n3w");
        // An empty or blank answer counts as no answer and leaves the password already in the
        // field.
        QTest::newRow("empty keeps") << QString() << QStringLiteral("pw");
        QTest::newRow("blanks keep") << QStringLiteral("   ") << QStringLiteral("pw");
    }
    void passwordButton() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        std::vector<std::string> captions;
        // The callback takes the place of the password prompt: it receives the caption and returns
        // the answer, so no second window opens.
        SettingsDialog dialog(nullptr, [&](const std::string& caption) {
            captions.push_back(caption);
            return answer.toStdString();
        });
        dialog.PasswordButton()->click();
        // Comparing the whole list also proves that one click asks exactly once.
        QCOMPARE(captions, std::vector<std::string>{"Введите пароль"});
        QCOMPARE(dialog.PasswordField()->text(), expected);
        QCOMPARE(Settings().Password, std::string("pw"));  // only Save copies it
    }

    // With no callback passed in, the button falls back to a real ValueDialog in password mode.
    void passwordButtonUsesTheEntryDialog() {
        SettingsDialog dialog;
        QString caption;
        int limit = 0;
        // Registered before the click, because the click is expected to return only after the
        // entry dialog has been answered.
        WhenShown<ValueDialog>([&](ValueDialog* entry) {
            caption = entry->windowTitle();
            limit = entry->MaxLength();
            QVERIFY(entry->PasswordMode());
            TypeText(entry->Edit(), QStringLiteral("s3cret"));
            entry->OkButton()->click();
        });
        dialog.PasswordButton()->click();
        QCOMPARE(caption, QStringLiteral("Введите пароль"));
        // The prompt takes at most 30 characters, fewer than the 50 that can be typed into the
        // field itself.
        QCOMPARE(limit, 30);
        QCOMPARE(dialog.PasswordField()->text(), QStringLiteral("s3cret"));
    }

    // Why the password field is empty: the status line says what became of the stored one.
    void statusLineTellsWhyThePasswordIsMissing() {
        Settings().Password = "stored";
        // Writes the protected password to the hive. The steps below change only the key file, so
        // a difference in the outcome comes from the key.
        StoreSettings(WindowSettingsState{});
        const QString key = QString::fromStdString(ProtectionKeyPath());
        // Memory is reset first, so a password found afterwards was read from the hive. The dialog
        // is built after the load, since it shows the message that the load left behind.
        const auto statusAfterLoad = [] {
            ResetSettings();
            WindowSettingsState state;
            LoadSettings(state);
            SettingsDialog dialog;
            return dialog.StatusStrip()->currentMessage();
        };
        // The starting point: with the key intact there is no message and the password is
        // readable.
        QCOMPARE(statusAfterLoad(), QString());
        QCOMPARE(Settings().Password, std::string("stored"));

        // Read access for group and others is enough for the key to be refused, although its
        // contents are unchanged. The password then stays empty.
        QVERIFY(QFile::setPermissions(
            key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(
            statusAfterLoad(),
            QStringLiteral("Ключ защиты пароля доступен другим пользователям и не используется."));
        QCOMPARE(Settings().Password, std::string());

        // Moved aside, not deleted, because the stored password can be read again only with this
        // same key.
        QVERIFY(QFile::rename(key, key + ".away"));
        QCOMPARE(statusAfterLoad(),
                 QStringLiteral("Сохранённый пароль не прочитан: нет ключа защиты пароля."));

        QVERIFY(QFile::rename(key + ".away", key));
        // The move kept the wide permissions, so they have to be narrowed to the owner as well
        // before the key is accepted.
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(statusAfterLoad(), QString());
        // The password is back, which shows that the failed loads did not overwrite the protected
        // value in the hive.
        QCOMPARE(Settings().Password, std::string("stored"));
    }

    // Off, the subject is kept as typed; the choice goes through the hive as SubjectTranslit.
    void subjectTranslitBox() {
        {
            SettingsDialog dialog;
            QVERIFY(dialog.TranslitBox()->isChecked());
            QCOMPARE(dialog.TranslitBox()->text(), QStringLiteral("  Транслитерировать тему"));
            dialog.TranslitBox()->click();
            dialog.SubjectField()->setText(QStringLiteral("Здравствуйте, {{Имя}}!"));
            dialog.SaveButton()->click();
        }
        QVERIFY(!Settings().SubjectTranslit);
        QCOMPARE(Settings().Subject, std::string("Здравствуйте, {{Имя}}!"));
        StoreSettings(WindowSettingsState{});
        // Set to the opposite of what was stored, so the false seen after loading can only have
        // come from the hive.
        Settings().SubjectTranslit = true;
        WindowSettingsState loaded;
        LoadSettings(loaded);
        QVERIFY(!Settings().SubjectTranslit);
        SettingsDialog again;
        QVERIFY(!again.TranslitBox()->isChecked());
        // With the box on again, Save transliterates the subject loaded from the settings without
        // any retyping. The placeholder in braces stays Cyrillic.
        again.TranslitBox()->click();
        again.SaveButton()->click();
        QCOMPARE(Settings().Subject, std::string("Zdravstvyite, {{Имя}}!"));
        StoreSettings(WindowSettingsState{});
        LoadSettings(loaded);
        QVERIFY(Settings().SubjectTranslit);
    }

    void savedValuesTravelThroughTheHive() {
        WhenShown<SettingsDialog>([](SettingsDialog* dialog) {
            // An empty subject is saved on purpose: after the load it must replace the default
            // subject put into memory below, not be taken for a missing value.
            dialog->SubjectField()->clear();
            dialog->PasswordField()->setText(QStringLiteral("Тайный-пароль"));
            dialog->PortField()->setText(QStringLiteral("465"));
            dialog->TlsBox()->setChecked(true);
            dialog->ImapServerField()->setText(QStringLiteral("imap.example.org"));
            dialog->ImapPasswordField()->setText(QStringLiteral("Входящий-пароль"));
            dialog->SaveButton()->click();
        });
        QCOMPARE(SettingsDialog::Execute(), int(QDialog::Accepted));
        // The window's own values travel in the same StoreSettings call as Settings(), so both are
        // checked after the load.
        WindowSettingsState state;
        state.UpdateFolder = "/srv/updates";
        state.AutoUpdate = false;
        StoreSettings(state);

        QFile hive(QString::fromStdString(UserHivePath()));
        QVERIFY(hive.open(QIODevice::ReadOnly));
        const QString hiveText = QString::fromUtf8(hive.readAll());
        // Looks for the first word of each password only, so even a part of one left readable in
        // the file makes the test fail.
        QVERIFY(!hiveText.contains(QStringLiteral("Тайный")));
        QVERIFY(!hiveText.contains(QStringLiteral("Входящий")));

        // A copy, because the next line overwrites the live object. The replacement differs from
        // it in the texts and in TLS, so a match after the load proves that they were read back.
        const SettingsValues saved = Settings();
        Settings() = SettingsValues{"default subject", "", "", "", "", true, 0};
        WindowSettingsState loaded;
        LoadSettings(loaded);
        QVERIFY(SameSettings(Settings(), saved));
        QCOMPARE(Settings().Subject, std::string());
        QCOMPARE(Settings().Password, std::string("Тайный-пароль"));
        // SameSettings() does not look at the IMAP members, so they are compared one by one.
        QCOMPARE(Settings().ImapServer, std::string("imap.example.org"));
        QCOMPARE(Settings().ImapPassword, std::string("Входящий-пароль"));
        QCOMPARE(loaded.UpdateFolder, std::string("/srv/updates"));
        QVERIFY(!loaded.AutoUpdate);
    }
};

// The Q_OBJECT class is defined in a source file, so the moc code is included after it, where the
// full class is known.
VARNOLT_GUI_TEST(SettingsDialogTest)
#include "test_settings_dialog.moc"
