/*
 * Builds the mailing program's main window and connects its tables, command objects and widgets.
 * Most menu and button actions go through Run(), which counts running commands, shows their
 * exceptions and delays a close until the outermost one returns. The command objects report back
 * through the port methods implemented here, such as BusyMode(), ShowProgressBar() and
 * RecipientsChanged(). Changes in the recipient table reach the view through the model's signals,
 * which lead to the status bars and the message preview. Stopping is cooperative: a flag is set,
 * and the operators read it through a callback.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPointer>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "desktop/process_runner.h"
#include "desktop/shell_open.h"
#include "desktop/shortcuts.h"
#include "filter/condition_list.h"
#include "gui/attachment_grid.h"
#include "gui/bulk_settings_dialog.h"
#include "gui/condition_grid.h"
#include "gui/dialog_support.h"
#include "gui/filter_panel.h"
#include "gui/help_opener.h"
#include "gui/layout_persistence.h"
#include "gui/message_view.h"
#include "gui/page_editor_window.h"
#include "gui/preview_chooser.h"
#include "gui/progress_window.h"
#include "gui/record_navigator.h"
#include "gui/record_store_model.h"
#include "gui/run_report_window.h"
#include "gui/settings_dialog.h"
#include "gui/suppression_dialog.h"
#include "gui/toolbar_pictures.h"
#include "mailing/personal_preview.h"
#include "mailing/recipient_conditions.h"
#include "mailing/run_recovery.h"
#include "mailing/send_journal.h"
#include "mailing/workbook_import.h"
#include "platform/user_paths.h"
#include "program/lifecycle.h"
#include "program/self_update.h"
#include "program/send_settings.h"
#include "support/program.h"

namespace varnolt {

namespace {

// The keys the window's and the grids' layouts are stored under; people's stored layouts
// depend on them, whatever the widgets are called.
constexpr const char* kWindowLayoutKey = "Form1";
constexpr const char* kRecipientGridKey = "G1";
constexpr const char* kAttachmentGridKey = "G2";

}  // namespace

// Commands talk to the person through the operator passed in, or through the window's own when
// none is given. One passed in must outlive the window, because the destructor may still show an
// error through it.
MainWindow::MainWindow(Operator* op, QWidget* parent)
    : QMainWindow(parent), op_(this), commandOperator_(op != nullptr ? op : &op_) {
    setObjectName(QStringLiteral("mainWindow"));
    // The callback reads the flag anew at each call, so a Stop pressed in the middle of a command
    // is seen by that same command.
    op_.SetStopSource([this] { return stopRequested_; });
    // Only a QtOperator can take an owner window and the stop flag; an operator of another kind is
    // used as it is.
    if (auto* qtOp = dynamic_cast<QtOperator*>(commandOperator_); qtOp != nullptr) {
        qtOp->SetOwnerWindow(this);
        qtOp->SetStopSource([this] { return stopRequested_; });
    }
    resize(717, 521);
    // The application title's "NN% " of a long task shows in front of this caption.
    SetApplicationTitleAccess({[this] { return applicationTitle_; },
                               [this](const QString& title) {
                                   // The full title is kept beside the prefix cut from it, so that
                                   // BareApplicationTitle() can later take the prefix off again by
                                   // its length.
                                   applicationTitle_ = title;
                                   const qsizetype mark = title.indexOf(QStringLiteral("% "));
                                   bool number = false;
                                   // Only a number before the first "% " counts as progress. "42%
                                   // Name" gives the prefix "42% ", while "abc% Name" gives none,
                                   // and neither does a title starting with "% ".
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
    help_ = new HelpOpener(this);
    ConnectRecipientMenu();
    ConnectMessageMenu();
    ConnectAttachmentMenu();
    // Last, because it uses what the calls above have made: the update actions, the tabs, both
    // grids and the status bars.
    CreateContents();
}

MainWindow::~MainWindow() {
    // The callbacks set in the constructor capture this window, so they are withdrawn before any
    // of its parts go.
    SetApplicationTitleAccess({});
    // The grids still have their models here, which saving the column widths needs. If the layout
    // was stored earlier, this call does nothing.
    StoreLayoutAndSettings();
    // The models watch the tables, which go before the QObject children do.
    recipientGrid_->DetachTable();
    attachmentGrid_->DetachTable();
}

void MainWindow::BuildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setFixedHeight(64);
    toolbar_->setIconSize(QSize(kToolbarPictureSize, kToolbarPictureSize));
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    loadListButton_ = MakePictureButton(toolbar_, "loadListButton",
                                        QStringLiteral("Загрузить список E-Mail из файла"),
                                        PaintToolbarPicture(ToolbarPicture::LoadList));
    loadPageButton_ = MakePictureButton(toolbar_, "loadPageButton",
                                        QStringLiteral("Загрузить текст сообщения из файла"),
                                        PaintToolbarPicture(ToolbarPicture::LoadText));
    addAttachmentButton_ = MakePictureButton(toolbar_, "addAttachmentButton",
                                             QStringLiteral("Добавить вложения для отправки"),
                                             PaintToolbarPicture(ToolbarPicture::Attach));
    sendButton_ =
        MakePictureButton(toolbar_, "sendButton", QStringLiteral("Отправить сообщение адресатам"),
                          PaintToolbarPicture(ToolbarPicture::Send));
    toolbarSpacer_ = new QWidget(toolbar_);
    toolbarSpacer_->setObjectName(QStringLiteral("toolbarSpacer"));
    // Expanding horizontally, the spacer takes up the free width between the command buttons and
    // Stop.
    toolbarSpacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stopButton_ =
        MakePictureButton(toolbar_, "stopButton", QStringLiteral("Остановить"), StopPicture(false));
    toolbar_->addWidget(ToolbarGap(toolbar_, 1));
    for (QToolButton* button :
         {loadListButton_, loadPageButton_, addAttachmentButton_, sendButton_}) {
        toolbar_->addWidget(button);
        toolbar_->addWidget(ToolbarGap(toolbar_, 8));
    }
    toolbar_->addWidget(toolbarSpacer_);
    toolbar_->addWidget(stopButton_);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    connect(loadPageButton_, &QToolButton::clicked, this, &MainWindow::LoadMessagePage);
    // commands_ does not exist yet when the toolbar is built. The lambda reads the member at the
    // click, by which time CreateContents() has filled it.
    connect(loadListButton_, &QToolButton::clicked, this,
            [this] { Run([this] { commands_->LoadRecipientList(); }); });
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
                // state_ still holds the value from the last load or store, so the check mark is
                // copied in first; otherwise storing here would write an outdated choice.
                state_.AutoUpdate = autoUpdateAction_->isChecked();
                StoreSettings(state_);
            }
        });
    });
    QAction* testSendAction = misc->addAction(QStringLiteral("Отправить пробное письмо"));
    testSendAction->setObjectName(QStringLiteral("testSend"));
    connect(testSendAction, &QAction::triggered, this, &MainWindow::SendTestMessage);
    misc->addSeparator();
    // Each row holds the object name by which Action() finds the entry, its UTF-8 text and the
    // method it calls. The order of the rows is the order in the menu.
    const struct {
        const char* name;
        const char* text;
        void (MainWindow::*command)();
    } afterRun[] = {
        {"checkBounces", "Проверить отказы", &MainWindow::CheckBounces},
        {"loadBounceFiles", "Загрузить отказы из файлов…", &MainWindow::LoadBounceFiles},
        {"suppressionList", "Не отправлять этим адресам…", &MainWindow::OpenSuppressionList},
        {"runReport", "Отчёт о рассылках", &MainWindow::OpenRunReport},
    };
    for (const auto& item : afterRun) {
        QAction* action = misc->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromLatin1(item.name));
        connect(action, &QAction::triggered, this, item.command);
    }
    misc->addSeparator();
    QAction* helpAction = misc->addAction(QStringLiteral("Справка"));
    helpAction->setObjectName(QStringLiteral("help"));
    connect(helpAction, &QAction::triggered, this, &MainWindow::OpenHelp);

    QAction* exitAction = bar->addAction(QStringLiteral("Выход"));
    exitAction->setObjectName(QStringLiteral("exit"));
    connect(exitAction, &QAction::triggered, this, &MainWindow::ExitProgram);
}

QWidget* MainWindow::BuildRecipientsTab() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The class keyword is needed: inside MainWindow the plain name FilterPanel means the accessor
    // method, which hides the type. The same holds for AttachmentGrid and MessageView further
    // down.
    filterPanel_ = new class FilterPanel(page);
    // These are the conditions without personal fields. ShowPersonalFields() replaces them once a
    // list brings titles of its own.
    AddRecipientConditions(filterPanel_->Conditions()->Conditions());
    filterPanel_->Conditions()->onError = [this](const std::string& text) {
        commandOperator_->ShowMessageBox(MessageKind::Error, text);
    };
    connect(filterPanel_->ApplyButton(), &QToolButton::clicked, this,
            [this] { ApplyConditions(false); });
    connect(filterPanel_->InvertButton(), &QToolButton::clicked, this,
            [this] { ApplyConditions(true); });
    connect(filterPanel_->CancelButton(), &QToolButton::clicked, this, [this] { CancelFilter(); });
    layout->addWidget(filterPanel_);

    recipientGrid_ = new class RecipientGrid(page);
    // The filter lets HandleGridKey() see key presses before the grid does.
    recipientGrid_->installEventFilter(this);
    layout->addWidget(recipientGrid_, 1);
    connect(recipientGrid_, &QAbstractItemView::pressed, this, &MainWindow::RecipientCellClicked);
    connect(recipientGrid_, &RecipientGrid::rowChosen, this, [this](int row) {
        // Grid rows count from 0 and records from 1, so row 4 is record 5. The test avoids setting
        // the record that is already current, while the status texts are refreshed in either case.
        if (row != recipients_->CurrentRow()) recipients_->Data().SetRecordNumber(row + 1);
        ShowCurrentRecipient();
    });

    auto* navigator = new RecordNavigator(page);
    connect(navigator, &RecordNavigator::stepRequested, this, &MainWindow::Navigate);
    layout->addWidget(navigator);

    positionBar_ = MakePositionBar(page);
    layout->addWidget(positionBar_);
    counterBar_ = MakeCounterBar(page);
    layout->addWidget(counterBar_);
    progressBar_ = MakePanelProgressBar(counterBar_);
    return page;
}

void MainWindow::ConnectRecipientMenu() {
    // Connected first, so it runs before the command: an address being edited is stored
    // (or dropped) while its row is still where the editor was opened.
    for (QAction* action : recipientGrid_->Menu()->actions()) {
        if (!action->isSeparator())
            connect(action, &QAction::triggered, this, &MainWindow::FinishAddressEdit);
    }
    const auto item = [this](const char* name) { return recipientGrid_->MenuAction(name); };
    connect(item("toggleFilter"), &QAction::triggered, this, [this] { ToggleFilterPanel(); });
    connect(item("loadFromFile"), &QAction::triggered, this,
            [this] { Run([this] { commands_->LoadRecipientList(); }); });
    connect(item("pasteFromClipboard"), &QAction::triggered, this,
            [this] { Run([this] { commands_->PasteRecipients(); }); });
    connect(item("addAddress"), &QAction::triggered, this, &MainWindow::InsertRecipientRow);
    connect(item("deleteAddress"), &QAction::triggered, this,
            [this] { Run([this] { commands_->DeleteCurrentRecipient(); }); });
    connect(item("deleteList"), &QAction::triggered, this,
            [this] { Run([this] { commands_->DeleteRecipientList(); }); });
    connect(item("saveList"), &QAction::triggered, this,
            [this] { Run([this] { commands_->SaveRecipientList(); }); });
}

QWidget* MainWindow::BuildAttachmentsTab() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    attachmentGrid_ = new class AttachmentGrid(page);
    attachmentGrid_->installEventFilter(this);
    layout->addWidget(attachmentGrid_);
    connect(attachmentGrid_, &AttachmentGrid::rowChosen, this, [this](int row) {
        // The same shift between rows and records as in the recipients grid: record 3 is row 2,
        // and choosing it again changes nothing.
        if (row != attachments_->Data().RecordNumber() - 1)
            attachments_->Data().SetRecordNumber(row + 1);
    });
    return page;
}

void MainWindow::ConnectAttachmentMenu() {
    connect(attachmentGrid_->MenuAction("addFile"), &QAction::triggered, this,
            &MainWindow::AddAttachment);
    connect(attachmentGrid_->MenuAction("removeFile"), &QAction::triggered, this,
            &MainWindow::RemoveAttachment);
}

void MainWindow::ConnectMessageMenu() {
    connect(messageView_->LoadAction(), &QAction::triggered, this, &MainWindow::LoadMessagePage);
    connect(messageView_->EditAction(), &QAction::triggered, this, &MainWindow::EditMessagePage);
}

// Fills the finished widgets. The order matters: tables are shown before their grid layouts are
// restored, because RestoreGridLayout() gives up on a grid without a model, and the command
// objects come before the first ShowCurrentRecipient(), which asks commands_ for its texts.
void MainWindow::CreateContents() {
    if (!RestoreWindowLayout(this, kWindowLayoutKey)) CentreInWorkArea(this);
    // Restoring applies the stored numbers without looking at the screen, so a window last used on
    // a larger or second monitor could otherwise open out of reach.
    KeepInWorkArea(this);
    caption_ = QStringLiteral("Рассылка почтовых сообщений") + QStringLiteral("  v ") +
               QString::fromStdString(Program().ProgramVersion) + QStringLiteral(" Tavik Dunmere");
    // The prefix is put in front again so that progress already shown in the title is not lost
    // when the caption is set.
    setWindowTitle(percentPrefix_ + caption_);
    filterText_.clear();
    LoadSettings(state_);
    // Without an update folder there is nowhere to update from, so the entry stays disabled until
    // ChooseUpdateFolder() sets one.
    updateAction_->setEnabled(!state_.UpdateFolder.empty());
    autoUpdateAction_->setChecked(state_.AutoUpdate);

    // The tables start empty, so both counters start at 0.
    recipients_ = std::make_unique<RecipientTable>();
    recipientGrid_->ShowTable(recipients_->Data());
    // An edit made in the grid comes back here as a row and a text and is stored by
    // CommitMailEdit(), where it is checked against running commands first.
    recipientGrid_->Model()->SetCommitHandler(
        [this](int row, int, const QString& text) { CommitMailEdit(row, text); });
    // A reload can change how many rows there are and which are empty or invalid, so the counters
    // are refreshed too; a mere change of the current record, below, leaves them alone. Both
    // handlers use commands_, which is made further down, so the recipient table must not change
    // before that.
    connect(recipientGrid_->Model(), &RecordStoreModel::rowsReloaded, this, [this] {
        SyncViewToTable();
        ShowCurrentRecipient();
        ShowCounters();
    });
    connect(recipientGrid_->Model(), &RecordStoreModel::currentRecordChanged, this, [this] {
        SyncViewToTable();
        ShowCurrentRecipient();
    });

    attachments_ = std::make_unique<AttachmentTable>();
    attachmentGrid_->ShowTable(*attachments_);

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
    // The mailbox and the unsubscribe target are read from the settings at each check.
    bounceCommands_ = std::make_unique<BounceCommands>(
        *recipients_, *commandOperator_, *this,
        BounceCommands::Sources{[] { return ImapAccountOf(Settings()); },
                                [] { return UnsubscribesByMail(Settings()); }});
    // The settings are read when a run starts; the run builds its sender line from them once.
    sendingRun_ = std::make_unique<SendingRun>(*recipients_, *attachments_, *commandOperator_,
                                               *this, [] { return SendSettingsOf(Settings()); });
    // The widths and row lines the person left at the last exit.
    recipientGrid_->SetRowLines(
        std::max(RestoreGridLayout({recipientGrid_, kRecipientGridKey}, kWindowLayoutKey), 0));
    // The returned row lines are not used: only the column widths are restored for this grid.
    RestoreGridLayout({attachmentGrid_, kAttachmentGridKey}, kWindowLayoutKey);
    ShowCurrentRecipient();
    ShowCounters();
}

void MainWindow::PrepareShown() {
    tabs_->setCurrentIndex(0);
    PlaceProgressBar();
    recipientGrid_->setFocus();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // returns. The person's tab and focus are then left as they were.
    if (!event->spontaneous()) PrepareShown();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The spacer stretches in the toolbar's layout, which keeps Stop at the right end.
    PlaceProgressBar();
}

// The bar is positioned by hand, so this has to run again whenever the panel may have moved: on
// first show, on each resize and just before the bar appears.
void MainWindow::PlaceProgressBar() {
    // Over the status panel, the last of the counter bar.
    PlaceOverPanel(progressBar_, counterBar_, 5);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (commandDepth_ > 0) {
        // A command is running its loop inside the event loop: stop it and close once
        // it has returned, so nothing it still touches goes away under it.
        stopRequested_ = true;
        // Run() picks this up when the outermost command returns and asks for the close again, so
        // the request is put off and not lost.
        closePending_ = true;
        event->ignore();
        return;
    }
    // Nothing is drawn from the table while the program shuts down.
    RecipientModel()->Detach();
    event->accept();
    emit closed();
}

template <typename F>
void MainWindow::Run(F&& command) {
    // A counter, not a flag, because a command can start another inside it. Two nested calls take
    // it to 2, and only the return of the outer one brings it back to 0.
    ++commandDepth_;
    try {
        command();
    } catch (const std::exception& error) {
        // The exception skipped the rest of the command, possibly including its own
        // BusyMode(false), so the bar and the Stop picture are put back here.
        if (busy_) {
            HideProgressBar();
            BusyMode(false);
        }
        // The command may have changed part of the table before it failed; the view is brought in
        // line before the message box opens.
        RecipientsChanged();
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
    // Lowered only after the message box has closed, so a close requested while the message is
    // open is still postponed.
    --commandDepth_;
    if (commandDepth_ == 0 && closePending_) {
        closePending_ = false;
        // Posted to the event loop so that the window closes after the current calls have unwound,
        // not underneath them.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// --- MailingWindowPort ---

void MainWindow::BusyMode(bool on) {
    busy_ = on;
    if (on) {
        // Cleared when work begins, so a Stop left over from an earlier task does not end this
        // one. Switching busy mode off leaves the flag alone, and the caller can still see that a
        // stop was asked for.
        stopRequested_ = false;
        stopButton_->setIcon(QIcon(StopPicture(true)));
    } else {
        stopButton_->setIcon(QIcon(StopPicture(false)));
        recipientGrid_->setFocus();
    }
}

void MainWindow::ShowProgressBar(int maximum) {
    // A negative maximum becomes 0. Qt shows a bar with the range 0 to 0 as a busy indicator
    // without a percentage.
    progressBar_->setRange(0, std::max(maximum, 0));
    progressBar_->setValue(0);
    PlaceProgressBar();
    progressBar_->show();
}

void MainWindow::SetProgressPosition(int position) {
    // A position outside the range is pulled to its nearest end, which keeps the percentage below
    // between 0 and 100.
    progressBar_->setValue(std::clamp(position, progressBar_->minimum(), progressBar_->maximum()));
    // The percentage is rounded down: 37 of 250 gives 3700 / 250 = 14. The product is computed as
    // long long because a value above about 21 million times 100 no longer fits a 32-bit int. A
    // maximum of 0 counts as 100 percent.
    const int maximum = progressBar_->maximum();
    const int percent =
        maximum > 0 ? static_cast<int>(100LL * progressBar_->value() / maximum) : 100;
    // The title is touched only when the whole percentage changes. In a run of 10000 steps, about
    // a hundred steps do so and the others cost nothing here.
    if (percent != barPercent_) {
        barPercent_ = percent;
        // Built on the bare title, or the numbers would pile up as "15% 14% Name".
        SetApplicationTitle(QStringLiteral("%1% ").arg(percent) + BareApplicationTitle());
    }
}

void MainWindow::HideProgressBar() {
    progressBar_->hide();
    // -1 means that no percentage is in the title. Resetting it also makes the next task's first
    // position set the title again, even if it is the same number.
    if (barPercent_ >= 0) {
        barPercent_ = -1;
        SetApplicationTitle(BareApplicationTitle());
    }
    // A long task that ends while the person works elsewhere asks for attention.
    if (QApplication::activeWindow() == nullptr) QApplication::alert(this);
}

QString MainWindow::BareApplicationTitle() const {
    // With "14% Name" and the prefix "14% ", the first four characters are dropped and "Name" is
    // left; an empty prefix leaves the title whole.
    return applicationTitle_.mid(percentPrefix_.size());
}

void MainWindow::HideFilterPanel() {
    if (!filterPanel_->isVisible()) return;
    // Hiding the panel also lifts the filter, so rows are never left filtered by conditions that
    // can no longer be seen.
    filterText_.clear();
    recipients_->Data().ApplyFilter("");
    filterPanel_->Conditions()->ClearConditions();
    filterPanel_->hide();
    RecipientsChanged();
}

// --- filter panel ---
// Each of these changes which rows a running command sees, so none runs beside one.

void MainWindow::ToggleFilterPanel() {
    // Done before the exclusive guard is taken, because storing the address is a command itself
    // and CommitMailEdit() turns it down while CommandRunning() is true. It must also come before
    // the filter changes, as the edit is stored by row number.
    FinishAddressEdit();
    // A local object, so it lasts until the method returns, on the early returns as well.
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    if (filterPanel_->isVisible()) {
        HideFilterPanel();
        recipientGrid_->setFocus();
    } else {
        filterPanel_->Conditions()->ClearConditions();
        filterPanel_->show();
        filterPanel_->Conditions()->setFocus();
    }
}

void MainWindow::ApplyConditions(bool invert) {
    FinishAddressEdit();
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    const std::string text = filterPanel_->Conditions()->GetFilterText(0);
    // No conditions is treated as a mistake, not as "show everything"; lifting a filter is the
    // task of CancelFilter().
    if (text.empty()) {
        commandOperator_->ShowMessageBox(MessageKind::Error, "Фильтр не установлен !");
    } else {
        // The brackets make "not" cover the whole text: "a or b" becomes "not ( a or b )", where
        // "not a or b" would negate only the first part.
        SetFilter(invert ? "not ( " + text + " )" : text);
    }
    recipientGrid_->setFocus();
}

void MainWindow::CancelFilter() {
    FinishAddressEdit();
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    // With no filter set, the table is not filtered and the view not rebuilt for nothing.
    if (!filterText_.empty()) SetFilter("");
    recipientGrid_->setFocus();
}

// A text the table cannot read is shown, and the rows stay filtered as they were.
void MainWindow::SetFilter(const std::string& text) {
    RecordStore& table = recipients_->Data();
    try {
        table.ApplyFilter(text);
        // Reached only if the table accepted the text, so filterText_ holds the last filter that
        // worked and can serve as the way back below.
        filterText_ = text;
    } catch (const std::exception& error) {
        try {
            table.ApplyFilter(filterText_);
        } catch (const std::exception&) {
            // Even the previous filter is refused now, so it is given up and the rows are shown
            // unfiltered.
            filterText_.clear();
            table.ApplyFilter("");
        }
        RecipientsChanged();
        // The person sees the error of the text just entered, not one raised while going back to
        // the old filter.
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
        return;
    }
    RecipientsChanged();
}

void MainWindow::ShowRunStatus(const std::string& text) {
    // Panels are numbered from 1, so Count() names the last one, the panel over which the progress
    // bar is placed.
    counterBar_->SetText(counterBar_->Count(), QString::fromStdString(text));
}

void MainWindow::ShowRecipientsTab() {
    tabs_->setCurrentIndex(0);
}

void MainWindow::ShowAttachmentsTab() {
    // Tab numbers follow the addTab() calls in the constructor: recipients 0, message 1,
    // attachments 2. Adding or moving a tab there means changing these numbers too.
    tabs_->setCurrentIndex(2);
}

void MainWindow::RecipientsChanged() {
    // The model is brought up to date first, since the calls below set columns and a current row
    // in the view that rests on it.
    RecipientModel()->FlushReset();
    ShowPersonalFields();
    SyncViewToTable();
    ShowCurrentRecipient();
    ShowCounters();
    recipientGrid_->viewport()->update();
}

// --- recipients grid ---

void MainWindow::ShowPersonalFields() {
    const std::vector<std::string>& titles = recipients_->FieldTitles();
    // Goes on only when the grid answers true. RecipientsChanged() calls this after every change,
    // and without the early return each call would wipe the conditions entered in the filter panel
    // and reset the column widths.
    if (!recipientGrid_->ShowFieldColumns(titles)) return;
    // The field columns keep the widths they had when the program last closed.
    RestoreGridLayout({recipientGrid_, kRecipientGridKey}, kWindowLayoutKey,
                      RecipientGrid::kFirstFieldColumn);
    ConditionList& conditions = filterPanel_->Conditions()->Conditions();
    // The entered conditions go before the list behind them is replaced. Without Clear(), the set
    // added earlier would stay beside the new one.
    filterPanel_->Conditions()->ClearConditions();
    conditions.Clear();
    AddRecipientConditions(conditions, titles);
}

void MainWindow::SyncViewToTable() {
    recipientGrid_->ShowCurrentRow(recipients_->CurrentRow());
}

void MainWindow::ShowCurrentRecipient() {
    ShowPreview();
    const RecipientStatusTexts texts = commands_->StatusTexts();
    positionBar_->SetText(1, QString::fromStdString(texts.position));
    // This also overwrites the notice that ShowCommandRunning() puts in the same panel.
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
    if (UpdateFromMenu(*commandOperator_, OwnExecutablePath(), state_.UpdateFolder) ==
        UpdateOutcome::Started) {
        // The close waits for the event loop, so the exclusive guard of this method has been
        // released by then.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void MainWindow::ChooseUpdateFolder() {
    const ExclusiveCommand exclusive(*this);
    if (exclusive.Refused()) return;
    // Kept in state_ only; it reaches the stored settings with the next StoreSettings(), at the
    // latest when the layout and settings are stored.
    state_.UpdateFolder =
        ChangeUpdateFolder(*commandOperator_, state_.UpdateFolder, OwnExecutablePath());
    updateAction_->setEnabled(!state_.UpdateFolder.empty());
}

void MainWindow::InsertRecipientRow() {
    // Run() returns nothing and handles exceptions itself, so comparing the record counts is how
    // this method learns whether a row was added.
    const int before = recipients_->Data().RecordCount();
    Run([this] { commands_->InsertRecipient(); });
    if (recipients_->Data().RecordCount() <= before) return;
    // What is typed next goes into the new row's address, as if its cell had been clicked.
    const int row = recipients_->CurrentRow();
    // The row comes from the table but is used as an index into the model, so it is checked
    // against the model's own row count.
    if (row < 0 || row >= RecipientModel()->rowCount()) return;
    // Column 0 is opened for editing before it becomes the current cell, the same state that
    // RecipientCellClicked() sets up for a click.
    RecipientModel()->SetEditingColumn(0);
    recipientGrid_->selectionModel()->setCurrentIndex(
        RecipientModel()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    recipientGrid_->setFocus();
}

// Stores or drops an address whose editor is still open. Navigation, the filter commands and the
// grid's menu call it first, since they may move or hide the row the editor belongs to.
void MainWindow::FinishAddressEdit() {
    const QPointer<QWidget> editor = recipientGrid_->OpenEditor();
    // While a command runs the edit stays open: it could not be stored now, and the
    // command asked for is refused anyway.
    if (editor == nullptr || CommandRunning()) return;
    const QModelIndex index = recipientGrid_->EditedIndex();
    // The text is read through the editor's user property, the one Qt's item delegates use for an
    // editor's value, so no particular widget class is assumed.
    const QString text = editor->metaObject()->userProperty().read(editor).toString();
    // Must be worked out while the editor is open, because both the typed text and the edited cell
    // are needed. An invalid index counts as unchanged, so nothing is stored for it.
    const bool changed = index.isValid() && text != index.data(Qt::EditRole).toString();
    // Closed first: the commit may rebuild the view, which must not meet the editor. An
    // unchanged address is not stored again, which would drop its row's comment.
    recipientGrid_->CloseEditorWithoutCommit();
    if (changed) {
        CommitMailEdit(index.row(), text);
    } else {
        RecipientModel()->SetEditingColumn(-1);
    }
    recipientGrid_->setFocus();
}

void MainWindow::RecipientCellClicked(const QModelIndex& index) {
    // Only the address column can be edited; a press on another column, or outside the cells,
    // switches editing off with -1.
    RecipientModel()->SetEditingColumn(index.isValid() && index.column() == 0 ? 0 : -1);
}

void MainWindow::CreateDesktopShortcutToProgram() {
    std::error_code ec;
    // With the error code, a working folder that cannot be read gives an empty path instead of an
    // exception, which matters as this method does not go through Run().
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
    pageText_ = html;
    pageFolder_ = baseFolder;
    // Until this is set, ShowPreview() updates only the chooser and leaves the message view alone.
    pageLoaded_ = true;
    ShowPreview();
}

QWidget* MainWindow::BuildMessageTab() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    previewChooser_ = new PreviewChooser(page);
    layout->addWidget(previewChooser_);
    messageView_ = new class MessageView(page);
    layout->addWidget(messageView_, 1);
    // The chosen row becomes the current recipient; the preview follows it from there.
    connect(previewChooser_, &PreviewChooser::rowChosen, this, [this](int row) {
        // A row beyond the table is ignored. Nothing is redrawn here: the model's
        // currentRecordChanged signal leads to ShowCurrentRecipient() and from there to
        // ShowPreview().
        if (row >= 0 && row < recipients_->Data().RecordCount())
            recipients_->Data().SetRecordNumber(row + 1);
    });
    return page;
}

void MainWindow::ShowPreview() {
    // Without a recipient table the row is -1 and the count 0, which the chooser and the range
    // check below treat like an empty list.
    const int row = recipients_ ? recipients_->CurrentRow() : -1;
    const int rows = recipients_ ? recipients_->Data().RecordCount() : 0;
    std::string address;
    if (row >= 0 && row < rows)
        address = ExtractToken(recipients_->Data().ViewLine(row), RecipientTable::ColMail, "\t");
    // Comes before the test for a loaded page, so the chooser follows the current recipient even
    // when there is no message yet.
    previewChooser_->ShowRow(rows, row, address);
    if (!pageLoaded_) return;
    // The page is filled from pageText_, the text as loaded, and never from shownPage_, where one
    // recipient's values have already been put in.
    const PersonalMessage message = FillForRecipient(*recipients_, row, {}, false, pageText_);
    previewChooser_->ShowProblem(message.problem);
    // Kept when the same page is shown again, so the reader's place is not lost.
    if (message.page == shownPage_) return;
    shownPage_ = message.page;
    messageView_->ShowPage(shownPage_, pageFolder_);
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
    // An empty command means that no outside editor is set, and the program's own editor window is
    // used.
    if (editor.empty()) {
        PageEditorWindow::EditPage(path, this);
    } else {
        // The window stays alive while the person's editor runs.
        ProgramRun edit;
        edit.program = editor.front();
        // The first element is the program and the rest are its arguments, with the page's path
        // added last: {"edit", "-w"} runs edit -w followed by the path.
        edit.arguments.assign(editor.begin() + 1, editor.end());
        edit.arguments.push_back(path);
        // Only a failed start ends the method here. How the editor exited is not looked at, so the
        // page is shown again even after an error code.
        if (!RunAndWait(edit, *commandOperator_).started) {
            commandOperator_->ShowMessageBox(
                MessageKind::Error, "Не удалось запустить редактор " + editor.front() + ".");
            return;
        }
    }
    // Read again after either editor, whether or not anything was changed.
    messagePage_->ShowMessagePage(path);
}

void MainWindow::ShowCommandRunning() {
    positionBar_->SetText(
        2, QStringLiteral("Выполняется команда: дождитесь её окончания или нажмите «Остановить»."));
    // The address of the current row comes back with the next change, or after a while.
    QTimer::singleShot(5000, this, [this] { ShowCurrentRecipient(); });
}

void MainWindow::CommitMailEdit(int row, const QString& text) {
    if (CommandRunning()) {
        // While another command runs the typed address is dropped, not queued; editing is switched
        // off and the notice tells the person why.
        RecipientModel()->SetEditingColumn(-1);
        ShowCommandRunning();
        return;
    }
    // text is captured by reference, which works because Run() calls the lambda before it returns.
    // The posted lambda further down runs later and therefore captures only this.
    Run([this, row, &text] {
        RecipientModel()->SetEditingColumn(-1);
        RecordStore& data = recipients_->Data();
        // The row number dates from when the editor was open, so it is checked against the table
        // as it is now.
        if (row < 0 || row >= data.RecordCount()) return;
        // The commit takes only a text and works on the current record, so the edited row has to
        // be made current first.
        data.SetRecordNumber(row + 1);
        commands_->CommitMailEdit(text.toStdString());
    });
    // The commit rebuilds the rows, and the editor that had the keyboard goes with them:
    // the grid takes it back unless the person has put it somewhere else meanwhile.
    QTimer::singleShot(0, this, [this] {
        const QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || focus == this || !focus->isVisible()) recipientGrid_->setFocus();
    });
}

void MainWindow::Navigate(RecordStep step) {
    FinishAddressEdit();
    RecordStore& data = recipients_->Data();
    // Counted after the open edit is finished, because storing it can change the rows. An empty
    // table has no record to go to.
    const int count = data.RecordCount();
    if (count == 0) return;
    data.SetRecordNumber(RecordStepTarget(step, data.RecordNumber(), count));
    recipientGrid_->setFocus();
}

bool MainWindow::HandleGridKey(QTableView* grid, QKeyEvent* key) {
    // Other modifier bits are masked out, such as the one Qt sets for keypad keys; otherwise Shift
    // with the keypad's Down would not match.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    bool consumed = false;
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        // Escape in either grid asks for a close, which goes through closeEvent() and so waits for
        // a running command.
        close();
        return true;
    }
    if (grid == recipientGrid_) {
        if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            InsertRecipientRow();
            consumed = true;
        } else if (key->key() == Qt::Key_Down && mods == Qt::ShiftModifier) {
            // Shift+Down gives each row one more text line and Shift+Up takes one away, stopping
            // at 0; from 2, the keys lead to 3 or 1.
            recipientGrid_->SetRowLines(RowLines() + 1);
            consumed = true;
        } else if (key->key() == Qt::Key_Up && mods == Qt::ShiftModifier && RowLines() > 0) {
            recipientGrid_->SetRowLines(RowLines() - 1);
            consumed = true;
        }
        recipientGrid_->viewport()->update();
    }
    // False lets the grid handle the key itself, so plain arrow keys still move through the rows.
    return consumed;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The casts below rest on this test: the object is one of the two grids, both table views, and
    // a KeyPress event is a QKeyEvent.
    if (event->type() == QEvent::KeyPress &&
        (watched == recipientGrid_ || watched == attachmentGrid_))
        return HandleGridKey(static_cast<QTableView*>(watched), static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

QAction* MainWindow::Action(const QString& objectName) const {
    // Searches the window's whole tree of children and gives null for a name that does not exist,
    // so the object names set in the menus must stay as they are for callers.
    return findChild<QAction*>(objectName);
}

// --- panels (tests and layout) ---

QTextBrowser* MainWindow::HelpView() const {
    return help_->View();
}

QTableView* MainWindow::AttachmentGrid() const {
    return attachmentGrid_;
}

RecordStoreModel* MainWindow::AttachmentModel() const {
    return attachmentGrid_->Model();
}

QMenu* MainWindow::AttachmentMenu() const {
    return attachmentGrid_->Menu();
}

QWidget* MainWindow::FilterPanel() const {
    return filterPanel_;
}

ConditionGrid* MainWindow::Conditions() const {
    return filterPanel_->Conditions();
}

GridFooter* MainWindow::AttachmentFooter() const {
    return attachmentGrid_->Footer();
}

QTextBrowser* MainWindow::MessageView() const {
    return messageView_;
}

QMenu* MainWindow::MessageMenu() const {
    return messageView_->Menu();
}

// --- commands ---

void MainWindow::RequestStop() {
    // Interrupts nothing by itself. The running command has to ask its operator for the flag, and
    // the flag stays set until the next BusyMode(true).
    stopRequested_ = true;
}

void MainWindow::ExitProgram() {
    // Goes through closeEvent(), so leaving during a command first stops that command.
    close();
}

void MainWindow::OpenSettings() {
    Run([this] { SettingsDialog::Execute(this); });
}

void MainWindow::CheckBounces() {
    Run([this] { bounceCommands_->CheckMailbox(); });
}

void MainWindow::LoadBounceFiles() {
    Run([this] {
        // A file dialog picks files and a folder dialog folders, so the person says which.
        const int kind = commandOperator_->ChooseFromList(
            "Откуда загрузить отказы",
            {"Файл письма (.eml) или файл mbox", "Папка Maildir или папка с файлами писем"}, "");
        // Stays empty when neither kind is chosen or the second dialog gives no path; nothing is
        // loaded then.
        std::string path;
        if (kind == 0) {
            path = commandOperator_->ChooseFile(
                "Загрузить отказы из файла",
                "Письма и файлы mbox (*.eml;*.mbox;*.mbx)|*.eml;*.mbox;*.mbx|Все файлы (*.*)|*.*",
                "", 1);
        } else if (kind == 1) {
            path = commandOperator_->EnterPath("Папка Maildir или папка с файлами писем", "");
        }
        if (!path.empty()) bounceCommands_->LoadBounceFiles(path);
    });
}

void MainWindow::OpenSuppressionList() {
    Run([this] {
        SuppressionDialog::Execute(*commandOperator_, SuppressionList::DefaultPath(), this);
    });
}

void MainWindow::OpenRunReport() {
    Run([this] { RunReportWindow::Execute(*commandOperator_, kJournalFolder, this); });
}

void MainWindow::OpenHelp() {
    help_->Open();
}

TextArray MainWindow::AttachmentCopies() const {
    return attachments_->CopyPaths();
}

void MainWindow::SyncAttachmentView() {
    // Record 1 is row 0 in the view.
    attachmentGrid_->ShowCurrentRow(attachments_->Data().RecordNumber() - 1);
}

void MainWindow::AddAttachment() {
    Run([this] { attachmentCommands_->AddAttachment(); });
    // Runs after a failed command too, since Run() has already dealt with the exception; the view
    // then shows whatever record the table is at.
    SyncAttachmentView();
}

void MainWindow::RemoveAttachment() {
    Run([this] { attachmentCommands_->RemoveAttachment(); });
    SyncAttachmentView();
}

void MainWindow::OfferUnfinishedRun() {
    if (!OfferUnfinishedRuns(kJournalFolder, *commandOperator_, *recipients_, *attachments_))
        return;
    // Both tables were handed to the offer, so after an accepted one both views are refreshed.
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
    if (layoutStored_) return;
    // Set before the writes, so a store that fails is reported once and not tried again when the
    // destructor calls this method.
    layoutStored_ = true;
    state_.AutoUpdate = autoUpdateAction_->isChecked();
    // Each store on its own: a refused layout write must not cost the settings.
    try {
        SaveWindowLayout(
            this, kWindowLayoutKey,
            {{recipientGrid_, kRecipientGridKey}, {attachmentGrid_, kAttachmentGridKey}});
    } catch (const std::exception& error) {
        // Caught here because the destructor calls this method, and an exception leaving a
        // destructor would end the program.
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
    try {
        StoreSettings(state_);
    } catch (const std::exception& error) {
        commandOperator_->ShowMessageBox(MessageKind::Error, error.what());
    }
}

}  // namespace varnolt
