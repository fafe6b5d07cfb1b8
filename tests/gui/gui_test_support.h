// Helpers of the window tests: act on a window once its wait loop shows it, and an
// operator that records boxes and answers the save dialog from the script.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "gui/qt_operator.h"

namespace varnolt::testing {

// Runs action on the window once Window::Current() is shown (polled from the event
// loop that the code under test runs). Delete the answered timer to give up waiting.
template <typename Window>
QTimer* WhenShown(std::function<void(Window*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        Window* window = Window::Current();
        if (window == nullptr || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(window);
    });
    timer->start();
    return timer;
}

// The same for the visible Qt file dialog.
inline void WhenFileDialogShown(std::function<void(QFileDialog*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(top);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            action(dialog);
            return;
        }
    });
    timer->start();
}

// A test program's own home: settings, data and the working folder in `home`.
inline void LiveIn(const QString& home) {
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("HOME", home.toUtf8());
    QDir::setCurrent(home);
}

// Types any text, Cyrillic included (QTest::keyClicks takes only ASCII).
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        const QString one(ch);
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, one, Qt::NoModifier);
    }
}

class RecordingOperator : public QtOperator {
public:
    struct Box {
        MessageKind kind;
        std::string text;
    };
    std::vector<Box> boxes;
    std::string saveAnswer;
    std::vector<std::string> saveTitles;

    bool ShowMessageBox(MessageKind kind, const std::string& text) override {
        boxes.push_back({kind, text});
        return true;
    }
    std::string ChooseSaveFile(const std::string& title, const std::string&, const std::string&,
                               int) override {
        saveTitles.push_back(title);
        return saveAnswer;
    }
    bool ReportProgress(ProgressStep, int, const std::string&) override { return false; }
};

// Points the user's and the system's settings and data folders into root, so a test
// never reads or writes the real ones.
inline void IsolateHome(const QString& root) {
    const QByteArray path = root.toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/config");
    qputenv("XDG_DATA_HOME", path + "/data");
    qputenv("VARNOLT_SYSTEM_HIVE", path + "/etc/registry.reg");
    qputenv("VARNOLT_SYSTEM_CONFIG", path + "/etc");
}

}  // namespace varnolt::testing
