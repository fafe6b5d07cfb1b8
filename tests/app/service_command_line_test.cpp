/*
 * Passes argument lists to ProcessServiceCommandLine in an isolated home folder and checks what
 * comes back and what is left behind. Run makes the call and Exit adds the checks that hold for a
 * handled keyword. The tests then look at the process-wide values (exit code, parameter list,
 * error latch), the console stream, the fake operator's recorded calls and the files written.
 * Because those values outlive a single call, the fixture resets them around each test. Commands
 * that act on other processes are tried against real children, which report through their exit
 * status.
 */
#include "app/service_command_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "desktop/process_runner.h"
#include "desktop/shortcuts.h"
#include "platform/instance_guard.h"
#include "platform/process_table.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/fake_operator.h"
#include "testkit/isolated_home.h"
#include "version.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using testkit::FakeOperator;

// Must agree with the DD.MM.YYYY that SetUp puts into Formats(), since the tests compare this text
// with an expanded {DATER}. The ten characters and the closing zero fit the 16-byte buffer.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &t);
    return buffer;
}

// The kernel's link to the running file, so the answer depends neither on argv[0] nor on what
// SetProgramPath was given.
std::string OwnExecutable() {
    return fs::read_symlink("/proc/self/exe").string();
}

// The test program started again under another name to play one role of a KILLPROCESS
// scene (see KillProcessNeverEndsTheProgramItself).
constexpr const char* kRoleVariable = "VARNOLT_SERVICE_TEST_ROLE";

// The role travels in the environment, which survives execl, so the arguments are free for the
// gtest flags. The caller gets the pid and has to reap the child.
pid_t StartRole(const std::string& program, const std::string& role) {
    return ForkChild([&] {
        setenv(kRoleVariable, role.c_str(), 1);
        // A copy run as one shard of many would skip the role as another shard's test.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        // The role is written as a disabled test so that an ordinary run passes over it; the first
        // flag enables it again and the filter keeps all other tests out of the child.
        execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=ServiceRole.DISABLED_Play", static_cast<char*>(nullptr));
        // Reached only when execl failed. A role itself ends with 0 or 1, so 97 in a failure
        // message points at the start, not at the scene.
        return 97;
    });
}

// Takes a fresh snapshot on each call, so it can serve as a WaitUntil condition. The comparison is
// exact, unlike KILLPROCESS, which ignores case.
int CountProcessesNamed(const std::string& name) {
    int count = 0;
    for (const auto& entry : SnapshotProcesses()) count += entry.name == name ? 1 : 0;
    return count;
}

class ServiceCommandLineTest : public IsolatedHome {
protected:
    // The base SetUp comes first because home_, root_ and work_ are used right after it. Program
    // values are reset before the program path is set, so that the reset cannot undo it.
    void SetUp() override {
        IsolatedHome::SetUp();
        desktop_ = home_ + "/Desktop";
        fs::create_directories(desktop_);
        Set("Kelder", work_);
        ResetProgramValues();
        ResetErrorLatch();
        Formats().shortDateFormat = "DD.MM.YYYY";
        SetProgramPath(root_ + "/opt/Varnolt");
        // A leftover entry shows whether a command really replaces the list: after a handled
        // keyword such as createicon the list must be empty, not merely untouched.
        ParameterList() = {"left over"};
        ApplicationGuid().clear();
    }
    // A GUID left behind would turn on the installation check in the next test, where even Run({})
    // would then be handled and end with 255.
    void TearDown() override {
        ApplicationGuid().clear();
        ResetProgramValues();
        IsolatedHome::TearDown();
    }

