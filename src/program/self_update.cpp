/*
 * Replaces the installed program with a newer copy from an update folder. FindUpdateCandidate
 * judges the copy and returns a status; StartupUpdate and UpdateFromMenu turn that into messages
 * or go on to BeginRestart. A running program isn't replaced directly: WriteRestartScript writes a
 * shell script that waits for this process to end, swaps the file and may start the program again,
 * and StartRestart launches it. After UpdateOutcome::Started the process therefore has to exit
 * before the script's wait runs out. A failed swap comes back to the next start through an
 * environment variable.
 */
#include "program/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/process_table.h"
#include "platform/registry_hive.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/file_utils.h"

extern char** environ;

namespace varnolt {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRestartFailedText = "Не удалось начать обновление программы...";
constexpr std::string_view kLastUpdateFailedText =
    "Не удалось заменить программу новой версией из каталога обновления...";

std::string UnsafeFolderText(const std::string& folder) {
    return "Каталог " + folder +
           " доступен для записи другим пользователям, обновление из него запрещено...";
}

std::string NotProgramText(const std::string& candidate) {
    return "Файл " + candidate + " не является исполняемым файлом программы...";
}

std::string UnsafeCandidateText(const std::string& candidate) {
    return "Файл " + candidate +
           " доступен для записи другим пользователям, обновление из него запрещено...";
}

std::string ReadOnlyInstallText(const std::string& folder) {
    return "Нет права записи в каталог " + folder + ", программа не может быть обновлена...";
}

// Sets the latch and answers false, for the routines that answer true on success.
bool RestartFailed() {
    SetError(kRestartFailedText);
    return false;
}

// Mode 0775 leaves 0020 under this mask and is refused; 0755 leaves nothing and passes.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The size test keeps the root folder "/" from becoming empty.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // The root already ends in a slash, so adding another would give "//name".
    return folder == "/" ? folder + name : folder + "/" + name;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/opt/varnolt" gives "/opt", "/varnolt" gives "/", and a bare name gives ".", the working
// folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Single quotes keep everything literal in sh; a quote inside ends the quoting, adds an
// escaped quote and starts it again.
std::string ShellQuote(std::string_view text) {
    // For example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Makes the path independent of the working folder. Dots are folded as text, links are not
// resolved, and on an error the path goes back unchanged.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Writes the script, shows the notice when asked, and starts it.
UpdateOutcome BeginRestart(Operator& op, const UpdateCandidate& found, const TextArray& arguments,
                           bool restart, bool notice) {
    struct stat info {};
    RestartPlan plan;
    plan.scriptPath = RestartScriptPath(found.executable);
    // The script waits for this very process, so the program must end soon after a successful
    // return.
    plan.waitForPid = getpid();
    plan.target = found.executable;
    plan.candidate = AbsolutePath(found.candidate);
    // The new copy takes over the old file's permission bits, with execution for the owner added:
    // 0644 becomes 0744. The mask drops set-user-ID and similar bits.
    if (stat(found.executable.c_str(), &info) == 0) plan.mode = (info.st_mode & 0777) | S_IXUSR;
    plan.arguments = arguments;
    plan.restart = restart;
    if (!WriteRestartScript(plan)) {
        op.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return UpdateOutcome::Failed;
    }
    // Comes before the start of the script, whose countdown begins as soon as it runs.
    if (notice) op.ShowMessageBox(MessageKind::Information, std::string(kRestartNoticeText));
    if (!StartRestart(plan.scriptPath)) {
        // The script never ran, so nothing else will remove it.
        unlink(plan.scriptPath.c_str());
        op.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return UpdateOutcome::Failed;
    }
    return UpdateOutcome::Started;
}

// Shows the reason of a refused candidate; true when it was one.
bool ReportRefusal(Operator& op, const UpdateCandidate& found) {
    // The refusals shown here carry a text from FindUpdateCandidate. Other statuses are left to
    // the caller, which may stay silent about them.
    switch (found.status) {
        case CandidateStatus::UnsafeFolder:
        case CandidateStatus::NotProgram:
        case CandidateStatus::InstallReadOnly:
            op.ShowMessageBox(MessageKind::Error, found.refusal);
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string SameFolderText(const std::string& folder) {
    return "Каталог " + folder + " совпадает с текущим...";
}

std::string WrongFolderText(const std::string& folder) {
    return "Каталог " + folder + " неверный...";
}

// Compares times in steps of two seconds, the precision of FAT file systems: 100 and 101 both give
// 50, and 102 gives 51.
std::int64_t ModificationStep(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    const std::int64_t seconds = info.st_mtim.tv_sec;
    // Division rounds towards zero, so times before 1970 are shifted to round down: -3 gives -2.
    // Without the shift, -1 and 1 would share step 0.
    return seconds >= 0 ? seconds / 2 : (seconds - 1) / 2;
}

// The first check that fails sets the status, so their order decides what the person is told. The
// folder's permissions come before the stop marker, and the age comes before the right to write
// into the install folder.
UpdateCandidate FindUpdateCandidate(const std::string& executablePath,
                                    const std::string& updateFolder, bool withStopMarker) {
    UpdateCandidate found;
    found.executable = executablePath;
    struct stat info {};
    // Without a source, or without the file to replace (a running executable that was
    // deleted meanwhile), there is nothing to do.
    if (updateFolder.empty() || executablePath.empty() ||
        stat(executablePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return found;

    const std::string name = FileNameOf(executablePath);
    const std::string folder = WithoutTrailingSlash(updateFolder);
    found.candidate = JoinPath(folder, name);
    // Covers both returns below: a folder that isn't there and a folder without a file of the
    // program's name.
    found.status = CandidateStatus::Missing;
    struct stat folderInfo {};
    struct stat candidateInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return found;
    if (stat(found.candidate.c_str(), &candidateInfo) != 0) return found;

    // Anyone who may write into the folder could place a program there that we would run.
    if ((folderInfo.st_mode & kWritableByOthers) != 0) {
        found.status = CandidateStatus::UnsafeFolder;
        found.refusal = UnsafeFolderText(folder);
        return found;
    }
    if (withStopMarker) {
        // The stem ends at the first dot, so "varnolt.bin" looks for "varnolt.stp"; a name without
        // a dot is used whole.
        const std::string stem = name.substr(0, name.find('.'));
        struct stat marker {};
        if (stat(JoinPath(folder, stem + ".stp").c_str(), &marker) == 0) {
            found.status = CandidateStatus::StopMarker;
            return found;
        }
    }
    // The mode bits tell whether the file is marked executable for anyone; access tells whether
    // this user may run it and read it for the copy.
    if (!S_ISREG(candidateInfo.st_mode) || (candidateInfo.st_mode & 0111) == 0 ||
        access(found.candidate.c_str(), R_OK | X_OK) != 0) {
        found.status = CandidateStatus::NotProgram;
        found.refusal = NotProgramText(found.candidate);
        return found;
    }
    // Shares the status NotProgram but has its own text, so ReportRefusal shows the right reason.
    if ((candidateInfo.st_mode & kWritableByOthers) != 0) {
        found.status = CandidateStatus::NotProgram;
        found.refusal = UnsafeCandidateText(found.candidate);
        return found;
    }
    // Equal steps count as not newer. The script gives the installed copy the candidate's time, so
    // the next start finds them equal and doesn't update again and again.
    if (ModificationStep(found.candidate) <= ModificationStep(executablePath)) {
        found.status = CandidateStatus::NotNewer;
        return found;
    }
    // The new copy is renamed over the old one, so the folder must take a new file; a
    // script that could not do that would leave the program to fail at every start.
    const std::string installFolder = FolderOf(executablePath);
    // Tested last, so an install folder without write access raises no message while there is
    // nothing newer to install.
    if (access(installFolder.c_str(), W_OK) != 0) {
        found.status = CandidateStatus::InstallReadOnly;
        found.refusal = ReadOnlyInstallText(installFolder);
        return found;
    }
    found.status = CandidateStatus::Newer;
    return found;
}

UpdateOutcome StartupUpdate(Operator& op, const UpdateRequest& request) {
    // The restart script started the old program again after it could not put the new
    // one in place: say so once, and do not run into the same failure again.
    if (const char* failed = std::getenv(kUpdateFailedVariable); failed != nullptr) {
        // Removed from the environment at once, so that later child processes, and a program
        // started by a later script, don't report the same failure again.
        unsetenv(kUpdateFailedVariable);
        op.ShowMessageBox(MessageKind::Error, std::string(kLastUpdateFailedText));
        return UpdateOutcome::Failed;
    }
    if (request.executablePath.empty() || request.updateFolder.empty())
        return UpdateOutcome::NothingToDo;
    // An interactive start looks for a new version even with automatic updates off; an unattended
    // one needs them on.
    if (!request.interactive && !request.autoUpdate) return UpdateOutcome::NothingToDo;

    const UpdateCandidate found =
        FindUpdateCandidate(request.executablePath, request.updateFolder, true);
    if (ReportRefusal(op, found)) return UpdateOutcome::Refused;
    if (found.status == CandidateStatus::StopMarker) return UpdateOutcome::StopMarker;
    // A missing or not newer copy passes without a message at start, unlike in the menu, where the
    // person asked.
    if (found.status != CandidateStatus::Newer) return UpdateOutcome::NothingToDo;

    TextArray arguments = request.arguments;
    // The extra arguments go behind the original ones, and the script passes them on in this
    // order.
    arguments.insert(arguments.end(), request.extraArguments.begin(), request.extraArguments.end());
    return BeginRestart(op, found, arguments, request.restart, request.interactive);
}

UpdateOutcome UpdateFromMenu(Operator& op, const std::string& executablePath,
                             const std::string& updateFolder) {
    if (updateFolder.empty()) return UpdateOutcome::NothingToDo;
    // The stop marker holds back the update at start; a request from the menu goes ahead in spite
    // of it.
    const UpdateCandidate found = FindUpdateCandidate(executablePath, updateFolder, false);
    if (ReportRefusal(op, found)) return UpdateOutcome::Refused;
    if (found.status == CandidateStatus::NotNewer) {
        op.ShowMessageBox(MessageKind::Information, std::string(kNoNewVersionText));
        return UpdateOutcome::NoNewVersion;
    }
    // What is left here is a missing candidate or nothing to replace, and neither gets a message.
    if (found.status != CandidateStatus::Newer) return UpdateOutcome::NothingToDo;
    // The program comes back without its earlier arguments.
    return BeginRestart(op, found, {}, true, true);
}

// Returns the folder to keep: the new one once it has passed the checks, otherwise currentFolder
// unchanged, so the caller can store the result either way.
std::string ChangeUpdateFolder(Operator& op, const std::string& currentFolder,
                               const std::string& executablePath) {
    std::string folder = TrimText(op.EnterPath(std::string(kUpdateFolderCaption), currentFolder));
    if (folder.empty()) return currentFolder;
    folder = WithoutTrailingSlash(folder);

    // The installed copy's own folder cannot be its update source.
    const std::string installFolder = FolderOf(executablePath);
    std::error_code ec;
    // The text comparison works even where the folders can't be examined. equivalent also sees
    // through links and dots, and with an error code it answers false instead of throwing.
    if (folder == installFolder || fs::equivalent(folder, installFolder, ec)) {
        op.ShowMessageBox(MessageKind::Error, SameFolderText(folder));
        return currentFolder;
    }
    struct stat info {};
    // A folder counts as an update source when it holds an entry with the executable's own file
    // name.
    if (stat(JoinPath(folder, FileNameOf(executablePath)).c_str(), &info) != 0) {
        op.ShowMessageBox(MessageKind::Error, WrongFolderText(folder));
        return currentFolder;
    }
    // Uses the same mask as FindUpdateCandidate, so a folder that would be refused at the next
    // update is turned down here already.
    if (stat(folder.c_str(), &info) == 0 && (info.st_mode & kWritableByOthers) != 0) {
        op.ShowMessageBox(MessageKind::Error, UnsafeFolderText(folder));
        return currentFolder;
    }
    return folder;
}

StoredUpdateSettings ReadStoredUpdateSettings() {
    const std::string key = SettingsKey();
    StoredUpdateSettings stored;
    const RegistrySnapshot hive(RegistryRoot::CurrentUser);
    stored.folder = VariantToText(hive.Read(key, "Update"));
    // Just the number 1 switches automatic updates on; other numbers leave them off.
    stored.autoUpdate = VariantToInt(hive.Read(key, "AutoUpdate")) == 1;
    return stored;
}

// The script lies beside the executable, as "/opt/varnolt.update.sh" for "/opt/varnolt", in a
// folder FindUpdateCandidate has found writable.
std::string RestartScriptPath(const std::string& executablePath) {
    return JoinPath(FolderOf(executablePath), FileNameOf(executablePath) + ".update.sh");
}

bool WriteRestartScript(const RestartPlan& plan) {
    // Has to be in the target's own folder: mv is a plain rename within one file system, while
    // across two it would copy and could leave half a program behind.
    const std::string temp =
        JoinPath(FolderOf(plan.target), "." + FileNameOf(plan.target) + ".update-new");
    char mode[8];
    // Written in octal as chmod expects, so 0755 gives "0755". The mask limits it to four digits,
    // which fit the buffer with their zero.
    std::snprintf(mode, sizeof mode, "%04o", plan.mode & 07777u);
    // sleep takes a fraction on the usual systems; where it does not, each try waits a
    // whole second and the limit only grows.
    const int tries = plan.waitSeconds > 0 ? plan.waitSeconds * 5 : 0;

    std::string text =
        "#!/bin/sh\n"
        "# Puts the newer version of the program in place once the running copy has ended.\n";
    text += "pid=" + std::to_string(plan.waitForPid) + "\n";
    // Paths go into the script as quoted literals once and are used as "$target" and the like from
    // then on, so spaces, quotes and dollar signs in them stay harmless.
    text += "target=" + ShellQuote(plan.target) + "\n";
    text += "candidate=" + ShellQuote(plan.candidate) + "\n";
    text += "temp=" + ShellQuote(temp) + "\n";
    text += "script=" + ShellQuote(plan.scriptPath) + "\n";
    // Five tries of 0.2 seconds make a second, so waitSeconds 30 gives 150; zero or less gives up
    // at once if the process is still there.
    text += "tries=" + std::to_string(tries) + "\n";
    // kill -0 sends no signal and just tests that the process exists. When the tries run out, the
    // script removes itself and exits with the target untouched and nothing started.
    text +=
        "while kill -0 \"$pid\" 2>/dev/null; do\n"
        "    if [ \"$tries\" -le 0 ]; then\n"
        "        rm -f -- \"$script\"\n"
        "        exit 1\n"
        "    fi\n"
        "    tries=$((tries - 1))\n"
        "    sleep 0.2 2>/dev/null || sleep 1\n"
        "done\n"
        // Copied beside the target and renamed over it: the target is always either the
        // whole old program or the whole new one.
        "rm -f -- \"$temp\"\n"
        "if cp -- \"$candidate\" \"$temp\" && touch -r \"$candidate\" -- \"$temp\" &&\n";
    // The rename is the last link of the chain, so a failed copy, time stamp or mode leads to the
    // else branch with the old program still whole.
    text += "    chmod -- " + std::string(mode) +
            " \"$temp\" && mv -f -- \"$temp\" \"$target\"; then\n";
    text +=
        "    :\n"
        "else\n"
        "    rm -f -- \"$temp\"\n";
    // Exported so that the program started below inherits it; StartupUpdate reads it and reports
    // the failure.
    text += "    " + std::string(kUpdateFailedVariable) + "=1\n";
    text += "    export " + std::string(kUpdateFailedVariable) + "\n";
    // The shell keeps its script open, so the lines after this removal still run.
    text +=
        "fi\n"
        "rm -f -- \"$script\"\n";
    // Reached after a failed swap too, where it starts the old program. exec lets the program take
    // the shell's place instead of leaving a shell waiting behind it.
    if (plan.restart) {
        text += "exec \"$target\"";
        for (const std::string& argument : plan.arguments) text += " " + ShellQuote(argument);
        text += "\n";
    }

    SetError("");
    // A script left by an earlier attempt is cleared first, because the exclusive open below fails
    // on an existing file. That there was none is no error.
    if (unlink(plan.scriptPath.c_str()) != 0 && errno != ENOENT) return RestartFailed();
    // O_EXCL and O_NOFOLLOW make sure the script is a new file created here, not one reached
    // through a link, and mode 0700 keeps it to its owner.
    const int fd =
        open(plan.scriptPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return RestartFailed();
    const bool written = WriteAll(fd, text) == 0;
    // Runs even after a failed write, so the descriptor doesn't leak. An error on closing counts
    // as well, since a script cut short must not be started.
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(plan.scriptPath.c_str());
        return RestartFailed();
    }
    return true;
}

bool StartRestart(const std::string& scriptPath) {
    SetError("");
    const std::string shell = "/bin/sh";
    // The shell gets the script as an argument, so the script needn't be executable itself. The
    // pointers refer to shell and scriptPath, which outlive the spawn.
    std::vector<char*> argv = {const_cast<char*>(shell.c_str()),
                               const_cast<char*>(scriptPath.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The restarted program inherits these streams through exec, so it no longer writes to the old
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours goes along: the instance lock and socket must end with this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t defaults;
    // Ignored signals stay ignored across exec, so they are set back to their defaults for the
    // script. SIGKILL and SIGSTOP are taken out because their handling can't be changed.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t none;
    // The blocked signals are inherited as well; an empty mask gives the script and the new
    // program a fresh start.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own: a hang-up of the old program's terminal does not reach it.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int result =
        posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
    // Freed before the result is looked at, so the failure path releases them too.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number directly. Zero says that the shell was started, not
    // that the swap worked.
    if (result != 0) return RestartFailed();
    // There is no waiting for the script here: it is itself waiting for this process to end, so
    // each would hold up the other.
    DetachChild(pid);
    return true;
}

}  // namespace varnolt
