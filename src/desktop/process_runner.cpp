/*
 * Finds executables, runs them as child processes while the caller's events keep being handled,
 * and looks up, ends or closes other running processes and copies of the application. Starting
 * follows one path: resolve the program, fill a ChildStart, and let StartChild give a pid, or 0
 * with an errno. That pid then goes to WaitForChild, which polls until the end, or to DetachChild,
 * which leaves it for a later ReapDetachedChildren. Descriptors opened for a child are closed here
 * as soon as the start has been tried.
 */
#include "desktop/process_runner.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process_table.h"
#include "platform/registry_hive.h"
#include "platform/user_paths.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

// A file that can be started: a regular file with execute permission for us.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a program counts. The S_ISREG test is needed because
    // folders usually carry the execute bit too and would pass access alone.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

constexpr const char* kInterpreter = "/bin/sh";

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return path;
    std::string cwd(buffer);
    // In /home/u, "././tool" becomes /home/u/tool, while "../tool" stays readable to the system as
    // /home/u/../tool.
    std::string_view rest(path);
    while (rest.starts_with("./")) rest.remove_prefix(2);
    return cwd + (cwd.ends_with('/') ? "" : "/") + std::string(rest);
}

std::string JoinEntry(std::string_view entry, std::string_view name) {
    std::string path(entry);
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
    return path;
}

