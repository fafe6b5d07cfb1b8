/*
 * Builds the main window of the mailing program and ties its grids, toolbar, menus and status
 * panels to the command objects. FormCreate makes the tables first, then the models that show
 * them, then the commands that change them. List and send commands go through run, which counts
 * them, reports their exceptions and holds back a close until the last one has returned. The
 * commands answer through the MailingWindowPort methods, which drive the progress bar, the Stop
 * button and the repainting. The table's current record and the recipients grid's current row
 * follow each other, with syncing_ breaking the loop. FormDestroy stores layout and settings at
 * the end.
 */
#include "mailing/main_window.h"

#include "ui/grouped_header_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "app/lifecycle.h"
#include "app/settings_dialog.h"
#include "office/shell_open.h"
#include "support/program.h"
#include "table/data_set_model_qt.h"
#include "ui/dialog_support.h"
#include "ui/layout_persistence.h"

namespace varnolt {

namespace {

const QColor kEmptyRow(255, 255, 91);
const QColor kInvalidRow(255, 196, 196);
const QColor kProgressColour(128, 0, 128);
// A button of 60 pixels leaves 4 on each side of its 52-pixel picture and fits the toolbar's fixed
// height of 64.
constexpr int kButtonSize = 60;
constexpr int kPictureSize = 52;

// Coloured rows keep their colour when they are selected or current: the colour is the
// status, and it must stay readable on the row the operator is working on.
class StatusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // Fills the option from the model, so it has to come before the changes below or it would
        // overwrite them.
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(Qt::BackgroundRole).isValid()) return;
        option->state &= ~QStyle::State_Selected;
        // The row colours are pale, so the text is set to black; the light text of a dark desktop
        // theme would be hard to read on them.
        option->palette.setColor(QPalette::Text, Qt::black);
    }
};

enum class Picture { LoadList, LoadText, Attach, Send };

QPixmap blankPicture() {
    QPixmap pixmap(kPictureSize, kPictureSize);
    // A new pixmap holds undefined pixels, so it must be filled before anything is painted on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A sheet of paper with a folded corner.
void drawSheet(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath path;
    // The fold takes 28 % of the width: a sheet 32 wide loses a corner of about 9 pixels.
    const qreal fold = r.width() * 0.28;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(QColor(70, 70, 90), 2));
    p.setBrush(fill);
    p.drawPath(path);
    // The outline only cuts the corner off along the diagonal; these two lines add the inner edges
    // that make it look folded.
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

QPixmap toolbarPicture(Picture kind) {
    QPixmap pixmap = blankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
        case Picture::LoadList: {
            drawSheet(p, QRectF(8, 4, 32, 42), QColor(255, 255, 240));
            p.setPen(QPen(QColor(40, 90, 200), 2));
            // The lines fall at y 18, 25, 32 and 39. The badge is painted after them because it
            // covers the right ends of the lower two.
            for (int i = 0; i < 4; ++i) p.drawLine(14, 18 + i * 7, 33, 18 + i * 7);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(128, 0, 128));
            p.drawEllipse(QRectF(26, 26, 24, 24));
            QFont font("DejaVu Sans");
            font.setPixelSize(17);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(26, 26, 24, 24), Qt::AlignCenter, QStringLiteral("@"));
            break;
        }
        case Picture::LoadText: {
            drawSheet(p, QRectF(8, 4, 36, 44), Qt::white);
            p.setPen(QPen(QColor(43, 87, 154), 3));
            // The lines fall at y 16 to 40 in steps of 6. The last one stops at x 28, just short
            // of the badge, which begins at 30.
            for (int i = 0; i < 5; ++i) p.drawLine(14, 16 + i * 6, i == 4 ? 28 : 37, 16 + i * 6);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(43, 87, 154));
            p.drawRect(QRectF(30, 34, 18, 14));
            QFont font("DejaVu Sans");
            font.setPixelSize(12);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(30, 34, 18, 14), Qt::AlignCenter, QStringLiteral("W"));
            break;
        }
        case Picture::Attach: {
            drawSheet(p, QRectF(6, 8, 32, 40), QColor(245, 245, 255));
            p.setPen(QPen(QColor(90, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            QPainterPath clip;
            clip.moveTo(38, 30);
            clip.lineTo(38, 10);
            // arcTo counts degrees counter-clockwise from the right-hand side. This half turn runs
            // over the top from (46, 10) to (30, 10); the one below starts at 180 and runs under
            // the bottom from (30, 36) to (42, 36).
            clip.arcTo(QRectF(30, 2, 16, 16), 0, 180);
            clip.lineTo(30, 36);
            clip.arcTo(QRectF(30, 30, 12, 12), 180, 180);
            clip.lineTo(42, 14);
            p.drawPath(clip);
            break;
        }
        case Picture::Send: {
            const QRectF env(4, 12, 40, 28);
            p.setPen(QPen(QColor(70, 70, 90), 2));
            p.setBrush(QColor(255, 250, 220));
            p.drawRect(env);
            p.drawLine(env.topLeft(), QPointF(env.center().x(), env.center().y() + 2));
            p.drawLine(env.topRight(), QPointF(env.center().x(), env.center().y() + 2));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 150, 60));
            QPolygonF arrow;
            arrow << QPointF(30, 34) << QPointF(40, 34) << QPointF(40, 28) << QPointF(51, 39)
                  << QPointF(40, 50) << QPointF(40, 44) << QPointF(30, 44);
            p.drawPolygon(arrow);
            break;
        }
    }
    return pixmap;
}

