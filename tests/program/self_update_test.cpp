// Self-update: which candidate counts, what is refused and said, the update-folder
// command, and real replacements of a running program by the restart script.
#include "program/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/registry_hive.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/fake_operator.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using testkit::FakeOperator;

// An even second, so that one second later is still the same two-second step.
constexpr std::int64_t kInstalled = 1'600'000'000;

// Sets access and modification time to a whole second. The ASSERT ends only this helper on
// failure, not the test that called it.
void SetModified(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A file that
// cannot be examined gives 0, so a missing one fails the comparison with an expected mode.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Zero bytes end the pieces rather than separate them: "a", zero, zero gives "a" and an empty
// piece, so empty arguments survive. Text after the last zero is dropped.
std::vector<std::string> SplitAtZero(const std::string& record) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t zero; (zero = record.find('\0', start)) != std::string::npos; start = zero + 1)
        pieces.push_back(record.substr(start, zero - start));
    return pieces;
}

// An installed program in <root>/<install> and its update folder <root>/<update>, both
// private to the user, the candidate newer by ten seconds.
class SelfUpdateTest : public IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        ResetErrorLatch();
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        // Programs started by a test inherit its environment, so a mark left by an earlier failed
        // update would reach them.
        unsetenv(kUpdateFailedVariable);
    }

    // Fills the four path members and builds both folders. The programs are plain text, enough for
    // tests that never run them; SelfUpdateRunTest installs real ones.
    void MakeInstall(const std::string& installName = "install",
                     const std::string& updateName = "update",
                     const std::string& fileName = "Varnolt.bin") {
        install_ = root_ + "/" + installName;
        update_ = root_ + "/" + updateName;
        exe_ = install_ + "/" + fileName;
        candidate_ = update_ + "/" + fileName;
        WriteText(exe_, "old program", 0755);
        WriteText(candidate_, "new program", 0755);
        // Set the modes explicitly, because those of new folders depend on the umask and a
        // group-writable update folder is refused.
        chmod(install_.c_str(), 0755);
        chmod(update_.c_str(), 0755);
        // The times come last, since writing a file changes its modification time.
        SetModified(exe_, kInstalled);
        SetModified(candidate_, kInstalled + 10);
    }

    std::vector<FakeOperator::Call> Boxes(const FakeOperator& op) const {
        return op.CallsOf("ShowMessageBox");
    }

public:  // the case tables arrange through these
    std::string install_, update_, exe_, candidate_;
};

