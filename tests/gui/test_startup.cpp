// Start-up as a person meets it: the embedded pages written into the working folder, and
// the single-instance hand-over between two copies of the built program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/process_runner.h"
#include "gui/application.h"
#include "gui_test_main.h"
#include "platform/instance_guard.h"

using namespace varnolt;

namespace {

const QString kProgram = QStringLiteral(VARNOLT_BINARY_DIR "/bin/Varnolt");
// Must equal the title of the program's main window: the tests find the running copy by it, and
// the last test answers under it.
const std::string kTitle = "Рассылка почты";

// A missing resource gives an empty array, so a test fails on its size or contents instead of
// reading an absent value.
QByteArray Embedded(const char* name, const char* type) {
    const auto bytes = QtResourceReader()(name, type);
    return bytes ? QByteArray::fromStdString(*bytes) : QByteArray();
}

}  // namespace

// Runs the built program as child processes in a temporary folder tree. Qt Test calls the slots in
// the order they are declared, and the working folder is shared, so files left by one test are
// still there for the next.
class StartupTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    // Filled once in initTestCase() and handed to each child, so the copies see the same folders
    // and can find one another.
    QProcessEnvironment env_;

    QString work() const { return root_.path() + "/work"; }

    // Returns without waiting for the start, so callers check waitForStarted(). The process
    // belongs to the test object, whose destruction also ends a copy still running.
    QProcess* startProgram() {
        auto* process = new QProcess(this);
        process->setProgram(kProgram);
        process->setWorkingDirectory(work());
        process->setProcessEnvironment(env_);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        return process;
    }

    // Lets the event loop run (this process may be the one that must answer).
    static bool waitFinished(QProcess* process, int ms) {
        // QProcess::waitForFinished() would block the event loop, and a child waiting for an
        // answer from this process would hang. Waiting in slices of 20 ms keeps events flowing;
        // false means that the time ran out.
        QElapsedTimer timer;
        timer.start();
        while (process->state() != QProcess::NotRunning && timer.elapsed() < ms) QTest::qWait(20);
        return process->state() == QProcess::NotRunning;
    }

private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        for (const char* dir : {"work", "config", "data", "runtime"})
            QVERIFY(QDir(root_.path()).mkpath(dir));
        // Access for the owner alone, as the XDG rules demand of a runtime folder.
        QFile::setPermissions(root_.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // This process and the copies it starts share one runtime folder.
        qputenv("XDG_RUNTIME_DIR", (root_.path() + "/runtime").toUtf8());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("XDG_RUNTIME_DIR", root_.path() + "/runtime");
        env_.insert("XDG_CONFIG_HOME", root_.path() + "/config");
        env_.insert("XDG_DATA_HOME", root_.path() + "/data");
        env_.insert("HOME", root_.path());
        // Turns off leak detection in builds with AddressSanitizer, whose reports at exit would
        // replace the exit codes checked below.
        env_.insert("ASAN_OPTIONS", "detect_leaks=0");
        InitEmbeddedResources();
    }

    void templatePageIsTheDesignedPage() {
        const QByteArray page = Embedded("page", "HTM");
        QCOMPARE(page.size(), 242);
        // Ten CRLF pairs and, below, ten line feeds in total mean that each line feed belongs to a
        // pair.
        QCOMPARE(page.count("\r\n"), 10);
        QVERIFY(page.endsWith("\r\n"));
        QCOMPARE(page.count('\n'), 10);  // no bare line feeds
        QCOMPARE(page.count("<br>"), 8);
        const QString text = QString::fromUtf8(page);
        QVERIFY(text.contains(QStringLiteral("charset=\"utf-8\"")));
        QVERIFY(text.contains(QStringLiteral("bgcolor=\"white\"")));
        QVERIFY(text.contains(QStringLiteral("<h2 align=center style=\"color:#8000FF\">")));
        QVERIFY(text.contains(QStringLiteral("Здесь должно быть сообщение адресату.")));

        const QString help = QString::fromUtf8(Embedded("help", "HELP"));
        QVERIFY(help.contains(QStringLiteral("charset=\"utf-8\"")));
        for (const QString& topic :
             {QStringLiteral("Список адресатов"), QStringLiteral("Word"),
              QStringLiteral("латинскими"), QStringLiteral("«Разное» - «Настройки»")})
            QVERIFY2(help.contains(topic), qPrintable(topic));
    }

    void aSecondCopyHandsOverAndEnds() {
        QProcess* first = startProgram();
        QVERIFY(first->waitForStarted());
        // The files are checked right after this wait, so the program must have written them by
        // the time its window can be found.
        QTRY_VERIFY_WITH_TIMEOUT(FindAppWindow(kInstanceClassName, kTitle).has_value(), 30000);
        // The first copy wrote its work files and made the folder.
        QCOMPARE(QFile(work() + "/Varnolt.htm").size(), 242);
        QVERIFY(QFileInfo(work() + "/Varnolt.help.htm").size() > 0);
        QVERIFY(QFileInfo(work() + "/Files").isDir());
        // The embedded sender, ready to be started from the working folder.
        QVERIFY(QFileInfo(work() + "/mailsend").size() > 0);
        QVERIFY(QFileInfo(work() + "/mailsend").isExecutable());

        // A marker: the first copy deletes this file when it closes, so a second copy that ran the
        // same clean-up would be noticed by its absence.
        QFile page(work() + "/Text.htm");
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("first copy's page");
        page.close();

        QProcess* second = startProgram();
        QVERIFY(second->waitForStarted());
        // Blocking is fine here, because the first copy answers the second and not this process.
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        // Both the hand-over and a normal close end with 255, so the code alone does not tell them
        // apart; the state of the files and of the first copy does.
        QCOMPARE(second->exitCode(), 255);
        QVERIFY(QFile::exists(work() + "/Text.htm"));  // the first copy's files untouched
        QCOMPARE(first->state(), QProcess::Running);

        // "Close" ends the first copy normally: exit code 255 and its clean-up ran.
        const auto window = FindAppWindow(kInstanceClassName, kTitle);
        QVERIFY(window.has_value());
        QVERIFY(SendInstanceRequest(*window, InstanceRequest::Close));
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 255);
        // The clean-up removes the message page but leaves the template.
        QVERIFY(!QFile::exists(work() + "/Text.htm"));
        QVERIFY(QFile::exists(work() + "/Varnolt.htm"));
    }

    // Runs last: this process keeps the program's mutex until it ends.
    void theRunningCopyIsBroughtToTheFront() {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With the mutex held here, the started program takes this process for the first copy.
        QVERIFY(HoldInstanceMutex("Varnolt"));
        InstanceWatch watch(&window, kTitle);
        // The watch must be listening, and the spy connected, before the program starts, or its
        // request could be missed.
        QVERIFY(watch.Listening());
        QSignalSpy front(&watch, &InstanceWatch::bringToFrontRequested);

        QProcess* second = startProgram();
        QVERIFY(second->waitForStarted());
        QVERIFY(waitFinished(second, 30000));
        QCOMPARE(second->exitCode(), 255);
        // The request may be delivered after the child has ended, so the count is polled. It must
        // be exactly one.
        QTRY_COMPARE(front.count(), 1);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }
};

VARNOLT_GUI_TEST(StartupTest)
#include "test_startup.moc"
