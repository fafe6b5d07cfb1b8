/*
 * Builds the fixed-size settings dialog in code and carries values between its fields and the
 * shared Settings(). The constructor creates and connects the widgets, then FormCreate fills them;
 * text changes enable Save, and BB3Click copies everything back and accepts. Close and Escape
 * leave Settings() untouched. execute runs the dialog modally and owns it until it has closed.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include "app/settings.h"
#include "support/text.h"
#include "ui/dialog_support.h"
#include "ui/enter_dialog.h"

namespace varnolt {

namespace {

// The parts are placed by hand and must add up: buttons run from 242 + 6 = 248 to 273, and the
// status strip starts at 298 - 19 = 279. Fields are 519 - 20 = 499 wide.
constexpr int kClientWidth = 519;
constexpr int kClientHeight = 298;
constexpr int kPanelHeight = 242;
constexpr int kFieldLimit = 50;
constexpr int kFieldLeft = 10;
constexpr int kFieldWidth = kClientWidth - 2 * kFieldLeft;
constexpr int kFieldStep = 36;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 25;
constexpr int kStatusHeight = 19;

const char* const kPasswordCaption = "Введите пароль";

}  // namespace

// A QPointer turns null by itself when the dialog is destroyed, so current() doesn't hand out a
// dead one.
QPointer<TDoc1> TDoc1::current_;

TDoc1::TDoc1(QWidget* owner, PasswordPrompt prompt) : QDialog(owner), prompt_(std::move(prompt)) {
    // The default prompt captures this; it is kept in a member, so it lasts no longer than the
    // dialog it refers to.
    if (!prompt_) {
        prompt_ = [this](const std::string& caption) {
            return CEnter::enterPassword(caption, this);
        };
    }
    setObjectName(QStringLiteral("Doc1"));
    prepareDialogWindow(this);
    setWindowTitle(QString());
    setFixedSize(kClientWidth, kClientHeight);

    panel_ = new QFrame(this);
    panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel_->setLineWidth(1);
    panel_->setGeometry(0, 0, kClientWidth, kPanelHeight);

    // Each row carries the address of a member pointer, which the loop fills. Until the loop has
    // run, p1_ to p5_ are null.
    const struct {
        const char* name;
        const char* label;
        QLineEdit** edit;
    } fields[] = {
        {"P1", "Тема сообщения (на латинице)", &p1_}, {"P2", "Адрес исходящей почты", &p2_},
        {"P3", "Пароль исходящей почты", &p3_},       {"P4", "Сервер исходящей почты (SMTP)", &p4_},
        {"P5", "Порт исходящей почты (SMTP)", &p5_},
    };
    // Five steps of 36 bring top from 6 to 186, so the check boxes start at 192 and 214 and end at
    // 234, inside the 242-high panel. A sixth field would push the second box to 250, outside it.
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
        // The password row gives up room for its button: the field ends at 10 + 471 = 481, and the
        // button spans 485 to 509, in line with the other fields' right edge. Character 42 masks
        // the text with asterisks.
        if (field.edit == &p3_) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            edit->setGeometry(kFieldLeft, top + 14, kFieldWidth - 28, 20);
            b1_ = new QPushButton(QStringLiteral("..."), panel_);
            b1_->setObjectName(QStringLiteral("B1"));
            // Push buttons in a QDialog are auto-default, so Enter in a field could otherwise
            // press this one and open the prompt.
            b1_->setAutoDefault(false);
            b1_->setGeometry(kFieldLeft + kFieldWidth - 24, top + 14, 24, 20);
        }
        top += kFieldStep;
    }

    p6_ =
        new QCheckBox(QStringLiteral("  Удалять временные файлы при завершении программы"), panel_);
    p6_->setObjectName(QStringLiteral("P6"));
    p6_->setGeometry(kFieldLeft, top + 6, kFieldWidth, 20);
    p7_ = new QCheckBox(QStringLiteral("  Требовать шифрование (TLS) при отправке"), panel_);
    p7_->setObjectName(QStringLiteral("P7"));
    p7_->setGeometry(kFieldLeft, top + 28, kFieldWidth, 20);

    const int buttonTop = kPanelHeight + 6;
    bb1_ = new QPushButton(QStringLiteral("Закрыть"), this);
    bb1_->setObjectName(QStringLiteral("BB1"));
    bb1_->setGeometry(kClientWidth - kFieldLeft - kButtonWidth, buttonTop, kButtonWidth,
                      kButtonHeight);
    bb3_ = new QPushButton(QStringLiteral("Сохранить"), this);
    bb3_->setObjectName(QStringLiteral("BB3"));
    bb3_->setGeometry(kClientWidth - kFieldLeft - 2 * kButtonWidth - 8, buttonTop, kButtonWidth,
                      kButtonHeight);
    bb3_->setEnabled(false);
    // Enter alone never saves: the operator presses Save.
    bb1_->setAutoDefault(false);
    bb3_->setAutoDefault(false);
    // Each call puts its second widget right after the first, so the chain needs every widget to
    // exist and the calls to stay in this order. It brings B1 between P3 and P4, and Save before
    // Close.
    setTabOrder(p1_, p2_);
    setTabOrder(p2_, p3_);
    setTabOrder(p3_, b1_);
    setTabOrder(b1_, p4_);
    setTabOrder(p4_, p5_);
    setTabOrder(p5_, p6_);
    setTabOrder(p6_, p7_);
    setTabOrder(p7_, bb3_);
    setTabOrder(bb3_, bb1_);

    status_ = new QStatusBar(this);
    status_->setSizeGripEnabled(false);
    status_->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);

    // Connected before FormCreate runs, so filling in a stored text already reaches FieldChange.
    for (QLineEdit* edit : {p1_, p2_, p3_, p4_, p5_})
        connect(edit, &QLineEdit::textChanged, this, [this] { FieldChange(); });
    connect(b1_, &QPushButton::clicked, this, [this] { B1Click(); });
    connect(bb3_, &QPushButton::clicked, this, [this] { BB3Click(); });
    connect(bb1_, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

TDoc1::~TDoc1() = default;

TDoc1* TDoc1::current() {
    return current_.data();
}

int TDoc1::execute(QWidget* owner, PasswordPrompt prompt) {
    auto* dialog = new TDoc1(owner, std::move(prompt));
    current_ = dialog;
    // exec runs an event loop in which the owner may be destroyed and take the dialog with it. The
    // guard is then null and the delete does nothing, where a plain pointer would be deleted
    // twice.
    QPointer<TDoc1> guard(dialog);
    const int result = dialog->exec();
    delete guard.data();
    return result;
}

void TDoc1::FormCreate() {
    // Filling counts as a change, so Save starts enabled when any text is not empty.
    const SettingsValues& settings = Settings();
    // The limit is for typing: a longer stored text (an organisation default, say) is
    // shown whole, so saving the dialog does not cut it.
    const auto fill = [](QLineEdit* edit, const std::string& text) {
        const QString value = QString::fromStdString(text);
        // The limit has to rise before setText, which cuts to it: a stored text of 64 characters
        // lifts the limit from 50 to 64.
        if (value.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(value.size()));
        edit->setText(value);
    };
    fill(p1_, settings.Subject);
    fill(p2_, settings.SenderAddress);
    fill(p3_, settings.Password);
    fill(p4_, settings.SmtpServer);
    fill(p5_, settings.SmtpPort);
    p6_->setChecked(settings.ClearFiles);
    // Only the value 1 ticks the box; saving writes back 1 or 0.
    p7_->setChecked(settings.SmtpTls == 1);
}

// Nothing switches Save off again, even when the old text is typed back.
void TDoc1::FieldChange() {
    bb3_->setEnabled(true);
}

// An empty or blank answer keeps the present password, so a dismissed prompt can't erase it. A new
// one goes into the field only and reaches Settings() on Save.
void TDoc1::B1Click() {
    const std::string answer = TrimText(prompt_(kPasswordCaption));
    if (!answer.empty()) p3_->setText(QString::fromStdString(answer));
}

void TDoc1::BB3Click() {
    SettingsValues& settings = Settings();
    // The subject alone is transliterated; the other texts are stored as they stand in the fields.
    settings.Subject = Transliterate(p1_->text().toStdString());
    settings.SenderAddress = p2_->text().toStdString();
    settings.Password = p3_->text().toStdString();
    settings.SmtpServer = p4_->text().toStdString();
    settings.SmtpPort = p5_->text().toStdString();
    settings.ClearFiles = p6_->isChecked();
    settings.SmtpTls = p7_->isChecked() ? 1 : 0;
    // Comes after the last assignment, so the caller of execute sees Accepted only with all values
    // stored.
    accept();
}

void TDoc1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreInWorkArea(this);
    p1_->setFocus(Qt::OtherFocusReason);
}

bool TDoc1::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come first, as the cast is valid only for key events. Returning true
    // consumes Escape, so neither the field nor the dialog handles it a second time; all else goes
    // to QDialog.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        for (QLineEdit* edit : {p1_, p2_, p3_, p4_, p5_}) {
            if (watched == edit) {
                reject();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace varnolt
