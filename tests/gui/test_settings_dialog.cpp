// The settings dialog TDoc1: its controls, when Save is enabled, what Save, Esc and Close
// do to the settings, the password button, and the trip of its values through the hive.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/settings.h"
#include "app/settings_dialog.h"
#include "platform/registry_hive.h"
#include "support/program.h"
#include "ui/dialog_support.h"
#include "gui_test_support.h"
#include "ui/enter_dialog.h"
#include "ui/flat_style_qt.h"

using namespace varnolt;
using varnolt::testing::typeText;
using varnolt::testing::whenShown;

namespace {

SettingsValues sample() {
    return SettingsValues{"Subject", "from@example.org", "pw", "smtp.example.org", "25", true, 0};
}

bool sameSettings(const SettingsValues& a, const SettingsValues& b) {
    return a.Subject == b.Subject && a.SenderAddress == b.SenderAddress &&
           a.Password == b.Password && a.SmtpServer == b.SmtpServer && a.SmtpPort == b.SmtpPort &&
           a.ClearFiles == b.ClearFiles && a.SmtpTls == b.SmtpTls;
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        varnolt::testing::IsolateHome(home_.path());
        Program().ProgramName = "Varnolt";
        InstallFlatStyle();
    }
    void init() { Settings() = sample(); }
    void cleanupTestCase() { ResetSettings(); }

    void controls() {
        TDoc1 dialog;
        QCOMPARE(dialog.size(), QSize(519, 298));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(dialog.windowTitle().isEmpty());
        QCOMPARE(dialog.panel()->frameShadow(), QFrame::Raised);
        QCOMPARE(dialog.panel()->y(), 0);
        QCOMPARE(dialog.panel()->width(), 519);

        const QStringList labels{"Тема сообщения (на латинице)", "Адрес исходящей почты",
                                 "Пароль исходящей почты", "Сервер исходящей почты (SMTP)",
                                 "Порт исходящей почты (SMTP)"};
        const QList<QLineEdit*> fields{dialog.P1(), dialog.P2(), dialog.P3(), dialog.P4(),
                                       dialog.P5()};
        for (int i = 0; i < fields.size(); ++i) {
            QLineEdit* field = fields[i];
            QCOMPARE(field->maxLength(), 50);
            QVERIFY(field->parentWidget() == dialog.panel());
            // The label sits above its own field.
            QLabel* label = nullptr;
            for (QLabel* candidate : dialog.findChildren<QLabel*>())
                if (candidate->buddy() == field) label = candidate;
            QVERIFY(label != nullptr);
            QCOMPARE(label->text(), labels[i]);
            QVERIFY(label->geometry().bottom() <= field->y());
            if (i > 0) QVERIFY(field->y() > fields[i - 1]->y());
        }
        QCOMPARE(dialog.P3()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.P3()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                 dialog.P3()),
                 int('*'));
        QVERIFY(dialog.P3()->width() < dialog.P1()->width());
        QCOMPARE(dialog.B1()->text(), QStringLiteral("..."));
        QVERIFY(dialog.B1()->x() >= dialog.P3()->geometry().right());
        QCOMPARE(dialog.B1()->y(), dialog.P3()->y());
        QCOMPARE(dialog.P6()->text(),
                 QStringLiteral("  Удалять временные файлы при завершении программы"));
        QVERIFY(dialog.P6()->parentWidget() == dialog.panel());
        QCOMPARE(dialog.BB3()->text(), QStringLiteral("Сохранить"));
        QCOMPARE(dialog.BB1()->text(), QStringLiteral("Закрыть"));
        QVERIFY(dialog.BB3()->x() < dialog.BB1()->x());
        QVERIFY(dialog.BB1()->y() >= dialog.panel()->geometry().bottom());
        QCOMPARE(dialog.statusStrip()->geometry().bottom(), 297);
        QVERIFY(dialog.statusStrip()->currentMessage().isEmpty());