QToolButton* makePictureButton(QWidget* parent, const char* name, const QString& hint,
                               const QPixmap& picture) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(kPictureSize, kPictureSize));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setAutoRaise(true);
    return button;
}

QWidget* separator(QWidget* parent, int width) {
    auto* gap = new QWidget(parent);
    gap->setFixedWidth(width);
    return gap;
}

}  // namespace

// --- status panels ---

StatusPanels::StatusPanels(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(2);
    bool stretched = false;
    for (const int width : widths) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        label->setIndent(3);
        // A panel as wide as any screen takes what is left of the bar.
        if (width >= 5000) {
            label->setMinimumWidth(0);
            label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
            stretched = true;
        } else {
            label->setFixedWidth(width);
            layout->addWidget(label);
        }
        panels_.push_back(label);
    }
    // With no expanding panel this stretch takes the spare width and keeps the fixed panels
    // together at the left. The bar {100, 200} gets it; {100, 100, 100, 100, 5000} does not,
    // because its last panel already fills the rest.
    if (!stretched) layout->addStretch(1);
    setFixedHeight(fontMetrics().height() + 8);
}

// Panels are numbered from 1, so panel 2 is panels_[1]. A number outside the bar gives null, which
// setText turns into doing nothing and text into an empty string.
QLabel* StatusPanels::panel(int panel) const {
    if (panel < 1 || panel > count()) return nullptr;
    return panels_[static_cast<std::size_t>(panel - 1)];
}

void StatusPanels::setText(int panel, const QString& text) {
    // The parameter hides the method of the same name, hence `this->`.
    if (QLabel* label = this->panel(panel)) label->setText(text);
}

QString StatusPanels::text(int panel) const {
    const QLabel* label = this->panel(panel);
    return label ? label->text() : QString();
}

// --- the window ---

QPixmap TForm1::StopPicture(bool colour) {
    QPixmap pixmap = blankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    const QPointF centre(kPictureSize / 2.0, kPictureSize / 2.0);
    for (int i = 0; i < 8; ++i) {
        // Corners lie at 22.5, 67.5, 112.5 degrees and so on, half a step off the axes, which
        // gives the octagon flat sides at the top, bottom, left and right. The first corner is
        // about (46.3, 34.4).
        const double angle = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
        octagon << centre + QPointF(22 * std::cos(angle), 22 * std::sin(angle));
    }
    p.setPen(QPen(colour ? QColor(120, 0, 0) : QColor(110, 110, 110), 2));
    p.setBrush(colour ? QColor(220, 20, 20) : QColor(190, 190, 190));
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The white bar spans x 13 to 39 and y 22 to 30, so its middle is the centre of the octagon,
    // (26, 26).
    p.drawRect(QRectF(13, 22, 26, 8));
    return pixmap;
}

// Commands talk to the operator passed in, or to the window's own op_ when that is null. The
// toolbar, menus and tabs must be built before FormCreate runs, because it attaches models to the
// grids and sets the menu actions they create.
TForm1::TForm1(Operator* op, QWidget* parent)
    : QMainWindow(parent), op_(this), commandOperator_(op != nullptr ? op : &op_) {
    setObjectName(QStringLiteral("Form1"));
    op_.setStopSource([this] { return stopRequested_; });
    // Gives a passed-in QtOperator this window as owner and the same Stop request as op_. An
    // operator of another kind is used as it came, so it does not learn of Stop from here.
    if (auto* qtOp = dynamic_cast<QtOperator*>(commandOperator_); qtOp != nullptr) {
        qtOp->setOwnerWindow(this);
        qtOp->setStopSource([this] { return stopRequested_; });
    }
    resize(717, 521);
    buildToolbar();
    buildMenus();
    p1_ = new QTabWidget(this);
    p1_->setObjectName(QStringLiteral("P1"));
    QFont tabFont = p1_->font();
    tabFont.setPixelSize(13);
    p1_->tabBar()->setFont(tabFont);
    // The order of the three addTab calls fixes the page numbers: FormShow and ShowRecipientsTab
    // rely on 0 for recipients, ShowAttachmentsTab on 2 for attachments.
    p1_->addTab(buildRecipientsTab(), QStringLiteral("Получатели"));
    auto* message = new QWidget(p1_);
    message->setObjectName(QStringLiteral("WebBrowser1"));
    message->setAutoFillBackground(true);
    message->setPalette(QPalette(Qt::white));
    p1_->addTab(message, QStringLiteral("Текст сообщения"));
    p1_->addTab(buildAttachmentsTab(), QStringLiteral("Вложения"));
    setCentralWidget(p1_);
    FormCreate();
}

TForm1::~TForm1() {
    // Comes first, while the widgets whose layout and check mark it stores still exist.
    FormDestroy();
    // The models watch the tables, which go before the QObject children do.
    g1_->setModel(nullptr);
    g2_->setModel(nullptr);
    delete model1_;
    delete model2_;
}

