/*
 * Sizes, builds and runs a box that shows one text beside an icon, with an Ok button below. The
 * constructor creates the child widgets first and hands the memo to LayoutBox, which measures the
 * text, has ComputeBoxGeometry turn the measure into a client size and fits the memo into it. The
 * button is placed last, because its position follows from that size. ShowBox holds a box from
 * creation to deletion, and current_ makes it reachable meanwhile.
 */
#include "gui/message_box_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include "gui/dialog_support.h"

namespace varnolt {

namespace {

// This margin and the 10 pixels LayoutBox leaves on the right make up the 82 that
// ComputeBoxGeometry adds to the text width, so the numbers have to change together.
constexpr int kTextLeft = 72;
constexpr int kTextTop = 16;
constexpr int kBoxButtonWidth = 75;
constexpr int kBoxButtonHeight = 25;

}  // namespace

// Works in client sizes and adds the frame only to compare with the work area. With designed
// 160x100, text 3000x300, a work area of 1920x1040 and a frame of 16x40, the width grows to 3082
// and is cut to 1904, while the height becomes 384 and stays.
BoxGeometry ComputeBoxGeometry(QSize designed, QSize text, const QRect& workArea,
                               QSize frameExtra) {
    BoxGeometry g;
    int width = designed.width();
    int height = designed.height();
    if (width < text.width() + 82) width = text.width() + 82;
    if (width + frameExtra.width() > workArea.width()) {
        width = workArea.width() - frameExtra.width();
    }
    if (height < text.height() + 84) height = text.height() + 84;
    if (height + frameExtra.height() > workArea.height()) {
        height = workArea.height() - frameExtra.height();
    }
    g.client = QSize(width, height);
    // Equality is enough, since a cut width gives exactly this sum: 1904 + 16 = 1920. A box that
    // happens to fill the work area to the pixel gets the bar too.
    g.horizontalBar = width + frameExtra.width() == workArea.width();
    g.verticalBar = height + frameExtra.height() == workArea.height();
    return g;
}

QSize MeasureBoxText(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    // A box far larger than any screen, so the measure is never clipped.
    const QRect bounds(0, 0, 1 << 24, 1 << 24);
    return metrics.boundingRect(bounds, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, text)
        .size();
}

QPlainTextEdit* MakeBoxMemo(QWidget* parent) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QStringLiteral("M"));
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The memo never takes the focus: the keys belong to the buttons (Enter, Esc).
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    memo->setPalette(palette);
    memo->document()->setDocumentMargin(0);
    return memo;
}

BoxGeometry LayoutBox(QDialog* box, QPlainTextEdit* memo, const QString& text, QSize designed,
                      int bottomGap) {
    const QRect area = WorkArea(box);
    const BoxGeometry g = ComputeBoxGeometry(designed, MeasureBoxText(box->font(), text), area,
                                             EstimatedFrameExtra(box));
    box->setFixedSize(g.client);
    // bottomGap is the strip kept for the buttons. With a gap of 38, a client height of 384 leaves
    // the memo 320, which is 20 more than a text of 300 needs.
    memo->setGeometry(kTextLeft, kTextTop, g.client.width() - kTextLeft - 10,
                      g.client.height() - kTextTop - bottomGap - 10);
    memo->setTabStopDistance(QFontMetricsF(box->font()).horizontalAdvance(QLatin1Char(' ')) * 8);
    memo->setPlainText(text);
    memo->setHorizontalScrollBarPolicy(g.horizontalBar ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(g.verticalBar ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
    CentreInWorkArea(box);
    return g;
}

QPointer<MessageBoxDialog> MessageBoxDialog::current_;

MessageBoxDialog::MessageBoxDialog(MessageKind kind, const std::string& text, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("MessageBoxDialog"));
    PrepareDialogWindow(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    const bool error = kind == MessageKind::Error;
    setWindowTitle(ProgramBoxCaption(error ? "Ошибка" : "Сообщение"));

    picture_ = new QLabel(this);
    picture_->setObjectName(error ? QStringLiteral("ERR") : QStringLiteral("INFO"));
    picture_->setGeometry(16, 16, 32, 32);
    picture_->setScaledContents(true);
    const QStyle::StandardPixmap icon =
        error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation;
    picture_->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));

    m_ = MakeBoxMemo(this);

    bf_ = new QPushButton(QStringLiteral("Ok"), this);
    bf_->setObjectName(QStringLiteral("BF"));
    bf_->setGeometry(56, 62, kBoxButtonWidth, kBoxButtonHeight);
    bf_->setDefault(true);
    connect(bf_, &QPushButton::clicked, this, &QDialog::accept);

    const QSize designed(160, 100);
    // Distance from the button's top to the bottom edge, 100 - 62 = 38. It stays the same however
    // tall the box grows: a client height of 384 gives a button top of 346.
    const int gap = designed.height() - 62;
    const BoxGeometry g = LayoutBox(this, m_, PrepareWindowText(text), designed, gap);
    PlaceButton(bf_, 1, 1, g.client.width(), g.client.height() - gap);
    bf_->setFocus();
}

MessageBoxDialog* MessageBoxDialog::Current() {
    return current_.data();
}

bool MessageBoxDialog::ShowBox(MessageKind kind, const std::string& text, QWidget* owner) {
    // Deleting through the QPointer also clears it, and with no earlier box this deletes null,
    // which does nothing.
    delete current_.data();
    auto* box = new MessageBoxDialog(kind, text, owner);
    current_ = box;
    // The box can be destroyed during the wait, by a nested ShowBox or along with its owner. The
    // guard is then null and the delete below does nothing, where a plain pointer would be deleted
    // twice.
    QPointer<MessageBoxDialog> guard(box);
    if (!text.empty()) WaitForDialog(box);
    delete guard.data();
    return true;
}

}  // namespace varnolt
