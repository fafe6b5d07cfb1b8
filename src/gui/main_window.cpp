#include "gui/main_window.h"
#include "gui/bulk_settings_dialog.h"
#include "gui/condition_grid.h"
#include "gui/grid_footer.h"
#include "gui/page_editor_window.h"
#include "gui/progress_window.h"
#include "desktop/process_runner.h"
#include "desktop/shell_open.h"
#include "desktop/shortcuts.h"
#include "platform/user_paths.h"
#include "program/self_update.h"
#include "program/send_settings.h"
#include "mailing/recipient_conditions.h"
#include "mailing/run_recovery.h"
#include "mailing/send_journal.h"
#include "mailing/workbook_import.h"

#include "gui/grouped_header_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "program/lifecycle.h"
#include "gui/settings_dialog.h"
#include "desktop/shell_open.h"
#include "support/program.h"
#include "gui/record_store_model.h"
#include "gui/dialog_support.h"
#include "gui/layout_persistence.h"

namespace varnolt {

namespace {

const QColor kEmptyRow(255, 255, 91);
const QColor kInvalidRow(255, 196, 196);
const QColor kProgressColour(128, 0, 128);
constexpr int kButtonSize = 60;
constexpr int kPictureSize = 52;

// Coloured rows keep their colour when they are selected or current: the colour is the
// status, and it must stay readable on the row the operator is working on.
// It also knows the address editor it has open, so a command can end that edit before it
// changes the rows under it.
class StatusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* OpenEditor() const { return editor_; }
    QModelIndex EditedIndex() const { return editedIndex_; }
    // Closes the open editor without storing what it holds.
    void CloseWithoutCommit() {
        if (editor_ != nullptr) emit closeEditor(editor_, QAbstractItemDelegate::RevertModelCache);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor_ = editor;
        editedIndex_ = index;
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (editor == editor_) editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(Qt::BackgroundRole).isValid()) return;
        option->state &= ~QStyle::State_Selected;
        option->palette.setColor(QPalette::Text, Qt::black);
    }

private:
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editedIndex_;
};

enum class Picture { LoadList, LoadText, Attach, Send };