void TForm1::buildToolbar() {
    tb1_ = new QToolBar(this);
    tb1_->setObjectName(QStringLiteral("TB1"));
    tb1_->setMovable(false);
    tb1_->setFloatable(false);
    tb1_->setFixedHeight(64);
    tb1_->setIconSize(QSize(kPictureSize, kPictureSize));
    tb1_->setContextMenuPolicy(Qt::PreventContextMenu);
    b1_ = makePictureButton(tb1_, "B1", QStringLiteral("Загрузить список E-Mail из файла"),
                            toolbarPicture(Picture::LoadList));
    b2_ = makePictureButton(tb1_, "B2", QStringLiteral("Загрузить текст сообщения из файла"),
                            toolbarPicture(Picture::LoadText));
    b3_ = makePictureButton(tb1_, "B3", QStringLiteral("Добавить вложения для отправки"),
                            toolbarPicture(Picture::Attach));
    b4_ = makePictureButton(tb1_, "B4", QStringLiteral("Отправить сообщение адресатам"),
                            toolbarPicture(Picture::Send));
    b00_ = new QWidget(tb1_);
    b00_->setObjectName(QStringLiteral("B00"));
    b00_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    b10_ = makePictureButton(tb1_, "B10", QStringLiteral("Остановить"), StopPicture(false));
    tb1_->addWidget(separator(tb1_, 1));
    for (QToolButton* button : {b1_, b2_, b3_, b4_}) {
        tb1_->addWidget(button);
        tb1_->addWidget(separator(tb1_, 8));
    }
    tb1_->addWidget(b00_);
    tb1_->addWidget(b10_);
    addToolBar(Qt::TopToolBarArea, tb1_);

    // commands_ is still empty when this is connected. The lambda reads the member at the click,
    // by which time FormCreate has filled it.
    connect(b1_, &QToolButton::clicked, this, [this] { run([this] { commands_->B1Click(); }); });
    connect(b3_, &QToolButton::clicked, this, &TForm1::B3Click);
    connect(b4_, &QToolButton::clicked, this, &TForm1::B4Click);
    // B2 (message text) attaches with its command.
    connect(b10_, &QToolButton::clicked, this, &TForm1::B10Click);
}

void TForm1::buildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* service = bar->addMenu(QStringLiteral("Служебные опции"));
    n41_ = service->addAction(QStringLiteral("Обновить программу"));
    n41_->setObjectName(QStringLiteral("N41"));
    QAction* n42 = service->addAction(QStringLiteral("Указать адрес обновления"));
    n42->setObjectName(QStringLiteral("N42"));
    n44_ = service->addAction(QStringLiteral("Автоматическое обновление при запуске"));
    n44_->setObjectName(QStringLiteral("N44"));
    n44_->setCheckable(true);
    QAction* n43 = service->addAction(QStringLiteral("Создать ярлык на рабочем столе"));
    n43->setObjectName(QStringLiteral("N43"));
    // Update, update address and desktop shortcut attach with the self-update and shell
    // commands; the check mark of automatic update is kept and stored at exit.

    QMenu* misc = bar->addMenu(QStringLiteral("Разное"));
    QAction* n14 = misc->addAction(QStringLiteral("Настройки"));
    n14->setObjectName(QStringLiteral("N14"));
    connect(n14, &QAction::triggered, this, &TForm1::N14Click);
    QAction* n15 = misc->addAction(QStringLiteral("Справка"));
    n15->setObjectName(QStringLiteral("N15"));
    connect(n15, &QAction::triggered, this, &TForm1::N15Click);

    QAction* n9 = bar->addAction(QStringLiteral("Выход"));
    n9->setObjectName(QStringLiteral("N9"));
    connect(n9, &QAction::triggered, this, &TForm1::N9Click);
}

// Makes one entry that serves both the popup menu and the keyboard. g1_ must already exist when
// this is called.
QAction* TForm1::addGridAction(QMenu* menu, const char* name, const QString& text,
                               const QKeySequence& key) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    // The keys act while the grid (or its cell editor) has the focus.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut context refers to the widgets the action was added to. With the menu alone the
    // key would not work from the grid.
    g1_->addAction(action);
    return action;
}

