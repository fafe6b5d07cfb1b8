#include "gui/application.h"

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "desktop/process_runner.h"
#include "gui/flat_style.h"
#include "gui/main_window.h"
#include "gui/qt_operator.h"
#include "platform/user_paths.h"
#include "program/self_update.h"
#include "program/single_instance.h"
#include "support/file_utils.h"
#include "support/program.h"

static void InitVarnoltResources() {
    Q_INIT_RESOURCE(varnolt);
}

namespace varnolt {

void InitEmbeddedResources() {
    InitVarnoltResources();
}

EmbeddedFileReader QtResourceReader() {
    return [](std::string_view name, std::string_view type) -> std::optional<std::string> {
        QFile file(QStringLiteral(":/embedded/%1/%2")
                       .arg(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())),
                            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
}

// --- the single-instance listener ---

InstanceWatch::InstanceWatch(QWidget* window, std::string title, QObject* parent)
    : QObject(parent), window_(window) {
    InstanceListener::Callbacks callbacks;
    // The requests arrive inside poll(), which must not lose its listener: both act once
    // the event loop is back.
    callbacks.bringToFront = [this] { QTimer::singleShot(0, this, &InstanceWatch::BringToFront); };
    callbacks.close = [this] {
        emit closeRequested();
        QTimer::singleShot(0, window_, &QWidget::close);
    };
    listener_ = std::make_unique<InstanceListener>(std::string(kInstanceClassName),
                                                   std::move(title), std::move(callbacks));
    listening_ = listener_->Start();
    if (!listening_) return;
    notifier_ = new QSocketNotifier(listener_->Descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { listener_->Poll(); });
}

InstanceWatch::~InstanceWatch() {
    delete notifier_;
}

void InstanceWatch::BringToFront() {
    emit bringToFrontRequested();
    const bool maximised = window_->isMaximized();
    if (!window_->isMinimized()) window_->showMinimized();
    if (maximised)
        window_->showMaximized();
    else
        window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

namespace {

// Resident memory of this process in KB, from /proc.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Milliseconds since the process was started (the kernel's start time, 10 ms steps).
double MillisecondsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 of the line is the start time; fields 3 onwards follow the ")".
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startTicks = std::strtod(field.c_str(), nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Measurement aid: VARNOLT_STARTUP_PROBE=1 prints the time from the process
// start to the first paint of the main window and the resident memory, then quits.
class StartupProbe : public QObject {
public:
    StartupProbe(QWidget* window, const QElapsedTimer& sinceMain)
        : QObject(window), window_(window), sinceMain_(sinceMain) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("startup_ms=%.1f main_to_show_ms=%lld rss_kb=%ld\n",
                            MillisecondsSinceProcessStart(),
                            static_cast<long long>(sinceMain_.elapsed()), ResidentKilobytes());
                std::fflush(stdout);
                QTimer::singleShot(0, window_, &QWidget::close);
            });
        }
        return false;
    }

private:
    QWidget* window_;
    QElapsedTimer sinceMain_;
    bool done_ = false;
};

// Developer aid: VARNOLT_DEMO_LIST=<file> adds every line of the file as one address, as
// typed (an empty line gives an Empty row), right after the window is shown.
void LoadDemoList(MainWindow& window, const char* path) {
    std::string bytes;
    if (!ReadFileText(path, bytes)) return;
    for (const std::string& line : SplitTextLines(DecodeIncomingText(bytes)))
        window.Recipients().AddRecipient(line);
    window.Recipients().Data().SetRecordNumber(1);
    window.RecipientsChanged();
}

}  // namespace

namespace {

std::unique_ptr<QApplication>& Application() {
    static std::unique_ptr<QApplication> app;
    return app;
}

// The application and its title, once.
QApplication& MakeApplication(int& argc, char** argv) {
    std::unique_ptr<QApplication>& app = Application();
    if (!app) {
        app = std::make_unique<QApplication>(argc, argv);
        InstallRussianQtTexts(*app);
        InitEmbeddedResources();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        InstallFlatStyle();
    }
    return *app;
}

}  // namespace

// Qt's own texts (file dialogs, standard buttons, the context menus of text fields) in
// Russian, like every other text of the program.
void InstallRussianQtTexts(QApplication& app) {
    static QTranslator translator;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder)) {
        app.installTranslator(&translator);
    }
}

std::unique_ptr<QtOperator>& EarlyOperator() {
    static std::unique_ptr<QtOperator> op;
    return op;
}

std::function<Operator&()> EarlyOperatorSource(int& argc, char** argv) {
    return [&argc, argv]() -> Operator& {
        MakeApplication(argc, argv);
        if (!EarlyOperator()) EarlyOperator() = std::make_unique<QtOperator>();
        return *EarlyOperator();
    };
}

void ReleaseApplication() {
    // Before the static objects go: a QApplication must not outlive main.
    EarlyOperator().reset();
    Application().reset();
}

int RunProgram(int argc, char** argv) {
    QElapsedTimer sinceMain;
    sinceMain.start();

    // The arguments as given: the application below takes its own out of argv.
    const TextArray arguments(argv + std::min(argc, 1), argv + argc);

    // 1. The application and its title (released on every way out).
    struct Release {
        ~Release() { ReleaseApplication(); }
    } release;
    QApplication& app = MakeApplication(argc, argv);

    // 2. Version, exit code, date format, brand, program path and name, help file.
    InitProgramValues(argc > 0 ? argv[0] : "Varnolt");

    // The service command line ran before (in main), without a window.

    // 3. The automatic update: when it has started a replacement of the program, the
    // process ends at once with exit code 0; the stop marker ends it before any window.
    {
        const StoredUpdateSettings stored = ReadStoredUpdateSettings();
        const UpdateRequest request{
            OwnExecutablePath(), stored.folder, stored.autoUpdate, arguments, {}};
        QtOperator updateOperator;
        switch (StartupUpdate(updateOperator, request)) {
            case UpdateOutcome::Started:
                return 0;
            case UpdateOutcome::StopMarker:
                return Program().ExitCode;
            default:
                break;
        }
    }

    // 4. Start-up defaults and work files (under the wait window).
    QtOperator op;
    SetStartupDefaults(op, QtResourceReader());

    // 5. A copy is running already: it comes to the front, and this one ends without
    // touching its work files.
    const std::string title(kApplicationTitle);
    if (ActivateRunningInstance(Program().ProgramName, title)) return Program().ExitCode;

    // 6. The mutex, the main window and the event loop.
    CreateInstanceMutex(Program().ProgramName);
    int exitCode = Program().ExitCode;
    {
        MainWindow window;
        InstanceWatch watch(&window, title);
        // Closing the main window ends the loop even while another window (the lingering
        // wait window, a box) is still up.
        // (exit, not quit: quit asks every window to close and gives up when one refuses.)
        QObject::connect(
            &window, &MainWindow::closed, &app, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
        if (std::getenv("VARNOLT_STARTUP_PROBE") != nullptr) new StartupProbe(&window, sinceMain);
        window.show();
        window.OfferUnfinishedRun();
        if (const char* demo = std::getenv("VARNOLT_DEMO_LIST"); demo != nullptr && *demo != 0)
            LoadDemoList(window, demo);
        QApplication::exec();

        // 7. Clean-up of the work files, then 8. the window stores layouts and settings.
        CleanUpAtExit(window.AttachmentCopies());
        window.StoreLayoutAndSettings();
        exitCode = Program().ExitCode;
    }
    return exitCode;
}

}  // namespace varnolt