QPixmap BlankPicture() {
    QPixmap pixmap(kPictureSize, kPictureSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A sheet of paper with a folded corner.
void DrawSheet(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath path;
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
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// A bold white letter on a coloured badge of a toolbar picture.
void DrawBadgeText(QPainter& p, const QRectF& badge, int pixelSize, const QString& text) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

QPixmap ToolbarPicture(Picture kind) {
    QPixmap pixmap = BlankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
        case Picture::LoadList: {
            DrawSheet(p, QRectF(8, 4, 32, 42), QColor(255, 255, 240));
            p.setPen(QPen(QColor(40, 90, 200), 2));
            for (int i = 0; i < 4; ++i) p.drawLine(14, 18 + i * 7, 33, 18 + i * 7);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(128, 0, 128));
            p.drawEllipse(QRectF(26, 26, 24, 24));
            DrawBadgeText(p, QRectF(26, 26, 24, 24), 17, QStringLiteral("@"));
            break;
        }
        case Picture::LoadText: {
            DrawSheet(p, QRectF(8, 4, 36, 44), Qt::white);
            p.setPen(QPen(QColor(43, 87, 154), 3));
            for (int i = 0; i < 5; ++i) p.drawLine(14, 16 + i * 6, i == 4 ? 28 : 37, 16 + i * 6);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(43, 87, 154));
            p.drawRect(QRectF(30, 34, 18, 14));
            DrawBadgeText(p, QRectF(30, 34, 18, 14), 12, QStringLiteral("W"));
            break;
        }
        case Picture::Attach: {
            DrawSheet(p, QRectF(6, 8, 32, 40), QColor(245, 245, 255));
            p.setPen(QPen(QColor(90, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            QPainterPath clip;
            clip.moveTo(38, 30);
            clip.lineTo(38, 10);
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

QToolButton* MakePictureButton(QWidget* parent, const char* name, const QString& hint,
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

QWidget* Separator(QWidget* parent, int width) {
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
    if (!stretched) layout->addStretch(1);
    setFixedHeight(fontMetrics().height() + 8);
}

QLabel* StatusPanels::Panel(int panel) const {
    if (panel < 1 || panel > Count()) return nullptr;
    return panels_[static_cast<std::size_t>(panel - 1)];
}

void StatusPanels::SetText(int panel, const QString& text) {
    if (QLabel* label = this->Panel(panel)) label->setText(text);
}

QString StatusPanels::Text(int panel) const {
    const QLabel* label = this->Panel(panel);
    return label ? label->text() : QString();
}

// --- the window ---

QPixmap MainWindow::StopPicture(bool colour) {
    QPixmap pixmap = BlankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    const QPointF centre(kPictureSize / 2.0, kPictureSize / 2.0);
    for (int i = 0; i < 8; ++i) {
        const double angle = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
        octagon << centre + QPointF(22 * std::cos(angle), 22 * std::sin(angle));
    }
    p.setPen(QPen(colour ? QColor(120, 0, 0) : QColor(110, 110, 110), 2));
    p.setBrush(colour ? QColor(220, 20, 20) : QColor(190, 190, 190));
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(13, 22, 26, 8));
    return pixmap;
}

MainWindow::MainWindow(Operator* op, QWidget* parent)
    : QMainWindow(parent), op_(this), commandOperator_(op != nullptr ? op : &op_) {
    setObjectName(QStringLiteral("Form1"));
    op_.SetStopSource([this] { return stopRequested_; });
    if (auto* qtOp = dynamic_cast<QtOperator*>(commandOperator_); qtOp != nullptr) {
        qtOp->SetOwnerWindow(this);
        qtOp->SetStopSource([this] { return stopRequested_; });
    }
    resize(717, 521);
    // The application title's "NN% " of a long task shows in front of this caption.
    SetApplicationTitleAccess({[this] { return applicationTitle_; },
                               [this](const QString& title) {
                                   applicationTitle_ = title;
                                   const qsizetype mark = title.indexOf(QStringLiteral("% "));
                                   bool number = false;
                                   if (mark > 0) title.left(mark).toInt(&number);
                                   percentPrefix_ = number ? title.left(mark + 2) : QString();
                                   setWindowTitle(percentPrefix_ + caption_);
                               }});
    BuildToolbar();
    BuildMenus();
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    QFont tabFont = tabs_->font();
    tabFont.setPixelSize(13);
    tabs_->tabBar()->setFont(tabFont);
    tabs_->addTab(BuildRecipientsTab(), QStringLiteral("Получатели"));
    tabs_->addTab(BuildMessageTab(), QStringLiteral("Текст сообщения"));
    tabs_->addTab(BuildAttachmentsTab(), QStringLiteral("Вложения"));
    setCentralWidget(tabs_);
    CreateContents();
}

MainWindow::~MainWindow() {
    SetApplicationTitleAccess({});
    StoreLayoutAndSettings();
    // The models watch the tables, which go before the QObject children do.
    recipientGrid_->setModel(nullptr);
    attachmentGrid_->setModel(nullptr);
    delete recipientModel_;
    delete attachmentModel_;
}

void MainWindow::BuildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setFixedHeight(64);
    toolbar_->setIconSize(QSize(kPictureSize, kPictureSize));
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    loadListButton_ = MakePictureButton(toolbar_, "loadListButton", QStringLiteral("Загрузить список E-Mail из файла"),
                            ToolbarPicture(Picture::LoadList));
    loadPageButton_ = MakePictureButton(toolbar_, "loadPageButton", QStringLiteral("Загрузить текст сообщения из файла"),
                            ToolbarPicture(Picture::LoadText));
    addAttachmentButton_ = MakePictureButton(toolbar_, "addAttachmentButton", QStringLiteral("Добавить вложения для отправки"),
                            ToolbarPicture(Picture::Attach));
    sendButton_ = MakePictureButton(toolbar_, "sendButton", QStringLiteral("Отправить сообщение адресатам"),
                            ToolbarPicture(Picture::Send));
    toolbarSpacer_ = new QWidget(toolbar_);
    toolbarSpacer_->setObjectName(QStringLiteral("toolbarSpacer"));
    toolbarSpacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stopButton_ = MakePictureButton(toolbar_, "stopButton", QStringLiteral("Остановить"), StopPicture(false));
    toolbar_->addWidget(Separator(toolbar_, 1));
    for (QToolButton* button : {loadListButton_, loadPageButton_, addAttachmentButton_, sendButton_}) {
        toolbar_->addWidget(button);
        toolbar_->addWidget(Separator(toolbar_, 8));
    }
    toolbar_->addWidget(toolbarSpacer_);
    toolbar_->addWidget(stopButton_);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    connect(loadPageButton_, &QToolButton::clicked, this, &MainWindow::LoadMessagePage);
    connect(loadListButton_, &QToolButton::clicked, this, [this] { Run([this] { commands_->LoadRecipientList(); }); });
    connect(addAttachmentButton_, &QToolButton::clicked, this, &MainWindow::AddAttachment);
    connect(sendButton_, &QToolButton::clicked, this, &MainWindow::SendToRecipients);
    // The message page button attaches with its command.
    connect(stopButton_, &QToolButton::clicked, this, &MainWindow::RequestStop);
}

void MainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* service = bar->addMenu(QStringLiteral("Служебные опции"));
    updateAction_ = service->addAction(QStringLiteral("Обновить программу"));
    updateAction_->setObjectName(QStringLiteral("updateProgram"));
    QAction* updateFolderAction = service->addAction(QStringLiteral("Указать адрес обновления"));
    updateFolderAction->setObjectName(QStringLiteral("setUpdateFolder"));
    autoUpdateAction_ = service->addAction(QStringLiteral("Автоматическое обновление при запуске"));
    autoUpdateAction_->setObjectName(QStringLiteral("autoUpdate"));
    autoUpdateAction_->setCheckable(true);
    connect(updateAction_, &QAction::triggered, this, &MainWindow::UpdateProgram);
    connect(updateFolderAction, &QAction::triggered, this, &MainWindow::ChooseUpdateFolder);
    QAction* shortcutAction = service->addAction(QStringLiteral("Создать ярлык на рабочем столе"));
    shortcutAction->setObjectName(QStringLiteral("desktopShortcut"));
    connect(shortcutAction, &QAction::triggered, this, &MainWindow::CreateDesktopShortcutToProgram);
    // Update, update address and desktop shortcut attach with the self-update and shell
    // commands; the check mark of automatic update is kept and stored at exit.

    QMenu* misc = bar->addMenu(QStringLiteral("Разное"));
    QAction* settingsAction = misc->addAction(QStringLiteral("Настройки"));
    settingsAction->setObjectName(QStringLiteral("settings"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::OpenSettings);
    QAction* bulkAction = misc->addAction(QStringLiteral("Настройки больших рассылок"));
    bulkAction->setObjectName(QStringLiteral("bulkSettings"));
    connect(bulkAction, &QAction::triggered, this, [this] {
        Run([this] {
            // Stored at once: a long run should not lose its limits to a crash.
            if (BulkSettingsDialog::Execute(this) == QDialog::Accepted) {
                state_.AutoUpdate = autoUpdateAction_->isChecked();
                StoreSettings(state_);
            }
        });
    });
    QAction* testSendAction = misc->addAction(QStringLiteral("Отправить пробное письмо"));
    testSendAction->setObjectName(QStringLiteral("testSend"));
    connect(testSendAction, &QAction::triggered, this, &MainWindow::SendTestMessage);
    QAction* helpAction = misc->addAction(QStringLiteral("Справка"));
    helpAction->setObjectName(QStringLiteral("help"));
    connect(helpAction, &QAction::triggered, this, &MainWindow::OpenHelp);

    QAction* exitAction = bar->addAction(QStringLiteral("Выход"));
    exitAction->setObjectName(QStringLiteral("exit"));
    connect(exitAction, &QAction::triggered, this, &MainWindow::ExitProgram);
}

QAction* MainWindow::AddGridAction(QMenu* menu, const char* name, const QString& text,
                               const QKeySequence& key) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    // The keys act while the grid (or its cell editor) has the focus.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    recipientGrid_->addAction(action);
    // Connected first, so it runs before the command: an address being edited is stored
    // (or dropped) while its row is still where the editor was opened.
    connect(action, &QAction::triggered, this, &MainWindow::FinishAddressEdit);
    return action;
}

QWidget* MainWindow::BuildRecipientsTab() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Filter panel: the conditions and the lights that apply, invert and cancel them.
    filterPanel_ = new QWidget(page);
    filterPanel_->setObjectName(QStringLiteral("filterPanel"));
    filterPanel_->setFixedHeight(84);
    auto* filterLayout = new QHBoxLayout(filterPanel_);
    filterLayout->setContentsMargins(2, 2, 2, 2);
    auto* lights = new QVBoxLayout;
    lights->setSpacing(2);
    const struct {
        const char* name;
        const char* hint;
        QColor colour;
    } kLights[] = {{"applyFilter", "Применить фильтр", QColor(0, 170, 0)},
                   {"invertFilter", "Инвертировать условие фильтра", QColor(230, 200, 0)},
                   {"cancelFilter", "Отменить фильтр", QColor(210, 0, 0)}};
    std::vector<QToolButton*> lightButtons;
    for (const auto& light : kLights) {
        auto* button = new QToolButton(filterPanel_);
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
        lightButtons.push_back(button);
    }
    filterLayout->addLayout(lights);
    conditionGrid_ = new ConditionGrid(filterPanel_);
    conditionGrid_->setObjectName(QStringLiteral("conditions"));
    AddRecipientConditions(conditionGrid_->Conditions());
    conditionGrid_->onError = [this](const std::string& text) {
        commandOperator_->ShowMessageBox(MessageKind::Error, text);
    };
    filterLayout->addWidget(conditionGrid_, 1);
    connect(lightButtons[0], &QToolButton::clicked, this, [this] { ApplyConditions(false); });
    connect(lightButtons[1], &QToolButton::clicked, this, [this] { ApplyConditions(true); });
    connect(lightButtons[2], &QToolButton::clicked, this, [this] { CancelFilter(); });
    filterPanel_->hide();
    layout->addWidget(filterPanel_);

    recipientGrid_ = new QTableView(page);
    recipientGrid_->setObjectName(QStringLiteral("G1"));
    recipientGrid_->setProperty("rowLines", 0);
    recipientGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    recipientGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
    recipientGrid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                         QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    recipientGrid_->setTabKeyNavigation(true);
    // A long first line of a log is cut, not wrapped into a line the row cannot show.
    recipientGrid_->setWordWrap(false);
    recipientGrid_->setItemDelegate(new StatusRowDelegate(recipientGrid_));
    recipientGrid_->horizontalHeader()->setStretchLastSection(true);
    recipientGrid_->horizontalHeader()->setHighlightSections(false);
    recipientGrid_->verticalHeader()->setFixedWidth(12);
    recipientGrid_->verticalHeader()->setMinimumSectionSize(4);
    recipientGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
    recipientGrid_->installEventFilter(this);
    layout->addWidget(recipientGrid_, 1);

    recipientMenu_ = new QMenu(recipientGrid_);
    recipientMenu_->setObjectName(QStringLiteral("recipientMenu"));
    QAction* load = AddGridAction(recipientMenu_, "loadFromFile", QStringLiteral("Загрузить из файла"),
                                  QKeySequence(Qt::CTRL | Qt::Key_F));
    QAction* paste = AddGridAction(recipientMenu_, "pasteFromClipboard", QStringLiteral("Вставить из буфера обмена"),
                                   QKeySequence(Qt::CTRL | Qt::Key_B));
    QAction* add = AddGridAction(recipientMenu_, "addAddress", QStringLiteral("Добавить E-mail"),
                                 QKeySequence(Qt::Key_Insert));
    QAction* remove =
        AddGridAction(recipientMenu_, "deleteAddress", QStringLiteral("Удалить E-mail"), QKeySequence(Qt::Key_F8));
    QAction* removeList = AddGridAction(recipientMenu_, "deleteList", QStringLiteral("Удалить списком"),
                                        QKeySequence(Qt::CTRL | Qt::Key_F8));
    recipientMenu_->addSeparator();
    QAction* toggleFilter = AddGridAction(recipientMenu_, "toggleFilter", QStringLiteral("Показать/скрыть фильтр"),
                                          QKeySequence(Qt::Key_F3));
    connect(toggleFilter, &QAction::triggered, this, [this] { ToggleFilterPanel(); });
    recipientMenu_->addSeparator();
    QAction* save = AddGridAction(recipientMenu_, "saveList", QStringLiteral("Сохранить список E-mail"),
                                  QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(load, &QAction::triggered, this, [this] { Run([this] { commands_->LoadRecipientList(); }); });
    connect(paste, &QAction::triggered, this, [this] { Run([this] { commands_->PasteRecipients(); }); });
    connect(add, &QAction::triggered, this, &MainWindow::InsertRecipientRow);
    connect(remove, &QAction::triggered, this, [this] { Run([this] { commands_->DeleteCurrentRecipient(); }); });
    connect(removeList, &QAction::triggered, this,
            [this] { Run([this] { commands_->DeleteRecipientList(); }); });
    connect(save, &QAction::triggered, this, [this] { Run([this] { commands_->SaveRecipientList(); }); });
    connect(recipientGrid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { recipientMenu_->popup(recipientGrid_->viewport()->mapToGlobal(pos)); });
    connect(recipientGrid_, &QAbstractItemView::pressed, this, &MainWindow::RecipientCellClicked);

    auto* navigator = new QWidget(page);
    navigator->setObjectName(QStringLiteral("navigator"));
    auto* navLayout = new QHBoxLayout(navigator);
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
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(navigator);
        button->setObjectName(QString::fromLatin1(kNav[i].name));
        button->setText(QString::fromUtf8(kNav[i].text));
        button->setToolTip(QString::fromUtf8(kNav[i].hint));
        button->setFixedSize(28, 22);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, i] { Navigate(i); });
        navLayout->addWidget(button);
    }
    navLayout->addStretch(1);
    layout->addWidget(navigator);

    positionBar_ = new StatusPanels({100, 200}, page);
    positionBar_->setObjectName(QStringLiteral("positionBar"));
    positionBar_->Panel(1)->setAlignment(Qt::AlignCenter);
    layout->addWidget(positionBar_);
    counterBar_ = new StatusPanels({100, 100, 100, 100, 5000}, page);
    counterBar_->setObjectName(QStringLiteral("counterBar"));
    counterBar_->SetText(1, QStringLiteral("Пустых:"));
    counterBar_->SetText(3, QStringLiteral("Неверных:"));
    layout->addWidget(counterBar_);

    progressBar_ = new QProgressBar(counterBar_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setTextVisible(false);
    QPalette palette = progressBar_->palette();
    palette.setColor(QPalette::Highlight, kProgressColour);
    progressBar_->setPalette(palette);
    progressBar_->hide();
    return page;
}

QWidget* MainWindow::BuildAttachmentsTab() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    attachmentGrid_ = new QTableView(page);
    attachmentGrid_->setObjectName(QStringLiteral("G2"));
    attachmentGrid_->setProperty("rowLines", 0);
    attachmentGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    attachmentGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
    attachmentGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    attachmentGrid_->setHorizontalHeader(
        new GroupedHeaderView({{QStringLiteral("Файл"), 0, 1}}, attachmentGrid_));
    attachmentGrid_->horizontalHeader()->setStretchLastSection(true);
    attachmentGrid_->verticalHeader()->setFixedWidth(12);
    attachmentGrid_->installEventFilter(this);
    attachmentGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(attachmentGrid_);

    attachmentMenu_ = new QMenu(attachmentGrid_);
    attachmentMenu_->setObjectName(QStringLiteral("attachmentMenu"));
    const struct {
        const char* name;
        const char* text;
        QKeySequence key;
        void (MainWindow::*command)();
    } kItems[] = {{"addFile", "Добавить файл", QKeySequence(Qt::CTRL | Qt::Key_F), &MainWindow::AddAttachment},
                  {"removeFile", "Удалить файл", QKeySequence(Qt::CTRL | Qt::Key_D), &MainWindow::RemoveAttachment}};
    for (const auto& item : kItems) {
        QAction* action = attachmentMenu_->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        attachmentGrid_->addAction(action);
        connect(action, &QAction::triggered, this, item.command);
    }
    connect(attachmentGrid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { attachmentMenu_->popup(attachmentGrid_->viewport()->mapToGlobal(pos)); });
    return page;
}

void MainWindow::CreateContents() {
    if (!RestoreWindowLayout(this, "Form1")) CentreInWorkArea(this);
    KeepInWorkArea(this);
    caption_ = QStringLiteral("Рассылка почтовых сообщений") + QStringLiteral("  v ") +
               QString::fromStdString(Program().ProgramVersion) + QStringLiteral(" Tavik Dunmere");
    setWindowTitle(percentPrefix_ + caption_);
    filterText_.clear();
    LoadSettings(state_);
    updateAction_->setEnabled(!state_.UpdateFolder.empty());
    autoUpdateAction_->setChecked(state_.AutoUpdate);

    // The tables start empty, so both counters start at 0.
    recipients_ = std::make_unique<RecipientTable>();
    // A comment is a sender's log whose first line is the outcome: a row of one line shows
    // just that line; taller rows (Shift+Down) show the log from its top.
    const auto commentText = [this](const FieldValue& value) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) return QString();
        if (RowLines() > 0) return QString::fromStdString(*text);
        return QString::fromStdString(text->substr(0, text->find_first_of("\r\n")));
    };
    const auto statusText = [](const FieldValue& value) {
        const auto* code = std::get_if<std::int32_t>(&value);
        switch (code != nullptr ? *code : 0) {
            case StatusEmpty:
                return QStringLiteral("Пустой");
            case StatusInvalid:
                return QStringLiteral("Ошибка");
            default:
                return QStringLiteral("Ok");
        }
    };
    recipientModel_ = new RecordStoreModel(
        recipients_->Data(),
        {{"MAIL", QStringLiteral("Адрес E-Mail"), 178, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
         {"ST", QStringLiteral("Статус"), 88, Qt::AlignCenter, statusText, false},
         {"TEXT", QStringLiteral("Комментарий"), 295, Qt::AlignLeft | Qt::AlignTop, commentText, false}},
        this);
    const int statusField = recipients_->Data().FieldIndex("ST");
    recipientModel_->SetRowColour([statusField](const RecordStore& data, int row) -> std::optional<QColor> {
        const FieldValue value = data.FieldValueAt(row, statusField);
        const auto* code = std::get_if<std::int32_t>(&value);
        if (code == nullptr) return std::nullopt;
        if (*code == StatusEmpty) return kEmptyRow;
        if (*code == StatusInvalid) return kInvalidRow;
        return std::nullopt;
    });
    recipientModel_->SetCommitHandler(
        [this](int row, int, const QString& text) { CommitMailEdit(row, text); });
    recipientGrid_->setModel(recipientModel_);
    for (int i = 0; i < 3; ++i) recipientGrid_->setColumnWidth(i, recipientModel_->Columns()[i].width);
    connect(recipientModel_, &RecordStoreModel::rowsReloaded, this, [this] {
        SyncViewToTable();
        ShowCurrentRecipient();
        ShowCounters();
    });
    connect(recipientModel_, &RecordStoreModel::currentRecordChanged, this, [this] {
        SyncViewToTable();
        ShowCurrentRecipient();
    });
    connect(recipientGrid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (syncing_ || !current.isValid()) return;
                if (current.row() != recipients_->CurrentRow())
                    recipients_->Data().SetRecNo(current.row() + 1);
                ShowCurrentRecipient();
            });

    attachments_ = std::make_unique<AttachmentTable>();
    attachmentModel_ = new RecordStoreModel(
        attachments_->Data(),
        {{"FIL", QStringLiteral("Оригинальное имя"), 335, Qt::AlignLeft | Qt::AlignVCenter, {}, false},
         {"OUT", QStringLiteral("Для отсылки"), 256, Qt::AlignLeft | Qt::AlignVCenter, {}, false},
         {"SIZ", QStringLiteral("Размер"), 100, Qt::AlignRight | Qt::AlignVCenter,
          [](const FieldValue& value) {
              const auto* size = std::get_if<double>(&value);
              return size ? QLocale::system().toString(static_cast<qlonglong>(*size)) : QString();
          },
          false}},
        this);
    attachmentGrid_->setModel(attachmentModel_);
    for (int i = 0; i < 3; ++i) attachmentGrid_->setColumnWidth(i, attachmentModel_->Columns()[i].width);

    connect(attachmentGrid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.row() != attachments_->Data().GetRecNo() - 1)
                    attachments_->Data().SetRecNo(current.row() + 1);
            });

    // Footer rows: the count of the rows shown, in bold, and the attachments' total size.
    const auto addFooter = [](QTableView* grid, GridFooter* footer) {
        auto* layout = qobject_cast<QBoxLayout*>(grid->parentWidget()->layout());
        if (layout != nullptr) layout->insertWidget(layout->indexOf(grid) + 1, footer);
    };
    recipientFooter_ = new GridFooter(
        recipientGrid_,
        [this](int column) {
            return column == 0 ? QString::number(recipientModel_->rowCount()) : QString();
        },
        recipientGrid_->parentWidget());
    recipientFooter_->SetBoldColumn(0);
    addFooter(recipientGrid_, recipientFooter_);
    attachmentFooter_ = new GridFooter(
        attachmentGrid_,
        [this](int column) {
            if (column != 2) return QString();
            const RecordStore& data = attachments_->Data();
            const int size = data.FieldIndex("SIZ");
            double total = 0;
            for (int row = 0; row < data.RecordCount(); ++row) {
                const FieldValue value = data.FieldValueAt(row, size);
                if (const auto* bytes = std::get_if<double>(&value)) total += *bytes;
            }
            return QLocale::system().toString(static_cast<qlonglong>(total));
        },
        attachmentGrid_->parentWidget());
    addFooter(attachmentGrid_, attachmentFooter_);

    messagePage_ = std::make_unique<MessagePageCommands>(*commandOperator_, *this);
    // The first visit of the message tab shows the page (or the template page).
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { messagePage_->TabChanged(index); });
    commands_ = std::make_unique<RecipientCommands>(*recipients_, *commandOperator_, *this);
    commands_->SetWorkbookReader([this](const std::string& path) {
        return ReadWorkbookColumn(*commandOperator_, *this, path);
    });
    attachmentCommands_ =
        std::make_unique<AttachmentCommands>(*attachments_, *commandOperator_, *this);
    // The settings are read when a run starts; the run builds its sender line from them once.
    sendingRun_ = std::make_unique<SendingRun>(*recipients_, *attachments_, *commandOperator_,
                                               *this, [] { return SendSettingsOf(Settings()); });
    // The widths and row lines the person left at the last exit.
    SetRowLines(std::max(RestoreGridLayout(recipientGrid_, "Form1"), 0));
    RestoreGridLayout(attachmentGrid_, "Form1");
    ShowCurrentRecipient();
    ShowCounters();
}