QWidget* TForm1::buildRecipientsTab() {
    auto* page = new QWidget(p1_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Filter panel: hidden until the condition editor arrives with its commands.
    tb2_ = new QWidget(page);
    tb2_->setObjectName(QStringLiteral("TB2"));
    tb2_->setFixedHeight(84);
    auto* filterLayout = new QHBoxLayout(tb2_);
    filterLayout->setContentsMargins(2, 2, 2, 2);
    auto* lights = new QVBoxLayout;
    lights->setSpacing(2);
    const struct {
        const char* name;
        const char* hint;
        QColor colour;
    } kLights[] = {{"Green", "Применить фильтр", QColor(0, 170, 0)},
                   {"Yellow", "Инвертировать условие фильтра", QColor(230, 200, 0)},
                   {"Red", "Отменить фильтр", QColor(210, 0, 0)}};
    for (const auto& light : kLights) {
        auto* button = new QToolButton(tb2_);
        button->setObjectName(QString::fromLatin1(light.name));
        button->setToolTip(QString::fromUtf8(light.hint));
        button->setFixedSize(25, 25);
        QPixmap dot(16, 16);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(light.colour);
        painter.setPen(light.colour.darker());
        painter.drawEllipse(1, 1, 14, 14);
        button->setIcon(QIcon(dot));
        lights->addWidget(button);
    }
    filterLayout->addLayout(lights);
    auto* conditions = new QWidget(tb2_);
    conditions->setObjectName(QStringLiteral("Filter"));
    filterLayout->addWidget(conditions, 1);
    tb2_->hide();
    layout->addWidget(tb2_);

    g1_ = new QTableView(page);
    g1_->setObjectName(QStringLiteral("G1"));
    // The number of text lines in a row is kept on the grid itself as a dynamic property, which
    // rowLines reads and setRowLines writes.
    g1_->setProperty("rowLines", 0);
    g1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    g1_->setSelectionMode(QAbstractItemView::SingleSelection);
    g1_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                         QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    g1_->setTabKeyNavigation(true);
    g1_->setItemDelegate(new StatusRowDelegate(g1_));
    g1_->horizontalHeader()->setStretchLastSection(true);
    g1_->horizontalHeader()->setHighlightSections(false);
    g1_->verticalHeader()->setFixedWidth(12);
    g1_->verticalHeader()->setMinimumSectionSize(4);
    g1_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the grid's key presses before the grid handles them; G2 is watched in
    // the same way.
    g1_->installEventFilter(this);
    layout->addWidget(g1_, 1);

    popup1_ = new QMenu(g1_);
    popup1_->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* load = addGridAction(popup1_, "N5", QStringLiteral("Загрузить из файла"),
                                  QKeySequence(Qt::CTRL | Qt::Key_F));
    QAction* paste = addGridAction(popup1_, "N1", QStringLiteral("Вставить из буфера обмена"),
                                   QKeySequence(Qt::CTRL | Qt::Key_B));
    QAction* add = addGridAction(popup1_, "N2", QStringLiteral("Добавить E-mail"),
                                 QKeySequence(Qt::Key_Insert));
    QAction* remove =
        addGridAction(popup1_, "N3", QStringLiteral("Удалить E-mail"), QKeySequence(Qt::Key_F8));
    QAction* removeList = addGridAction(popup1_, "N16", QStringLiteral("Удалить списком"),
                                        QKeySequence(Qt::CTRL | Qt::Key_F8));
    popup1_->addSeparator();
    // The filter panel arrives with the condition editor; until then the panel stays hidden.
    addGridAction(popup1_, "N7", QStringLiteral("Показать/скрыть фильтр"),
                  QKeySequence(Qt::Key_F3));
    popup1_->addSeparator();
    QAction* save = addGridAction(popup1_, "N17", QStringLiteral("Сохранить список E-mail"),
                                  QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(load, &QAction::triggered, this, [this] { run([this] { commands_->B1Click(); }); });
    connect(paste, &QAction::triggered, this, [this] { run([this] { commands_->N1Click(); }); });
    connect(add, &QAction::triggered, this, [this] { run([this] { commands_->N2Click(); }); });
    connect(remove, &QAction::triggered, this, [this] { run([this] { commands_->N3Click(); }); });
    connect(removeList, &QAction::triggered, this,
            [this] { run([this] { commands_->N16Click(); }); });
    connect(save, &QAction::triggered, this, [this] { run([this] { commands_->N17Click(); }); });
    // For a scroll area such as a table view the signal gives the position within the viewport, so
    // it is the viewport that maps it to the screen. Mapping from the grid would shift the menu by
    // the size of the headers.
    connect(g1_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup1_->popup(g1_->viewport()->mapToGlobal(pos)); });
    connect(g1_, &QAbstractItemView::pressed, this, &TForm1::G1CellClick);

    auto* dbn1 = new QWidget(page);
    dbn1->setObjectName(QStringLiteral("DBN1"));
    auto* navLayout = new QHBoxLayout(dbn1);
    navLayout->setContentsMargins(0, 1, 0, 1);
    navLayout->setSpacing(0);
    const struct {
        const char* name;
        const char* text;
        const char* hint;
    } kNav[] = {{"First", "|◀", "Первая запись"},
                {"Prior", "◀", "Предыдущая запись"},
                {"Next", "▶", "Следующая запись"},
                {"Last", "▶|", "Последняя запись"}};
    // The index is passed to navigate as its `where`, so the order of kNav must stay first, prior,
    // next, last.
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(dbn1);
        button->setObjectName(QString::fromLatin1(kNav[i].name));
        button->setText(QString::fromUtf8(kNav[i].text));
        button->setToolTip(QString::fromUtf8(kNav[i].hint));
        button->setFixedSize(28, 22);
        // A click here must not take the focus from the grid, whose shortcuts work only while it
        // or its cell editor has it.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, i] { navigate(i); });
        navLayout->addWidget(button);
    }
    navLayout->addStretch(1);
    layout->addWidget(dbn1);

    sb1_ = new StatusPanels({100, 200}, page);
    sb1_->setObjectName(QStringLiteral("SB1"));
    sb1_->panel(1)->setAlignment(Qt::AlignCenter);
    layout->addWidget(sb1_);
    // Panels 1 and 3 hold fixed captions and 2 and 4 the counts that ShowCounters writes. Panel 5
    // stays without text, as the progress bar lies over it.
    sb2_ = new StatusPanels({100, 100, 100, 100, 5000}, page);
    sb2_->setObjectName(QStringLiteral("SB2"));
    sb2_->setText(1, QStringLiteral("Пустых:"));
    sb2_->setText(3, QStringLiteral("Неверных:"));
    layout->addWidget(sb2_);

    // A child of the status bar but not part of its layout, so nothing moves it by itself:
    // PlaceProgressBar has to be called whenever the bar's width may have changed.
    pb1_ = new QProgressBar(sb2_);
    pb1_->setObjectName(QStringLiteral("PB1"));
    pb1_->setTextVisible(false);
    QPalette palette = pb1_->palette();
    palette.setColor(QPalette::Highlight, kProgressColour);
    pb1_->setPalette(palette);
    pb1_->hide();
    return page;
}

