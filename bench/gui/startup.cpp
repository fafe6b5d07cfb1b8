// The program as a person feels it: start to main window shown (target < 0.5 s), one page
// of the recipient grid scrolled and repainted with a million rows (target < 16 ms), and
// the resident memory of an idle program, and the message preview of a long document.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gui/main_window.h"
#include "support/program.h"

namespace {

QTemporaryDir* g_home = nullptr;

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// One start of the built program, which reports its own figures and quits once its
// window has been painted.
void BM_StartToWindowShown(benchmark::State& state) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VARNOLT_STARTUP_PROBE", "1");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        env.insert(name, qEnvironmentVariable(name));
    QDir(g_home->path()).mkpath("work");
    double programMs = 0;
    double rssKb = 0;
    double wallMs = 0;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(g_home->path() + "/work");
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(VARNOLT_BINARY_DIR "/bin/Varnolt"), {});
        if (!process.waitForFinished(30000)) {
            state.SkipWithError("the program did not finish");
            return;
        }
        wallMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // "startup_ms=N main_to_show_ms=N rss_kb=N"
        for (const QString& field : out.simplified().split(' ')) {
            const auto pair = field.split('=');
            if (pair.size() != 2) continue;
            if (pair[0] == "startup_ms") programMs += pair[1].toDouble();
            if (pair[0] == "rss_kb") rssKb += pair[1].toDouble();
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["start_to_shown_ms"] = programMs / n;
    state.counters["start_to_exit_ms"] = wallMs / n;
    state.counters["idle_rss_MB"] = rssKb / n / 1024.0;
}
BENCHMARK(BM_StartToWindowShown)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// A page down in the recipient grid of a million rows, painted into a picture.
void BM_GridPageOfAMillionRows(benchmark::State& state) {
    varnolt::MainWindow window;
    window.resize(717, 521);
    window.show();
    QApplication::processEvents();
    auto& table = window.Recipients();
    const long rssBefore = ResidentKilobytes();
    for (int i = 0; i < 1'000'000; ++i) {
        // Every seventh row Empty and every eleventh Invalid, so all three colours paint.
        table.AddRecipient(i % 7 == 0    ? std::string()
                           : i % 11 == 0 ? "bad" + std::to_string(i)
                                         : "user" + std::to_string(i) + "@mail.ru");
    }
    window.RecipientsChanged();
    QApplication::processEvents();
    const long rssLoaded = ResidentKilobytes();
    QTableView* grid = window.RecipientGrid();
    QScrollBar* bar = grid->verticalScrollBar();
    bar->setValue(0);
    QPixmap picture(grid->viewport()->size());
    for (auto _ : state) {
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        grid->viewport()->render(&picture);
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.counters["rows"] = table.Data().RecordCount();
    state.counters["rows_per_page"] = bar->pageStep();
    state.counters["table_rss_MB"] = static_cast<double>(rssLoaded - rssBefore) / 1024.0;
    window.close();
}
BENCHMARK(BM_GridPageOfAMillionRows)->Unit(benchmark::kMillisecond);

}  // namespace

// The message page of a 50-page document with tables, as the converter writes it, shown in
// the preview: the HTML parsed and laid out for the tab's width (target < 0.2 s).
void BM_PreviewOfAFiftyPagePage(benchmark::State& state) {
    std::string html =
        "<html><head><meta charset=utf-8></head><body lang=RU><div class=WordSection1>";
    html += "<p class=MsoNormal><span style='font-size:33.0pt;color:red'>Здравствуйте!</span></p>";
    for (int page = 0; page < 50; ++page) {
        for (int p = 0; p < 12; ++p)
            html += "<p class=MsoNormal><span style='font-size:12.0pt;font-family:Arial'>Абзац " +
                    std::to_string(page) + "." + std::to_string(p) +
                    " с обычным текстом письма, <b>выделенным</b> и <i>курсивом</i>.</span></p>";
        html += "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0>";
        for (int r = 0; r < 6; ++r) {
            html += "<tr>";
            for (int c = 0; c < 4; ++c)
                html +=
                    "<td width=150 valign=top style='border:solid windowtext 1.0pt'><p "
                    "class=MsoNormal><span style='font-size:11.0pt'>Ячейка " +
                    std::to_string(r) + ":" + std::to_string(c) + "</span></p></td>";
            html += "</tr>";
        }
        html += "</table>";
    }
    html += "</div></body></html>";
    varnolt::MainWindow window;
    window.resize(717, 521);
    window.show();
    for (auto _ : state) {
        window.ShowPageText(html, QDir::tempPath().toStdString());
        // Laid out for the view, as it is before the first paint.
        benchmark::DoNotOptimize(window.MessageView()->document()->size());
        QApplication::processEvents();
    }
    state.counters["page_KB"] = static_cast<double>(html.size()) / 1024.0;
}
BENCHMARK(BM_PreviewOfAFiftyPagePage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir home;
    g_home = &home;
    // The window and the program started here keep their settings in a private folder.
    for (const char* dir : {"config", "data", "runtime"}) QDir(home.path()).mkpath(dir);
    QFile::setPermissions(home.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    varnolt::Program().ProgramName = "Varnolt";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
