// Self-update from an update folder: a newer copy of the running executable placed there
// by the administrator replaces the program. The program writes a small restart script
// beside its executable, starts it detached and ends; the script waits for the old
// process to end, puts the new copy in place with one rename, starts it with the old
// arguments and removes itself.
//
// Used by the GUI:
//   at start, before any window:
//       const StoredUpdateSettings stored = ReadStoredUpdateSettings();
//       UpdateRequest request{OwnExecutablePath(), stored.folder, stored.autoUpdate,
//                             arguments};  // argv[1..], taken before Qt removes its own
//       switch (StartupUpdate(op, request)) {
//           case UpdateOutcome::Started: return 0;               // end at once
//           case UpdateOutcome::StopMarker: return ExitCode;     // end at once, no window
//           default: break;                                      // start normally
//       }
//   "Обновить программу":  if (UpdateFromMenu(op, OwnExecutablePath(), UpdateFolder) ==
//                              UpdateOutcome::Started) close the main window;
//   "Указать адрес обновления":  UpdateFolder = ChangeUpdateFolder(op, UpdateFolder,
//                              OwnExecutablePath()); then enable "Обновить программу"
//                              exactly when UpdateFolder is not empty.
// Every box these show goes through the operator; the GUI shows nothing of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

inline constexpr std::string_view kNoNewVersionText = "Нет новой версии программы.";
inline constexpr std::string_view kRestartNoticeText = "Сейчас программа будет перезапущена.";
inline constexpr std::string_view kUpdateFolderCaption = "Каталог обновления";
// Set by the restart script for the old program it starts again after a failed copy, so
// that this start reports the failure instead of trying the same update once more.
inline constexpr const char* kUpdateFailedVariable = "VARNOLT_UPDATE_FAILED";
// How long the restart script waits for the old process to end before it gives up.
inline constexpr int kRestartWaitSeconds = 120;

// "Каталог " + folder + " совпадает с текущим..." and "Каталог " + folder + " неверный...".
std::string SameFolderText(const std::string& folder);
std::string WrongFolderText(const std::string& folder);

enum class UpdateOutcome {
    NothingToDo,   // declined without a word: no source, nothing there, not newer at start
    NoNewVersion,  // the menu command said "Нет новой версии программы."
    Refused,       // an unsafe folder or candidate: an error box said why
    Failed,        // the restart could not be prepared, or the last one failed: a box said so
    StopMarker,    // the update folder holds the stop marker: end at once, before any window
    Started,       // the restart script runs: end the program now
};

// What the update folder offers for the running executable, decided without side effects.
enum class CandidateStatus {
    NoSource,         // no folder set, or no executable path
    Missing,          // the folder or the candidate does not exist
    UnsafeFolder,     // the folder is writable by group or others
    StopMarker,       // the folder holds <stem>.stp
    NotProgram,       // not a regular executable file, or writable by group or others
    NotNewer,         // not newer than the installed copy (two-second steps)
    InstallReadOnly,  // the executable's own folder cannot be written
    Newer,
};

struct UpdateCandidate {
    CandidateStatus status = CandidateStatus::NoSource;
    std::string executable;  // the installed copy: the running executable's full path
    std::string candidate;   // folder + "/" + the executable's file name
    std::string refusal;     // the error text for UnsafeFolder, NotProgram, InstallReadOnly
};

// The checks in their order: source set, folder and candidate exist, the folder is safe,
// the stop marker, the candidate is a safe regular executable, it is newer, the
// executable's folder is writable. withStopMarker off skips the marker (menu command).
UpdateCandidate FindUpdateCandidate(const std::string& executablePath,
                                    const std::string& updateFolder, bool withStopMarker);

// Last-write time in two-second steps; -1 when the file is missing.
std::int64_t ModificationStep(const std::string& path);

struct UpdateRequest {
    std::string executablePath;  // the running executable's full path
    std::string updateFolder;    // the stored folder; empty: no update source
    bool autoUpdate = false;     // the stored AutoUpdate is 1 (needed unless interactive)
    TextArray arguments;         // the running program's arguments, passed on as they are
    TextArray extraArguments;    // appended after them
    bool restart = true;         // start the new copy once it is in place
    bool interactive = false;  // say "Сейчас программа будет перезапущена." first
};

// The automatic update at start (and its interactive form). Start-up checks decline in
// silence; an unsafe source, a restart that cannot be prepared, and a failed earlier
// update are reported through op.
UpdateOutcome StartupUpdate(Operator& op, const UpdateRequest& request);

// "Обновить программу": nothing without a folder or a candidate; "Нет новой версии
// программы." when not newer; otherwise the notice, the restart script (no arguments) and
// Started, after which the caller closes the main window.
UpdateOutcome UpdateFromMenu(Operator& op, const std::string& executablePath,
                             const std::string& updateFolder);

// "Указать адрес обновления": asks with EnterPath ("Каталог обновления", starting with the
// current folder) and answers the folder to keep: the new one when it holds the program,
// else the current one after an error box. A cancelled or empty answer changes nothing.
std::string ChangeUpdateFolder(Operator& op, const std::string& currentFolder,
                               const std::string& executablePath);

// The two stored values the start-up update reads directly, before the settings load:
// "Update" (no default location applies) and whether "AutoUpdate" is stored as 1.
struct StoredUpdateSettings {
    std::string folder;
    bool autoUpdate = false;
};
StoredUpdateSettings ReadStoredUpdateSettings();

// --- the restart script ---

struct RestartPlan {
    std::string scriptPath;
    pid_t waitForPid = 0;   // the old process
    std::string target;     // the executable to replace
    std::string candidate;  // its new version
    unsigned mode = 0755;   // permissions of the new copy
    TextArray arguments;    // for the restarted program
    bool restart = true;
    int waitSeconds = kRestartWaitSeconds;
};

// The script beside the executable: <folder>/<name>.update.sh.
std::string RestartScriptPath(const std::string& executablePath);
// Writes the POSIX sh script (mode 0700), replacing an old one. Every path and argument is
// quoted, so nothing in them is interpreted. False, with the latch set, when it fails.
bool WriteRestartScript(const RestartPlan& plan);
// Starts "/bin/sh script" in a session of its own, stdio on /dev/null and no other
// descriptor inherited; does not wait. False, with the latch set, when it cannot start.
bool StartRestart(const std::string& scriptPath);

}  // namespace varnolt