QWidget* TForm1::buildAttachmentsTab() {
    auto* page = new QWidget(p1_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    g2_ = new QTableView(page);
    g2_->setObjectName(QStringLiteral("G2"));
    g2_->setProperty("rowLines", 0);
    g2_->setSelectionBehavior(QAbstractItemView::SelectRows);
    g2_->setSelectionMode(QAbstractItemView::SingleSelection);
    g2_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g2_->setHorizontalHeader(
        new GroupedHeaderView({{QStringLiteral("Файл"), 0, 1}}, g2_));
    g2_->horizontalHeader()->setStretchLastSection(true);
    g2_->verticalHeader()->setFixedWidth(12);
    g2_->installEventFilter(this);
    g2_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(g2_);

    popup3_ = new QMenu(g2_);
    popup3_->setObjectName(QStringLiteral("PopupMenu3"));
    const struct {
        const char* name;
        const char* text;
        QKeySequence key;
        void (TForm1::*command)();
    } kItems[] = {{"N11", "Добавить файл", QKeySequence(Qt::CTRL | Qt::Key_F), &TForm1::B3Click},
                  {"N12", "Удалить файл", QKeySequence(Qt::CTRL | Qt::Key_D), &TForm1::N12Click}};
    for (const auto& item : kItems) {
        QAction* action = popup3_->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.key);
        // Ctrl+F is also the key of "N5" on the recipients grid. This context limits each of them
        // to its own grid; with a window-wide context the two would be ambiguous and neither would
        // be triggered.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        g2_->addAction(action);
        connect(action, &QAction::triggered, this, item.command);
    }
    connect(g2_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup3_->popup(g2_->viewport()->mapToGlobal(pos)); });
    return page;
}

