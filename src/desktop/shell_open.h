// Opening a document or folder with the desktop's preferred program (xdg-open).
#pragma once

#include <string>

#include "support/text.h"

namespace varnolt {

inline constexpr int kShellOpenStarted = 33;

// Starts xdg-open from PATH on the path (as one argument, no shell) without waiting.
// Greater than 32 when it was started; 2 when the path or xdg-open is missing; else the
// errno of the failed start.
int ShellOpen(const std::string& path);

// The person's own editor for a text file, as a program and its arguments (the file goes
// last): $VISUAL, else $EDITOR when it names a windowed editor; a bare program name is
// found on PATH only. Empty when neither or not found, and the program then offers its
// own small editor. A terminal editor in $EDITOR would have no terminal to draw in.
TextArray PageEditorCommand();

}  // namespace varnolt