// For each row the folders are built anew, the row spoils one thing, and FindUpdateCandidate must
// name the status. StartupUpdate then has to turn that status into the right outcome without
// touching the installed program.
TEST_F(SelfUpdateTest, StartupChecksDeclineRefuseOrStopInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(SelfUpdateTest&)> arrange;
        CandidateStatus status;
        UpdateOutcome outcome;  // of StartupUpdate; not run for Newer (it would hand over)
        bool autoUpdate = true;
        std::string folderOverride = "-";  // "-": the update folder as made
    };
    // Returns the step to run later, so the mode is captured by value: the helper has returned by
    // then. The path is read from the fixture only when the step runs, after MakeInstall has
    // filled it.
    auto chmodUpdate = [](mode_t mode) {
        return [mode](SelfUpdateTest& t) { chmod(t.update_.c_str(), mode); };
    };
    auto chmodCandidate = [](mode_t mode) {
        return [mode](SelfUpdateTest& t) { chmod(t.candidate_.c_str(), mode); };
    };
    auto candidateAt = [](std::int64_t seconds) {
        return [seconds](SelfUpdateTest& t) { SetModified(t.candidate_, seconds); };
    };
    // The marker takes the program's name with another extension, Varnolt.bin and Varnolt.stp, and
    // may be empty.
    auto stopMarker = [](SelfUpdateTest& t) { WriteText(t.update_ + "/Varnolt.stp", ""); };
    // The rows fix the order of the checks: a missing candidate or an unsafe folder wins over the
    // stop marker, and the marker wins over the times. Times count in steps of two seconds:
    // kInstalled + 1 is in the same step as kInstalled and not newer, kInstalled + 2 is in the
    // next. With automatic update off, the status is still found but nothing is done, marker or
    // not.
    const std::vector<Case> cases = {
        {"newer", {}, CandidateStatus::Newer, UpdateOutcome::Started},
        {"next two-second step", candidateAt(kInstalled + 2), CandidateStatus::Newer,
         UpdateOutcome::Started},
        {"no folder set", {}, CandidateStatus::NoSource, UpdateOutcome::NothingToDo, true, ""},
        {"folder missing", [](SelfUpdateTest& t) { fs::remove_all(t.update_); },
         CandidateStatus::Missing, UpdateOutcome::NothingToDo},
        {"candidate missing", [](SelfUpdateTest& t) { fs::remove(t.candidate_); },
         CandidateStatus::Missing, UpdateOutcome::NothingToDo},
        {"auto update off", {}, CandidateStatus::Newer, UpdateOutcome::NothingToDo, false},
        {"folder writable by group", chmodUpdate(0775), CandidateStatus::UnsafeFolder,
         UpdateOutcome::Refused},
        {"folder writable by others", chmodUpdate(0757), CandidateStatus::UnsafeFolder,
         UpdateOutcome::Refused},
        {"shared folder with sticky bit", chmodUpdate(01777), CandidateStatus::UnsafeFolder,
         UpdateOutcome::Refused},
        {"candidate not executable", chmodCandidate(0644), CandidateStatus::NotProgram,
         UpdateOutcome::Refused},
        {"candidate writable by group", chmodCandidate(0775), CandidateStatus::NotProgram,
         UpdateOutcome::Refused},
        {"candidate is a folder",
         [](SelfUpdateTest& t) {
             fs::remove(t.candidate_);
             fs::create_directory(t.candidate_);
             // The folder gets the same mode as a good program, so only its type can be the reason
             // for the refusal.
             chmod(t.candidate_.c_str(), 0755);
         },
         CandidateStatus::NotProgram, UpdateOutcome::Refused},
        {"candidate older", candidateAt(kInstalled - 10), CandidateStatus::NotNewer,
         UpdateOutcome::NothingToDo},
        {"same time", candidateAt(kInstalled), CandidateStatus::NotNewer,
         UpdateOutcome::NothingToDo},
        {"one second newer, same step", candidateAt(kInstalled + 1), CandidateStatus::NotNewer,
         UpdateOutcome::NothingToDo},
        {"stop marker before the times",
         [&](SelfUpdateTest& t) {
             stopMarker(t);
             // Equal times alone would give NotNewer; that StopMarker comes out shows the marker
             // is looked at first.
             SetModified(t.candidate_, kInstalled);
         },
         CandidateStatus::StopMarker, UpdateOutcome::StopMarker},
        {"stop marker while auto update off", stopMarker, CandidateStatus::StopMarker,
         UpdateOutcome::NothingToDo, false},
        {"stop marker without candidate",
         [&](SelfUpdateTest& t) {
             stopMarker(t);
             fs::remove(t.candidate_);
         },
         CandidateStatus::Missing, UpdateOutcome::NothingToDo},
        {"stop marker in an unsafe folder",
         [&](SelfUpdateTest& t) {
             stopMarker(t);
             // Both a marker and open rights: the refusal has to win, so that the operator is told
             // about the folder.
             chmod(t.update_.c_str(), 0777);
         },
         CandidateStatus::UnsafeFolder, UpdateOutcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have removed files or changed modes, so nothing of it is reused.
        fs::remove_all(root_ + "/install");
        fs::remove_all(root_ + "/update");
        MakeInstall();
        if (c.arrange) c.arrange(*this);
        // The dash stands for the folder MakeInstall has just made; an empty text means that no
        // folder is set and must pass through unchanged.
        const std::string folder = c.folderOverride == "-" ? update_ : c.folderOverride;

        const UpdateCandidate found = FindUpdateCandidate(exe_, folder, true);
        EXPECT_EQ(found.status, c.status);
        // Goes by the outcome, not the status: with automatic update off the candidate is also
        // Newer, but that row is safe to run on because nothing is started.
        if (c.outcome == UpdateOutcome::Started) continue;

        FakeOperator op;
        UpdateRequest request{exe_, folder, c.autoUpdate, {"arg"}};
        EXPECT_EQ(StartupUpdate(op, request), c.outcome);
        const auto boxes = Boxes(op);
        // A refusal is told once, as an error, in the very words FindUpdateCandidate gave. Other
        // outcomes at start-up stay silent.
        if (c.outcome == UpdateOutcome::Refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].value, static_cast<int>(MessageKind::Error));
            EXPECT_EQ(boxes[0].text, found.refusal);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Whatever the row, no restart script is left and the installed program keeps its content.
        EXPECT_FALSE(Exists(RestartScriptPath(exe_)));
        EXPECT_EQ(ReadWholeFile(exe_), "old program");
    }

    // The refusals name what is wrong in the program's own words.
    fs::remove_all(root_ + "/update");
    MakeInstall();
    chmod(update_.c_str(), 0770);
    // The folder is given with a trailing slash, but the message names it without one.
    EXPECT_EQ(FindUpdateCandidate(exe_, update_ + "/", true).refusal,
              "Каталог " + update_ +
                  " доступен для записи другим пользователям, обновление из него запрещено...");
    // The folder is checked before the file, so it must be in order again for the file's own
    // refusal to show.
    chmod(update_.c_str(), 0755);
    chmod(candidate_.c_str(), 0600);
    EXPECT_EQ(FindUpdateCandidate(exe_, update_, true).refusal,
              "Файл " + candidate_ + " не является исполняемым файлом программы...");
}

