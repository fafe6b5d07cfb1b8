// Reading bounces without a window (`Varnolt --bounces PATH...`): the lines it prints for
// message files, a Maildir and an mbox, and its exit codes; and the built program itself.
#include "app/console_bounces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/service_command_line.h"
#include "sender/sender_harness.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::WriteText;

// Ends in a slash, because Copy appends the fixture's relative name directly.
const std::string kCorpus = std::string(VARNOLT_FIXTURES_DIR) + "/bounces/";

struct Outcome {
    int code = -1;
    std::string out, err;
};

class ConsoleBouncesTest : public testing_support::IsolatedHome {
protected:
    // Puts --bounces before the paths, as on the real command line, so Run({}) passes the option
    // with no source at all. Both streams are captured apart, which lets the tests check that rows
    // go to out and messages to err.
    Outcome Run(const TextArray& paths) {
        TextArray arguments = {"--bounces"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        std::ostringstream out, err;
        Outcome o;
        // The account callback returns an empty ImapAccount: these tests read from paths and need
        // no mailbox settings.
        o.code = RunConsoleBounces(arguments, out, err, [] { return ImapAccount{}; });
        o.out = out.str();
        o.err = err.str();
        return o;
    }

    void Copy(const std::string& fixture, const std::string& to) {
        WriteText(to, ReadWholeFile(kCorpus + fixture));
    }

    // An Exim report about one address, delayed or refused.
    static std::string EximReport(const std::string& subject, const std::string& reply) {
        // The reply lands behind the host line, so its codes decide the expected row: "550 5.1.1
        // no such user" becomes permanent, 5.1.1. The text ends in a single line feed; the mbox
        // below adds another before the next "From " line to get the blank line between messages.
        return "From: Mail Delivery System <Mailer-Daemon@mx.example.org>\n"
               "Subject: " +
               subject +
               "\n\n"
               "A message that you sent could not be delivered to one or more of its\n"
               "recipients. The following address(es) failed:\n\n"
               "  gleb@example.net\n"
               "    host mx.example.net [192.0.2.1]: " +
               reply + "\n";
    }
};

// Covers the three kinds of source in one run, including what must not give a row: the
// out-of-office reply and the ordinary message count as read but not as bounces.
TEST_F(ConsoleBouncesTest, PrintsOneLinePerBouncedAddressFromFilesFoldersAndMbox) {
    // A Maildir with a standard report, a plain-text one and an out-of-office reply.
    Copy("mailbouncedetector/bounce_postfix_non_existing_mailbox.eml", work_ + "/box/new/1");
    // The ":2,S" suffix is Maildir's mark for a message already seen. This one report names two
    // addresses, userunknown and filtered, and gives two rows.
    Copy("sisimai/lhost-qmail-02.eml", work_ + "/box/cur/2:2,S");
    Copy("sisimai/rfc3834-02.eml", work_ + "/box/cur/3:2,S");
    // An mbox in which the same address is first delayed, then refused for good, and an
    // ordinary message.
    WriteText(work_ + "/inbox.mbox",
              "From MAILER-DAEMON Mon Sep 20 19:29:27 2021\n" +
                  EximReport("Warning: message delayed 24 hours", "451 4.4.1 try later") +
                  "\nFrom anna@example.com Mon Sep 20 19:30:00 2021\n"
                  "From: anna@example.com\nSubject: hello\n\nHi!\n"
                  "\nFrom MAILER-DAEMON Mon Sep 21 19:29:27 2021\n" +
                  EximReport("Mail delivery failed", "550 5.1.1 no such user"));
    Copy("flanker/bounce-no-mx.eml", work_ + "/delayed.eml");

    // The expected rows follow the order of these paths: the folder, the mbox, then the single
    // file.
    const Outcome o = Run({work_ + "/box", work_ + "/inbox.mbox", work_ + "/delayed.eml"});
    EXPECT_EQ(o.code, kConsoleBouncesRead) << o.err;
    EXPECT_EQ(o.out,
              "email_that_does_not_exists_this_is_just_a_test@test.local\tpermanent\t5.1.1\t"
              "unknown user: \"email_that_does_not_exists_this_is_just_a_test@test.local\"\n"
              "userunknown@example.jp\tpermanent\t5.1.1\t192.0.2.153 does not like recipient. "
              "Remote host said: 550 5.1.1 <userunknown@example.jp>... User Unknown Giving up on "
              "192.0.2.153.\n"
              "filtered@example.jp\tpermanent\t5.2.1\t192.0.2.153 does not like recipient. "
              "Remote host said: 550 5.2.1 <filtered@example.jp>... User Unknown Giving up on "
              "192.0.2.153.\n"
              "gleb@example.net\tpermanent\t5.1.1\thost mx.example.net [192.0.2.1]: 550 5.1.1 no "
              "such user\n"
              "user@example.com\ttemporary\t4.4.4\t454 4.4.4 [internal] no MX or A for domain\n");
    // Messages: 3 in the folder, 3 in the mbox and 1 file make 7. Bounces: 2 + 2 + 1 = 5.
    // Addresses are also 5, but by another sum: the qmail report adds one and the two reports
    // about gleb count once.
    EXPECT_EQ(o.err, "Прочитано писем: 7, отказов среди них: 5, адресов: 5.\n");
}

TEST_F(ConsoleBouncesTest, ASourceThatCannotBeReadGivesOneTheOthersAreStillRead) {
    Copy("sisimai/lhost-exim-02.eml", work_ + "/exim.eml");
    const Outcome o = Run({work_ + "/missing", work_ + "/exim.eml"});
    // One unreadable source decides the exit code, even though the other gave its row.
    EXPECT_EQ(o.code, kConsoleBouncesUnreadable);
    EXPECT_TRUE(o.out.starts_with("kijitora@example.jp\tpermanent\t5.1.1\t")) << o.out;
    EXPECT_TRUE(o.err.starts_with("Файл '" + work_ + "/missing' не найден!\n")) << o.err;

    // No path at all is a usage error with its own code, and out stays empty.
    const Outcome none = Run({});
    EXPECT_EQ(none.code, kConsoleBouncesBadUsage);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("Не указано, откуда читать отказы.\n")) << none.err;

