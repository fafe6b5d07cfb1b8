// The built program started with each service keyword, the way an installer starts it: the
// exit code, what it changed, and that its main window never appeared. Under Xvfb the X
// server's top-level windows are watched while the program runs (a box may appear, the main
// window never); without Xvfb the program runs offscreen and only that watching is skipped.
// Compiled only where the program itself is built.
#ifdef VARNOLT_PROGRAM

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/process_runner.h"
#include "desktop/shortcuts.h"
#include "testkit/isolated_home.h"

extern char** environ;

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

const std::string kProgram = VARNOLT_PROGRAM;
// The main window's title holds this; the copy it registers carries the short title.
const std::string kMainWindowTitle = "Рассылка почтовых сообщений";
const std::string kInstanceTitle = "Рассылка почты";
// A box's title starts with the program's name (the program file's name, capitalised).
const std::string kMessageBoxTitle = "Varnolt - Сообщение";
const std::string kErrorBoxTitle = "Varnolt - Ошибка";
// Generous: the program may be a sanitized debug build on a busy machine.
constexpr int kTimeoutMs = 90000;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool ExecutableOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// This process's environment with some variables replaced (a value) or removed (none).
using EnvChanges = std::map<std::string, std::optional<std::string>>;
std::vector<std::string> EnvironmentWith(const EnvChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.count(text.substr(0, text.find('=')))) result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) result.push_back(name + "=" + *value);
    }
    return result;
}

// Starts file (looked up in the child's PATH) with argv and env in folder cwd; the
// standard output and error go to the given descriptors (-1: /dev/null).
pid_t Spawn(const std::string& file, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const std::string& cwd, int outFd, int errFd,
            int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : devNull, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    environ = vars.data();
    execvp(file.c_str(), args.data());
    _exit(127);
}

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a small tool to its end; its standard output, or nothing when it failed.
std::optional<std::string> Capture(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = Spawn(argv.front(), argv, env, "", fds[1], -1);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || ExitStatus(status) != 0) return std::nullopt;
    return out;
}

struct XWindow {
    std::string id;
    std::string title;  // empty when it has none
};

// A private X server for one test, on a display number it picks itself.
class XServer {
public:
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Empty when it started; else why not.
    std::string Start(const std::string& logPath) {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = Spawn("Xvfb",
                     {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                      "-screen", "0", "1280x1024x24"},
                     EnvironmentWith({}), "", log, log, fds[1]);
        close(fds[1]);
        close(log);
        // Xvfb writes the display number once it accepts clients. Without -noreset it resets
        // whenever its last client leaves, and refuses the program that connects meanwhile.
        std::string number;
        const auto started = Clock::now();
        pollfd waiting{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ElapsedMs(started) < 20000) {
            if (poll(&waiting, 1, 200) <= 0) continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty() || number.back() != '\n')
            return "Xvfb gave no display: " + ReadWholeFile(logPath);
        number.pop_back();
        display_ = ":" + number;
        if (!Exists("/tmp/.X11-unix/X" + number)) return "no socket for display " + display_;
        return {};
    }

    const std::string& Display() const { return display_; }

    // The root window's children; nothing when the server could not be asked.
    std::optional<std::vector<XWindow>> Windows() const {
        const auto text = Capture({"xwininfo", "-root", "-children", "-display", display_},
                                  EnvironmentWith({{"LC_ALL", "C.UTF-8"}}));
        if (!text) return std::nullopt;
        std::vector<XWindow> windows;
        std::size_t at = 0;
        while (at < text->size()) {
            const std::size_t end = std::min(text->find('\n', at), text->size());
            std::string line = text->substr(at, end - at);
            at = end + 1;
            line.erase(0, line.find_first_not_of(' '));
            // "     0x200006 "title": ("res" "class")  160x123+560+450  +560+450"
            if (!line.starts_with("0x")) continue;
            const std::size_t blank = line.find(' ');
            XWindow window{line.substr(0, blank), {}};
            if (line.compare(blank, 2, " \"") == 0) {
                const std::size_t close = line.rfind("\": (");
                if (close != std::string::npos && close > blank + 2)
                    window.title = line.substr(blank + 2, close - blank - 2);
            }
            windows.push_back(std::move(window));
        }
        return windows;
    }