        // The controls show the settings in memory.
        QCOMPARE(dialog.P1()->text(), QStringLiteral("Subject"));
        QCOMPARE(dialog.P3()->text(), QStringLiteral("pw"));
        QCOMPARE(dialog.P5()->text(), QStringLiteral("25"));
        QVERIFY(dialog.P6()->isChecked());
        QVERIFY(!dialog.P7()->isChecked());
    }

    void saveEnabledByTextOnly() {
        Settings() = SettingsValues{};
        TDoc1 dialog;
        QVERIFY(!dialog.BB3()->isEnabled());
        dialog.P6()->click();
        dialog.P7()->click();
        QVERIFY(!dialog.BB3()->isEnabled());
        typeText(dialog.P4(), QStringLiteral("m"));
        QVERIFY(dialog.BB3()->isEnabled());
    }

    void opensEnabledWhenATextIsFilled_data() {
        QTest::addColumn<int>("field");
        for (int i = 1; i <= 5; ++i) QTest::newRow(qPrintable(QStringLiteral("P%1").arg(i))) << i;
    }
    void opensEnabledWhenATextIsFilled() {
        QFETCH(int, field);
        Settings() = SettingsValues{};
        std::string* texts[] = {&Settings().Subject, &Settings().SenderAddress,
                                &Settings().Password, &Settings().SmtpServer, &Settings().SmtpPort};
        *texts[field - 1] = "x";
        TDoc1 dialog;
        QVERIFY(dialog.BB3()->isEnabled());
    }

    void fieldsTakeFiftyTypedCharacters() {
        Settings() = SettingsValues{};
        TDoc1 dialog;
        typeText(dialog.P1(), QString(60, QChar(0x0447)));  // ч
        QCOMPARE(dialog.P1()->text(), QString(50, QChar(0x0447)));
        typeText(dialog.P3(), QString(55, QLatin1Char('k')));
        QCOMPARE(dialog.P3()->text().size(), 50);
    }

    void longerStoredTextIsNotCut() {
        Settings().Subject = std::string(70, 'L');
        TDoc1 dialog;
        QCOMPARE(dialog.P1()->text().size(), 70);
        dialog.BB3()->click();
        QCOMPARE(Settings().Subject, std::string(70, 'L'));
    }

    void saveCopiesFields_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Письмо") << QStringLiteral("Письмо") << QStringLiteral("Pismo");
        QTest::newRow("Тема") << QStringLiteral("Тема") << QStringLiteral("Tema");
        QTest::newRow("50 ч") << QString(50, QChar(0x0447)) << QStringLiteral("ch").repeated(50);
        QTest::newRow("latin kept")
            << QStringLiteral(" Hello, 1! ") << QStringLiteral(" Hello, 1! ");
        QTest::newRow("empty") << QString() << QString();
    }
    void saveCopiesFields() {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        TDoc1 dialog;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.P1()->clear();
        typeText(dialog.P1(), subject);
        dialog.P2()->setText(QStringLiteral(" Отдел@example.org "));
        dialog.P3()->setText(QStringLiteral(" p w "));
        dialog.P4()->setText(QStringLiteral("mail.example.org"));
        dialog.P5()->setText(QStringLiteral("not a port"));
        dialog.P6()->setChecked(false);
        dialog.P7()->setChecked(true);
        dialog.BB3()->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(Settings().Subject), expected);
        QCOMPARE(Settings().SenderAddress, std::string(" Отдел@example.org "));
        QCOMPARE(Settings().Password, std::string(" p w "));
        QCOMPARE(Settings().SmtpServer, std::string("mail.example.org"));
        QCOMPARE(Settings().SmtpPort, std::string("not a port"));
        QVERIFY(!Settings().ClearFiles);
        QCOMPARE(Settings().SmtpTls, 1);
    }

    void leavingWithoutSaveKeepsSettings_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc in P1") << "P1";
        QTest::newRow("Esc in P3") << "P3";
        QTest::newRow("Esc in P5") << "P5";
        QTest::newRow("Закрыть") << "BB1";
    }
    void leavingWithoutSaveKeepsSettings() {
        QFETCH(QString, how);
        const SettingsValues before = Settings();
        bool acted = false;
        whenShown<TDoc1>([&](TDoc1* dialog) {
            acted = true;
            for (QLineEdit* field :
                 {dialog->P1(), dialog->P2(), dialog->P3(), dialog->P4(), dialog->P5()})
                typeText(field, QStringLiteral("Изменено"));
            dialog->P6()->click();
            dialog->P7()->click();
            if (how == "BB1") {
                dialog->BB1()->click();
            } else {
                QTest::keyClick(dialog->findChild<QLineEdit*>(how), Qt::Key_Escape);
            }
        });
        QCOMPARE(TDoc1::execute(nullptr, [](const std::string&) { return std::string(); }),
                 int(QDialog::Rejected));
        QVERIFY(acted);
        QVERIFY(sameSettings(Settings(), before));
        QVERIFY(TDoc1::current() == nullptr);  // destroyed when it closed
    }

    void opensTwiceCentredWithFocusInSubject() {
        for (int round = 0; round < 2; ++round) {
            bool seen = false;
            QString focus;
            QRect where;
            whenShown<TDoc1>([&](TDoc1* dialog) {
                seen = true;
                focus = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
                where = dialog->frameGeometry();  // centred with its frame
                typeText(dialog->P2(), QStringLiteral("+"));
                dialog->BB3()->click();
            });
            QCOMPARE(TDoc1::execute(), int(QDialog::Accepted));
            QVERIFY(seen);
            QCOMPARE(focus, QStringLiteral("P1"));
            const QRect area = workArea();
            QCOMPARE(where.x(), area.left() + (area.width() - where.width()) / 2);
            QCOMPARE(where.y(), area.top() + (area.height() - where.height()) / 2);
            QVERIFY(TDoc1::current() == nullptr);
        }
        QCOMPARE(Settings().SenderAddress, std::string("from@example.org++"));
    }

    void passwordButton_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("answer replaces") << QStringLiteral("n3w") << QStringLiteral("n3w");
        QTest::newRow("blanks removed") << QStringLiteral("  n3w  ") << QStringLiteral("n3w");
        QTest::newRow("empty keeps") << QString() << QStringLiteral("pw");
        QTest::newRow("blanks keep") << QStringLiteral("   ") << QStringLiteral("pw");
    }
    void passwordButton() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        std::vector<std::string> captions;
        TDoc1 dialog(nullptr, [&](const std::string& caption) {
            captions.push_back(caption);
            return answer.toStdString();
        });
        dialog.B1()->click();
        QCOMPARE(captions, std::vector<std::string>{"Введите пароль"});
        QCOMPARE(dialog.P3()->text(), expected);
        QCOMPARE(Settings().Password, std::string("pw"));  // only Save copies it
    }

    void passwordButtonUsesTheEntryDialog() {
        TDoc1 dialog;
        QString caption;
        int limit = 0;
        whenShown<CEnter>([&](CEnter* entry) {
            caption = entry->windowTitle();
            limit = entry->maxLength();
            QVERIFY(entry->passwordMode());
            typeText(entry->edit(), QStringLiteral("s3cret"));
            entry->okButton()->click();
        });
        dialog.B1()->click();
        QCOMPARE(caption, QStringLiteral("Введите пароль"));
        QCOMPARE(limit, 30);
        QCOMPARE(dialog.P3()->text(), QStringLiteral("s3cret"));
    }

    void savedValuesTravelThroughTheHive() {
        whenShown<TDoc1>([](TDoc1* dialog) {
            dialog->P1()->clear();
            dialog->P3()->setText(QStringLiteral("Тайный-пароль"));
            dialog->P5()->setText(QStringLiteral("465"));
            dialog->P7()->setChecked(true);
            dialog->BB3()->click();
        });
        QCOMPARE(TDoc1::execute(), int(QDialog::Accepted));
        WindowSettingsState state;
        state.UpdateFolder = "/srv/updates";
        state.AutoUpdate = false;
        StoreSettings(state);

        QFile hive(QString::fromStdString(UserHivePath()));
        QVERIFY(hive.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(hive.readAll()).contains(QStringLiteral("Тайный")));

        const SettingsValues saved = Settings();
        Settings() = SettingsValues{"default subject", "", "", "", "", true, 0};
        WindowSettingsState loaded;
        LoadSettings(loaded);
        QVERIFY(sameSettings(Settings(), saved));
        QCOMPARE(Settings().Subject, std::string());
        QCOMPARE(Settings().Password, std::string("Тайный-пароль"));
        QCOMPARE(loaded.UpdateFolder, std::string("/srv/updates"));
        QVERIFY(!loaded.AutoUpdate);
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "test_settings_dialog.moc"