    // The console is emptied first, so console_ holds the output of the last command only. Calls
    // recorded in op_ and the count in operatorRequests_ keep growing across runs.
    ServiceCommandResult Run(const TextArray& arguments) {
        console_.str("");
        return ProcessServiceCommandLine(arguments, source_, console_);
    }
    // A handled keyword: its exit code, also left in the process-wide value.
    int Exit(const TextArray& arguments) {
        const ServiceCommandResult result = Run(arguments);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(Program().ExitCode, result.exitCode);
        // -1 equals neither 0 nor 255, so an unhandled keyword also fails the caller's own
        // comparison.
        return result.handled ? result.exitCode : -1;
    }
    // A copy of the program whose window carries this title; it ends when asked to close
    // or, with lifeMs, by itself.
    pid_t StartCopy(const std::string& title, int lifeMs = 0) {
        // The number is taken in the parent before the fork, giving ready-0, ready-1 and so on.
        // With one shared name, the file of an earlier copy would end the wait for a later one too
        // soon.
        const std::string ready = root_ + "/ready-" + std::to_string(copies_++);
        const pid_t pid = ForkChild([=] {
            std::atomic<bool> closing{false};
            InstanceListener listener(std::string(kInstanceClassName), title,
                                      {{}, [&] { closing = true; }});
            if (!listener.Start()) return 4;
            // Written only after the listener has started, so once StartCopy has seen the file the
            // window can be found by its title. If Start fails, no file appears and the parent's
            // wait fails.
            WriteText(ready, "ready");
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifeMs);
            // With lifeMs 0 the end time is already past, so it must not be looked at; such a copy
            // runs until it is asked to close.
            while (!closing && (lifeMs == 0 || std::chrono::steady_clock::now() < end)) {
                listener.Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The status tells the two endings apart: 0 after a close request, 1 when the lifetime
            // ran out. The SHUTDOWN and PAUSE test relies on this.
            return closing ? 0 : 1;
        });
        EXPECT_TRUE(WaitUntil([&] { return Exists(ready); }));
        return pid;
    }

    std::string desktop_;
    FakeOperator op_;
    int operatorRequests_ = 0;
    // Counts how often a command asks for the operator at all. Commands that show nothing must
    // leave the count at 0, which is a stronger check than an empty op_.calls.
    OperatorSource source_ = [this]() -> Operator& {
        ++operatorRequests_;
        return op_;
    };
    std::ostringstream console_;
    int copies_ = 0;
};

TEST_F(ServiceCommandLineTest, KeywordsIgnoreCaseAndCountOnlyAsTheFirstArgument) {
    EXPECT_EQ(Exit({"createicon"}), 0);
    const ShortcutInfo icon = ReadShortcut(desktop_ + "/Varnolt.desktop");
    EXPECT_EQ(icon.targetPath, root_ + "/opt/Varnolt");
    // The desktop shortcut keeps the slash at the end of the folder, while the startup shortcut
    // stores the same folder without it.
    EXPECT_EQ(icon.workingFolder, root_ + "/opt/");
    EXPECT_EQ(icon.description, "Varnolt");
    EXPECT_EQ(icon.arguments, "");
    EXPECT_TRUE(ParameterList().empty());

    // Two words are no keyword: they are ordinary parameters and start-up goes on.
    ServiceCommandResult result = Run({"CREATE", "ICON"});
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(result.parametersOk);
    EXPECT_EQ(ParameterList(), (TextArray{"CREATE", "ICON"}));
    // The exit code was 0 after createicon, so 255 here shows that a call which lets start-up go
    // on sets the value again.
    EXPECT_EQ(Program().ExitCode, 255);
    result = Run({"x", "HELP"});
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(op_.calls.empty());
    // Upper case of Latin letters only: a look-alike Cyrillic letter is no keyword.
    EXPECT_FALSE(Run({"hеlp"}).handled);

    // Nothing was shown, so no window system was needed.
    EXPECT_EQ(operatorRequests_, 0);
}

