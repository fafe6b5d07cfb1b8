// The whole life of the windowed program, for main: free of Qt headers, so the wiring in
// src/app needs none.
#pragma once

#include <functional>

#include "support/operator.h"

namespace varnolt {

// Start-up, event loop and shut-down; the process's exit code.
int RunProgram(int argc, char** argv);

// The Qt operator for boxes shown before the main window (the service command line).
// The application object is made on the first call only, so commands that show nothing
// run without a display; RunProgram then goes on with that same application.
std::function<Operator&()> EarlyOperatorSource(int& argc, char** argv);
// Ends the application made for early boxes; main calls it before it returns.
void ReleaseApplication();

}  // namespace varnolt
