// The main window TForm1: toolbar, the tabs of recipients, message text and attachments,
// the menus, the recipient grid over RecipientTable with its status bars and progress bar,
// the Stop button and its busy look. Every command runs in an event handler here; the
// recipient commands themselves live in RecipientCommands.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <memory>
#include <string>

#include "app/settings.h"
#include "mailing/attachments.h"
#include "mailing/mailing_window_port.h"
#include "mailing/recipient_commands.h"
#include "mailing/recipient_table.h"
#include "mailing/sending_run.h"
#include "support/text.h"
#include "ui/qt_operator.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTabWidget;
class QTableView;
class QToolBar;
class QToolButton;

namespace varnolt {

class CDataSetModel;

// A bar of fixed-width text panels (the last one takes the rest).
class StatusPanels : public QWidget {
    Q_OBJECT
public:
    StatusPanels(const std::vector<int>& widths, QWidget* parent = nullptr);
    void setText(int panel, const QString& text);  // 1-based
    QString text(int panel) const;
    QLabel* panel(int panel) const;
    int count() const { return static_cast<int>(panels_.size()); }

private:
    std::vector<QLabel*> panels_;
};

class TForm1 : public QMainWindow, public MailingWindowPort {
    Q_OBJECT
public:
    // The toolbar pictures of the Stop button.
    static QPixmap StopPicture(bool colour);

    // op: the operator the commands talk to; the window's own Qt operator when none.
    explicit TForm1(Operator* op = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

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

    bool StopRequested() const { return stopRequested_; }
    bool busy() const { return busy_; }
    bool PageShown() const { return pageShown_; }
    const WindowSettingsState& windowSettings() const { return state_; }

    // "Files/" + OUT of every attachment row: the copies the clean-up removes.
    TextArray AttachmentCopies() const;

    // Stores the layouts and the settings, once (also done by the destructor).
    void FormDestroy();

    // --- commands ---
    void B10Click();  // Stop
    void N9Click();   // Выход
    void N14Click();  // Настройки
    void N15Click();  // Справка
    void B3Click();   // Добавить вложения для отправки
    void N12Click();  // Удалить файл
    void B4Click();   // Отправить сообщение адресатам

    // --- controls (tests and layout) ---
    RecipientTable& recipients() { return *recipients_; }
    RecipientCommands& commands() { return *commands_; }
    AttachmentTable& attachments() { return *attachments_; }
    AttachmentCommands& attachmentCommands() { return *attachmentCommands_; }
    CDataSetModel* attachmentModel() const { return model2_; }
    QMenu* PopupMenu3() const { return popup3_; }
    QtOperator& operatorPort() { return op_; }
    CDataSetModel* recipientModel() const { return model1_; }
    QTableView* G1() const { return g1_; }
    QTableView* G2() const { return g2_; }
    QTabWidget* P1() const { return p1_; }
    QToolBar* TB1() const { return tb1_; }
    QToolButton* B10() const { return b10_; }
    QWidget* B00() const { return b00_; }
    QWidget* TB2() const { return tb2_; }
    StatusPanels* SB1() const { return sb1_; }
    StatusPanels* SB2() const { return sb2_; }
    QProgressBar* PB1() const { return pb1_; }
    QMenu* PopupMenu1() const { return popup1_; }
    QAction* action(const QString& objectName) const;
    int rowLines() const;

signals:
    // The window has closed, which ends the program.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void PlaceProgressBar();
    void D1DataChange();
    void ShowCounters();
    void G1CellClick(const QModelIndex& index);
    void commitMailEdit(int row, const QString& text);
    bool GKeyDown(QTableView* grid, QKeyEvent* key);
    void setRowLines(int lines);
    void syncViewToTable();
    void syncAttachmentView();
    void navigate(int where);

    void buildToolbar();
    void buildMenus();
    QWidget* buildRecipientsTab();
    QWidget* buildAttachmentsTab();
    QAction* addGridAction(QMenu* menu, const char* name, const QString& text,
                           const QKeySequence& key);
    // Runs a command: table errors and other failures go to the error box, and a close
    // asked for meanwhile happens once the outermost command has ended.
    template <typename F>
    void run(F&& command);

    QtOperator op_;
    Operator* commandOperator_;
    std::unique_ptr<RecipientTable> recipients_;
    std::unique_ptr<AttachmentTable> attachments_;
    std::unique_ptr<AttachmentCommands> attachmentCommands_;
    std::unique_ptr<SendingRun> sendingRun_;
    std::unique_ptr<RecipientCommands> commands_;
    WindowSettingsState state_;
    std::string filterText_;
    bool pageShown_ = false;
    bool stopRequested_ = false;
    bool busy_ = false;
    bool syncing_ = false;
    bool closePending_ = false;
    bool destroyed_ = false;
    int commandDepth_ = 0;

    QToolBar* tb1_ = nullptr;
    QToolButton* b1_ = nullptr;
    QToolButton* b2_ = nullptr;
    QToolButton* b3_ = nullptr;
    QToolButton* b4_ = nullptr;
    QWidget* b00_ = nullptr;
    QToolButton* b10_ = nullptr;
    QTabWidget* p1_ = nullptr;
    QWidget* tb2_ = nullptr;
    QTableView* g1_ = nullptr;
    QTableView* g2_ = nullptr;
    CDataSetModel* model1_ = nullptr;
    CDataSetModel* model2_ = nullptr;
    StatusPanels* sb1_ = nullptr;
    StatusPanels* sb2_ = nullptr;
    QProgressBar* pb1_ = nullptr;
    QMenu* popup1_ = nullptr;
    QMenu* popup3_ = nullptr;
    QAction* n41_ = nullptr;
    QAction* n44_ = nullptr;
};

}  // namespace varnolt
