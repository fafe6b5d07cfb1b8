// Start-up values, the organisation rule, the embedded work files and the clean-up at exit.
#include "program/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "mailing/send_journal.h"
#include "mailing/sending_run.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/fake_operator.h"
#include "testkit/files.h"
#include "version.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Writes through a temporary stream that is closed at the end of the statement, so the file is
// complete before the next line runs. An existing file is replaced. A missing folder makes the
// write fail without a word, so the tests create the folder first.
void Touch(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test works in a fresh folder that is its current directory.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Remember the folder the test program came from before changing it; TearDown goes back
        // there.
        old_ = fs::current_path();
        // The process id keeps test programs running side by side apart, and the test name does
        // the same for tests within one process.
        dir_ = fs::temp_directory_path() /
               ("varnolt-lifecycle-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left such a folder behind if it died before
        // TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        // Program values, settings and the error latch are shared by the whole process, so what
        // one test leaves in them would reach the next.
        ResetProgramValues();
        ResetSettings();
        ResetErrorLatch();
        // Most tests here do not call InitProgramValues, yet they expect file names built from
        // this name, such as Varnolt.htm and Varnolt.log.
        Program().ProgramName = "Varnolt";
    }
    void TearDown() override {
        // Leave the folder before removing it. Otherwise the process would stand in a deleted
        // folder and the next SetUp could not read its current path.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_;
    fs::path dir_;
};

TEST_F(LifecycleTest, ProgramValuesComeFromTheStartedName) {
    // The name loses its folder and everything from the first dot on, not just the last extension:
    // "./Mailer.new.exe" gives "Mailer", and with it "Mailer.help.htm" and "Mailer.log".
    struct Case {
        const char* argv0;
        const char* name;
    } cases[] = {{"/opt/varnolt/Varnolt", "Varnolt"},
                 {"./Mailer.new.exe", "Mailer"},
                 {"Varnolt", "Varnolt"}};
    for (const Case& c : cases) {
        ResetProgramValues();
        // Another format goes in first, so the check for DD.MM.YYYY shows that InitProgramValues
        // sets it itself.
        Formats().shortDateFormat = "YYYY-MM-DD";
        InitProgramValues(c.argv0);
        // The path is kept exactly as given, folder and extension included; only the name is cut.
        EXPECT_EQ(Program().ProgramPath, c.argv0);
        EXPECT_EQ(Program().ProgramName, c.name);
        EXPECT_EQ(Program().HelpFileName, std::string(c.name) + ".help.htm");
        EXPECT_EQ(Program().SenderLogFile(), std::string(c.name) + ".log");
        EXPECT_EQ(Program().ProgramVersion, VARNOLT_VERSION_TEXT);
        EXPECT_EQ(Program().ExitCode, 255);
        EXPECT_EQ(Program().BrandName, "Brenlow");
        EXPECT_EQ(Formats().shortDateFormat, "DD.MM.YYYY");
    }
    // A brand set before start-up stays.
    ResetProgramValues();
    Program().BrandName = "Other";
    InitProgramValues("Varnolt");
    EXPECT_EQ(Program().BrandName, "Other");
}

TEST_F(LifecycleTest, OrganisationValuesApplyWhenThePrefixIsAnywhereInTheAddress) {
    OrganisationDefaults org;
    org.present = true;
    org.NetworkPrefix = "10.20.";
    org.Subject = "Рассылка";
    org.Sender = "office@example.org";
    org.Password = "secret";
    org.Server = "smtp.example.org";
    org.Port = "587";
    for (const char* inside : {"10.20.1.5", "192.10.20.7"}) {
        // Without this reset the second address could pass on the values the first one left.
        ResetSettings();
        ApplyOrganisationRule(org, inside);
        EXPECT_EQ(Settings().Subject, "Рассылка") << inside;
        EXPECT_EQ(Settings().SenderAddress, "office@example.org");
        EXPECT_EQ(Settings().Password, "secret");
        EXPECT_EQ(Settings().SmtpServer, "smtp.example.org");
        EXPECT_EQ(Settings().SmtpPort, "587");
    }
    OrganisationDefaults none;  // no file installed
    // Three ways not to apply: another network, an unknown address, and no defaults at all. The
    // last uses an address that would match, so the missing defaults alone decide.
    for (const auto& [defaults, address] :
         {std::pair{org, std::string("172.16.0.1")}, std::pair{org, std::string()},
          std::pair{none, std::string("10.20.1.5")}}) {
        // When the rule does not apply it writes the plain values rather than leaving the settings
        // alone. The sender is filled anew in each round; in the first round the password, server
        // and port still hold the organisation's values from the loop above, so their clearing is
        // seen too.
        Settings().SenderAddress = "left@over";
        ApplyOrganisationRule(defaults, address);
        EXPECT_EQ(Settings().Subject, "Information from Kelder") << address;
        EXPECT_EQ(Settings().SenderAddress, "");
        EXPECT_EQ(Settings().Password, "");
        EXPECT_EQ(Settings().SmtpServer, "");
        EXPECT_EQ(Settings().SmtpPort, "");
    }
}

// Keys are type, slash, name, in the order MapReader joins them.
std::map<std::string, std::string> kEmbedded = {{"MAILSEND/sender", "#!/bin/sh\nexit 0\n"},
                                                {"HTM/page", "<html>page</html>"},
                                                {"HELP/help", "<html>help</html>"}};

EmbeddedFileReader MapReader(const std::map<std::string, std::string>& files) {
    // The map is captured by value, so the reader does not depend on the caller's map staying
    // alive. An unknown key gives nullopt, which stands for a file that is not embedded.
    return [files](std::string_view name, std::string_view type) -> std::optional<std::string> {
        const auto it = files.find(std::string(type) + "/" + std::string(name));
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

TEST_F(LifecycleTest, WorkFilesAreRewrittenAtEveryStartUnderTheWaitWindow) {
    // An edited page is already there, to show that start-up replaces it instead of keeping it.
    Touch("Varnolt.htm", "operator's own edit");
    testkit::FakeOperator op;
    PrepareWorkFiles(op, MapReader(kEmbedded));
    EXPECT_EQ(testkit::ReadWholeFile("Varnolt.htm"), "<html>page</html>");
    EXPECT_EQ(testkit::ReadWholeFile("Varnolt.help.htm"), "<html>help</html>");
    EXPECT_EQ(testkit::ReadWholeFile("mailsend"), "#!/bin/sh\nexit 0\n");
    // The sender is started from the working folder, so it must be executable.
    EXPECT_NE(fs::status("mailsend").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    // Stop here if the window was not shown, because the next checks read that call.
    ASSERT_EQ(op.CountOf("ShowWaitWindow"), 1);
    EXPECT_EQ(op.LastOf("ShowWaitWindow").lines,
              (TextArray{"Подготовка данных...", "", "Подождите..."}));
    EXPECT_EQ(op.LastOf("ShowWaitWindow").text, "");
    // One hide for the one show, so the window does not stay open.
    EXPECT_EQ(op.CountOf("HideWaitWindow"), 1);
}

TEST_F(LifecycleTest, AFailedWorkFileLeavesItsTextInTheLatchAndTheOthersAreWritten) {
    // A folder where the template page should go cannot be replaced by a file.
    fs::create_directory("Varnolt.htm");
    testkit::FakeOperator op;
    PrepareWorkFiles(op, MapReader(kEmbedded));
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
    EXPECT_EQ(ErrorLatch().ErrorText, "Ошибка записи ресурса...");
    // One failure does not end the work: the help page is still written.
    EXPECT_EQ(testkit::ReadWholeFile("Varnolt.help.htm"), "<html>help</html>");
    // The wait window has to go on the failing path as well.
    EXPECT_EQ(op.CountOf("HideWaitWindow"), 1);
    EXPECT_TRUE(op.Messages().empty());  // not shown
}

// <prefix>/bin/varnolt finds <prefix>/lib/varnolt/mailsend; a build tree has none.
TEST_F(LifecycleTest, TheInstalledSenderIsFoundBesideTheExecutable) {
    const fs::path prefix = dir_ / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib" / "varnolt");
    const fs::path sender = prefix / "lib" / "varnolt" / "mailsend";
    EXPECT_EQ(InstalledSenderPath((prefix / "bin").string()), "");  // not there yet

    // Existing is not enough. With read and write rights only, the answer stays empty until the
    // owner may also execute the file.
    Touch(sender.string(), "#!/bin/sh\n");
    fs::permissions(sender, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(InstalledSenderPath((prefix / "bin").string()), "");  // not executable

    fs::permissions(sender, fs::perms::owner_all);
    EXPECT_EQ(InstalledSenderPath((prefix / "bin").string()), sender.string());
    // A detour through ".." gives the same text as the direct path, so the result is normalised
    // and does not carry the caller's spelling.
    EXPECT_EQ(InstalledSenderPath((prefix / "bin" / ".." / "bin").string()), sender.string());
    fs::create_directories(dir_ / "elsewhere" / "bin");
    EXPECT_EQ(InstalledSenderPath((dir_ / "elsewhere" / "bin").string()), "");
    // An empty folder must not turn into a search relative to the current directory.
    EXPECT_EQ(InstalledSenderPath(""), "");

    // A folder of that name is no sender.
    fs::remove(sender);
    // A new folder normally has execute bits, so a check of the permissions alone would take it
    // for a sender.
    fs::create_directory(sender);
    EXPECT_EQ(InstalledSenderPath((prefix / "bin").string()), "");
}

TEST_F(LifecycleTest, WithTheInstalledSenderNoCopyIsWrittenIntoTheWorkingFolder) {
    // Nothing is created at this path, so the name alone decides that no copy is needed; the page
    // and the help are written all the same.
    Program().MailerFileName = (dir_ / "usr" / "lib" / "varnolt" / "mailsend").string();
    testkit::FakeOperator op;
    PrepareWorkFiles(op, MapReader(kEmbedded));
    EXPECT_FALSE(fs::exists("mailsend"));
    EXPECT_EQ(testkit::ReadWholeFile("Varnolt.htm"), "<html>page</html>");
    EXPECT_EQ(testkit::ReadWholeFile("Varnolt.help.htm"), "<html>help</html>");
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
}

// The result is true for failure, not for success. The last argument tells whether an existing
// file may be replaced.
TEST_F(LifecycleTest, WriteEmbeddedFileRules) {
    const auto reader = MapReader(kEmbedded);
    SetError("old");
    Touch("kept.htm", "old text");
    // Keeping an existing file is not an error: the result is false and the latch ends up empty,
    // although it held "old" before.
    EXPECT_FALSE(WriteEmbeddedFile(reader, "page", "HTM", "kept.htm", false));
    EXPECT_EQ(testkit::ReadWholeFile("kept.htm"), "old text");
    EXPECT_FALSE(ErrorLatch().ErrorFlag);  // cleared first

    // The same flag does not hinder writing where no file exists yet.
    EXPECT_FALSE(WriteEmbeddedFile(reader, "page", "HTM", "new.htm", false));
    EXPECT_EQ(testkit::ReadWholeFile("new.htm"), "<html>page</html>");

    // An unknown embedded file is a failure, and no empty file is left in its place.
    EXPECT_TRUE(WriteEmbeddedFile(reader, "missing", "HTM", "missing.htm", true));
    EXPECT_EQ(ErrorLatch().ErrorText, "Ошибка записи ресурса...");
    EXPECT_FALSE(fs::exists("missing.htm"));

    // The target's folder is not created for the caller; a missing one counts as a write error.
    EXPECT_TRUE(WriteEmbeddedFile(reader, "page", "HTM", "no/such/folder/page.htm", true));
    EXPECT_EQ(ErrorLatch().ErrorText, "Ошибка записи ресурса...");
}

TEST_F(LifecycleTest, StartupDefaultsCreateTheFilesFolderAndResetTheCleanUpFlag) {
    // Start from the opposite value, so that the true below must come from SetStartupDefaults.
    Settings().ClearFiles = false;
    testkit::FakeOperator op;
    SetStartupDefaults(op, MapReader(kEmbedded));
    EXPECT_TRUE(fs::is_directory("Files"));
    EXPECT_TRUE(Settings().ClearFiles);
    EXPECT_EQ(Program().MessagePageFile, "Text.htm");
    EXPECT_TRUE(fs::exists("Varnolt.htm"));
    // A second start keeps the folder and its files.
    Touch("Files/a.txt");
    SetStartupDefaults(op, MapReader(kEmbedded));
    EXPECT_TRUE(fs::exists("Files/a.txt"));
}

TEST_F(LifecycleTest, CleanUpRemovesThePageAlwaysAndTheRestOnlyWithClearFiles) {
    // Both rounds use one folder. The files are made again each time, since the first round
    // removes some of them.
    for (const bool clear : {true, false}) {
        fs::create_directories("Files");
        for (const char* f : {"Text.htm", "Varnolt.txt", "Varnolt.log", "Files/report.pdf",
                              "Files/other.doc", "Varnolt.htm", "mailsend"})
            Touch(f);
        // With true the listed copy, the text file and the log go; with false they stay. The
        // message page goes in both rounds.
        Settings().ClearFiles = clear;
        // One listed copy is gone already: the others are still removed.
        CleanUpAtExit({"Files/report.pdf", "Files/gone.bin"});
        EXPECT_FALSE(fs::exists("Text.htm")) << clear;
        EXPECT_EQ(fs::exists("Varnolt.txt"), !clear);
        EXPECT_EQ(fs::exists("Varnolt.log"), !clear);
        EXPECT_EQ(fs::exists("Files/report.pdf"), !clear);
        // Only the attachment rows' copies go; the work files and the folder stay.
        EXPECT_TRUE(fs::exists("Files/other.doc"));
        EXPECT_TRUE(fs::exists("Varnolt.htm"));
        EXPECT_TRUE(fs::exists("mailsend"));
        EXPECT_TRUE(fs::is_directory("Files"));
    }
}

// A run the program did not finish is offered back at the next start: its page and its
// attachments' copies outlive the clean-up until that run is restored or given up.
TEST_F(LifecycleTest, CleanUpKeepsWhatAnUnfinishedRunNeeds) {
    fs::create_directories("Files");
    for (const char* f : {"Text.htm", "Files/report.pdf", "Files/other.pdf"}) Touch(f);
    fs::create_directories(kJournalFolder);
    std::string path;
    {
        // The inner block destroys the journal object without closing the run, which leaves the
        // state of a program that ended in the middle of sending.
        SendJournal journal(kJournalFolder);
        JournalRunInfo info{"Subject", "Text.htm", {"Files/report.pdf"}, {{1, "a@x.ru", {}}}};
        ASSERT_TRUE(journal.StartRun(info));
        // The path is needed after the journal object is gone, to close this very run further
        // down.
        path = journal.Path();
        ASSERT_TRUE(journal.NoteSending(1, "a@x.ru"));
    }
    // The rest only makes sense if the run is seen as unfinished and names both its page and its
    // copy.
    ASSERT_EQ(FilesOfUnfinishedRuns(kJournalFolder),
              (std::vector<std::string>{"Text.htm", "Files/report.pdf"}));
    Settings().ClearFiles = true;
    // Both copies are listed for removal, but only other.pdf goes, because the open run does not
    // name it. The page stays too, though a clean-up otherwise removes it whatever ClearFiles
    // says.
    CleanUpAtExit({"Files/report.pdf", "Files/other.pdf"});
    EXPECT_TRUE(fs::exists("Text.htm"));
    EXPECT_TRUE(fs::exists("Files/report.pdf"));
    EXPECT_FALSE(fs::exists("Files/other.pdf"));

    // Once the run is closed nothing protects its files, and the same clean-up removes them.
    ASSERT_TRUE(CloseUnfinishedRun(path, "given up", SendClock::now()));
    CleanUpAtExit({"Files/report.pdf"});
    EXPECT_FALSE(fs::exists("Text.htm"));
    EXPECT_FALSE(fs::exists("Files/report.pdf"));
}

TEST_F(LifecycleTest, CleanUpUsesTheStartedProgramName) {
    Program().ProgramName = "Mailer";
    Touch("Mailer.log");
    // The log of a program with another name in the same folder must survive.
    Touch("Varnolt.log");
    Settings().ClearFiles = true;
    CleanUpAtExit({});
    EXPECT_FALSE(fs::exists("Mailer.log"));
    EXPECT_TRUE(fs::exists("Varnolt.log"));
}

}  // namespace
}  // namespace varnolt
