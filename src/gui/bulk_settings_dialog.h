// "Настройки больших рассылок": one session for the run, the provider's limits (a preset or
// the person's own values) and the unsubscribe target every message carries.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace varnolt {

class BulkSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit BulkSettingsDialog(QWidget* owner = nullptr);
    // Shows the dialog; on Save the values go into the settings and are stored.
    static int Execute(QWidget* owner);

    QCheckBox* OneSessionBox() const { return oneSession_; }
    QComboBox* PresetBox() const { return preset_; }
    QSpinBox* PauseBox() const { return pause_; }
    QSpinBox* PerMinuteBox() const { return perMinute_; }
    QSpinBox* PerHourBox() const { return perHour_; }
    QSpinBox* PerDayBox() const { return perDay_; }
    QLineEdit* UnsubscribeField() const { return unsubscribe_; }
    QLabel* ErrorLine() const { return error_; }
    // Checks the values; stores them and closes when they are right.
    void SaveAndClose();

private:
    void PresetChosen(int index);

    QCheckBox* oneSession_ = nullptr;
    QComboBox* preset_ = nullptr;
    QSpinBox* pause_ = nullptr;
    QSpinBox* perMinute_ = nullptr;
    QSpinBox* perHour_ = nullptr;
    QSpinBox* perDay_ = nullptr;
    QLineEdit* unsubscribe_ = nullptr;
    QLabel* error_ = nullptr;
};

// The unsubscribe target as the sender takes it, or why not: empty, a mail address, or
// an https link of printable characters without blanks and angle brackets.
QString UnsubscribeTargetError(const QString& target);

}  // namespace varnolt