// Fills the finished widgets with data. The order matters: settings before the menu items that
// show them, tables before their models, models before the connections to the grids' selection,
// and the command objects before the first refresh of the status bars.
void TForm1::FormCreate() {
    if (!RestoreWindowLayout(this, "Form1")) CentreInWorkArea(this);
    setWindowTitle(QStringLiteral("Рассылка почтовых сообщений") + QStringLiteral("  v ") +
                   QString::fromStdString(Program().ProgramVersion) +
                   QStringLiteral(" Tavik Dunmere"));
    filterText_.clear();
    pageShown_ = false;
    LoadSettings(state_);
    n41_->setEnabled(!state_.UpdateFolder.empty());
    n44_->setChecked(state_.AutoUpdate);

    // The tables start empty, so both counters start at 0.
    recipients_ = std::make_unique<RecipientTable>();
    const auto statusText = [](const FieldValue& value) {
        const auto* code = std::get_if<std::int32_t>(&value);
        // A field that holds no integer is looked up as code 0, and a code other than the two
        // named ones reads "Ok".
        switch (code != nullptr ? *code : 0) {
            case StatusEmpty:
                return QStringLiteral("Пустой");
            case StatusInvalid:
                return QStringLiteral("Ошибка");
            default:
                return QStringLiteral("Ok");
        }
    };
    model1_ = new CDataSetModel(
        recipients_->Data(),
        {{"MAIL", QStringLiteral("Адрес E-Mail"), 178, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
         {"ST", QStringLiteral("Статус"), 88, Qt::AlignCenter, statusText, false},
         // A comment is a sender's log whose first line is the outcome: keep that line in view.
         {"TEXT", QStringLiteral("Комментарий"), 295, Qt::AlignLeft | Qt::AlignTop, {}, false}},
        this);
    // The field number is looked up once here, as the colour function below runs for single rows
    // and would otherwise search by name each time.
    const int statusField = recipients_->Data().FieldIndex("ST");
    model1_->setRowColour([statusField](const CDataSet& data, int row) -> std::optional<QColor> {
        const FieldValue value = data.FieldValueAt(row, statusField);
        const auto* code = std::get_if<std::int32_t>(&value);
        if (code == nullptr) return std::nullopt;
        if (*code == StatusEmpty) return kEmptyRow;
        if (*code == StatusInvalid) return kInvalidRow;
        return std::nullopt;
    });
    // The column is ignored because the address is the only value that commitMailEdit stores.
    model1_->setCommitHandler(
        [this](int row, int, const QString& text) { commitMailEdit(row, text); });
    g1_->setModel(model1_);
    // Widths can be set only after setModel, since the header has no columns before that.
    for (int i = 0; i < 3; ++i) g1_->setColumnWidth(i, model1_->columns()[i].width);
    // A reload can change the number of empty and invalid addresses, so the counters are refreshed
    // too. A mere move to another record, handled below, leaves them alone.
    connect(model1_, &CDataSetModel::rowsReloaded, this, [this] {
        syncViewToTable();
        D1DataChange();
        ShowCounters();
    });
    connect(model1_, &CDataSetModel::currentRecordChanged, this, [this] {
        syncViewToTable();
        D1DataChange();
    });
    // setModel gives the grid a new selection model, so this connection has to come after it; one
    // made earlier would be tied to the old object.
    connect(g1_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // While syncViewToTable moves the grid to the table's record, the change must not
                // be written back to the table.
                if (syncing_ || !current.isValid()) return;
                // Grid rows count from 0 and records from 1, so row 0 is record 1. The comparison
                // avoids setting a record that is already current.
                if (current.row() != recipients_->CurrentRow())
                    recipients_->Data().SetRecNo(current.row() + 1);
                D1DataChange();
            });

    attachments_ = std::make_unique<AttachmentTable>();
    model2_ = new CDataSetModel(
        attachments_->Data(),
        {{"FIL", QStringLiteral("Оригинальное имя"), 335, Qt::AlignLeft | Qt::AlignVCenter, {}, false},
         {"OUT", QStringLiteral("Для отсылки"), 256, Qt::AlignLeft | Qt::AlignVCenter, {}, false},
         {"SIZ", QStringLiteral("Размер"), 100, Qt::AlignRight | Qt::AlignVCenter,
          [](const FieldValue& value) {
              // The size is stored as a double; the cast drops the fraction so that the locale
              // shows a whole number. A field of another type shows as empty.
              const auto* size = std::get_if<double>(&value);
              return size ? QLocale::system().toString(static_cast<qlonglong>(*size)) : QString();
          },
          false}},
        this);
    g2_->setModel(model2_);
    for (int i = 0; i < 3; ++i) g2_->setColumnWidth(i, model2_->columns()[i].width);

    connect(g2_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // No flag is needed here as in the recipients grid: syncAttachmentView selects the
                // row of the current record, so the two numbers are equal and nothing is written
                // back.
                if (current.isValid() && current.row() != attachments_->Data().GetRecNo() - 1)
                    attachments_->Data().SetRecNo(current.row() + 1);
            });

    // D1DataChange and ShowCounters use commands_, and the handlers connected above call them.
    // Nothing before this line may therefore make the recipients model report a change or move the
    // grid's current row.
    commands_ = std::make_unique<RecipientCommands>(*recipients_, *commandOperator_, *this);
    attachmentCommands_ =
        std::make_unique<AttachmentCommands>(*attachments_, *commandOperator_, *this);
    // The settings are read when a run starts; the run builds its sender line from them once.
    sendingRun_ = std::make_unique<SendingRun>(*recipients_, *attachments_, *commandOperator_,
                                               *this, [] {
                                                   // The function is asked for the values later, not
                                                   // here, so settings changed after the window opened
                                                   // reach the next run. It returns them as a new
                                                   // object, and only the stored value 1 turns TLS on.
                                                   const SettingsValues& s = Settings();
                                                   return SendSettings{s.Subject, s.SenderAddress,
                                                                       s.Password, s.SmtpServer,
                                                                       s.SmtpPort, s.SmtpTls == 1};
                                               });
    setRowLines(0);
    D1DataChange();
    ShowCounters();
}

void TForm1::FormShow() {
    p1_->setCurrentIndex(0);
    PlaceProgressBar();
    g1_->setFocus();
}