// The first PATH entry (references expanded) that holds an executable of this name.
// Empty and relative entries ("." among them) would search the current folder and are
// skipped.
std::string SearchPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string expanded = ExpandEnvironmentRefs(path);
    const int count = TokenCount(expanded, ":");
    // Tokens are numbered from 1, so the loop runs up to and including count.
    for (int i = 1; i <= count; ++i) {
        const std::string entry = ExtractToken(expanded, i, ":");
        if (!entry.starts_with('/')) continue;
        const std::string candidate = JoinEntry(entry, name);
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

// The registry default value of a key as a path: quoted values give the text between
// the first two quotes; references are expanded.
std::string RegisteredPath(RegistryRoot root, const std::string& key) {
    std::string value = VariantToText(ReadRegistryValue(root, key, ""));
    // The empty text before the opening quote is token 1, so "/opt/a b/x" %1, with its quotes,
    // gives /opt/a b/x and the rest of the command is dropped.
    if (value.starts_with('"')) value = ExtractToken(value, 2, "\"");
    return ExpandEnvironmentRefs(value);
}

// Waits for a child of ours: polls every kWaitPollMs (earlier when it ends), processing
// events between polls. Returns the exit code, or nullopt when stopCheck ended the wait.
std::optional<int> WaitForChild(int pid, Operator& op, const std::function<bool()>& stopCheck) {
    // A pidfd becomes readable when the process ends, which lets poll return before its timeout.
    // Where the kernel has no such call the result is negative, and the loop falls back to plain
    // sleeping.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int code = -1;
    std::optional<int> result;
    for (;;) {
        // The end is tested before stopCheck, so a child that has already finished reports its
        // exit code even when a stop is wanted at the same moment.
        if (ChildEnded(pid, &code)) {
            result = code;
            break;
        }
        op.ProcessPendingEvents();
        // Leaving here does not touch the child: it still runs, and the caller has to end it, as
        // RunAndWait does with EndChild.
        if (stopCheck && stopCheck()) break;
        if (pidfd >= 0) {
            pollfd item{pidfd, POLLIN, 0};
            ::poll(&item, 1, kWaitPollMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

// Expects a child that has not yet been seen to end, so the pid still belongs to it. SIGTERM gives
// it two seconds to finish by itself, checked every 20 ms; after SIGKILL the last loop has no
// limit, because that signal cannot be caught or ignored. Events are not processed meanwhile, and
// the exit code is dropped.
void EndChild(int pid) {
    kill(pid, SIGTERM);
    int code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ChildEnded(pid, &code)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    while (!ChildEnded(pid, &code)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The limit counts characters, not bytes, so the cut is made at the byte offset of a character and
// does not split a multi-byte one.
std::string WindowText(std::string_view text) {
    return std::string(text.substr(0, utf8::OffsetOfChar(text, kWindowTextLimit)));
}

bool SameWindowText(std::string_view windowText, std::string_view wanted) {
    const std::string seen = WindowText(windowText);
    // An empty class name or title matches nothing, not even an empty wanted text.
    return !seen.empty() && AsciiLowerText(seen) == AsciiLowerText(wanted);
}

}  // namespace

std::string FindProgramPath(std::string_view name) {
    // A null character would end the text at c_str(), and the file tested would differ from the
    // name asked for.
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    const std::string text(name);
    // A bare name is never looked up in the current folder: a program planted there
    // would run in place of the one meant.
    const bool withPath = text.find('/') != std::string::npos;
    // A path that is not executable does not end the search: the folders and registry keys below
    // are still tried.
    if (withPath && IsExecutableFile(text)) return AbsolutePath(text);

    const std::string own = OwnExecutableFolder();
    if (!own.empty() && IsExecutableFile(JoinEntry(own, name))) return JoinEntry(own, name);

    if (std::string found = SearchPath(name); !found.empty()) return found;

    const std::string filePart = text.substr(text.find_last_of('/') + 1);
    // A backslash separates registry key levels, so such a name would reach a deeper key. An empty
    // part, left by a name ending in '/', would address the parent key itself.
    if (filePart.empty() || filePart.find('\\') != std::string::npos) return {};
    std::string found =
        RegisteredPath(RegistryRoot::LocalMachine,
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + filePart);
    // An empty result fails this test as well, so a missing entry simply leads on to the next key.
    if (IsExecutableFile(found)) return found;
    found = RegisteredPath(RegistryRoot::ClassesRoot,
                           "applications\\" + filePart + "\\shell\\open\\command");
    if (IsExecutableFile(found)) return found;
    return {};
}

std::string FindProgramOnPath(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    const std::string text(name);
    if (text.find('/') != std::string::npos)
        return IsExecutableFile(text) ? AbsolutePath(text) : std::string();
    return SearchPath(name);
}

int RunHidden(std::string_view commandLine, const std::string& outputPath, Operator& op) {
    // Always the system's shell: never one found in the current folder or on PATH.
    const std::string interpreter = kInterpreter;
    // Tested before the output file is opened, so an existing file keeps its contents when nothing
    // can be run.
    if (!IsExecutableFile(interpreter)) return 0;

    int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A file that cannot be made loses the output; the command still runs.
    if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

    ChildStart start;
    start.program = interpreter;
    start.arguments = {"-c", std::string(commandLine)};
    // One descriptor serves all three streams, so output and errors share a file position and
    // follow each other instead of overwriting.
    start.stdinFd = start.stdoutFd = start.stderrFd = fd;
    int error = 0;
    const int pid = StartChild(start, &error);
    if (fd >= 0) close(fd);
    if (pid == 0) {
        unlink(outputPath.c_str());
        return error;
    }
    // With an empty stopCheck the wait ends only with the child, so the -1 merely satisfies the
    // optional.
    return WaitForChild(pid, op, {}).value_or(-1);
}

// One pass with two states: inArgument tells that an argument has begun, even an empty one, and
// quoted tells that blanks belong to it. So a "" b gives three arguments, the middle one empty.
TextArray SplitCommandArguments(std::string_view text) {
    TextArray args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) args.push_back(std::move(current));
            // After the move the string's content is unspecified; clear makes it usable for the
            // next argument.
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t run = 0;
            while (i + run < text.size() && text[i + run] == '\\') ++run;
            // Backslashes are special only in front of a quote. Two before a quote give one
            // backslash and the quote groups; three give one backslash and a literal quote. A run
            // before anything else, as in C:\dir, is kept as it is.
            if (i + run < text.size() && text[i + run] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current.push_back('"');
                } else {
                    quoted = !quoted;
                }
                i += run + 1;
            } else {
                current.append(run, '\\');
                i += run;
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // An unclosed quote runs to the end of the text: a "b c gives a and b c.
    if (inArgument) args.push_back(std::move(current));
    return args;
}

int RunProgram(std::string_view program, std::string_view parameters, bool wait, Operator& op) {
    ReapDetachedChildren();
    ChildStart start;
    start.program = FindProgramPath(program);
    if (start.program.empty()) return ENOENT;
    start.arguments = SplitCommandArguments(parameters);
    int error = 0;
    const int pid = StartChild(start, &error);
    if (pid == 0) return error;
    if (!wait) {
        // Nobody waits for this child, so it is handed over to be collected by a later
        // ReapDetachedChildren call.
        DetachChild(pid);
        return pid;
    }
    return WaitForChild(pid, op, {}).value_or(-1);
}

bool ProcessExists(int pid) {
    // An ended child keeps its pid until it is collected, so this must come before the question
    // whether the pid is alive.
    ReapDetachedChildren();
    return ProcessAlive(pid);
}

TextArray ListProcesses(bool sorted) {
    ReapDetachedChildren();
    TextArray lines;
    for (const auto& entry : SnapshotProcesses()) {
        std::string line = LowerText(entry.name);
        line.push_back('\t');
        line += std::to_string(entry.pid);
        if (entry.opened) {
            line.push_back('\t');
            line += std::to_string(entry.residentKb);
            line.push_back('\t');
            line += entry.exePath;
        }
        lines.push_back(std::move(line));
    }
    if (sorted) {
        // The user's collation; the C order when the environment names no usable locale.
        locale_t collation = newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(0));
        // Whole lines are compared, so equal names are ordered by pid as text: in the C order 10
        // comes before 9. The separate locale object leaves the process-wide locale unchanged.
        std::stable_sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) {
            return collation != static_cast<locale_t>(0)
                       ? strcoll_l(a.c_str(), b.c_str(), collation) < 0
                       : a < b;
        });
        if (collation != static_cast<locale_t>(0)) freelocale(collation);
    }
    return lines;
}

bool TerminateProcessById(int pid) {
    if (pid <= 0 || pid == getpid()) return false;
    // Fails when the process is gone or belongs to someone else. Success means the signal was
    // sent, not that the process has already vanished.
    if (kill(pid, SIGKILL) != 0) return false;
    DetachChild(pid);  // reaped later when it was one of ours
    return true;
}

std::optional<InstanceInfo> FindAppWindow(std::string_view className, std::string_view title) {
    for (auto& instance : ListInstances()) {
        // Without this a copy could find itself under its own title, and WaitWhileAppWindowExists
        // would not return.
        if (instance.pid == getpid()) continue;
        if (SameWindowText(instance.className, className) && SameWindowText(instance.title, title))
            return std::move(instance);
    }
    return std::nullopt;
}

bool CloseAppWindow(std::string_view title) {
    const auto window = FindAppWindow(kInstanceClassName, title);
    if (!window) return false;
    SendInstanceRequest(*window, InstanceRequest::Close);
    return true;
}

void WaitWhileAppWindowExists(std::string_view title, Operator& op) {
    // The list is searched afresh on each pass, so another copy that takes the same title prolongs
    // the wait.
    while (FindAppWindow(kInstanceClassName, title)) {
        op.ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
    }
}

ProgramRunResult RunAndWait(const ProgramRun& run, Operator& op,
                            const std::function<bool()>& stopCheck) {
    ProgramRunResult result;
    ReapDetachedChildren();
    ChildStart start;
    // A program given with a '/' is passed on unchanged. If it is missing, the start fails instead
    // of another program of the same name being found elsewhere.
    start.program =
        run.program.find('/') == std::string::npos ? FindProgramPath(run.program) : run.program;
    if (start.program.empty()) {
        result.error = ENOENT;
        return result;
    }
    start.arguments = run.arguments;
    start.environment = run.environment;
    start.workingFolder = run.workingFolder;
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = -1;
    if (!run.outputFile.empty()) {
        output = open(run.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        // Unlike RunHidden, a file that cannot be opened stops the run before anything is started.
        if (output < 0) {
            // errno is copied first because close may overwrite it.
            result.error = errno;
            if (input >= 0) close(input);
            return result;
        }
    } else {
        output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    start.stdinFd = input;
    start.stdoutFd = start.stderrFd = output;
    const int pid = StartChild(start, &result.error);
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    if (pid == 0) return result;
    result.started = true;
    // The test is for the presence of a code, not its value, so an exit code of 0 takes this
    // branch too.
    if (const auto code = WaitForChild(pid, op, stopCheck)) {
        result.exitCode = *code;
    } else {
        // The child is still running here; exitCode keeps its -1 because the stopped flag tells
        // the outcome.
        EndChild(pid);
        result.stopped = true;
    }
    return result;
}

}  // namespace varnolt