void MainWindow::PrepareShown() {
    tabs_->setCurrentIndex(0);
    PlaceProgressBar();
    recipientGrid_->setFocus();
}

void MainWindow::ArrangeOnResize() {
    // The spacer stretches in the toolbar's layout, which keeps Stop at the right end.
    PlaceProgressBar();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) PrepareShown();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    ArrangeOnResize();
}

void MainWindow::PlaceProgressBar() {
    QLabel* fifth = counterBar_->Panel(5);
    if (fifth == nullptr) return;
    counterBar_->layout()->activate();
    progressBar_->setGeometry(fifth->x(), 1, fifth->width(), counterBar_->height() - 1);
    progressBar_->raise();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (commandDepth_ > 0) {
        // A command is running its loop inside the event loop: stop it and close once
        // it has returned, so nothing it still touches goes away under it.
        stopRequested_ = true;
        closePending_ = true;
        event->ignore();
        return;
    }
    // Nothing is drawn from the table while the program shuts down.
    recipientModel_->Detach();
    event->accept();
    emit closed();
}

template <typename F>
void MainWindow::Run(F&& command) {
    ++commandDepth_;
    try {
        command();
    } catch (const std::exception& error) {
        if (busy_) {
            HideProgressBar();
            BusyMode(false);
        }
        RecipientsChanged();
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
    --commandDepth_;
    if (commandDepth_ == 0 && closePending_) {
        closePending_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// --- MailingWindowPort ---

void MainWindow::BusyMode(bool on) {
    busy_ = on;
    if (on) {
        stopRequested_ = false;
        stopButton_->setIcon(QIcon(StopPicture(true)));
    } else {
        stopButton_->setIcon(QIcon(StopPicture(false)));
        recipientGrid_->setFocus();
    }
}

void MainWindow::ShowProgressBar(int maximum) {
    progressBar_->setRange(0, std::max(maximum, 0));
    progressBar_->setValue(0);
    PlaceProgressBar();
    progressBar_->show();
}

void MainWindow::SetProgressPosition(int position) {
    progressBar_->setValue(std::clamp(position, progressBar_->minimum(), progressBar_->maximum()));
    const int maximum = progressBar_->maximum();
    const int percent = maximum > 0 ? static_cast<int>(100LL * progressBar_->value() / maximum) : 100;
    if (percent != barPercent_) {
        barPercent_ = percent;
        SetApplicationTitle(QStringLiteral("%1% ").arg(percent) + BareApplicationTitle());
    }
}

void MainWindow::HideProgressBar() {
    progressBar_->hide();
    if (barPercent_ >= 0) {
        barPercent_ = -1;
        SetApplicationTitle(BareApplicationTitle());
    }
    // A long task that ends while the person works elsewhere asks for attention.
    if (QApplication::activeWindow() == nullptr) QApplication::alert(this);
}

QString MainWindow::BareApplicationTitle() const {
    return applicationTitle_.mid(percentPrefix_.size());
}

void MainWindow::HideFilterPanel() {
    if (!filterPanel_->isVisible()) return;
    filterText_.clear();
    recipients_->Data().ApplyFilter("");
    conditionGrid_->ClearConditions();
    filterPanel_->hide();
    RecipientsChanged();
}

// --- filter panel ---
// Each of these changes which rows a running command sees, so none runs beside one.

void MainWindow::ToggleFilterPanel() {
    FinishAddressEdit();
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    if (filterPanel_->isVisible()) {
        HideFilterPanel();
        recipientGrid_->setFocus();
    } else {
        conditionGrid_->ClearConditions();
        filterPanel_->show();
        conditionGrid_->setFocus();
    }
}

void MainWindow::ApplyConditions(bool invert) {
    FinishAddressEdit();
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    const std::string text = conditionGrid_->GetFilterText(0);
    if (text.empty()) {
        commandOperator_->ShowMessageBox(MessageKind::Error, "Фильтр не установлен !");
    } else {
        SetFilter(invert ? "not ( " + text + " )" : text);
    }
    recipientGrid_->setFocus();
}

void MainWindow::CancelFilter() {
    FinishAddressEdit();
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    if (!filterText_.empty()) SetFilter("");
    recipientGrid_->setFocus();
}

// A text the table cannot read is shown, and the rows stay filtered as they were.
void MainWindow::SetFilter(const std::string& text) {
    RecordStore& table = recipients_->Data();
    try {
        table.ApplyFilter(text);
        filterText_ = text;
    } catch (const std::exception& error) {
        try {
            table.ApplyFilter(filterText_);
        } catch (const std::exception&) {
            filterText_.clear();
            table.ApplyFilter("");
        }
        RecipientsChanged();
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
        return;
    }
    RecipientsChanged();
}

void MainWindow::ShowRunStatus(const std::string& text) {
    counterBar_->SetText(counterBar_->Count(), QString::fromStdString(text));
}

void MainWindow::ShowRecipientsTab() {
    tabs_->setCurrentIndex(0);
}

void MainWindow::ShowAttachmentsTab() {
    tabs_->setCurrentIndex(2);
}

void MainWindow::RecipientsChanged() {
    recipientModel_->FlushReset();
    SyncViewToTable();
    ShowCurrentRecipient();
    ShowCounters();
    recipientGrid_->viewport()->update();
}

// --- recipients grid ---

void MainWindow::SyncViewToTable() {
    if (recipientModel_ == nullptr || recipientModel_->ResetPending() || recipientModel_->rowCount() == 0) return;
    const int row = recipients_->CurrentRow();
    if (row < 0 || row >= recipientModel_->rowCount()) return;
    // The current row is always the one shown and highlighted, also after a reset of
    // hundreds of thousands of rows, where the view's own index may still be the old one.
    const QModelIndex current = recipientGrid_->currentIndex();
    const QModelIndex target = recipientModel_->index(row, current.isValid() ? current.column() : 0);
    syncing_ = true;
    if (current != target) {
        recipientGrid_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                                      QItemSelectionModel::Rows);
    } else if (!recipientGrid_->selectionModel()->isRowSelected(row, {})) {
        recipientGrid_->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    }
    syncing_ = false;
    recipientGrid_->scrollTo(target);
}

void MainWindow::ShowCurrentRecipient() {
    const RecipientStatusTexts texts = commands_->StatusTexts();
    positionBar_->SetText(1, QString::fromStdString(texts.position));
    positionBar_->SetText(2, QString::fromStdString(texts.address));
}

void MainWindow::ShowCounters() {
    const RecipientStatusTexts texts = commands_->StatusTexts();
    counterBar_->SetText(2, QString::fromStdString(texts.emptyCount));
    counterBar_->SetText(4, QString::fromStdString(texts.invalidCount));
}

// --- self-update ---

void MainWindow::UpdateProgram() {
    // Never in the middle of a run: the program ends when the update starts.
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    if (UpdateFromMenu(*commandOperator_, OwnExecutablePath(), state_.UpdateFolder) == UpdateOutcome::Started) {
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void MainWindow::ChooseUpdateFolder() {
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    state_.UpdateFolder = ChangeUpdateFolder(*commandOperator_, state_.UpdateFolder, OwnExecutablePath());
    updateAction_->setEnabled(!state_.UpdateFolder.empty());
}

void MainWindow::InsertRecipientRow() {
    const int before = recipients_->Data().RecordCount();
    Run([this] { commands_->InsertRecipient(); });
    if (recipients_->Data().RecordCount() <= before) return;
    // What is typed next goes into the new row's address, as if its cell had been clicked.
    const int row = recipients_->CurrentRow();
    if (row < 0 || row >= recipientModel_->rowCount()) return;
    recipientModel_->SetEditingColumn(0);
    recipientGrid_->selectionModel()->setCurrentIndex(recipientModel_->index(row, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    recipientGrid_->setFocus();
}

void MainWindow::FinishAddressEdit() {
    auto* delegate = static_cast<StatusRowDelegate*>(recipientGrid_->itemDelegate());
    const QPointer<QWidget> editor = delegate->OpenEditor();
    // While a command runs the edit stays open: it could not be stored now, and the
    // command asked for is refused anyway.
    if (editor == nullptr || CommandRunning()) return;
    const QModelIndex index = delegate->EditedIndex();
    const QString text = editor->metaObject()->userProperty().read(editor).toString();
    const bool changed = index.isValid() && text != index.data(Qt::EditRole).toString();
    // Closed first: the commit may rebuild the view, which must not meet the editor. An
    // unchanged address is not stored again, which would drop its row's comment.
    delegate->CloseWithoutCommit();
    if (changed) {
        CommitMailEdit(index.row(), text);
    } else {
        recipientModel_->SetEditingColumn(-1);
    }
    recipientGrid_->setFocus();
}

void MainWindow::RecipientCellClicked(const QModelIndex& index) {
    recipientModel_->SetEditingColumn(index.isValid() && index.column() == 0 ? 0 : -1);
}

QWidget* MainWindow::BuildMessageTab() {
    messageView_ = new QTextBrowser(tabs_);
    messageView_->setObjectName(QStringLiteral("messagePage"));
    // A preview: links are shown, not followed.
    messageView_->setOpenLinks(false);
    messageView_->setContextMenuPolicy(Qt::CustomContextMenu);
    messageMenu_ = new QMenu(messageView_);
    messageMenu_->setObjectName(QStringLiteral("messageMenu"));
    QAction* load = messageMenu_->addAction(QStringLiteral("Загрузить из MsWord"));
    load->setObjectName(QStringLiteral("loadFromDocument"));
    load->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    load->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    messageView_->addAction(load);
    connect(load, &QAction::triggered, this, &MainWindow::LoadMessagePage);
    // "НТМ" in Cyrillic letters, as the item has always been written.
    editPageAction_ = messageMenu_->addAction(QStringLiteral("Редактировать НТМ файл"));
    editPageAction_->setObjectName(QStringLiteral("editPage"));
    connect(editPageAction_, &QAction::triggered, this, &MainWindow::EditMessagePage);
    // The edit item is offered exactly while the page file exists.
    connect(messageMenu_, &QMenu::aboutToShow, this,
            [this] { editPageAction_->setVisible(MessagePageCommands::CanEditPage()); });
    connect(messageView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        messageMenu_->popup(messageView_->viewport()->mapToGlobal(at));
    });
    return messageView_;
}

void MainWindow::CreateDesktopShortcutToProgram() {
    std::error_code ec;
    const std::string folder = std::filesystem::current_path(ec).string();
    const ShortcutResult result = SaveDesktopShortcut(
        OwnExecutablePath(), "Рассылка почтовых сообщений", folder, "", "", true);
    if (result.saved) {
        commandOperator_->ShowMessageBox(MessageKind::Information, "Ярлык создан.");
    } else {
        // Which folder or file failed and why, so the person can mend it.
        ShowMessageLines(*commandOperator_, MessageKind::Error,
                         {"", "Ошибка создания ярлыка!", result.error, ""}, false);
    }
}

void MainWindow::ShowMessageTab() {
    tabs_->setCurrentIndex(kMessageTabIndex);
}

void MainWindow::ShowPageText(const std::string& html, const std::string& baseFolder) {
    // The page's pictures sit in a folder beside it and are named relative to it.
    messageView_->setSearchPaths({QString::fromStdString(baseFolder)});
    messageView_->setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
}

void MainWindow::LoadMessagePage() {
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    Run([this] { messagePage_->LoadFromDocument(); });
}

void MainWindow::EditMessagePage() {
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused() || !MessagePageCommands::CanEditPage()) return;
    const std::string path = MessagePageCommands::PagePath();
    const TextArray editor = PageEditorCommand();
    if (editor.empty()) {
        PageEditorWindow::EditPage(path, this);
    } else {
        // The window stays alive while the person's editor runs.
        ProgramRun edit;
        edit.program = editor.front();
        edit.arguments.assign(editor.begin() + 1, editor.end());
        edit.arguments.push_back(path);
        if (!RunAndWait(edit, *commandOperator_).started) {
            commandOperator_->ShowMessageBox(MessageKind::Error,
                                             "Не удалось запустить редактор " + editor.front() + ".");
            return;
        }
    }
    messagePage_->ShowMessagePage(path);
}

void MainWindow::ShowCommandRunning() {
    positionBar_->SetText(2, QStringLiteral(
                         "Выполняется команда: дождитесь её окончания или нажмите «Остановить»."));
    // The address of the current row comes back with the next change, or after a while.
    QTimer::singleShot(5000, this, [this] { ShowCurrentRecipient(); });
}

void MainWindow::CommitMailEdit(int row, const QString& text) {
    if (CommandRunning()) {
        recipientModel_->SetEditingColumn(-1);
        ShowCommandRunning();
        return;
    }
    Run([this, row, &text] {
        recipientModel_->SetEditingColumn(-1);
        RecordStore& data = recipients_->Data();
        if (row < 0 || row >= data.RecordCount()) return;
        data.SetRecNo(row + 1);
        commands_->CommitMailEdit(text.toStdString());
    });
    // The commit rebuilds the rows, and the editor that had the keyboard goes with them:
    // the grid takes it back unless the person has put it somewhere else meanwhile.
    QTimer::singleShot(0, this, [this] {
        const QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || focus == this || !focus->isVisible()) recipientGrid_->setFocus();
    });
}

void MainWindow::Navigate(int where) {
    FinishAddressEdit();
    RecordStore& data = recipients_->Data();
    const int count = data.RecordCount();
    if (count == 0) return;
    const int recNo = data.GetRecNo();
    const int target = where == 0 ? 1 : where == 1 ? recNo - 1 : where == 2 ? recNo + 1 : count;
    data.SetRecNo(std::clamp(target, 1, count));
    recipientGrid_->setFocus();
}

int MainWindow::RowLines() const {
    return recipientGrid_->property("rowLines").toInt();
}

void MainWindow::SetRowLines(int lines) {
    lines = std::max(lines, 0);
    recipientGrid_->setProperty("rowLines", lines);
    // 0 lines is the grid's own height, one line of text.
    const int height = std::max(lines, 1) * recipientGrid_->fontMetrics().height() + 4;
    recipientGrid_->verticalHeader()->setDefaultSectionSize(height);
}

bool MainWindow::HandleGridKey(QTableView* grid, QKeyEvent* key) {
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    bool consumed = false;
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        close();
        return true;
    }
    if (grid == recipientGrid_) {
        if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            InsertRecipientRow();
            consumed = true;
        } else if (key->key() == Qt::Key_Down && mods == Qt::ShiftModifier) {
            SetRowLines(RowLines() + 1);
            consumed = true;
        } else if (key->key() == Qt::Key_Up && mods == Qt::ShiftModifier && RowLines() > 0) {
            SetRowLines(RowLines() - 1);
            consumed = true;
        }
        recipientGrid_->viewport()->update();
    }
    return consumed;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == recipientGrid_ || watched == attachmentGrid_))
        return HandleGridKey(static_cast<QTableView*>(watched), static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

QAction* MainWindow::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

// --- commands ---

void MainWindow::RequestStop() {
    stopRequested_ = true;
}

void MainWindow::ExitProgram() {
    close();
}

void MainWindow::OpenSettings() {
    Run([this] { SettingsDialog::Execute(this); });
}

void MainWindow::OpenHelp() {
    std::error_code ec;
    const std::filesystem::path help = std::filesystem::absolute(kHelpPageFile, ec);
    const QString page = QString::fromStdString(ec ? std::string(kHelpPageFile) : help.string());
    // The desktop's browser when there is one; else, or when it fails, our own view.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        ShowHelpHere(page);
        return;
    }
    auto* open = new QProcess(this);
    open->setProgram(opener);
    open->setArguments({page});
    connect(open, &QProcess::finished, this, [this, open, page](int code, QProcess::ExitStatus status) {
        open->deleteLater();
        if (status != QProcess::NormalExit || code != 0) ShowHelpHere(page);
    });
    connect(open, &QProcess::errorOccurred, this, [this, open, page](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        open->deleteLater();
        ShowHelpHere(page);
    });
    open->start();
}

