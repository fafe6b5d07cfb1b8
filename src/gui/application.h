// The window side of start-up and shut-down: the embedded files from the Qt resources,
// the single-instance listener on the event loop, and RunProgram, which goes through the
// whole life of the program in order.
#pragma once

#include <QObject>
#include <memory>

#include "gui/run_program.h"
#include "platform/instance_guard.h"
#include "program/lifecycle.h"

class QSocketNotifier;
class QWidget;

class QApplication;

namespace varnolt {

// Registers the program's Qt resources (the embedded files and pictures).
void InitEmbeddedResources();
// Qt's own texts (file dialogs, standard buttons) in Russian, when the translations exist.
void InstallRussianQtTexts(QApplication& app);

// Reads embedded file NAME of TYPE from the resource ":/embedded/TYPE/NAME".
EmbeddedFileReader QtResourceReader();

// The running copy's side of the single-instance guard: answers the other copies on the
// event loop. "Bring to front" minimises and restores the window, which brings it to the
// front; "close" closes it.
class InstanceWatch : public QObject {
    Q_OBJECT
public:
    InstanceWatch(QWidget* window, std::string title, QObject* parent = nullptr);
    ~InstanceWatch() override;
    // False when the socket could not be bound (other copies then cannot find this one).
    bool Listening() const { return listening_; }

signals:
    void bringToFrontRequested();
    void closeRequested();

private:
    void BringToFront();

    QWidget* window_;
    std::unique_ptr<InstanceListener> listener_;
    QSocketNotifier* notifier_ = nullptr;
    bool listening_ = false;
};

}  // namespace varnolt
