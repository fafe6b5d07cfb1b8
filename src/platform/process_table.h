// The running processes as /proc shows them, and the children this program started.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnolt {

struct ProcessEntry {
    int pid = 0;
    std::string name;     // the executable's file name (the short command name when hidden)
    bool opened = false;  // the process is ours to query: the size and path below apply
    long residentKb = 0;  // resident set size in KB
    std::string exePath;  // empty when it cannot be read
};

// One entry per process (threads are not processes); entries that vanish while they are
// read are left out. Empty when /proc cannot be read.
std::vector<ProcessEntry> SnapshotProcesses();
// A living process with this id (zombies have ended and do not count).
bool ProcessAlive(int pid);

// --- children ---

struct ChildStart {
    std::string program;                 // path of the executable; not searched
    std::vector<std::string> arguments;  // after argv[0], which is the program
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    int stdinFd = -1;                                              // -1: inherited
    int stdoutFd = -1;
    int stderrFd = -1;
    std::string workingFolder;  // empty: the current one
};

// Starts the program directly (no shell). The process id, or 0 with *error set to the
// errno of the failure. Text with a zero byte cannot be passed and gives EINVAL.
int StartChild(const ChildStart& start, int* error);
// The exit code of a wait status: the code itself, or 128 + the signal that ended it.
int ExitCodeOfStatus(int status);
// Checks once; true when the child has ended (and is reaped), with its exit code.
bool ChildEnded(int pid, int* exitCode);
// A child nobody waits for: it is reaped by ReapDetachedChildren so no zombie stays.
void DetachChild(int pid);
void ReapDetachedChildren();

}  // namespace varnolt
