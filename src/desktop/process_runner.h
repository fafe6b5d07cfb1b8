// Starting other programs and waiting for them with the window kept alive, finding
// executables the way the shell does, and the small controls over other running
// programs that start-up and the service command line need.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/instance_guard.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

// Pause between the polls of a wait; pending events are processed at each poll.
// Short enough that the window answers a click at once while a sender runs; a child
// that ends wakes the wait earlier anyway.
inline constexpr int kWaitPollMs = 50;
// The class name every running copy announces on its instance socket and looks for in
// others. Copies of other versions answer and ask with the same name, so it stays.
inline constexpr std::string_view kInstanceClassName = "TApplication";
// At most this many characters of a class name or title are compared.
inline constexpr int kWindowTextLimit = 48;

// The full path of an executable: the name itself when it is given with a path
// (relative ones against the current folder, which is searched for nothing else), the
// program's own folder, the PATH entries (references expanded), then the App Paths and
// applications keys of the machine hive. Only executable files count; empty when none.
std::string FindProgramPath(std::string_view name);
// The executable of this name in the PATH entries only (references expanded); a name
// given with a path is taken as it stands when executable. Empty when none. For the
// desktop's programs the program starts itself, which no other folder may stand in for.
std::string FindProgramOnPath(std::string_view name);

// Runs the command line through "/bin/sh -c" with standard input, output and error all on
// the output file (created or truncated; input is write-only, so a command that reads it
// fails at once). The exit code (128 + signal when a signal ended it); 0 when there is no
// interpreter; the errno of a failed start, and the output file is removed.
int RunHidden(std::string_view commandLine, const std::string& outputPath,
              Operator& op = NullOperator());

// Starts the program with the parameters split as a command line splits them (blanks,
// double quotes), without a shell. Without wait: the new process's id. With wait: its
// exit code. When the start fails: the errno (ENOENT when the program is not found).
int RunProgram(std::string_view program, std::string_view parameters, bool wait,
               Operator& op = NullOperator());

// Splits parameters into arguments: blanks separate, double quotes group, a backslash
// escapes a quote (2n backslashes before a quote give n and the quote groups).
TextArray SplitCommandArguments(std::string_view parameters);

bool ProcessExists(int pid);
// "name<TAB>pid" and, for processes that can be queried, "<TAB>size KB<TAB>path".
// Sorted by the user's collation when asked, else in /proc order.
TextArray ListProcesses(bool sorted);
// Never this process, never a group or every process (ids <= 0). Uses SIGKILL, so the
// process's exit status is "killed" rather than a chosen code.
bool TerminateProcessById(int pid);

// The first other running copy whose class and title (48 characters at most each) equal
// the given ones, ignoring the case of Latin letters.
std::optional<InstanceInfo> FindAppWindow(std::string_view className, std::string_view title);
// Asks the copy with this title to close and waits until it has handled the request.
bool CloseAppWindow(std::string_view title);
// Returns when no copy with this title is running; no time limit.
void WaitWhileAppWindowExists(std::string_view title, Operator& op = NullOperator());

// --- running a program directly ---

struct ProgramRun {
    std::string program;  // a path, or a name looked up with FindProgramPath
    TextArray arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to ours
    std::string outputFile;     // standard output and error; created or truncated
    std::string workingFolder;  // empty: the current one
};

struct ProgramRunResult {
    bool started = false;
    int error = 0;      // errno of a failed start
    int exitCode = -1;  // when it ended by itself
    bool stopped = false;
};

// Starts the program without a shell (standard input empty) and waits, processing
// pending events between polls. When stopCheck answers true the program is asked to end
// (SIGTERM, then SIGKILL after two seconds) and the result says stopped.
ProgramRunResult RunAndWait(const ProgramRun& run, Operator& op,
                            const std::function<bool()>& stopCheck = {});

}  // namespace varnolt