void MainWindow::ShowHelpHere(const QString& page) {
    if (helpView_ == nullptr) {
        helpView_ = new QTextBrowser(this);
        helpView_->setObjectName(QStringLiteral("helpView"));
        helpView_->setWindowFlags(Qt::Window);
        helpView_->setWindowTitle(QStringLiteral("Справка"));
        helpView_->setOpenExternalLinks(true);
        helpView_->resize(640, 520);
    }
    helpView_->setSource(QUrl::fromLocalFile(page));
    helpView_->show();
    helpView_->raise();
    helpView_->activateWindow();
}

TextArray MainWindow::AttachmentCopies() const { return attachments_->CopyPaths(); }

void MainWindow::SyncAttachmentView() {
    attachmentModel_->FlushReset();
    const int row = attachments_->Data().GetRecNo() - 1;
    if (row >= 0 && row < attachmentModel_->rowCount())
        attachmentGrid_->selectionModel()->setCurrentIndex(
            attachmentModel_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::AddAttachment() {
    Run([this] { attachmentCommands_->AddAttachment(); });
    SyncAttachmentView();
}

void MainWindow::RemoveAttachment() {
    Run([this] { attachmentCommands_->RemoveAttachment(); });
    SyncAttachmentView();
}

void MainWindow::OfferUnfinishedRun() {
    if (!OfferUnfinishedRuns(kJournalFolder, *commandOperator_, *recipients_, *attachments_)) return;
    RecipientsChanged();
    SyncAttachmentView();
}

void MainWindow::SendTestMessage() {
    Run([this] { sendingRun_->SendTestMessage(); });
}

void MainWindow::SendToRecipients() {
    Run([this] { sendingRun_->SendToRecipients(); });
}

void MainWindow::StoreLayoutAndSettings() {
    if (destroyed_) return;
    destroyed_ = true;
    state_.AutoUpdate = autoUpdateAction_->isChecked();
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
