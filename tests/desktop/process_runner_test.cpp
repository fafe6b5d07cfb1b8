#include "desktop/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/registry_hive.h"
#include "testkit/fake_operator.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;

class ProcessRunnerTest : public IsolatedHome {
protected:
    std::string MakeTool(const std::string& path, const std::string& body = "exit 0") {
        WriteText(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    }
};

TEST_F(ProcessRunnerTest, RunHiddenPutsEverythingIntoTheOutputFile) {
    testkit::FakeOperator op;
    EXPECT_EQ(RunHidden("echo out; echo err >&2; exit 3", "Varnolt.txt", op), 3);
    EXPECT_EQ(ReadWholeFile("Varnolt.txt"), "out\nerr\n");

    // A command that prints nothing leaves an existing, empty file.
    EXPECT_EQ(RunHidden("true", "Varnolt.txt", op), 0);
    EXPECT_TRUE(Exists("Varnolt.txt"));
    EXPECT_EQ(ReadWholeFile("Varnolt.txt"), "");

    // Standard input is the write-only output file: reading fails at once, never waits.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_NE(RunHidden("read line", "Varnolt.txt", op), 0);
    EXPECT_NE(RunHidden("cat", "Varnolt.txt", op), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));

    // A command ended by a signal.
    EXPECT_EQ(RunHidden("kill -9 $$", "Varnolt.txt", op), 128 + SIGKILL);
}

TEST_F(ProcessRunnerTest, RunHiddenNeverRunsAShellFromTheCurrentFolder) {
    // A planted "sh" in the working folder, or first on PATH, is never the interpreter.
    const std::string planted = "#!/bin/sh\ntouch \"" + root_ + "/planted-ran\"\n";
    WriteText(work_ + "/sh", planted, 0755);
    WriteText(root_ + "/bin/sh", planted, 0755);
    Set("PATH", root_ + "/bin:/usr/bin:/bin");
    EXPECT_EQ(RunHidden("echo hi", "out.txt"), 0);
    EXPECT_EQ(ReadWholeFile("out.txt"), "hi\n");
    Set("PATH", root_ + "/empty");
    EXPECT_EQ(RunHidden("echo again; exit 4", "out.txt"), 4);
    EXPECT_EQ(ReadWholeFile("out.txt"), "again\n");
    EXPECT_FALSE(Exists(root_ + "/planted-ran"));
}

TEST_F(ProcessRunnerTest, RunHiddenPassesTheCommandAsOneArgument) {
    // The caller's text is the one command of sh -c: quotes, newlines and the like do
    // what the shell makes of that one text and nothing more.
    EXPECT_EQ(RunHidden("printf '%s|' \"a b\" 'c;d'\necho done", "o.txt"), 0);
    EXPECT_EQ(ReadWholeFile("o.txt"), "a b|c;d|done\n");
}

TEST_F(ProcessRunnerTest, RunProgramWithoutAShell) {
    testkit::FakeOperator op;
    const std::string tool =
        MakeTool(root_ + "/bin/args",
                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$PWD/args.txt\"; "
                 "sleep 0.2; exit 5");  // long enough for the wait to poll at least once
    // Shell characters and quotes in parameters stay plain text.
    EXPECT_EQ(RunProgram(tool, "one \"two three\" $(touch pwned) ;rm \\\"x", true, op), 5);
    EXPECT_EQ(ReadWholeFile("args.txt"), "[one][two three][$(touch][pwned)][;rm][\"x]");
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_GT(op.eventCalls, 0);

    // Without wait: the process id.
    const std::string sleeper = MakeTool(root_ + "/bin/sleeper", "sleep 0.3");
    const int pid = RunProgram(sleeper, "", false, op);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessExists(pid));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(pid); }));

    EXPECT_EQ(RunProgram(root_ + "/bin/missing", "", true, op), ENOENT);
}

TEST_F(ProcessRunnerTest, SplitAndJoinFollowCommandLineRules) {
    struct Case {
        const char* text;
        TextArray args;
    };
    const Case cases[] = {
        {"", {}},
        {"  a   b ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\"", {""}},
        {"a\\\"b", {"a\"b"}},
        {"\\\\\"a b\"", {"\\a b"}},
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandArguments(c.text), c.args) << c.text;
}

