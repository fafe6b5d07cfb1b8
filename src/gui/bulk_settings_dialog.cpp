/*
 * Edits the shared settings for large mailings: one session or many, four pacing limits and the
 * unsubscribe target. The constructor fills the fields from Settings() and lets PresetChosen show
 * either the limits of the chosen preset, locked, or the person's own numbers, open for change.
 * The preset list has one entry more than PacingPresets(), and this last entry stands for own
 * values; its place, not its text, is what the code tests. SaveAndClose writes the fields back
 * only after UnsubscribeTargetError has accepted the target.
 */
#include "gui/bulk_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/dialog_support.h"
#include "mailing/send_pacing.h"
#include "program/settings.h"

namespace varnolt {

namespace {

const char* const kOwnValues = "свои значения";

QSpinBox* Number(QWidget* parent, const char* name, int most, const QString& suffix) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, most);
    // A box at its minimum shows this text in place of the number and its suffix, so 0 reads as no
    // limit.
    box->setSpecialValueText(QStringLiteral("нет"));
    box->setSuffix(suffix);
    return box;
}

}  // namespace

// Gives an empty string for an acceptable target, else the message for the error line. The
// forbidden characters are looked for first, so the link check below need not look for them again.
QString UnsubscribeTargetError(const QString& target) {
    if (target.isEmpty()) return {};
    for (const QChar c : target) {
        if (c.category() == QChar::Other_Control || c.isSpace() || c == '<' || c == '>') {
            return QStringLiteral(
                "Адрес отписки не может содержать пробелы, угловые скобки и управляющие символы.");
        }
    }
    if (target.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        // The prefix alone is 8 characters long and is refused as incomplete; a single character
        // after it makes 9 and passes.
        return target.size() > 8 ? QString() : QStringLiteral("Ссылка для отписки неполна.");
    }
    // Needs one @ with text before it and, after it, a dot with text on both sides; a leading
    // mailto: is optional. A domain without a dot fails, and so does an http link without an @.
    // The static expression is built only once.
    static const QRegularExpression mail(QStringLiteral("^(mailto:)?[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (mail.match(target).hasMatch()) return {};
    return QStringLiteral("Для отписки укажите адрес почты или ссылку https://...");
}

BulkSettingsDialog::BulkSettingsDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("bulkSettings"));
    PrepareDialogWindow(this);
    setWindowTitle(QStringLiteral("Настройки больших рассылок"));
    auto* layout = new QVBoxLayout(this);

    oneSession_ = new QCheckBox(QStringLiteral("Одно соединение на всю рассылку"), this);
    oneSession_->setObjectName(QStringLiteral("oneSession"));
    oneSession_->setToolTip(QStringLiteral(
        "Один вход на сервер для всех писем рассылки, а не по входу на каждое письмо."));
    layout->addWidget(oneSession_);

    auto* form = new QFormLayout;
    preset_ = new QComboBox(this);
    preset_->setObjectName(QStringLiteral("pacingPreset"));
    for (const PacingPreset& preset : PacingPresets())
        preset_->addItem(
            QString::fromUtf8(preset.name.data(), static_cast<qsizetype>(preset.name.size())));
    preset_->addItem(QString::fromUtf8(kOwnValues));
    form->addRow(QStringLiteral("Ограничения почтового сервера:"), preset_);
    pause_ = Number(this, "pause", 3600, QStringLiteral(" с"));
    form->addRow(QStringLiteral("Пауза между письмами:"), pause_);
    perMinute_ = Number(this, "perMinute", 1000000, QString());
    form->addRow(QStringLiteral("Не больше писем в минуту:"), perMinute_);
    perHour_ = Number(this, "perHour", 1000000, QString());
    form->addRow(QStringLiteral("Не больше писем в час:"), perHour_);
    perDay_ = Number(this, "perDay", 1000000, QString());
    form->addRow(QStringLiteral("Не больше писем в сутки:"), perDay_);
    unsubscribe_ = new QLineEdit(this);
    unsubscribe_->setObjectName(QStringLiteral("unsubscribe"));
    unsubscribe_->setPlaceholderText(QStringLiteral("адрес почты или ссылка https://..."));
    unsubscribe_->setMinimumWidth(
        unsubscribe_->fontMetrics().horizontalAdvance(unsubscribe_->placeholderText()) + 24);
    form->addRow(QStringLiteral("Отписка от рассылки:"), unsubscribe_);
    layout->addLayout(form);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00000;"));
    layout->addWidget(error_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save =
        buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    QPushButton* close =
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(save, &QPushButton::clicked, this, &BulkSettingsDialog::SaveAndClose);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    const SettingsValues& s = Settings();
    oneSession_->setChecked(s.OneSession);
    // Stored in milliseconds, shown in whole seconds: 2500 is shown as 2.
    pause_->setValue(s.PauseMs / 1000);
    perMinute_->setValue(s.PerMinute);
    perHour_->setValue(s.PerHour);
    perDay_->setValue(s.PerDay);
    unsubscribe_->setText(QString::fromStdString(s.Unsubscribe));
    const int preset = PacingPresetIndex(s.PacingPreset);
    // Own values are shown when the stored name is no known preset and at least one limit is set.
    // With no known name and all four limits at 0 the index is negative, and std::max picks entry
    // 0 instead.
    const bool own =
        preset < 0 && !(s.PauseMs == 0 && s.PerMinute == 0 && s.PerHour == 0 && s.PerDay == 0);
    preset_->setCurrentIndex(own ? preset_->count() - 1 : std::max(preset, 0));
    // Called by hand: the signal is connected only below, and setting an index that is already
    // current would not emit it anyway. For a known preset this replaces the stored numbers just
    // loaded with the preset's own.
    PresetChosen(preset_->currentIndex());
    connect(preset_, &QComboBox::currentIndexChanged, this, &BulkSettingsDialog::PresetChosen);
}

void BulkSettingsDialog::PresetChosen(int index) {
    // A preset shows its limits; only the person's own values can be changed.
    const bool own = index == preset_->count() - 1;
    if (!own && index >= 0) {
        const PacingLimits& limits = PacingPresets()[static_cast<std::size_t>(index)].limits;
        pause_->setValue(static_cast<int>(limits.pause.count() / 1000));
        perMinute_->setValue(limits.perMinute);
        perHour_->setValue(limits.perHour);
        perDay_->setValue(limits.perDay);
    }
    // On a change to own values the boxes keep the numbers last shown, which then serve as a
    // starting point.
    for (QSpinBox* box : {pause_, perMinute_, perHour_, perDay_}) box->setEnabled(own);
}

void BulkSettingsDialog::SaveAndClose() {
    const QString target = unsubscribe_->text().trimmed();
    const QString problem = UnsubscribeTargetError(target);
    // Nothing has been stored yet at this point, so a refused target leaves the settings as they
    // were and the dialog open.
    if (!problem.isEmpty()) {
        error_->setText(problem);
        unsubscribe_->setFocus();
        return;
    }
    SettingsValues& s = Settings();
    s.OneSession = oneSession_->isChecked();
    const bool own = preset_->currentIndex() == preset_->count() - 1;
    // The name is empty for own values; the four numbers below are stored in either case.
    s.PacingPreset = own ? std::string() : preset_->currentText().toStdString();
    s.PauseMs = pause_->value() * 1000;
    s.PerMinute = perMinute_->value();
    s.PerHour = perHour_->value();
    s.PerDay = perDay_->value();
    s.Unsubscribe = target.toStdString();
    accept();
}

int BulkSettingsDialog::Execute(QWidget* owner) {
    const FocusReturn focusReturn(owner);  // after the dialog is gone
    BulkSettingsDialog dialog(owner);
    return dialog.exec();
}

}  // namespace varnolt
