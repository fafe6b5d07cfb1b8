// The whole life of the windowed program, for main: free of Qt headers, so the wiring in
// src/app needs none.
#pragma once

namespace varnolt {

// Start-up, event loop and shut-down; the process's exit code.
int RunProgram(int argc, char** argv);

}  // namespace varnolt