TEST_F(ServiceCommandLineTest, DesktopShortcutsAreCreatedAndDeleted) {
    // CREATEICON joins its words with a blank, so "Desk" and "tool" give "Desk tool.desktop".
    // DELETEICON does not join, which is why it needs the name as one argument further down.
    EXPECT_EQ(Exit({"CreateIcon", "Desk", "tool"}), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Desk tool.desktop").targetPath, root_ + "/opt/Varnolt");

    // The default name is the program file's name with its extension.
    SetProgramPath(root_ + "/opt/Varnolt.bin");
    EXPECT_EQ(Exit({"CREATEICON"}), 0);
    EXPECT_TRUE(Exists(desktop_ + "/Varnolt.bin.desktop"));
    // A program started through PATH points at the running executable.
    SetProgramPath("Varnolt");
    EXPECT_EQ(Exit({"CREATEICON", "Found"}), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Found.desktop").targetPath, OwnExecutable());
    SetProgramPath(root_ + "/opt/Varnolt");
    // A name that would leave the desktop folder is refused.
    EXPECT_EQ(Exit({"CREATEICON", "../escape"}), 255);
    // Joined to the desktop folder, "../escape" would land one level up, in the home folder, so
    // that is where the file is looked for.
    EXPECT_FALSE(Exists(home_ + "/escape.desktop"));

    // The order is target, name, working folder, message, parameters. The empty message holds its
    // place so that the parameters stay fifth, and their inner quotes must come through unchanged.
    EXPECT_EQ(Exit({"CREATEDESKTOPICON", "/usr/bin/tool", "Инструмент", "/srv", "", "-x \"a b\""}),
              0);
    ShortcutInfo tool = ReadShortcut(desktop_ + "/Инструмент.desktop");
    EXPECT_EQ(tool.targetPath, "/usr/bin/tool");
    EXPECT_EQ(tool.workingFolder, "/srv");
    EXPECT_EQ(tool.description, "Инструмент");  // no message: the name
    EXPECT_EQ(tool.arguments, "-x \"a b\"");
    EXPECT_EQ(Exit({"createDesktopIcon", "/usr/bin/tool", "Второй", "/srv", "Описание"}), 0);
    EXPECT_EQ(ReadShortcut(desktop_ + "/Второй.desktop").description, "Описание");
    EXPECT_EQ(Exit({"CREATEDESKTOPICON"}), 255);  // no target

    // Every shortcut to the target goes, whatever its name; others stay.
    EXPECT_EQ(Exit({"DELETEDESKTOPICON", "/USR/BIN/TOOL"}), 0);
    EXPECT_FALSE(Exists(desktop_ + "/Инструмент.desktop"));
    EXPECT_FALSE(Exists(desktop_ + "/Второй.desktop"));
    EXPECT_TRUE(Exists(desktop_ + "/Desk tool.desktop"));
    EXPECT_EQ(Exit({"DELETEDESKTOPICON", "/usr/bin/tool"}), 255);

    // A name of several words is one argument.
    EXPECT_EQ(Exit({"DELETEICON", "Desk", "tool"}), 255);
    EXPECT_EQ(Exit({"DELETEICON", "Desk tool"}), 0);
    EXPECT_FALSE(Exists(desktop_ + "/Desk tool.desktop"));
    EXPECT_EQ(Exit({"DELETEICON", "Desk tool"}), 255);

    // Without a desktop folder nothing can be created.
    fs::remove_all(desktop_);
    EXPECT_EQ(Exit({"CREATEICON"}), 255);
    EXPECT_EQ(operatorRequests_, 0);
}

TEST_F(ServiceCommandLineTest, StartupShortcutKeepsEachParameterWhole) {
    const std::string entry = home_ + "/.config/autostart/Varnolt.desktop";
    // Only the argument with a blank gets quotes: -a, b c and {DATER} become -a "b c" {DATER},
    // which splits back into the same three.
    EXPECT_EQ(Exit({"CREATESTARTUP", "-a", "b c", "{DATER}"}), 0);
    const ShortcutInfo info = ReadShortcut(entry);
    EXPECT_EQ(info.targetPath, root_ + "/opt/Varnolt");
    EXPECT_EQ(info.arguments, "-a \"b c\" {DATER}");  // keyword arguments are never expanded
    EXPECT_EQ(info.workingFolder, root_ + "/opt");

    EXPECT_EQ(Exit({"deletestartup"}), 0);
    EXPECT_FALSE(Exists(entry));
    EXPECT_EQ(Exit({"DELETESTARTUP"}), 255);
}

TEST_F(ServiceCommandLineTest, BoxesShowTheirTextsAndReportWhetherShown) {
    // With no text argument there is no box and the command fails before the operator is
    // requested. An empty argument is different: it counts as a text and shows a box, as the first
    // case below has it.
    EXPECT_EQ(Exit({"SHOWMESSAGE"}), 255);
    EXPECT_TRUE(op_.calls.empty());
    EXPECT_EQ(operatorRequests_, 0);

    struct Case {
        TextArray arguments;
        MessageKind kind;
        std::string text;
    };
    // Each text argument is put behind its own "\r", so two words give "\rПервая\rвторая" and one
    // empty argument gives just "\r".
    const Case cases[] = {
        {{"SHOWMESSAGE", ""}, MessageKind::Information, "\r"},
        {{"showmessage", "Первая", "вторая"}, MessageKind::Information, "\rПервая\rвторая"},
        {{"SHOWERROR", "Сбой"}, MessageKind::Error, "\rСбой"},
        {{"SHOWVERSION"}, MessageKind::Information, "Версия программы: " VARNOLT_VERSION_TEXT},
        {{"ENDSETUP"}, MessageKind::Information, "Инсталляция завершена."},
        {{"HELP"},
         MessageKind::Information,
         "\rVarnolt  v " VARNOLT_VERSION_TEXT ":"
         "\r"
         "\rpause  [имя приложения] - ждет завершения приложения ."
         "\rshowMessage [сообщение] - показывает сообщение."
         "\rshowError   [ошибка]    - показывает ошибку."
         "\rshowVersion             - показывает версию программы."
         "\rshutDown  [заголовок окна] - ищет запущенное приложение и закрывает его."
         "\rkillProcess [FileName] - ищет запущенное приложение и закрывает его."
         "\rcreateIcon [название иконки] - создает иконку текущей программы на рабочем столе."
         "\rdeleteIcon [название иконки] - удаляет иконку на рабочем столе."
         "\rcreateStartup [параметры запуска]  - создает иконку текущей программы в АвтоЗапуске."
         "\rdeleteStartup  - удаляет иконку текущей программы в АвтоЗапуске."
         "\rendSetup    - показывает окно \"Инсталляция завершена\"."
         "\rcreateDesktopIcon [FileName] [Name] [WorKDir] [Message] [Parameters] - создает иконку "
         "на рабочем столе."
         "\rdeleteDesktopIcon [FileName]  - удаляет иконку на рабочем столе."
         "\r"
         "\rregistry    - регистрирует GUID приложения, если указан в переменной TavikGuid."
         "\runRegistry  - отрегистрирует GUID приложения, если указан в переменной TavikGuid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        op_.ClearCalls();
        EXPECT_EQ(Exit(c.arguments), 0);
        // Has to stop the test on failure, because the next lines read the last recorded box. The
        // calls were cleared for this case, so the count covers one command.
        ASSERT_EQ(op_.CountOf("ShowMessageBox"), 1);
        EXPECT_EQ(op_.LastOf("ShowMessageBox").text, c.text);
        EXPECT_EQ(op_.LastOf("ShowMessageBox").value, static_cast<int>(c.kind));
    }
    // Without a version the first help line has none.
    Program().ProgramVersion.clear();
    EXPECT_EQ(Exit({"HELP"}), 0);
    // Ten bytes are the whole first line: "\r", the seven letters of the name, ":" and the next
    // "\r".
    EXPECT_EQ(op_.LastOf("ShowMessageBox").text.substr(0, 10), "\rVarnolt:\r");

    // A box that cannot be built fails the command.
    op_.messageBoxResult = false;
    // The extra "x" gives SHOWERROR a text to show. Without one, a 255 could come from the missing
    // text, as with SHOWMESSAGE above, and say nothing about the box.
    for (const auto* keyword : {"HELP", "SHOWVERSION", "ENDSETUP", "SHOWERROR"})
        EXPECT_EQ(Exit({keyword, "x"}), 255) << keyword;
}

TEST_F(ServiceCommandLineTest, HelpAndVersionOptionsPrintToStandardOutput) {
    EXPECT_EQ(Exit({"--version"}), 0);
    EXPECT_EQ(console_.str(), "Varnolt " VARNOLT_VERSION_TEXT "\n");
    EXPECT_EQ(Exit({"--help"}), 0);
    const std::string help = console_.str();
    // Same wording as the box, but without its leading break and with "\n" in place of "\r".
    EXPECT_TRUE(help.starts_with("Varnolt  v " VARNOLT_VERSION_TEXT ":\n\npause  [имя приложения]"))
        << help;
    // The eighteen lines of the HELP box, then how to send and read bounces without a
    // window, then --help and --version.
    EXPECT_NE(help.find("если указан в переменной TavikGuid.\n\n--send "), std::string::npos)
        << help;
    EXPECT_NE(help.find("\n\n--bounces "), std::string::npos) << help;
    EXPECT_NE(help.find("\n\n--help      - "), std::string::npos) << help;
    EXPECT_TRUE(help.ends_with("\n--version   - показывает имя и версию программы.\n")) << help;
    // The box's 18 lines, three blank separators and the --help and --version lines make 23, which
    // leaves four for the parts that begin with --send and --bounces. A new help line changes this
    // number.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 27);
    EXPECT_EQ(operatorRequests_, 0);
}

TEST_F(ServiceCommandLineTest, ClassRegistrationNeedsAGuid) {
    const std::string hive = root_ + "/etc/registry.reg";
    EXPECT_EQ(Exit({"REGISTRY"}), 255);
    EXPECT_EQ(Exit({"UNREGISTRY"}), 255);
    EXPECT_FALSE(Exists(hive));
    EXPECT_FALSE(Run({}).handled);  // no GUID: no installation check

    // With a GUID, start-up ends unless the class is registered for this program file.
    ApplicationGuid() = "{6F1C2A10-0000-4000-8000-000000000001}";
    const ServiceCommandResult missing = Run({});
    EXPECT_TRUE(missing.handled);
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_EQ(op_.LastOf("ShowMessageBox").text,
              "\rFailed to find GUID '{6F1C2A10-0000-4000-8000-000000000001}'.\r"
              "\rExecute program installation.");
    EXPECT_EQ(op_.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error));
    EXPECT_EQ(Exit({"REGISTRY"}), 0);
    EXPECT_FALSE(Run({}).handled);
    // The GUID is still registered, but for /opt/Varnolt; a program file elsewhere must be stopped
    // just as if nothing were registered.
    SetProgramPath(root_ + "/elsewhere/Varnolt");
    EXPECT_TRUE(Run({}).handled);
    SetProgramPath(root_ + "/opt/Varnolt");
    EXPECT_EQ(Exit({"UNREGISTRY"}), 0);
    // Ordinary parameters do not get round the installation check: with the class gone again, the
    // call ends start-up instead of filling the list.
    EXPECT_TRUE(Run({"ordinary"}).handled);
}

TEST_F(ServiceCommandLineTest, ShutdownClosesAnotherCopyAndPauseWaitsForIt) {
    EXPECT_EQ(Exit({"SHUTDOWN", "Рассылка почты"}), 255);  // nobody runs
    EXPECT_EQ(Exit({"PAUSE", "Рассылка почты"}), 0);       // nothing to wait for

    const pid_t copy = StartCopy("Рассылка почты");
    EXPECT_EQ(Exit({"SHUTDOWN", "Другое окно"}), 255);
    EXPECT_TRUE(ProcessAlive(copy));
    EXPECT_EQ(Exit({"shutdown", "Рассылка почты"}), 0);
    EXPECT_EQ(WaitChild(copy), 0);  // it ended because it was asked to close

    // PAUSE returns once the copy has gone by itself.
    const pid_t shortLived = StartCopy("Короткая", 400);
    EXPECT_EQ(Exit({"PAUSE", "Короткая"}), 0);
    // Looked up before the child is reaped: the window must already be gone when PAUSE returns,
    // which shows that it waited out the 400 ms. The status 1 below shows that it did not ask the
    // copy to close.
    EXPECT_FALSE(FindAppWindow(kInstanceClassName, "Короткая").has_value());
    EXPECT_EQ(WaitChild(shortLived), 1);
    EXPECT_EQ(operatorRequests_, 0);
}

// KILLPROCESS ends real processes by name, so these tests aim it at a private copy of /bin/sleep
// whose name holds this test's pid. Other sleep processes and test runs going on at the same time
// are not matched. Children in started_ are still to be reaped; a test that reaps them itself must
// clear the list.
class KillProcessTest : public ServiceCommandLineTest {
protected:
    void SetUp() override {
        ServiceCommandLineTest::SetUp();
        // A folder everyone may enter, for programs run under another user.
        char pattern[] = "/tmp/varnolt-kill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bin_ = pattern;
        // mkdtemp creates the folder for its owner alone, and a child that has switched to another
        // user could not start a program in it.
        chmod(bin_.c_str(), 0755);
        sleeper_ = "vsleep-" + std::to_string(getpid());
        fs::copy_file("/bin/sleep", bin_ + "/" + sleeper_);
        chmod((bin_ + "/" + sleeper_).c_str(), 0755);
    }
    void TearDown() override {
        // The children are killed and reaped before their program's folder is removed, whether or
        // not the test passed.
        for (const pid_t pid : started_) {
            kill(pid, SIGKILL);
            WaitChild(pid);
        }
        std::error_code ignored;
        fs::remove_all(bin_, ignored);
        ServiceCommandLineTest::TearDown();
    }
    pid_t StartSleeper(uid_t uid = 0, bool asUser = false) {
        const std::string program = bin_ + "/" + sleeper_;
        const pid_t pid = ForkChild([=] {
            // The group has to change first: once setuid has given up root, setgid would be
            // refused.
            if (asUser && (setgid(uid) != 0 || setuid(uid) != 0)) return 96;
            execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            return 97;
        });
        started_.push_back(pid);
        return pid;
    }

    std::string bin_, sleeper_;
    std::vector<pid_t> started_;
};

TEST_F(KillProcessTest, EndsEveryProcessOfTheName) {
    const pid_t a = StartSleeper();
    const pid_t b = StartSleeper();
    // Until execl has run, a child still carries the test program's name and KILLPROCESS would
    // miss it, so both must be visible under the new name first.
    ASSERT_TRUE(WaitUntil([&] { return CountProcessesNamed(sleeper_) == 2; }));
    // The name is compared without regard to case.
    std::string upper = sleeper_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Exit({"KILLPROCESS", upper}), 0);
    EXPECT_EQ(WaitChild(a), 128 + SIGKILL);
    EXPECT_EQ(WaitChild(b), 128 + SIGKILL);
    // Both pids are reaped and may be given to other processes, so TearDown must not signal them.
    started_.clear();
    EXPECT_EQ(Exit({"KILLPROCESS", sleeper_}), 255);  // none left
    EXPECT_EQ(Exit({"KILLPROCESS"}), 255);
}

TEST_F(KillProcessTest, NeverEndsAnotherUsersProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    const pid_t other = StartSleeper(65534, true);
    ASSERT_TRUE(WaitUntil([&] { return CountProcessesNamed(sleeper_) == 1; }));
    // The test runs as root here, which could signal the process; 255 therefore shows that
    // KILLPROCESS itself leaves out processes of other users.
    EXPECT_EQ(Exit({"KILLPROCESS", sleeper_}), 255);
    EXPECT_TRUE(ProcessAlive(other));
}

// The scene: a copy of the test program under a name of its own ("sleep" role) runs
// before a second copy ("kill" role), which starts a third (its own fork, listed after it)
// and asks KILLPROCESS for that name. The first ends, the program itself stops the walk
// with 255, and the third lives on.
TEST_F(KillProcessTest, NeverEndsTheProgramItself) {
    const std::string name = "svc-self-" + std::to_string(getpid());
    const std::string program = bin_ + "/" + name;
    fs::copy_file(OwnExecutable(), program);
    chmod(program.c_str(), 0755);
    const pid_t before = StartRole(program, "sleep");
    started_.push_back(before);
    // The first copy must be running under its name before the killer starts, or the order in the
    // process list that the scene depends on would not be certain.
    ASSERT_TRUE(WaitUntil([&] { return CountProcessesNamed(name) == 1; }));
    const pid_t killer = StartRole(program, "kill");
    // 0 is the verdict worked out inside the "kill" role, which alone can see the result of its
    // command.
    EXPECT_EQ(WaitChild(killer), 0);
    EXPECT_EQ(WaitChild(before), 128 + SIGKILL);
    started_.clear();
}

// The body of a child started by StartRole rather than a test of its own. It leaves through _exit,
// so gtest's closing work is skipped and the status is exactly the role's.
TEST(ServiceRole, DISABLED_Play) {
    const char* role = std::getenv(kRoleVariable);
    ASSERT_NE(role, nullptr);
    if (std::string(role) == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(1);
    }
    // A plain fork without exec keeps the program's name, which makes this child a third match for
    // KILLPROCESS.
    const pid_t after = ForkChild([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 1;
    });
    const std::string name = fs::path(OwnExecutable()).filename().string();
    ASSERT_TRUE(WaitUntil([&] { return CountProcessesNamed(name) == 3; }));
    std::vector<int> before;
    for (const auto& entry : SnapshotProcesses()) {
        // Leaving out this process and its own fork leaves the copy started first. The size is
        // checked to be 1 later, because none_of on an empty list would be true without proving
        // anything.
        if (entry.name == name && entry.pid != getpid() && entry.pid != after)
            before.push_back(entry.pid);
    }
    const ServiceCommandResult result =
        ProcessServiceCommandLine({"KILLPROCESS", name}, {}, std::cout);
    auto allEnded = [&] {
        return std::none_of(before.begin(), before.end(),
                            [](int pid) { return ProcessAlive(pid); });
    };
    // The first copy's parent is the outer test, which reaps it only after this process has ended.
    // The wait therefore counts on ProcessAlive reporting a killed but unreaped process as not
    // alive.
    const bool ok = result.handled && result.exitCode == 255 && before.size() == 1 &&
                    WaitUntil(allEnded) && ProcessAlive(after);
    kill(after, SIGKILL);
    WaitChild(after);
    _exit(ok ? 0 : 1);
}

TEST_F(ServiceCommandLineTest, OrdinaryParametersAreExpanded) {
    ServiceCommandResult result = Run({"a", "{DATER}", "", "b"});
    EXPECT_FALSE(result.handled);
    EXPECT_FALSE(result.parametersOk);  // the empty argument ends the list
    // What stood before the empty argument is kept and expanded, "b" after it is dropped, and
    // parametersOk reports the cut.
    EXPECT_EQ(ParameterList(), (TextArray{"a", Today()}));

    result = Run({"x", "{COUNTER}", "{COUNTER}"});
    EXPECT_TRUE(result.parametersOk);
    EXPECT_EQ(ParameterList(), (TextArray{"x", "1", "2"}));

    // A help request only keeps the list unexpanded: the counter does not move.
    result = Run({"/?", "{COUNTER}"});
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(ParameterList(), (TextArray{"/?", "{COUNTER}"}));
    // The file starts with the last number given out, 2 after the run above. Had the help request
    // been expanded, it would read "3;".
    EXPECT_EQ(ReadWholeFile(work_ + "/counter").substr(0, 2), "2;");

    // A typed value asks the operator.
    op_.values = {"семь"};
    result = Run({"{CON|Номер}"});
    EXPECT_EQ(ParameterList(), TextArray{"семь"});
    EXPECT_EQ(operatorRequests_, 1);
}

TEST_F(ServiceCommandLineTest, FailedExpansionEmptiesTheListSilently) {
    WriteText(work_ + "/first.txt", "первый\n");
    // An unclosed brace, empty braces, and a file that does not exist. In the third list first.txt
    // is there, so the failure comes from the second item and the good first one must go as well.
    for (const TextArray& arguments :
         {TextArray{"a{b"}, TextArray{"{}"}, TextArray{"{T:first.txt}", "{missing.txt}"}}) {
        SetError("");
        const ServiceCommandResult result = Run(arguments);
        EXPECT_FALSE(result.handled);
        EXPECT_FALSE(result.parametersOk);
        EXPECT_TRUE(ParameterList().empty()) << arguments.front();
        EXPECT_FALSE(ErrorLatch().ErrorFlag);
        EXPECT_EQ(Program().ExitCode, 255);
    }
    EXPECT_TRUE(op_.calls.empty());
    EXPECT_EQ(operatorRequests_, 0);
}

TEST_F(ServiceCommandLineTest, ListFileGivesTheParameters) {
    WriteText(work_ + "/list.txt", "one\r\n{DATER}\r\n\r\nlast");
    ServiceCommandResult result = Run({"@list.txt", "ignored"});
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(result.parametersOk);
    // Line ends of both characters are removed, and the last line needs none. Unlike an empty
    // argument on the command line, the empty line stays as a parameter and does not end the list.
    EXPECT_EQ(ParameterList(), (TextArray{"one", Today(), "", "last"}));

    // A keyword inside a list file is only a parameter.
    WriteText(work_ + "/keyword.txt", "HELP\n");
    EXPECT_FALSE(Run({"@keyword.txt"}).handled);
    EXPECT_EQ(ParameterList(), TextArray{"HELP"});
    EXPECT_TRUE(op_.calls.empty());

    WriteText(work_ + "/help.txt", "-?\n{COUNTER}\n");
    EXPECT_FALSE(Run({"@help.txt"}).handled);
    EXPECT_EQ(ParameterList(), (TextArray{"-?", "{COUNTER}"}));

    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 3 + 1 + 3 + 1 = 8.
    WriteText(work_ + "/binary.txt", std::string("one\0two\n", 8));
    WriteText(work_ + "/huge.txt", std::string(3 << 20, 'x'));
    // /dev/zero has no end, so this case returns only if reading a list is bounded; the 3 MiB file
    // tests the limit on an ordinary file.
    for (const auto* list : {"@missing.txt", "@", "@binary.txt", "@huge.txt", "@/dev/zero"}) {
        result = Run({list});
        EXPECT_FALSE(result.handled) << list;
        EXPECT_FALSE(result.parametersOk) << list;
        EXPECT_TRUE(ParameterList().empty()) << list;
        EXPECT_FALSE(ErrorLatch().ErrorFlag) << list;
    }
    // The {COUNTER} behind "-?" was the only one in this test, so a counter file would mean that
    // the help list had been expanded after all.
    EXPECT_FALSE(Exists(work_ + "/counter"));
    EXPECT_TRUE(op_.calls.empty());
}

}  // namespace
}  // namespace varnolt
