// The main window MainWindow: creates the toolbar, the menus and the tabs of recipients,
// message text and attachments from their panels (recipient_grid, filter_panel,
// record_navigator, status_panels, message_view, attachment_grid, toolbar_pictures,
// help_opener) and connects their buttons, menus and keys to the commands. The commands
// themselves live in the mailing classes (RecipientCommands, AttachmentCommands,
// SendingRun, MessagePageCommands); what runs here is wiring, the busy look and Stop.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "gui/qt_operator.h"
#include "gui/recipient_grid.h"
#include "gui/status_panels.h"
#include "mailing/attachments.h"
#include "mailing/bounce_commands.h"
#include "mailing/mailing_window_port.h"
#include "mailing/message_page.h"
#include "mailing/recipient_commands.h"
#include "mailing/recipient_table.h"
#include "mailing/sending_run.h"
#include "program/settings.h"
#include "support/text.h"

class QAction;
class QMenu;
class QProgressBar;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QToolBar;
class QToolButton;

namespace varnolt {

class AttachmentGrid;
class ConditionGrid;
class FilterPanel;
class GridFooter;
class HelpOpener;
class MessageView;
class RecordStoreModel;
enum class RecordStep;

class MainWindow : public QMainWindow, public MailingWindowPort, public MessagePagePort {
    Q_OBJECT
public:
    // op: the operator the commands talk to; the window's own Qt operator when none.
    explicit MainWindow(Operator* op = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- what the mailing commands ask of the window ---
    void BusyMode(bool on) override;
    void ShowProgressBar(int maximum) override;
    void SetProgressPosition(int position) override;
    void HideProgressBar() override;
    void HideFilterPanel() override;
    std::string FilterText() const override { return filterText_; }
    void ShowRecipientsTab() override;
    void ShowAttachmentsTab() override;
    void RecipientsChanged() override;
    void ShowCommandRunning() override;
    void ShowRunStatus(const std::string& text) override;

    // --- what the message tab asks of the window ---
    void ShowMessageTab() override;
    void ShowPageText(const std::string& html, const std::string& baseFolder) override;

    bool StopRequested() const { return stopRequested_; }
    bool Busy() const { return busy_; }
    bool PageShown() const { return messagePage_->PageShown(); }
    const WindowSettingsState& WindowSettings() const { return state_; }

    // "Files/" + OUT of every attachment row: the copies the clean-up removes.
    TextArray AttachmentCopies() const;

    // Stores the layouts and the settings, once (also done by the destructor).
    void StoreLayoutAndSettings();

    // --- commands ---
    void LoadMessagePage();  // Загрузить текст сообщения из файла; Загрузить из MsWord
    void EditMessagePage();                 // Редактировать НТМ файл
    void CreateDesktopShortcutToProgram();  // Создать ярлык на рабочем столе
    void RequestStop();                     // Stop
    void ExitProgram();                     // Выход
    void OpenSettings();                    // Настройки
    void OpenHelp();                        // Справка
    void UpdateProgram();                   // Обновить программу
    void ChooseUpdateFolder();              // Указать адрес обновления
    QTextBrowser* HelpView() const;
    void AddAttachment();        // Добавить вложения для отправки
    void RemoveAttachment();     // Удалить файл
    void SendToRecipients();     // Отправить сообщение адресатам
    void SendTestMessage();      // Отправить пробное письмо
    void CheckBounces();         // Проверить отказы
    void LoadBounceFiles();      // Загрузить отказы из файлов…
    void OpenSuppressionList();  // Не отправлять этим адресам…
    void OpenRunReport();        // Отчёт о рассылках
    // At start: a run the program did not finish (a crash, a power cut) is offered back,
    // its rows with who was sent, who failed and whose send was under way.
    void OfferUnfinishedRun();

    // --- controls (tests and layout) ---
    RecipientTable& Recipients() { return *recipients_; }
    RecipientCommands& Commands() { return *commands_; }
    AttachmentTable& Attachments() { return *attachments_; }
    AttachmentCommands& AttachmentFileCommands() { return *attachmentCommands_; }
    RecordStoreModel* AttachmentModel() const;
    QMenu* AttachmentMenu() const;
    QtOperator& OperatorPort() { return op_; }
    RecordStoreModel* RecipientModel() const { return recipientGrid_->Model(); }
    QTableView* RecipientGrid() const { return recipientGrid_; }
    QTableView* AttachmentGrid() const;
    QTabWidget* Tabs() const { return tabs_; }
    QToolBar* Toolbar() const { return toolbar_; }
    QToolButton* StopButton() const { return stopButton_; }
    QWidget* ToolbarSpacer() const { return toolbarSpacer_; }
    QWidget* FilterPanel() const;
    ConditionGrid* Conditions() const;
    GridFooter* RecipientFooter() const { return recipientGrid_->Footer(); }
    GridFooter* AttachmentFooter() const;
    // The filter panel's commands: F3, the green, yellow and red lights.
    void ToggleFilterPanel();
    void ApplyConditions(bool invert);
    void CancelFilter();
    StatusPanels* PositionBar() const { return positionBar_; }
    StatusPanels* CounterBar() const { return counterBar_; }
    QProgressBar* ProgressBar() const { return progressBar_; }
    QTextBrowser* MessageView() const;
    class PreviewChooser* Preview() const {
        return previewChooser_;
    }
    QMenu* MessageMenu() const;
    QMenu* RecipientMenu() const { return recipientGrid_->Menu(); }
    QAction* Action(const QString& objectName) const;
    int RowLines() const { return recipientGrid_->RowLines(); }

signals:
    // The window has closed, which ends the program.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateContents();
    void PrepareShown();
    void PlaceProgressBar();
    void ShowCurrentRecipient();
    // The message tab shows the page filled for the current recipient.
    QWidget* BuildMessageTab();
    void ShowPreview();
    void ShowCounters();
    void RecipientCellClicked(const QModelIndex& index);
    void CommitMailEdit(int row, const QString& text);
    // Ends an open edit of an address before a command changes the rows: a changed address
    // is stored in its own row, an unchanged one is left as it is.
    void FinishAddressEdit();
    bool HandleGridKey(QTableView* grid, QKeyEvent* key);
    // The grid's columns and the filter's conditions follow the list's personal fields.
    void ShowPersonalFields();
    void SyncViewToTable();
    void SyncAttachmentView();
    void Navigate(RecordStep step);

    void BuildToolbar();
    void BuildMenus();
    QWidget* BuildRecipientsTab();
    QWidget* BuildAttachmentsTab();
    void ConnectRecipientMenu();
    void ConnectAttachmentMenu();
    void ConnectMessageMenu();
    // Runs a command: table errors and other failures go to the error box, and a close
    // asked for meanwhile happens once the outermost command has ended.
    template <typename F>
    void Run(F&& command);
    void SetFilter(const std::string& text);
    void InsertRecipientRow();
    QString BareApplicationTitle() const;

    QtOperator op_;
    Operator* commandOperator_;
    std::unique_ptr<RecipientTable> recipients_;
    std::unique_ptr<AttachmentTable> attachments_;
    std::unique_ptr<AttachmentCommands> attachmentCommands_;
    std::unique_ptr<SendingRun> sendingRun_;
    std::unique_ptr<MessagePageCommands> messagePage_;
    std::unique_ptr<RecipientCommands> commands_;
    std::unique_ptr<BounceCommands> bounceCommands_;
    WindowSettingsState state_;
    std::string filterText_;
    bool stopRequested_ = false;
    bool busy_ = false;
    bool syncing_ = false;
    bool closePending_ = false;
    bool layoutStored_ = false;
    int commandDepth_ = 0;

    QToolBar* toolbar_ = nullptr;
    QToolButton* loadListButton_ = nullptr;
    QToolButton* loadPageButton_ = nullptr;
    QToolButton* addAttachmentButton_ = nullptr;
    QToolButton* sendButton_ = nullptr;
    QWidget* toolbarSpacer_ = nullptr;
    QToolButton* stopButton_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    class MessageView* messageView_ = nullptr;
    class PreviewChooser* previewChooser_ = nullptr;
    // The page as its file holds it, and what the preview last showed of it.
    std::string pageText_;
    std::string pageFolder_;
    std::string shownPage_;
    bool pageLoaded_ = false;
    class FilterPanel* filterPanel_ = nullptr;
    QString caption_;  // the window's own caption
    QString applicationTitle_ = QStringLiteral("Рассылка почты");
    QString percentPrefix_;  // "NN% " while a long task runs
    int barPercent_ = -1;
    HelpOpener* help_ = nullptr;
    class RecipientGrid* recipientGrid_ = nullptr;
    class AttachmentGrid* attachmentGrid_ = nullptr;
    StatusPanels* positionBar_ = nullptr;
    StatusPanels* counterBar_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QAction* updateAction_ = nullptr;
    QAction* autoUpdateAction_ = nullptr;
};

}  // namespace varnolt
