// The service command line: a first argument that is a service keyword makes the program
// act as its own installer (shortcuts, boxes, closing or waiting for another copy) and end
// without a window; any other arguments become the parameter list, passed through the
// substitution templates. Qt-free, so start-up can run it before any window exists.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

// Where boxes and dialogs come from. Called only when one is about to be shown, so the
// keywords that show nothing (and --help, --version) never need a window system. An
// empty source means nobody is at the screen (NullOperator).
using OperatorSource = std::function<Operator&()>;

struct ServiceCommandResult {
    // True when a service command ran or the installation check failed: the process ends
    // now with exitCode and opens no window.
    bool handled = false;
    int exitCode = 255;
    // False when an ordinary parameter was empty or its expansion failed (nobody needs it).
    bool parametersOk = true;
};

// Reads Program() (ProgramPath, ProgramName, ProgramVersion), which start-up sets first.
// arguments are the command-line arguments after the program path.
ServiceCommandResult ProcessServiceCommandLine(const TextArray& arguments,
                                               const OperatorSource& operatorSource,
                                               std::ostream& console);
// The same for main's argc/argv, printing --help and --version to standard output.
ServiceCommandResult ProcessServiceCommandLine(int argc, const char* const* argv,
                                               const OperatorSource& operatorSource);

// The ordinary parameters of this run, expanded; empty after a failure.
TextArray& ParameterList();
// The GUID of the program's registered class; empty in this program, so REGISTRY and
// UNREGISTRY end with 255 and the installation check is skipped.
std::string& ApplicationGuid();

// The eighteen lines of the HELP box.
TextArray ServiceHelpLines();
// What --help prints: the HELP box's lines, sending without a window, --help and
// --version. The manual page varnolt(1) says the same.
TextArray CommandLineHelpLines();

}  // namespace varnolt
