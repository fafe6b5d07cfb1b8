// Varnolt: sends one prepared message to a list of recipients.
#include "app/console_bounces.h"
#include "app/console_send.h"
#include "app/service_command_line.h"
#include "gui/run_program.h"
#include "program/lifecycle.h"

int main(int argc, char** argv) {
    // A service command does its work and ends the process without a main window.
    varnolt::InitProgramValues(argc > 0 ? argv[0] : "Varnolt");
    // A send from a script runs on the console to its end; no application object is made.
    if (const std::optional<int> sent = varnolt::RunConsoleSendCommand(argc, argv)) return *sent;
    // Reading bounces from files only reads and prints.
    if (const std::optional<int> read = varnolt::RunConsoleBouncesCommand(argc, argv)) return *read;
    const varnolt::ServiceCommandResult service =
        varnolt::ProcessServiceCommandLine(argc, argv, varnolt::EarlyOperatorSource(argc, argv));
    if (service.handled) {
        varnolt::ReleaseApplication();
        return service.exitCode;
    }
    return varnolt::RunProgram(argc, argv);
}
