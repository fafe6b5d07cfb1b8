#include "desktop/shell_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "desktop/process_runner.h"
#include "platform/process_table.h"

namespace varnolt {

int ShellOpen(const std::string& path) {
    ReapDetachedChildren();
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return 2;
    ChildStart start;
    start.program = FindProgramOnPath("xdg-open");
    if (start.program.empty()) return 2;
    // "--" is not understood by xdg-open, so a name that looks like an option is made
    // relative to the current folder instead.
    start.arguments = {path.starts_with('-') ? "./" + path : path};
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    start.stdinFd = input;
    int error = 0;
    const int pid = StartChild(start, &error);
    if (input >= 0) close(input);
    if (pid == 0) return error;
    DetachChild(pid);
    return kShellOpenStarted;
}

namespace {

// The editor's bare name is looked up on PATH only; a path the person wrote stays theirs.
TextArray FromPath(TextArray command) {
    if (command.empty() || command.front().find('/') != std::string::npos) return command;
    std::string program = FindProgramOnPath(command.front());
    if (program.empty()) return {};
    command.front() = std::move(program);
    return command;
}

}  // namespace

TextArray PageEditorCommand() {
    const char* visual = std::getenv("VISUAL");
    if (visual != nullptr && *visual != 0) return FromPath(SplitCommandArguments(visual));
    const char* editor = std::getenv("EDITOR");
    if (editor == nullptr || *editor == 0) return {};
    TextArray command = SplitCommandArguments(editor);
    if (command.empty()) return {};
    static const char* const kWindowed[] = {
        "gedit", "gnome-text-editor", "kate",    "kwrite", "mousepad", "pluma", "xed", "geany",
        "gvim",  "featherpad",        "leafpad", "code",   "subl"};
    const std::string& program = command.front();
    const std::string name = program.substr(program.find_last_of('/') + 1);
    for (const char* windowed : kWindowed)
        if (name == windowed) return FromPath(std::move(command));
    return {};
}

}  // namespace varnolt
