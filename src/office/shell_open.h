// Opening a document or folder with the desktop's preferred program (xdg-open).
#pragma once

#include <string>

namespace varnolt {

inline constexpr int kShellOpenStarted = 33;

// Starts xdg-open on the path (as one argument, no shell) without waiting. Greater than
// 32 when it was started; 2 when the path or xdg-open is missing; else the errno of the
// failed start.
int ShellOpen(const std::string& path);

}  // namespace varnolt
