// "Настройки больших рассылок": presets and own limits, the unsubscribe target checked.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

#include "gui/bulk_settings_dialog.h"
#include "gui_test_main.h"
#include "mailing/send_pacing.h"
#include "program/send_settings.h"
#include "program/settings.h"

using namespace varnolt;

// Each test works the dialog through its widgets, then reads the result back from Settings() and
// SendSettingsOf, so a value has to survive both storing and conversion.
class BulkSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before every test function, so a preset saved by one cannot change the
    // defaults another expects.
    void init() { ResetSettings(); }

    void presetsShowTheirLimitsAndOwnValuesAreKept() {
        BulkSettingsDialog dialog;
        QCOMPARE(dialog.PresetBox()->currentText(), QStringLiteral("без ограничений"));
        QVERIFY(dialog.OneSessionBox()->isChecked());
        QVERIFY(!dialog.PerMinuteBox()->isEnabled());

        // A provider's preset: its limits shown, not editable, and stored by name.
        const int gmail = dialog.PresetBox()->findText(QStringLiteral("Gmail"));
        // findText gives -1 for a missing entry, which must not reach the cast to size_t below.
        QVERIFY(gmail > 0);
        dialog.PresetBox()->setCurrentIndex(gmail);
        // The box lists the presets in the order of PacingPresets(), so one index serves both.
        const PacingLimits& limits = PacingPresets()[static_cast<std::size_t>(gmail)].limits;
        QCOMPARE(dialog.PerDayBox()->value(), limits.perDay);
        QVERIFY(!dialog.PerDayBox()->isEnabled());
        dialog.SaveAndClose();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Settings().PacingPreset, std::string("Gmail"));
        QCOMPARE(SendSettingsOf(Settings()).Pacing, limits);

        // Own values.
        BulkSettingsDialog own;
        // A new dialog starts from the stored settings, here the preset saved above.
        QCOMPARE(own.PresetBox()->currentText(), QStringLiteral("Gmail"));
        // The last entry stands for own values and opens the limit boxes for editing.
        own.PresetBox()->setCurrentIndex(own.PresetBox()->count() - 1);
        QVERIFY(own.PerMinuteBox()->isEnabled());
        own.PerMinuteBox()->setValue(100);
        own.PauseBox()->setValue(2);
        own.OneSessionBox()->setChecked(false);
        own.SaveAndClose();
        const SendSettings run = SendSettingsOf(Settings());
        QCOMPARE(run.Pacing.perMinute, 100);
        // The box's 2 comes back as 2000: the stored pause counts in units a thousand times
        // smaller.
        QCOMPARE(run.Pacing.pause.count(), 2000);
        QVERIFY(!run.OneSession);
        BulkSettingsDialog again;
        QCOMPARE(again.PresetBox()->currentIndex(), again.PresetBox()->count() - 1);
        QCOMPARE(again.PerMinuteBox()->value(), 100);
    }

    void unsubscribeTargetIsChecked() {
        // An empty target is accepted. The line break case matters because the text after it could
        // become a mail header of its own.
        const struct {
            const char* target;
            bool good;
        } cases[] = {
            {"", true},
            {"leave@example.test", true},
            {"mailto:leave@example.test", true},
            {"https://example.test/u?id=1", true},
            {"https://", false},
            {"http://example.test/u", false},
            {"leave@example.test>\r\nBcc: x@y.z", false},
            {"a b@example.test", false},
            {"just text", false},
        };
        for (const auto& c : cases) {
            // An empty error text means the target is accepted.
            QCOMPARE(UnsubscribeTargetError(QString::fromUtf8(c.target)).isEmpty(), c.good);
        }
        BulkSettingsDialog dialog;
        dialog.UnsubscribeField()->setText(QStringLiteral("http://example.test/u"));
        dialog.SaveAndClose();
        // A fresh QDialog's result is Rejected, so this holds only if the refused save did not
        // accept the dialog.
        QVERIFY(dialog.result() != int(QDialog::Accepted));
        QVERIFY(!dialog.ErrorLine()->text().isEmpty());
        QCOMPARE(Settings().Unsubscribe, std::string());
        // The same dialog can be corrected and saved again; the spaces around the address are
        // dropped before storing.
        dialog.UnsubscribeField()->setText(QStringLiteral(" https://example.test/u "));
        dialog.SaveAndClose();
        QCOMPARE(Settings().Unsubscribe, std::string("https://example.test/u"));
        QCOMPARE(SendSettingsOf(Settings()).Unsubscribe, std::string("https://example.test/u"));
    }
};

// The name to give on the command line comes from the file, test_bulk_settings, not from the
// class.
VARNOLT_GUI_TEST(BulkSettingsTest)
#include "test_bulk_settings.moc"