void TForm1::FormResize() {
    // B00 stretches in the toolbar's layout, which keeps B10 at the right end.
    PlaceProgressBar();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Handling them here would throw the operator back to the first tab.
    if (!event->spontaneous()) FormShow();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::PlaceProgressBar() {
    QLabel* fifth = sb2_->panel(5);
    if (fifth == nullptr) return;
    // Qt lays widgets out lazily. Without this the fifth panel could still report its old place,
    // and the bar would be put there.
    sb2_->layout()->activate();
    // The four fixed panels and their gaps of 2 pixels take 4 * 102 = 408, so the bar begins at x
    // 408 and gets the width that is left.
    pb1_->setGeometry(fifth->x(), 1, fifth->width(), sb2_->height() - 1);
    pb1_->raise();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (commandDepth_ > 0) {
        // A command is running its loop inside the event loop: stop it and close once
        // it has returned, so nothing it still touches goes away under it.
        stopRequested_ = true;
        // run looks at this flag when its count falls back to 0 and then asks for the close again.
        closePending_ = true;
        event->ignore();
        return;
    }
    // Nothing is drawn from the table while the program shuts down.
    model1_->detach();
    event->accept();
    emit closed();
}

template <typename F>
void TForm1::run(F&& command) {
    // The count can go above 1, because a running command keeps handling events and another
    // handler may start meanwhile. It only tells closeEvent that something is still on the stack;
    // refusing a second command is the part of ExclusiveCommand.
    ++commandDepth_;
    try {
        command();
    } catch (const std::exception& error) {
        // An exception skips the command's own ending, so the progress bar and the Stop button are
        // put back here. busy_ shows whether the command had got as far as BusyMode(true).
        if (busy_) {
            HideProgressBar();
            BusyMode(false);
        }
        // The command may have changed some rows before it failed; the grid and counters are
        // brought up to date before the message opens over them. The count is still raised during
        // the message, so a close is put off until it is answered.
        RecipientsChanged();
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
    --commandDepth_;
    if (commandDepth_ == 0 && closePending_) {
        // Cleared before the new attempt, so that closeEvent can set it again if yet another
        // command is running by then.
        closePending_ = false;
        // Closing from the event loop, not from here, lets the callers of run finish first;
        // B3Click, for one, still refreshes the attachments grid after run returns.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// --- MailingWindowPort ---

void TForm1::BusyMode(bool on) {
    busy_ = on;
    if (on) {
        // A Stop pressed before this run, or left over from the last one, would otherwise end the
        // new run at once.
        stopRequested_ = false;
        b10_->setIcon(QIcon(StopPicture(true)));
    } else {
        b10_->setIcon(QIcon(StopPicture(false)));
        g1_->setFocus();
    }
}

void TForm1::ShowProgressBar(int maximum) {
    // A negative maximum is taken as 0. With a range of 0 to 0 Qt shows a moving busy indicator
    // without a position.
    pb1_->setRange(0, std::max(maximum, 0));
    pb1_->setValue(0);
    PlaceProgressBar();
    pb1_->show();
}

void TForm1::SetProgressPosition(int position) {
    // QProgressBar ignores a value outside its range. Clamped, position 12 of 10 shows a full bar,
    // where it would otherwise stay at the last value.
    pb1_->setValue(std::clamp(position, pb1_->minimum(), pb1_->maximum()));
}

void TForm1::HideProgressBar() {
    pb1_->hide();
}

void TForm1::HideFilterPanel() {
    if (!tb2_->isVisible()) return;
    filterText_.clear();
    recipients_->Data().ApplyFilter("");
    tb2_->hide();
}

void TForm1::ShowRecipientsTab() {
    p1_->setCurrentIndex(0);
}

void TForm1::ShowAttachmentsTab() {
    p1_->setCurrentIndex(2);
}

void TForm1::RecipientsChanged() {
    // Must come first: syncViewToTable does nothing while a reset is pending, and the grid would
    // stay on its old row.
    model1_->flushReset();
    syncViewToTable();
    D1DataChange();
    ShowCounters();
    g1_->viewport()->update();
}

// --- recipients grid ---

void TForm1::syncViewToTable() {
    if (model1_ == nullptr || model1_->resetPending() || model1_->rowCount() == 0) return;
    const int row = recipients_->CurrentRow();
    if (row < 0 || row >= model1_->rowCount()) return;
    const QModelIndex current = g1_->currentIndex();
    // Already on the right row: leaving it alone keeps the operator's column and ends the exchange
    // between table and grid.
    if (current.isValid() && current.row() == row) return;
    // Setting the current index below sends currentRowChanged at once, while the flag is up, so
    // its handler returns without touching the table.
    syncing_ = true;
    g1_->selectionModel()->setCurrentIndex(
        model1_->index(row, current.isValid() ? current.column() : 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
}

// StatusTexts gives the texts for both bars. This method shows those that belong to the current
// record, ShowCounters those that belong to the whole list.
void TForm1::D1DataChange() {
    const RecipientStatusTexts texts = commands_->StatusTexts();
    sb1_->setText(1, QString::fromStdString(texts.position));
    sb1_->setText(2, QString::fromStdString(texts.address));
}

void TForm1::ShowCounters() {
    const RecipientStatusTexts texts = commands_->StatusTexts();
    sb2_->setText(2, QString::fromStdString(texts.emptyCount));
    sb2_->setText(4, QString::fromStdString(texts.invalidCount));
}

void TForm1::G1CellClick(const QModelIndex& index) {
    // Passes on column 0, the address, or -1 for a press anywhere else; commitMailEdit also goes
    // back to -1 once an edit is over.
    model1_->setEditingColumn(index.isValid() && index.column() == 0 ? 0 : -1);
}

void TForm1::ShowCommandRunning() {
    // Borrows the panel that normally shows the current address. No dialog is opened, so the
    // command that is running is not covered by another event loop.
    sb1_->setText(2, QStringLiteral(
                         "Выполняется команда: дождитесь её окончания или нажмите «Остановить»."));
    // The address of the current row comes back with the next change, or after a while.
    QTimer::singleShot(5000, this, [this] { D1DataChange(); });
}

void TForm1::commitMailEdit(int row, const QString& text) {
    // An edit can be opened before a command starts and be finished while it runs. The new text is
    // then dropped, as the running command may be working on the same rows.
    if (CommandRunning()) {
        model1_->setEditingColumn(-1);
        ShowCommandRunning();
        return;
    }
    // Taking `text` by reference is sound because run calls the lambda before it returns.
    run([this, row, &text] {
        model1_->setEditingColumn(-1);
        CDataSet& data = recipients_->Data();
        // The row number comes from the grid and may no longer exist in the table.
        if (row < 0 || row >= data.RecordCount()) return;
        // CommitMailEdit is given only the text, so the edited row must be made the current record
        // first.
        data.SetRecNo(row + 1);
        commands_->CommitMailEdit(text.toStdString());
    });
}

void TForm1::navigate(int where) {
    CDataSet& data = recipients_->Data();
    const int count = data.RecordCount();
    if (count == 0) return;
    const int recNo = data.GetRecNo();
    const int target = where == 0 ? 1 : where == 1 ? recNo - 1 : where == 2 ? recNo + 1 : count;
    // At either end the move leads nowhere: with 5 records, "next" on record 5 gives 6 and is cut
    // to 5, and "prior" on record 1 gives 0 and is raised to 1. An empty table has returned
    // already, which clamp needs, as its lower bound may not exceed the upper one.
    data.SetRecNo(std::clamp(target, 1, count));
    g1_->setFocus();
}

int TForm1::rowLines() const {
    return g1_->property("rowLines").toInt();
}

void TForm1::setRowLines(int lines) {
    lines = std::max(lines, 0);
    g1_->setProperty("rowLines", lines);
    // 0 lines is the grid's own height, one line of text.
    const int height = std::max(lines, 1) * g1_->fontMetrics().height() + 4;
    // With a font 16 pixels high, 0 and 1 lines both give 20 pixels and 3 lines give 52. The
    // default size applies to all rows, so none is resized by hand.
    g1_->verticalHeader()->setDefaultSectionSize(height);
}

// Handles the keys that both grids share and those of the recipients grid. True means the key is
// used up; false lets the grid treat it in its usual way.
bool TForm1::GKeyDown(QTableView* grid, QKeyEvent* key) {
    // Other modifiers, such as the one that marks the numeric keypad, are masked out so that
    // Insert or an arrow pressed there counts as well.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    bool consumed = false;
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        // Goes through closeEvent, so during a command Escape stops the command first and the
        // window closes afterwards.
        close();
        return true;
    }
    if (grid == g1_) {
        if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            run([this] { commands_->N2Click(); });
            consumed = true;
        } else if (key->key() == Qt::Key_Down && mods == Qt::ShiftModifier) {
            setRowLines(rowLines() + 1);
            consumed = true;
        } else if (key->key() == Qt::Key_Up && mods == Qt::ShiftModifier && rowLines() > 0) {
            // Reached only above 0 lines. At 0, Shift+Up is not used up and goes on to the grid.
            setRowLines(rowLines() - 1);
            consumed = true;
        }
        g1_->viewport()->update();
    }
    return consumed;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the event from the grid. The casts hold because both watched objects
    // are table views and a KeyPress event is a QKeyEvent.
    if (event->type() == QEvent::KeyPress && (watched == g1_ || watched == g2_))
        return GKeyDown(static_cast<QTableView*>(watched), static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

QAction* TForm1::action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

// --- commands ---

void TForm1::B10Click() {
    // Only raises the flag. The running command sees it when it asks its operator through the stop
    // source, so it ends at its next check and not at once; the next BusyMode(true) lowers the
    // flag.
    stopRequested_ = true;
}

void TForm1::N9Click() {
    close();
}

void TForm1::N14Click() {
    // The dialog runs inside run so that a close of the window meanwhile waits until the dialog
    // has returned.
    run([this] { TDoc1::execute(this); });
}

void TForm1::N15Click() {
    std::error_code ec;
    // The path is made absolute against the current folder. If that fails, the plain file name is
    // opened instead.
    const std::filesystem::path help = std::filesystem::absolute(kHelpPageFile, ec);
    // A missing page or viewer gives no message of the program's own.
    ShellOpen(ec ? std::string(kHelpPageFile) : help.string());
}

TextArray TForm1::AttachmentCopies() const { return attachments_->CopyPaths(); }

void TForm1::syncAttachmentView() {
    // The model may still hold back a reset after the command. Without this, a file just added
    // would have no row to select.
    model2_->flushReset();
    const int row = attachments_->Data().GetRecNo() - 1;
    // With no current record, or one past the end, the selection is left as it is.
    if (row >= 0 && row < model2_->rowCount())
        g2_->selectionModel()->setCurrentIndex(
            model2_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TForm1::B3Click() {
    // run catches a failure of the command, so the refresh below also happens after an error, when
    // part of the files may already be in the table.
    run([this] { attachmentCommands_->B3Click(); });
    syncAttachmentView();
}

void TForm1::N12Click() {
    run([this] { attachmentCommands_->N12Click(); });
    syncAttachmentView();
}

void TForm1::B4Click() {
    // The send may last long and keeps the window alive, so Stop and a close request reach it
    // through stopRequested_ while run waits for it to return.
    run([this] { sendingRun_->B4Click(); });
}

void TForm1::FormDestroy() {
    // Makes a second call harmless: layout and settings are stored once, and an error is shown
    // once.
    if (destroyed_) return;
    destroyed_ = true;
    // No handler follows the check mark while the window is open, so its state has to be taken
    // over here, before StoreSettings writes state_.
    state_.AutoUpdate = n44_->isChecked();
    // Each store on its own: a refused layout write must not cost the settings.
    try {
        SaveWindowLayout(this, "Form1", true);
    } catch (const std::exception& error) {
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
    try {
        StoreSettings(state_);
    } catch (const std::exception& error) {
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
}

}  // namespace varnolt