    // The box's default button answers Enter. The key is typed as a keyboard would (XTEST)
    // into the focused box: a key sent to the window itself (--window) fails on its release
    // once the box has gone and leaves the server in a state in which later boxes close
    // by themselves.
    void PressEnter(const std::string& id) const {
        Capture({"xdotool", "windowfocus", id, "key", "Return"},
                EnvironmentWith({{"DISPLAY", display_}}));
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What one start of the program did.
struct ServiceOutcome {
    int exitCode = -1;  // 128 + signal when a signal ended it; -1 when it never ended
    std::string out;    // standard output
    std::string err;
    std::vector<std::string> windows;  // titles of every window seen while it ran
    bool watchFailed = false;

    bool SawTitleStartingWith(const std::string& prefix) const {
        for (const auto& title : windows) {
            if (title.starts_with(prefix)) return true;
        }
        return false;
    }
    bool SawMainWindow() const {
        for (const auto& title : windows) {
            if (title.find(kMainWindowTitle) != std::string::npos) return true;
        }
        return false;
    }
};

std::string Titles(const ServiceOutcome& outcome) {
    std::string titles;
    for (const auto& title : outcome.windows) titles += "\n  \"" + title + "\"";
    return "windows seen:" + titles;
}

struct Started {
    pid_t pid = -1;
    std::string outPath, errPath;
};

enum class Boxes { None, Close };

class ServiceProgramTest : public IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        desktop_ = home_ + "/Desktop";
        fs::create_directories(desktop_);
        fs::create_directories(root_ + "/out");
        fs::create_directories(root_ + "/copy");
        std::string missing;
        for (const char* tool : {"Xvfb", "xwininfo", "xdotool"}) {
            if (!ExecutableOnPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
        }
        if (missing.empty()) {
            x_ = std::make_unique<XServer>();
            const std::string failure = x_->Start(root_ + "/out/xvfb.log");
            ASSERT_EQ(failure, "");
        } else {
            offscreenReason_ = "no " + missing + ": the program ran offscreen, windows unwatched";
        }
    }

    void TearDown() override {
        for (const pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        x_.reset();
        IsolatedHome::TearDown();
    }

    // Marks a test whose window part could not run; called last, as it only returns.
    void SkipUnlessWatched() {
        if (!x_) GTEST_SKIP() << offscreenReason_;
    }

    // Starts the program; argv[0] is what it is started as (found through PATH when it has
    // no folder in it, as a shell would). Offscreen copies stay off the watched display.
    Started Start(const std::vector<std::string>& argv, const std::string& cwd = {},
                  bool offscreen = false) {
        Started started;
        const std::string tag = std::to_string(starts_++);
        started.outPath = root_ + "/out/" + tag + ".out";
        started.errPath = root_ + "/out/" + tag + ".err";
        EnvChanges changes{{"QT_QPA_PLATFORM", "offscreen"},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"XAUTHORITY", std::nullopt},
                           {"ASAN_OPTIONS", "detect_leaks=0"},
                           {"PATH", fs::path(kProgram).parent_path().string() + ":/usr/bin:/bin"}};
        if (x_ && !offscreen) {
            changes["QT_QPA_PLATFORM"] = "xcb";
            changes["DISPLAY"] = x_->Display();
        }
        const int out =
            open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        started.pid = Spawn(argv.front(), argv, EnvironmentWith(changes), cwd.empty() ? work_ : cwd,
                            out, err);
        close(out);
        close(err);
        if (started.pid > 0) running_.insert(started.pid);
        return started;
    }

    // Waits for the end, watching the display meanwhile. With Boxes::Close a box of the
    // program is answered with Enter; offscreen, where it cannot be seen, a program still
    // waiting after a while is ended with SIGTERM instead.
    ServiceOutcome Finish(const Started& started, Boxes boxes = Boxes::None) {
        ServiceOutcome outcome;
        std::map<std::string, Clock::time_point> answered;
        std::set<std::string> seenIds;
        const auto begin = Clock::now();
        bool terminated = false;
        for (;;) {
            int status = 0;
            if (waitpid(started.pid, &status, WNOHANG) == started.pid) {
                outcome.exitCode = ExitStatus(status);
                running_.erase(started.pid);
                break;
            }
            if (x_) {
                const auto windows = x_->Windows();
                if (!windows) outcome.watchFailed = true;
                for (const auto& window : windows.value_or(std::vector<XWindow>{})) {
                    if (seenIds.insert(window.id + window.title).second)
                        outcome.windows.push_back(window.title);
                    if (boxes != Boxes::Close || !window.title.starts_with("Varnolt - ")) continue;
                    // Again after a while, in case the first key came before the box was up.
                    const auto last = answered.find(window.id);
                    if (last == answered.end() || ElapsedMs(last->second) > 1000) {
                        x_->PressEnter(window.id);
                        answered[window.id] = Clock::now();
                    }
                }
            } else if (boxes == Boxes::Close && !terminated && ElapsedMs(begin) > 3000) {
                kill(started.pid, SIGTERM);
                terminated = true;
            }
            if (ElapsedMs(begin) > kTimeoutMs) {
                kill(started.pid, SIGKILL);
                waitpid(started.pid, nullptr, 0);
                running_.erase(started.pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        outcome.out = ReadWholeFile(started.outPath);
        outcome.err = ReadWholeFile(started.errPath);
        EXPECT_FALSE(outcome.watchFailed) << "the X server could not be asked for its windows";
        return outcome;
    }

    // One start with a service keyword. Such a start never reaches the main window's
    // start-up, which would write the work files into the working folder.
    ServiceOutcome Run(const std::vector<std::string>& arguments, Boxes boxes = Boxes::None,
                       const std::string& as = kProgram) {
        std::vector<std::string> argv{as};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ServiceOutcome outcome = Finish(Start(argv), boxes);
        EXPECT_TRUE(fs::is_empty(work_)) << arguments.front() << " wrote into the working folder";
        EXPECT_FALSE(outcome.SawMainWindow()) << arguments.front();
        return outcome;
    }

    // A keyword that shows nothing: no window at all, as it never connects to the display.
    int Quiet(const std::vector<std::string>& arguments, const std::string& as = kProgram) {
        const ServiceOutcome outcome = Run(arguments, Boxes::None, as);
        EXPECT_TRUE(outcome.windows.empty())
            << arguments.front() << " opened " << outcome.windows.size() << " window(s)";
        EXPECT_EQ(outcome.err, "") << arguments.front();
        return outcome.exitCode;
    }

    // The exit code of a box keyword once its box was answered (offscreen: ended waiting).
    int AnsweredBox() const { return x_ ? 0 : 128 + SIGTERM; }

    // An ordinary start of the program (no keyword): another running copy, off the
    // display unless onDisplay. Returns once it has registered its window.
    Started StartCopy(const std::string& as = kProgram, bool onDisplay = false) {
        const Started copy = Start({as, "ordinary"}, root_ + "/copy", !onDisplay);
        EXPECT_TRUE(
            WaitUntil([] { return FindAppWindow(kInstanceClassName, kInstanceTitle).has_value(); },
                      kTimeoutMs))
            << ReadWholeFile(copy.errPath);
        return copy;
    }

    // The program file under another path (a hard link where possible).
    std::string ProgramAt(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::error_code ec;
        fs::create_hard_link(kProgram, path, ec);
        if (ec) fs::copy_file(kProgram, path);
        return path;
    }

    std::string desktop_;
    std::unique_ptr<XServer> x_;
    std::string offscreenReason_;
    std::set<pid_t> running_;
    int starts_ = 0;
};

// The watching itself: an ordinary start shows the main window, and the watcher sees it.
TEST_F(ServiceProgramTest, WatcherSeesTheMainWindowOfAnOrdinaryStart) {
    if (!x_) GTEST_SKIP() << offscreenReason_;
    const Started copy = StartCopy(kProgram, true);
    ServiceOutcome shown;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto windows = x_->Windows();
            for (const auto& window : windows.value_or(std::vector<XWindow>{}))
                shown.windows.push_back(window.title);
            return shown.SawMainWindow();
        },
        kTimeoutMs));
    // SHUTDOWN closes it; the display shows the copy's window meanwhile, so only the codes
    // count here.
    EXPECT_EQ(Finish(Start({kProgram, "SHUTDOWN", kInstanceTitle})).exitCode, 0);
    EXPECT_EQ(Finish(copy).exitCode, 255);  // an ordinary run keeps the start-up exit code
}

TEST_F(ServiceProgramTest, DesktopShortcutKeywordsWriteAndRemoveEntries) {
    // Started by its full path: the shortcut points at it and works in its folder.
    EXPECT_EQ(Quiet({"createicon"}), 0);
    ShortcutInfo icon = ReadShortcut(desktop_ + "/Varnolt.desktop");
    EXPECT_EQ(icon.targetPath, kProgram);
    EXPECT_EQ(icon.workingFolder, fs::path(kProgram).parent_path().string() + "/");
    EXPECT_EQ(icon.description, "Varnolt");
    EXPECT_EQ(icon.arguments, "");

    EXPECT_EQ(Quiet({"CREATEICON", "Desk", "tool"}), 0);  // the words name it
    EXPECT_EQ(ReadShortcut(desktop_ + "/Desk tool.desktop").targetPath, kProgram);

    // Started by a relative path: the path made absolute.
    ProgramAt(root_ + "/opt/Varnolt");
    EXPECT_EQ(Quiet({"CreateIcon", "Relative"}, "../opt/Varnolt"), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Relative.desktop").targetPath, root_ + "/opt/Varnolt");
    EXPECT_EQ(ReadShortcut(desktop_ + "/Relative.desktop").workingFolder, root_ + "/opt/");
    // Started through PATH: the running executable.
    EXPECT_EQ(Quiet({"CREATEICON", "Found"}, "Varnolt"), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Found.desktop").targetPath,
              fs::canonical(kProgram).string());

    // A name of several words is one argument; a second delete finds nothing.
    EXPECT_EQ(Quiet({"DELETEICON", "Desk", "tool"}), 255);
    EXPECT_EQ(Quiet({"DELETEICON", "Desk tool"}), 0);
    EXPECT_FALSE(Exists(desktop_ + "/Desk tool.desktop"));
    EXPECT_EQ(Quiet({"DeleteIcon", "Desk tool"}), 255);
    EXPECT_TRUE(Exists(desktop_ + "/Varnolt.desktop"));

    EXPECT_EQ(Quiet({"CREATEDESKTOPICON", "/usr/bin/tool", "Инструмент", "/srv", "", "-x \"a b\""}),
              0);
    const ShortcutInfo tool = ReadShortcut(desktop_ + "/Инструмент.desktop");
    EXPECT_EQ(tool.targetPath, "/usr/bin/tool");
    EXPECT_EQ(tool.workingFolder, "/srv");
    EXPECT_EQ(tool.description, "Инструмент");
    EXPECT_EQ(tool.arguments, "-x \"a b\"");
    EXPECT_EQ(Quiet({"createdesktopicon", "/usr/bin/tool", "Второй", "/srv", "Описание"}), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Второй.desktop").description, "Описание");
    EXPECT_EQ(Quiet({"CREATEDESKTOPICON"}), 255);

    EXPECT_EQ(Quiet({"DELETEDESKTOPICON", "/usr/bin/tool"}), 0);
    EXPECT_FALSE(Exists(desktop_ + "/Инструмент.desktop"));
    EXPECT_FALSE(Exists(desktop_ + "/Второй.desktop"));
    EXPECT_TRUE(Exists(desktop_ + "/Varnolt.desktop"));
    EXPECT_EQ(Quiet({"DELETEDESKTOPICON", "/usr/bin/tool"}), 255);

    // No desktop folder: nothing to create, and nothing made in its place.
    fs::remove_all(desktop_);
    EXPECT_EQ(Quiet({"CREATEICON"}), 255);
    EXPECT_FALSE(Exists(desktop_));
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, StartupKeywordsWriteAndRemoveTheAutostartEntry) {
    const std::string entry = home_ + "/.config/autostart/Varnolt.desktop";
    EXPECT_EQ(Quiet({"CREATESTARTUP", "-a", "b c", "{DATER}"}), 0);
    const ShortcutInfo info = ReadShortcut(entry);
    EXPECT_EQ(info.targetPath, kProgram);
    EXPECT_EQ(info.arguments, "-a \"b c\" {DATER}");
    EXPECT_EQ(info.workingFolder, fs::path(kProgram).parent_path().string());

    EXPECT_EQ(Quiet({"deleteStartup"}), 0);
    EXPECT_FALSE(Exists(entry));
    EXPECT_EQ(Quiet({"DELETESTARTUP"}), 255);
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, BoxKeywordsShowABoxAndNeverTheMainWindow) {
    struct Case {
        std::vector<std::string> arguments;
        std::string boxTitle;
    };
    const Case cases[] = {
        {{"SHOWMESSAGE", "Первая", "вторая"}, kMessageBoxTitle},
        {{"showmessage", ""}, kMessageBoxTitle},  // one empty line is still a text
        {{"SHOWERROR", "Сбой"}, kErrorBoxTitle},
        {{"ShowVersion"}, kMessageBoxTitle},
        {{"ENDSETUP"}, kMessageBoxTitle},
        {{"HELP"}, kMessageBoxTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const ServiceOutcome outcome = Run(c.arguments, Boxes::Close);
        EXPECT_EQ(outcome.exitCode, AnsweredBox()) << outcome.err;
        if (x_) {
            EXPECT_TRUE(outcome.SawTitleStartingWith(c.boxTitle)) << Titles(outcome);
        }
    }
    // Without a text there is no box, and so no window at all.
    EXPECT_EQ(Quiet({"SHOWMESSAGE"}), 255);
    EXPECT_EQ(Quiet({"SHOWERROR"}), 255);
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, HelpAndVersionOptionsPrintAndEnd) {
    const ServiceOutcome version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    ASSERT_TRUE(version.out.starts_with("Varnolt ")) << version.out;
    const std::string number = version.out.substr(8, version.out.size() - 9);
    EXPECT_EQ(version.out, "Varnolt " + number + "\n");
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;

    const ServiceOutcome help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    TextArray lines;
    for (std::size_t at = 0; at < help.out.size();) {
        const std::size_t end = help.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "unfinished last line";
        lines.push_back(help.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 27u)
        << help.out;  // the HELP box's 18, --send, --bounces, --help, --version
    EXPECT_EQ(lines[0], "Varnolt  v " + number + ":");
    EXPECT_EQ(lines[2], "pause  [имя приложения] - ждет завершения приложения .");
    EXPECT_EQ(lines[12], "endSetup    - показывает окно \"Инсталляция завершена\".");
    EXPECT_EQ(lines[17],
              "unRegistry  - отрегистрирует GUID приложения, если указан в переменной "
              "TavikGuid.");
    EXPECT_TRUE(lines[19].starts_with("--send ")) << lines[19];
    EXPECT_TRUE(lines[22].starts_with("--bounces ")) << lines[22];
    EXPECT_TRUE(lines[25].starts_with("--help ")) << lines[25];
    EXPECT_TRUE(lines[26].starts_with("--version ")) << lines[26];
    for (const ServiceOutcome* outcome : {&version, &help}) EXPECT_TRUE(outcome->windows.empty());
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, RegistryKeywordsFailWithoutAGuidAndChangeNothing) {
    EXPECT_EQ(Quiet({"REGISTRY"}), 255);
    EXPECT_EQ(Quiet({"unregistry"}), 255);
    EXPECT_TRUE(fs::is_empty(root_ + "/etc"));  // the system hive was not written
    EXPECT_FALSE(Exists(home_ + "/.config"));
    EXPECT_FALSE(Exists(home_ + "/.local"));
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, ShutdownClosesARunningCopyAndPauseWaitsForIt) {
    EXPECT_EQ(Quiet({"SHUTDOWN", kInstanceTitle}), 255);  // nobody runs
    EXPECT_EQ(Quiet({"PAUSE", kInstanceTitle}), 0);       // nothing to wait for

    const Started copy = StartCopy();
    EXPECT_EQ(Quiet({"SHUTDOWN", "Другое окно"}), 255);
    EXPECT_TRUE(ProcessExists(copy.pid));

    // PAUSE waits while the copy runs, and ends when SHUTDOWN has closed it.
    const Started pause = Start({kProgram, "pause", kInstanceTitle});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitpid(pause.pid, nullptr, WNOHANG), 0) << "PAUSE did not wait";
    EXPECT_EQ(Quiet({"shutdown", kInstanceTitle}), 0);
    const ServiceOutcome paused = Finish(pause);
    EXPECT_EQ(paused.exitCode, 0);
    EXPECT_TRUE(paused.windows.empty());
    EXPECT_EQ(Finish(copy).exitCode, 255);  // it closed as asked, as an ordinary run ends
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, kInstanceTitle).has_value());
    EXPECT_TRUE(fs::is_empty(work_));
    SkipUnlessWatched();
}

TEST_F(ServiceProgramTest, KillProcessEndsProcessesOfTheNameButNeverItself) {
    // Two processes of a name of their own.
    const std::string sleeper = "vsleep-" + std::to_string(getpid());
    const std::string sleeperPath = root_ + "/bin/" + sleeper;
    fs::create_directories(root_ + "/bin");
    fs::copy_file("/bin/sleep", sleeperPath);
    std::vector<pid_t> sleepers;
    for (int i = 0; i < 2; ++i) {
        sleepers.push_back(
            Spawn(sleeperPath, {sleeperPath, "120"}, EnvironmentWith({}), "", -1, -1));
        running_.insert(sleepers.back());
    }
    ASSERT_TRUE(WaitUntil([&] {
        int count = 0;
        for (const auto& line : ListProcesses(false)) count += line.starts_with(sleeper + "\t");
        return count == 2;
    }));
    std::string upper = sleeper;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Quiet({"KILLPROCESS", upper}), 0);
    for (const pid_t pid : sleepers) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(ExitStatus(status), 128 + SIGKILL);
        running_.erase(pid);
    }
    EXPECT_EQ(Quiet({"KILLPROCESS", sleeper}), 255);  // none left
    EXPECT_EQ(Quiet({"KILLPROCESS"}), 255);

    // The program under a name of its own, once as a running copy and once asked to end
    // that name: the copy (listed first) goes, the walk stops at the program itself.
    const std::string name = "svc-" + std::to_string(getpid());
    const std::string program = ProgramAt(root_ + "/bin/" + name);
    const Started copy = StartCopy(program);
    const ServiceOutcome killer = Run({"KILLPROCESS", name}, Boxes::None, program);
    EXPECT_EQ(killer.exitCode, 255);  // ended by itself, not by SIGKILL
    EXPECT_TRUE(killer.windows.empty());
    EXPECT_EQ(Finish(copy).exitCode, 128 + SIGKILL);
    SkipUnlessWatched();
}

}  // namespace
}  // namespace varnolt

#endif  // VARNOLT_PROGRAM