TEST_F(SelfUpdateTest, ReadOnlyInstallFolderIsRefusedBeforeAnythingIsWritten) {
    // The permission bits do not hold root back, so the refusal could not happen.
    if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    MakeInstall();
    chmod(install_.c_str(), 0555);
    FakeOperator op;
    EXPECT_EQ(UpdateFromMenu(op, exe_, update_), UpdateOutcome::Refused);
    // Give the right back before the checks; without it the files inside could not be deleted when
    // the test cleans up.
    chmod(install_.c_str(), 0755);
    EXPECT_EQ(op.LastMessage(),
              "Нет права записи в каталог " + install_ + ", программа не может быть обновлена...");
    EXPECT_FALSE(Exists(RestartScriptPath(exe_)));
}

TEST_F(SelfUpdateTest, MenuCommandSaysWhenThereIsNoNewVersion) {
    // Needed before the table, which builds one expected message from update_. The loop makes the
    // folders again under the same names, so that text stays right.
    MakeInstall();
    struct Case {
        const char* name;
        std::function<void(SelfUpdateTest&)> arrange;
        std::string folder;  // "-": the update folder
        UpdateOutcome outcome;
        std::vector<std::string> messages;
    };
    const std::string noNew(kNoNewVersionText);
    // Unlike start-up, the menu answers when the candidate is the same age or older. With no
    // folder or no candidate it says nothing.
    const std::vector<Case> cases = {
        {"no folder", {}, "", UpdateOutcome::NothingToDo, {}},
        {"no candidate",
         [](SelfUpdateTest& t) { fs::remove(t.candidate_); },
         "-",
         UpdateOutcome::NothingToDo,
         {}},
        {"same time",
         [](SelfUpdateTest& t) { SetModified(t.candidate_, kInstalled); },
         "-",
         UpdateOutcome::NoNewVersion,
         {noNew}},
        {"older",
         [](SelfUpdateTest& t) { SetModified(t.candidate_, kInstalled - 100); },
         "-",
         UpdateOutcome::NoNewVersion,
         {noNew}},
        // The stop marker only keeps the program from starting; the menu does not heed it.
        {"stop marker",
         [](SelfUpdateTest& t) {
             WriteText(t.update_ + "/Varnolt.stp", "");
             // With these files start-up would report StopMarker; the menu goes on to the times
             // and finds nothing new.
             SetModified(t.candidate_, kInstalled);
         },
         "-",
         UpdateOutcome::NoNewVersion,
         {noNew}},
        {"unsafe folder",
         [](SelfUpdateTest& t) { chmod(t.update_.c_str(), 0777); },
         "-",
         UpdateOutcome::Refused,
         {"Каталог " + update_ +
          " доступен для записи другим пользователям, обновление из него запрещено..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_);
        fs::remove_all(update_);
        MakeInstall();
        if (c.arrange) c.arrange(*this);
        FakeOperator op;
        EXPECT_EQ(UpdateFromMenu(op, exe_, c.folder == "-" ? update_ : c.folder), c.outcome);
        EXPECT_EQ(op.Messages(), c.messages);
        // Having no new version is news, not an error, so the box is of the information kind.
        if (c.outcome == UpdateOutcome::NoNewVersion) {
            EXPECT_EQ(Boxes(op)[0].value, static_cast<int>(MessageKind::Information));
        }
        EXPECT_FALSE(Exists(RestartScriptPath(exe_)));
    }
}

// ChangeUpdateFolder returns the folder to keep: the answer if it passes the checks, otherwise the
// one it was given.
TEST_F(SelfUpdateTest, UpdateFolderCommandKeepsOnlyAFolderThatHoldsTheProgram) {
    MakeInstall();
    // This folder does not exist, and still comes back unchanged when an answer is cancelled or
    // turned down.
    const std::string current = "/previous/folder";
    fs::create_directories(root_ + "/empty");
    // Private to the user, so the missing program is the only thing wrong with it.
    chmod((root_ + "/empty").c_str(), 0755);
    fs::create_directories(root_ + "/shared");
    // The program is there, so only the open mode set next can lead to the refusal.
    WriteText(root_ + "/shared/Varnolt.bin", "x", 0755);
    chmod((root_ + "/shared").c_str(), 0777);
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // empty: cancelled
        std::string kept;
        std::vector<std::string> messages;
    };
    // Spaces alone count as a cancelled question. Around a real answer they are cut, and then the
    // slash: two spaces, the folder, a slash and a space leave just the folder. The program's own
    // folder is recognised even when spelled with "..", while the message repeats the operator's
    // spelling.
    const std::vector<Case> cases = {
        {"cancelled", {}, current, {}},
        {"blank answer", {"   "}, current, {}},
        {"trimmed, trailing slash removed", {"  " + update_ + "/ "}, update_, {}},
        {"the program's own folder", {install_}, current, {SameFolderText(install_)}},
        {"the program's own folder by another spelling",
         {install_ + "/../install/."},
         current,
         {SameFolderText(install_ + "/../install/.")}},
        {"folder without the program",
         {root_ + "/empty"},
         current,
         {WrongFolderText(root_ + "/empty")}},
        {"missing folder", {root_ + "/nowhere"}, current, {WrongFolderText(root_ + "/nowhere")}},
        {"folder anyone may write",
         {root_ + "/shared"},
         current,
         {"Каталог " + root_ +
          "/shared доступен для записи другим пользователям, обновление из него запрещено..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOperator op;
        // The operator's answers are queued beforehand; an empty list is a cancelled question.
        op.paths.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(ChangeUpdateFolder(op, current, exe_), c.kept);
        const auto& ask = op.LastOf("EnterPath");
        EXPECT_EQ(ask.text, "Каталог обновления");
        EXPECT_EQ(ask.lines, TextArray{current});
        EXPECT_EQ(op.Messages(), c.messages);
        for (const auto& box : Boxes(op))
            EXPECT_EQ(box.value, static_cast<int>(MessageKind::Error));
    }
}

TEST_F(SelfUpdateTest, StartUpReadsOnlyTheStoredFolderAndAnAutoUpdateOfOne) {
    // Made of the brand and program names that SetUp puts into the program values.
    const std::string key = "Brenlow\\Varnolt";
    constexpr RegistryRoot kCu = RegistryRoot::CurrentUser;
    // The organisation's update location is no source at start.
    fs::create_directories(root_ + "/org");
    WriteText(root_ + "/etc/organisation.ini", "[organisation]\nUpdate=" + root_ + "/org\n");
    // Shows that the organisation's file is really found. Otherwise the empty folder below could
    // simply mean that it was not read.
    ASSERT_EQ(DefaultUpdateFolder(), root_ + "/org");
    StoredUpdateSettings stored = ReadStoredUpdateSettings();
    EXPECT_EQ(stored.folder, "");
    EXPECT_FALSE(stored.autoUpdate);  // absent: the menu shows a mark, but no update runs

    WriteRegistryValue(kCu, key, "Update", std::string_view("/srv/update"));
    WriteRegistryValue(kCu, key, "AutoUpdate", std::int32_t{1});
    stored = ReadStoredUpdateSettings();
    EXPECT_EQ(stored.folder, "/srv/update");
    EXPECT_TRUE(stored.autoUpdate);

    // Only 1 switches the update on. Other numbers, 2 and -1 included, count as off, so this is
    // not a test for nonzero.
    for (const std::int32_t off : {0, 2, -1}) {
        WriteRegistryValue(kCu, key, "AutoUpdate", off);
        EXPECT_FALSE(ReadStoredUpdateSettings().autoUpdate) << off;
    }
    // The text "1" counts like the number 1.
    WriteRegistryValue(kCu, key, "AutoUpdate", std::string_view("1"));
    EXPECT_TRUE(ReadStoredUpdateSettings().autoUpdate);
}

TEST_F(SelfUpdateTest, RestartThatCannotBePreparedIsReportedAndDoesNotEndTheProgram) {
    MakeInstall();
    // Something in the way of the script: it cannot be written.
    fs::create_directories(RestartScriptPath(exe_) + "/busy");
    FakeOperator op;
    UpdateRequest request{exe_, update_, true, {}};
    request.interactive = true;
    // The candidate is newer and automatic update is on, so the checks pass and the failure comes
    // from the script. The outcome is not Started, and the caller can go on with the old program.
    EXPECT_EQ(StartupUpdate(op, request), UpdateOutcome::Failed);
    EXPECT_EQ(op.Messages(), std::vector<std::string>{"Не удалось начать обновление программы..."});
    EXPECT_EQ(ReadWholeFile(exe_), "old program");
}

// --- real replacements, with the probe programs built beside the tests ---

class SelfUpdateRunTest : public SelfUpdateTest {
protected:
    void SetUp() override {
        SelfUpdateTest::SetUp();
        output_ = root_ + "/probe.out";
        // Set in the test's own environment, from where it passes to the old probe, the restart
        // script and the program the script starts.
        Set("UPDATE_PROBE_OUTPUT", output_);
    }
    void TearDown() override {
        unsetenv(kUpdateFailedVariable);
        SelfUpdateTest::TearDown();
    }

    // The old probe installed, the new one in the update folder and newer.
    void InstallProbes(const std::string& installName, const std::string& updateName) {
        // Fills the same members as MakeInstall, but with programs that really run, so the whole
        // replacement can be followed.
        install_ = root_ + "/" + installName;
        update_ = root_ + "/" + updateName;
        exe_ = install_ + "/Varnolt";
        candidate_ = update_ + "/Varnolt";
        fs::create_directories(install_);
        fs::create_directories(update_);
        chmod(install_.c_str(), 0755);
        chmod(update_.c_str(), 0755);
        fs::copy_file(UPDATE_PROBE_OLD, exe_, fs::copy_options::overwrite_existing);
        fs::copy_file(UPDATE_PROBE_NEW, candidate_, fs::copy_options::overwrite_existing);
        chmod(exe_.c_str(), 0755);
        chmod(candidate_.c_str(), 0755);
        // After the copying, which would give both files the present time.
        SetModified(exe_, kInstalled);
        SetModified(candidate_, kInstalled + 10);
        // Tells the probe where to look for its update.
        Set("UPDATE_PROBE_FOLDER", update_);
    }

    // What the probe that finally ran wrote: version, outcome, marker, arguments...
    std::vector<std::string> ProbeRecord() {
        // The program that writes this file is started by the script and is no child of the test,
        // so the file's appearance is the only sign to wait for. This is an EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(WaitUntil([&] { return Exists(output_); }, 60000)) << "no probe ran";
        return SplitAtZero(ReadWholeFile(output_));
    }

    // Returns the exit code of the old probe alone. The replacement goes on after that process has
    // ended, so callers read ProbeRecord next.
    int RunOldProbe(const TextArray& arguments) {
        ChildStart start;
        start.program = exe_;
        start.arguments = arguments;
        start.workingFolder = work_;
        int error = 0;
        const int pid = StartChild(start, &error);
        EXPECT_GT(pid, 0) << error;
        return WaitChild(pid);
    }

    std::string output_;
};

TEST_F(SelfUpdateRunTest, NewerProgramReplacesTheRunningOneAndGetsItsArguments) {
    // This file would appear if a shell ran one of the pieces as a command.
    const std::string injected = root_ + "/injected";
    // Each piece goes into both folder names and into an argument; none may run anything.
    const std::vector<std::string> pieces = {
        " space",
        "'quote",
        "\"double",
        "$HOME",
        "`touch " + injected + "`",
        "$(touch " + injected + ")",
        "line\nbreak",
        "back\\slash",
        "Каталог",
        "'; touch " + injected + "; '",
    };
    int round = 0;
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        ++round;
        // The record of the round before would otherwise satisfy ProbeRecord at once.
        fs::remove(output_);
        InstallProbes("install " + std::to_string(round) + piece,
                      "update " + std::to_string(round) + piece);
        // The empty argument must arrive as well, in its place; careless quoting in the script
        // would lose it and shift the rest.
        const TextArray arguments = {"plain", "a" + piece, "", "--flag=" + piece};

        ASSERT_EQ(RunOldProbe(arguments), 0);

        const std::vector<std::string> record = ProbeRecord();
        // The lines below read three pieces and take the arguments from the fourth on.
        ASSERT_GE(record.size(), 3u);
        EXPECT_EQ(record[0], "new");
        // The new program looks for an update in its turn and finds none. If it did, it would
        // replace and restart itself without end.
        EXPECT_EQ(record[1], std::to_string(static_cast<int>(UpdateOutcome::NothingToDo)));
        EXPECT_EQ(record[2], "clean");
        EXPECT_EQ(TextArray(record.begin() + 3, record.end()), arguments);

        EXPECT_EQ(ReadWholeFile(exe_), ReadWholeFile(UPDATE_PROBE_NEW));
        EXPECT_EQ(ModeOf(exe_), 0755u);
        // The copy keeps the candidate's time, so the next start sees nothing newer.
        EXPECT_EQ(ModificationStep(exe_), ModificationStep(candidate_));
        // The new program may write its record while the script is still there, so wait for the
        // script to disappear before counting files.
        EXPECT_TRUE(WaitUntil([&] { return !Exists(RestartScriptPath(exe_)); }));
        // A half-made copy left beside the program would bring the count above 1.
        EXPECT_EQ(fs::directory_entry(install_).exists() &&
                      std::distance(fs::directory_iterator(install_), fs::directory_iterator()),
                  1)
            << "only the program is left in its folder";
        EXPECT_FALSE(Exists(injected));
    }
}

TEST_F(SelfUpdateRunTest, MenuUpdateRestartsWithoutArgumentsAfterTheNotice) {
    InstallProbes("install", "update");
    const std::string report = root_ + "/menu.out";
    // Done in a child process because the script waits for the old process to end. Started from
    // the test itself, it would wait for a process that goes on running.
    const pid_t child = ForkChild([&] {
        FakeOperator op;
        const UpdateOutcome outcome = UpdateFromMenu(op, exe_, update_);
        // What the child records stays in its own memory, so the outcome and the boxes go back
        // through a file. The zero is added as a character; as a string literal it would count as
        // empty and end nothing.
        std::string text = std::to_string(static_cast<int>(outcome)) + '\0';
        for (const auto& box : op.CallsOf("ShowMessageBox"))
            text += std::to_string(box.value) + ":" + box.text + '\0';
        WriteText(report, text);
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(SplitAtZero(ReadWholeFile(report)),
              (std::vector<std::string>{std::to_string(static_cast<int>(UpdateOutcome::Started)),
                                        std::to_string(static_cast<int>(MessageKind::Information)) +
                                            ":" + std::string(kRestartNoticeText)}));

    const std::vector<std::string> record = ProbeRecord();
    // Exactly three pieces, with nothing after the marker: the menu's restart hands over no
    // arguments.
    EXPECT_EQ(record, (std::vector<std::string>{"new", "0", "clean"}));
    EXPECT_EQ(ReadWholeFile(exe_), ReadWholeFile(UPDATE_PROBE_NEW));
}

// A process that has already ended: the script goes on at once.
int EndedProcess() {
    const pid_t pid = ForkChild([] { return 0; });
    // Collect the child here. An ended process that nobody has waited for keeps its entry, and the
    // script could take it for a running one.
    WaitChild(pid);
    return pid;
}

TEST_F(SelfUpdateRunTest, FailedCopyLeavesTheOldProgramRunnableAndSaysSoOnce) {
    InstallProbes("install", "update");
    // The plan is filled by hand, without the checks that would run first, so the copy can be made
    // to fail at a chosen point.
    RestartPlan plan;
    plan.scriptPath = RestartScriptPath(exe_);
    plan.waitForPid = EndedProcess();
    plan.target = exe_;
    plan.candidate = candidate_;
    plan.arguments = {"first arg", "$second"};
    ASSERT_TRUE(WriteRestartScript(plan));
    // Only the owner may read, change or run the script.
    EXPECT_EQ(ModeOf(plan.scriptPath), 0700u);
    fs::remove(candidate_);  // gone before the copy: it fails
    ASSERT_TRUE(StartRestart(plan.scriptPath));

    const std::vector<std::string> record = ProbeRecord();
    // The old program is started again with its own arguments, "$second" unexpanded, and learns of
    // the failure as its outcome.
    EXPECT_EQ(record, (std::vector<std::string>{
                          "old", std::to_string(static_cast<int>(UpdateOutcome::Failed)), "clean",
                          "first arg", "$second"}));
    EXPECT_EQ(ReadWholeFile(exe_), ReadWholeFile(UPDATE_PROBE_OLD));
    // The failed copy has not cost the old program its content or its right to run.
    EXPECT_EQ(ModeOf(exe_), 0755u);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(plan.scriptPath); }));
    // Neither the script nor a partial copy stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdateRunTest, ScriptGivesUpWhileTheOldProcessStillRuns) {
    InstallProbes("install", "update");
    ChildStart sleeper;
    sleeper.program = "/bin/sleep";
    // Far longer than the one second the script is told to wait, so the process is sure to be
    // running when the script gives up.
    sleeper.arguments = {"60"};
    int error = 0;
    const int pid = StartChild(sleeper, &error);
    ASSERT_GT(pid, 0) << error;

    RestartPlan plan;
    plan.scriptPath = RestartScriptPath(exe_);
    plan.waitForPid = pid;
    plan.target = exe_;
    plan.candidate = candidate_;
    plan.waitSeconds = 1;
    ASSERT_TRUE(WriteRestartScript(plan));
    ASSERT_TRUE(StartRestart(plan.scriptPath));
    // The script's disappearance shows that it has finished. Checked earlier, the unchanged
    // program would prove nothing.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(plan.scriptPath); }, 30000));

    EXPECT_EQ(ReadWholeFile(exe_), ReadWholeFile(UPDATE_PROBE_OLD));
    // Neither probe was started: while the old process lives, a second copy must not run beside
    // it.
    EXPECT_FALSE(Exists(output_));
    // End the sleeper and collect it, so that it does not outlive the test.
    kill(pid, SIGKILL);
    WaitChild(pid);
}

}  // namespace
}  // namespace varnolt