TEST_F(ProcessRunnerTest, FindProgramPathOrder) {
    EXPECT_EQ(FindProgramPath(""), "");
    // The current folder is searched only for a name given with a path.
    MakeTool(work_ + "/sh");
    MakeTool(work_ + "/xdg-open");
    EXPECT_NE(FindProgramPath("sh"), "");
    EXPECT_NE(FindProgramPath("sh"), work_ + "/sh");
    EXPECT_EQ(FindProgramPath("./sh"), work_ + "/sh");
    EXPECT_EQ(FindProgramPath(work_ + "/sh"), work_ + "/sh");
    Set("PATH", root_ + "/empty");
    EXPECT_EQ(FindProgramPath("xdg-open"), "");
    // Nor through a relative or empty PATH entry.
    Set("PATH", ".::" + std::string("../work:") + root_ + "/empty");
    EXPECT_EQ(FindProgramPath("xdg-open"), "");

    // A candidate that cannot be executed is skipped.
    WriteText(root_ + "/plain/tool", "#!/bin/sh\n", 0644);
    MakeTool(root_ + "/exec/tool");
    Set("PATH", root_ + "/plain:" + root_ + "/exec");
    EXPECT_EQ(FindProgramPath("tool"), root_ + "/exec/tool");
    WriteText(work_ + "/plain.sh", "#!/bin/sh\n", 0644);
    EXPECT_EQ(FindProgramPath("./plain.sh"), "");
    std::filesystem::create_directories(root_ + "/folder/tool");
    Set("PATH", root_ + "/folder:" + root_ + "/exec");
    EXPECT_EQ(FindProgramPath("tool"), root_ + "/exec/tool");

    // PATH entries with references expanded, empty entries skipped, in order.
    MakeTool(root_ + "/first/tool");
    MakeTool(root_ + "/second/tool");
    Set("VARNOLT_TOOLS", root_ + "/second");
    Set("PATH", "::" + root_ + "/nothing:%VARNOLT_TOOLS%:" + root_ + "/first");
    EXPECT_EQ(FindProgramPath("tool"), root_ + "/second/tool");

    // The machine hive: App Paths (a quoted path), then the applications key.
    const std::string appTool = MakeTool(root_ + "/opt/app tool");
    WriteRegistryValue(RegistryRoot::LocalMachine,
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\apptool", "",
                       "\"" + appTool + "\" --flag");
    EXPECT_EQ(FindProgramPath("apptool"), appTool);
    const std::string classTool = MakeTool(root_ + "/opt/classtool");
    WriteRegistryValue(RegistryRoot::ClassesRoot, "applications\\classtool\\shell\\open\\command",
                       "", classTool);
    EXPECT_EQ(FindProgramPath("classtool"), classTool);
    // An unquoted command with arguments names no file.
    WriteRegistryValue(RegistryRoot::ClassesRoot, "applications\\withargs\\shell\\open\\command",
                       "", classTool + " %1");
    EXPECT_EQ(FindProgramPath("withargs"), "");
}

TEST_F(ProcessRunnerTest, ProcessListAndTermination) {
    const TextArray lines = ListProcesses(false);
    const std::string ownId = std::to_string(getpid());
    const std::string* own = nullptr;
    for (const auto& line : lines)
        if (ExtractToken(line, 2, "\t") == ownId) own = &line;
    ASSERT_NE(own, nullptr);
    // name, id, resident KB, path.
    EXPECT_EQ(TokenCount(*own, "\t"), 4);
    EXPECT_EQ(ExtractToken(*own, 1, "\t"), "test_desktop");
    EXPECT_GT(TextToInt(ExtractToken(*own, 3, "\t")), 0);
    EXPECT_TRUE(ExtractToken(*own, 4, "\t").ends_with("/test_desktop"));
    for (const auto& line : lines) {
        const int fields = TokenCount(line, "\t");
        EXPECT_TRUE(fields == 2 || fields == 4) << line;
        EXPECT_EQ(ExtractToken(line, 1, "\t"), LowerText(ExtractToken(line, 1, "\t")));
    }
    const TextArray sorted = ListProcesses(true);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return strcoll(a.c_str(), b.c_str()) < 0;
    }));

    EXPECT_FALSE(TerminateProcessById(getpid()));
    EXPECT_FALSE(TerminateProcessById(0));
    EXPECT_FALSE(TerminateProcessById(-1));
    const int pid = RunProgram(MakeTool(root_ + "/bin/long", "exec sleep 30"), "", false);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(TerminateProcessById(pid));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(pid); }));
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(ProcessExists(1 << 23));  // above any id the kernel gives out by default
}

TEST_F(ProcessRunnerTest, RunAndWaitWithEnvironmentAndStop) {
    testkit::FakeOperator op;
    ProgramRun run;
    run.program = MakeTool(root_ + "/bin/sender",
                           "printf '%s|%s|' \"$SMTP_USER_PASS\" \"$1\"; cat; echo \"rc\" >&2");
    run.arguments = {"-sub", "x"};
    run.arguments[0] = "a b;$(x)";
    run.environment = {{"SMTP_USER_PASS", "p\"w d"}};
    run.outputFile = "sender.txt";
    ProgramRunResult result = RunAndWait(run, op);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(ReadWholeFile("sender.txt"), "p\"w d|a b;$(x)|rc\n");

    run.program = MakeTool(root_ + "/bin/hang", "exec sleep 30");
    op.stopAfterEvents = 2;
    const auto begun = std::chrono::steady_clock::now();
    result = RunAndWait(run, op, [&] { return op.StopRequested(); });
    EXPECT_TRUE(result.stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));

    run.program = root_ + "/bin/absent";
    result = RunAndWait(run, op);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, ENOENT);
    run.program = "/bin/sh";
    run.arguments = {std::string("a\0b", 3)};
    result = RunAndWait(run, op);
    EXPECT_EQ(result.error, EINVAL);
}

}  // namespace
}  // namespace varnolt