    WriteText(work_ + "/quiet/hello.eml", "From: anna@example.com\nSubject: hi\n\nHi!\n");
    const Outcome nothing = Run({work_ + "/quiet"});  // a folder without bounces
    // Finding no bounce is a success: the code is the same as for a run with rows, and the summary
    // still comes, with zeros.
    EXPECT_EQ(nothing.code, kConsoleBouncesRead);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "Прочитано писем: 1, отказов среди них: 0, адресов: 0.\n");
}

// --help lists --bounces; only a first argument --bounces runs it.
TEST_F(ConsoleBouncesTest, TheCommandLineKnowsBounces) {
    std::ostringstream console;
    ProcessServiceCommandLine(TextArray{"--help"}, {}, console);
    // The leading line feed in the searched text makes sure the option starts a line of the help.
    EXPECT_NE(console.str().find("\n--bounces [путь]... - читает отказы"), std::string::npos)
        << console.str();
    // Here --bounces is the second argument after the program's name, so the command returns no
    // value instead of an exit code.
    const char* notFirst[] = {"Varnolt", "list.txt", "--bounces", "x"};
    EXPECT_FALSE(RunConsoleBouncesCommand(4, notFirst).has_value());
}

#ifdef VARNOLT_PROGRAM
// The program reads bounces before it would start any window, so no display is needed.
TEST_F(ConsoleBouncesTest, TheProgramReadsBouncesWithoutAWindow) {
    Copy("sisimai/lhost-gmail-01.eml", work_ + "/gmail.eml");
    // Variables that would lead the program to a display or choose its Qt platform; the child is
    // run without a display to show that it needs none.
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The names are relative, so this relies on the current folder being work_, where the fixture
    // was just written.
    const auto run = sender_test::RunProcess(
        {VARNOLT_PROGRAM, "--bounces", "gmail.eml", "gone.eml"}, noDisplay, fs::current_path());
    EXPECT_EQ(run.exitCode, kConsoleBouncesUnreadable) << run.err;
    EXPECT_TRUE(run.out.starts_with("userunknown@example.jp\tpermanent\t5.1.1\tTechnical details"))
        << run.out;
    // Compared whole, so a stray warning on stderr would fail the test. The message about the
    // missing file comes before the summary, which counts only the one message read.
    EXPECT_EQ(
        run.err,
        "Файл 'gone.eml' не найден!\nПрочитано писем: 1, отказов среди них: 1, адресов: 1.\n");
}
#endif

}  // namespace
}  // namespace varnolt
