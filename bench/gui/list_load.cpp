// Lists brought in through the real main window, as a person does it: a file of 100,000
// addresses through "Загрузить из файла" and the same lines through "Вставить из буфера
// обмена", with the progress bar, the event loop let through and the Stop button asked,
// up to the grid repainted (target < 1 s each).
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "gui/main_window.h"
#include "gui/qt_operator.h"
#include "support/program.h"

namespace {

constexpr int kLines = 100'000;

// The window's own operator, with the file dialog answered and the closing count box
// noted instead of waited on.
class ScriptedOperator : public varnolt::QtOperator {
public:
    std::string file;
    std::string lastBox;
    std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                           int) override {
        return file;
    }
    bool ShowMessageBox(varnolt::MessageKind, const std::string& text) override {
        lastBox = text;
        return true;
    }
};

// Distinct addresses, about 10 % invalid and 1 % repeats, with Windows line breaks.
std::string MakeList(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i % 10 == 3)
            text += "broken" + std::to_string(i) + ".example.com";
        else if (i % 100 == 7)
            text += "User" + std::to_string(i / 2) + "@Example.com";
        else
            text += "user" + std::to_string(i) + "@example.com";
        text += "\r\n";
    }
    return text;
}

// One fresh window per run; the action is triggered as its menu item would be.
template <class Prepare>
void ThroughWindow(benchmark::State& state, const char* action, Prepare prepare) {
    int rows = 0;
    std::string box;
    for (auto _ : state) {
        state.PauseTiming();
        ScriptedOperator op;
        varnolt::MainWindow window(&op);
        window.resize(717, 521);
        window.show();
        QApplication::processEvents();
        prepare(op);
        state.ResumeTiming();
        window.findChild<QAction*>(QString::fromLatin1(action))->trigger();
        QApplication::processEvents();
        window.RecipientGrid()->viewport()->repaint();
        state.PauseTiming();
        rows = window.Recipients().Data().RecordCount();
        box = op.lastBox;
        window.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.SetLabel(box);
}

void BM_LoadFileThroughWindow(benchmark::State& state) {
    const QString path = QDir::temp().filePath(QStringLiteral("varnolt-bench-window-list.txt"));
    std::ofstream(path.toStdString(), std::ios::binary) << MakeList(kLines);
    ThroughWindow(state, "loadFromFile",
                  [&](ScriptedOperator& op) { op.file = path.toStdString(); });
    QFile::remove(path);
}
BENCHMARK(BM_LoadFileThroughWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PasteThroughWindow(benchmark::State& state) {
    const QString text = QString::fromStdString(MakeList(kLines));
    ThroughWindow(state, "pasteFromClipboard",
                  [&](ScriptedOperator&) { QGuiApplication::clipboard()->setText(text); });
}
BENCHMARK(BM_PasteThroughWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir home;
    // The windows keep their settings in a private folder.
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
