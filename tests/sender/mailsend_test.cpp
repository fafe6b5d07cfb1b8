// The sender end to end: the real program, a real SMTP server, a real MIME parser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "sender_harness.h"

namespace varnolt::sender_test {
namespace {

// The page as the document converter leaves it: code page 1251, lines that SMTP would
// take for the end of the data unless they are dot-stuffed.
const std::string kPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
    "</head>\r\n<body><p>\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0!</p>\r\n.\r\n..two dots\r\n"
    "</body></html>\r\n";
// kPage after a mail client has decoded it: the code page 1251 bytes become UTF-8 and CRLF becomes
// LF. The meta tag still says windows-1251, because the page's own text is not changed on the way.
// The lines "." and "..two dots" must come back with just as many dots, so a missing or doubled
// dot-stuffing step shows up here.
const std::string kPageUtf8 =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
    "</head>\n<body><p>Привет, мир!</p>\n.\n..two dots\n</body></html>\n";

// The test's own encoder, so that the search for leaked credentials does not lean on the sender's.
// It keeps in bits the number of bits not yet written, less 6. For "a" (97) bits goes from -6 to
// 2, 97 >> 2 = 24 gives 'Y', the two bits left over give 'Q' and the padding makes "YQ==".
std::string Base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : in) {
        // value is never cleared. Its old high bits shift out, which is well defined for an
        // unsigned type, and the mask 63 picks the six bits wanted, so text of any length works.
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += table[(value >> bits) & 63];
            bits -= 6;
        }
    }
    // Two or four bits remain when the length is not a multiple of three. They are moved up to
    // fill a group of six with zeros below; at bits = -6 nothing is left and no character is
    // added.
    if (bits > -6) out += table[((value << 8) >> (bits + 8)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

// Takes out every CR, not just those before an LF. Pages compared through this say nothing about
// line endings; where those matter a test checks bare_newlines or the raw text instead.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Without a line break find gives npos and the whole text is returned, so an empty log gives an
// empty line and the comparison fails in the caller instead of throwing here.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The log's outcome line and its last line say the same: "Error: <kind>: <detail>" and
// "<time> Result: message NOT sent: <detail>". Returns the detail, or a text saying why
// the two disagree.
// kind: "temporary", "permanent", or "unknown" (the server may have taken the message).
std::string FailureDetail(const std::string& log, const std::string& kind) {
    // An unknown outcome has its own wording at both ends of the log, without the word "Error",
    // because a caller that took it for a plain failure and sent again could deliver the message
    // twice.
    const bool unknown = kind == "unknown";
    const std::string head =
        unknown ? "Unknown: the server may have accepted the message: " : "Error: " + kind + ": ";
    const std::string tail =
        unknown ? "Result: message may have been accepted: " : "Result: message NOT sent: ";
    std::string first = FirstLine(log), last = LastLine(log);
    // The tail is searched for, not expected at the start, because the time stands before it. The
    // head must open the log: rfind with position 0 is a starts-with test.
    std::size_t at = last.find(tail);
    if (first.rfind(head, 0) != 0 || at == std::string::npos)
        return "<not an \"" + head + "\" log>";
    // Both details must match to the last byte. "Error: permanent: x" with "<time> Result: message
    // NOT sent: x" gives "x". The texts for a mismatch begin with '<', which no expected detail in
    // these tests does, so a disagreement fails the caller's comparison and is printed there.
    std::string detail = first.substr(head.size());
    return last.substr(at + tail.size()) == detail ? detail : "<first and last line differ>";
}

// Empty when the texts are equal; else where they first differ, with a little of each.
std::string FirstDifference(const std::string& got, const std::string& expected) {
    // Used for pages of several hundred kilobytes, where a plain EXPECT_EQ would print both texts
    // in full.
    if (got == expected) return {};
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    // Shows 40 bytes before the difference and 40 from it on: a first difference at byte 100
    // prints bytes 60 to 139. When one text is the start of the other, at stops at the shorter
    // length, so from lies within both strings and substr cannot throw.
    std::size_t from = at < 40 ? 0 : at - 40;
    return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (expected " +
           std::to_string(expected.size()) + "): got \"" + got.substr(from, 80) +
           "\", expected \"" + expected.substr(from, 80) + "\"";
}

// The text searched for must not be empty: find would then match at every position and the loop
// would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// What the log says of each picture link it left as it was, in page order.
std::vector<std::string> LinksLeft(const std::string& log) {
    // Must agree word for word with the sender's log line. If the wording changes, the list comes
    // back empty: the check for the refused links then fails, but the check for no links at all
    // would still pass.
    const std::string mark = "Picture not embedded, its link left as it is: ";
    std::vector<std::string> links;
    for (std::size_t at = 0; (at = log.find(mark, at)) != std::string::npos;) {
        // Stepping over the mark leaves at on the link itself and also moves the next search
        // forward. A last line without a line break is taken to the end of the text, since substr
        // cuts an overlong count.
        at += mark.size();
        links.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return links;
}

// The defaults describe a send that succeeds once port is set, so a test names just what it
// changes. Tests fill it with designated initializers, which must follow the order of the members:
// a new member put between two others is fine, but reordering them breaks those tests.
struct SendRequest {
    int port = 0;
    std::string to = "rcpt@example.test";
    std::string from = kUser;
    std::string subject = "Test message";
    bool auth = true;
    // No value means that no password is given at all, by neither way, while -auth may still be on
    // the argument line. That is the "no password" failure case.
    std::optional<std::string> password = kPassword;
    // Chooses between -pass and the environment variable; Arguments and Environment both read it
    // and must stay in agreement, or the password would go twice or not at all.
    bool passOnCommandLine = false;
    std::vector<std::string> attachments;
    std::vector<std::string> extra;
    // Relative to the work directory, where the sender is started. Pictures named in the page are
    // looked up beside it, so a test can move the page into a folder of its own.
    std::string page = "Text.htm";
};

struct Outcome {
    int exitCode = -1;
    std::string log, out, err;
    double seconds = 0;
};

// Gives each test a fresh work directory with a page and a Files folder. A request passes through
// Arguments and Environment into one run of the program, and what comes back is the Outcome for
// the sender's side; what arrived is asked from the SmtpServer that the test itself started.
class MailsendTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(work_.Path() / "Text.htm", kPage);
        fs::create_directory(work_.Path() / "Files");
    }

    // Runs the sender to its end and collects what it left. The tests may call it several times in
    // one work directory; messages then keep counting up on the same server, so the second
    // successful send is Message(2).
    Outcome Send(const SendRequest& request) {
        auto start = std::chrono::steady_clock::now();
        // The log has the same name in each run. Without this a run that wrote no log would be
        // judged by the text of the run before.
        fs::remove(work_.Path() / "Varnolt.log");
        ProcessResult r = RunProcess(Arguments(request), Environment(request), work_.Path());
        Outcome outcome{r.exitCode, ReadWholeFile(work_.Path() / "Varnolt.log"), r.out, r.err};
        // The time covers the start of the process and the reading of the log too, so the bounds
        // in the time-out tests leave some room above the nominal wait.
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return outcome;
    }

    std::vector<std::string> Arguments(const SendRequest& request) const {
        // The argument line as the sending run builds it.
        std::vector<std::string> argv = {MailsendPath().string(), "-to", request.to, "-user",
                                         kUser};
        // With -auth but no password this adds nothing, and the sender has to notice the gap
        // itself.
        if (request.password && request.passOnCommandLine)
            argv.insert(argv.end(), {"-pass", *request.password});
        argv.insert(argv.end(), {"-from", request.from});
        if (request.auth) argv.push_back("-auth");
        // The page is the first -attach, with its type and disposition behind the separator:
        // "Text.htm;text/html;i" is the file, text/html and inline. The server is named by its
        // loopback address, so no name lookup takes part in the timing or the messages.
        argv.insert(argv.end(), {"-smtp", "127.0.0.1", "-port", std::to_string(request.port),
                                 "-sub", request.subject, "+cc", "+bc", "-q", "-separate", ";",
                                 "-attach", request.page + ";text/html;i"});
        for (const auto& file : request.attachments) argv.insert(argv.end(), {"-attach", file});
        argv.insert(argv.end(), {"-log", "Varnolt.log"});
        // A test's own options come last, behind the complete usual line, so a case such as an
        // unknown option is met in an otherwise valid call.
        argv.insert(argv.end(), request.extra.begin(), request.extra.end());
        return argv;
    }

    // The password goes here unless it is already on the command line. In the other two cases the
    // entry carries the variable's name without a value, so that the expected result does not
    // depend on a password handed over here.
    static std::vector<std::string> Environment(const SendRequest& request) {
        if (request.password && !request.passOnCommandLine)
            return {"SMTP_USER_PASS=" + *request.password};
        return {"SMTP_USER_PASS"};
    }

    // Returns the path relative to the work directory, as the sender must be given it. The name
    // may hold blanks, quotes, semicolons or line breaks, but a slash needs its folder to exist
    // first.
    fs::path File(const std::string& name, const std::string& bytes) {
        WriteFile(work_.Path() / "Files" / name, bytes);
        return fs::path("Files") / name;
    }

    TempDir work_;
};

TEST_F(MailsendTest, DeliversPageAndAttachmentsAsAMailClientSeesThem) {
    SmtpServer server({.mechanisms = "CRAM-MD5,LOGIN,PLAIN"});
    std::string binary;
    // 7919 is odd, so each run of 256 bytes holds every byte value once, in a mixed order. The
    // 3000 bytes fill many base64 lines, which makes a fault at a line boundary visible.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    std::string allBytes;
    // Every byte value once, NUL, CR and LF among them: an attachment handled as text or as a C
    // string would lose or change some of these.
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    // Both texts are non-ASCII and too long for one encoded word, so they have to be split and
    // folded. The commas and quotation marks in the subject must not be taken for header syntax.
    const std::string longName =
        "Отчёт за май 2024 года — итоговый вариант с очень длинным именем файла.pdf";
    const std::string subject =
        "Рассылка: новости компании за май, длинная тема с запятыми, «кавычками»";

    SendRequest request{.port = server.Port(), .subject = subject};
    request.attachments = {File(longName, binary).string(), File("data.bin", allBytes).string()};
    // The trace of the session goes to standard error, which the checks below read for the login
    // step and for leaks of the password.
    request.extra = {"-v"};
    Outcome outcome = Send(request);

    ASSERT_EQ(outcome.exitCode, 0) << outcome.log << outcome.err;
    // The outcome first, for the recipient list; the plain result line last.
    EXPECT_EQ(FirstLine(outcome.log), "Ok: 250 2.0.0 OK queued as 1") << outcome.log;
    // The position is checked, not just the presence: the time in front takes 24 characters, so a
    // changed time format fails here.
    EXPECT_EQ(LastLine(outcome.log).find("Result: message accepted: 250 2.0.0 OK queued as 1"), 24u)
        << outcome.log;
    EXPECT_EQ(outcome.out, "") << "-q keeps standard output quiet";
    EXPECT_EQ(outcome.log.find(kPassword), std::string::npos);
    EXPECT_EQ(outcome.err.find(kPassword), std::string::npos);
    EXPECT_NE(outcome.err.find("> AUTH CRAM-MD5"), std::string::npos) << outcome.err;

    ASSERT_EQ(server.MessageCount(), 1);
    auto m = server.Message(1);
    // Checked before the fields, because a message that the parser could not read would otherwise
    // fail at each of them and hide the one useful text.
    ASSERT_EQ(m.count("error"), 0u) << m["error"];
    EXPECT_EQ(m["mail_from"], kUser);
    EXPECT_EQ(m["rcpt_tos"], "rcpt@example.test");
    EXPECT_EQ(m["auth_mechanism"], "CRAM-MD5");
    EXPECT_EQ(m["from"], kUser);
    EXPECT_EQ(m["to"], "rcpt@example.test");
    EXPECT_EQ(m["subject"], subject);
    EXPECT_FALSE(m["date"].empty());
    EXPECT_NE(m["message-id"].find("@example.test>"), std::string::npos) << m["message-id"];
    EXPECT_EQ(m["mime-version"], "1.0");
    EXPECT_EQ(m["content_type"], "multipart/mixed");
    // The long subject and file name are folded encoded words within 76 characters.
    EXPECT_LE(std::stoi(m["longest_encoded_word_line"]), 76);
    EXPECT_GT(std::stoi(m["longest_encoded_word_line"]), 60) << "the lines are used, not cut short";
    EXPECT_LE(std::stoi(m["longest_header_line"]), 78);
    // The charset comes from the page's own meta tag. The decoded text below shows that the label
    // fits the bytes: with a wrong one the Cyrillic words would come out as other letters.
    EXPECT_EQ(m["html_charset"], "windows-1251");
    EXPECT_EQ(WithoutCr(m["html"]), kPageUtf8);
    ASSERT_EQ(m["attachments"], "2");
    // The name travels twice, as filename of the disposition and as name of the content type,
    // since mail readers differ in which of them they show. Both have to decode to the same text.
    EXPECT_EQ(m["att0_filename"], longName);
    EXPECT_EQ(m["att0_name"], longName);
    EXPECT_EQ(m["att0_type"], "application/pdf");
    EXPECT_EQ(m["att0_disposition"], "attachment");
    EXPECT_EQ(m["att0_data"], binary);
    EXPECT_EQ(m["att1_filename"], "data.bin");
    EXPECT_EQ(m["att1_type"], "application/octet-stream");
    EXPECT_EQ(m["att1_data"], allBytes);
}

TEST_F(MailsendTest, PageWithoutCharsetGoesAsUtf8AndAsciiSubjectStaysPlain) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // No meta tag, so nothing in the page names its charset. It also has no line break, which is
    // why the result can be compared exactly, without WithoutCr.
    const std::string page = "<html><body>Здравствуйте</body></html>";
    WriteFile(work_.Path() / "Text.htm", page);
    Outcome outcome = Send({.port = server.Port(), .subject = "Plain subject 100%"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    EXPECT_EQ(m["html_charset"], "utf-8");
    EXPECT_EQ(m["html"], page);
    EXPECT_EQ(m["subject"], "Plain subject 100%");
    EXPECT_EQ(m["attachments"], "0");
}

// Each case offers one mechanism less, so the next one in the order of preference has to be taken.
// The LOGIN case also hands the password over on the command line, so hiding it is checked for
// both ways in.
TEST_F(MailsendTest, PrefersCramMd5ThenLoginThenPlainAndHidesCredentials) {
    struct Case {
        const char* offered;
        const char* expected;
        bool passOnCommandLine;
    };
    for (const Case& c : {Case{"CRAM-MD5,LOGIN,PLAIN", "CRAM-MD5", false},
                          Case{"LOGIN,PLAIN", "LOGIN", true}, Case{"PLAIN", "PLAIN", false}}) {
        SCOPED_TRACE(c.offered);
        SmtpServer server({.mechanisms = c.offered});
        SendRequest request{.port = server.Port(), .passOnCommandLine = c.passOnCommandLine};
        request.extra = {"-v"};
        Outcome outcome = Send(request);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        EXPECT_EQ(server.Message(1)["auth_mechanism"], c.expected);
        // Equal first and last positions mean a single AUTH command. They would also be equal if
        // there were none, but the mechanism read from the message just above rules that out.
        EXPECT_EQ(server.Commands().find("AUTH "), server.Commands().rfind("AUTH "))
            << "one attempt only: " << server.Commands();
        EXPECT_NE(outcome.log.find(std::string("with ") + c.expected), std::string::npos)
            << outcome.log;
        // The forms in which the password could leak: as it is, in base64 as LOGIN sends it, and
        // in base64 as PLAIN sends it, with a NUL before the user and another before the password.
        // The length in std::string("\0", 1) is needed because the literal alone would give an
        // empty string.
        for (const std::string& secret :
             {kPassword, Base64(kPassword),
              Base64(std::string("\0", 1) + kUser + '\0' + kPassword)}) {
            EXPECT_EQ(outcome.log.find(secret), std::string::npos);
            EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
        }
        // Shows that the trace did reach the login. Without this the searches above would also
        // pass on a trace that was empty.
        EXPECT_NE(outcome.err.find("[credentials hidden]"), std::string::npos) << outcome.err;
    }
}

TEST_F(MailsendTest, LineBreaksCannotAddHeadersOrRecipients) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // Subject and file name: line breaks become blanks and the message still goes.
    SendRequest request{.port = server.Port(),
                        .subject = "Hi\r\nBcc: victim@example.test\r\nX-Injected: 1"};
    // Linux allows CR and LF in a file name, so this file really exists and its name reaches the
    // Content-Type and Content-Disposition headers of its part.
    request.attachments = {File("evil\r\nX-Evil: 1.txt", "abc").string()};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    // The complete list in its order, so an additional header of whatever name fails the test, not
    // just the two that the subject tries to add.
    EXPECT_EQ(m["header_names"], "From,To,Subject,Date,Message-ID,MIME-Version,Content-Type");
    EXPECT_EQ(m["rcpt_tos"], "rcpt@example.test");
    // CR and LF each become one blank, hence two blanks at each break. The words behind them stay
    // in the subject as harmless text.
    EXPECT_EQ(m["subject"], "Hi  Bcc: victim@example.test  X-Injected: 1");
    EXPECT_EQ(m["bare_newlines"], "no");
    EXPECT_EQ(m["att0_filename"], "evil  X-Evil: 1.txt");
    EXPECT_EQ(m["att0_data"], "abc");

    // Addresses: refused outright, nothing reaches the server.
    for (const auto& [to, from] :
         {std::pair<std::string, std::string>{"a@b.test\r\nRCPT TO:<victim@example.test>", kUser},
          {"a@b.test", kUser + "\nX-Injected: 1"},
          {"Name <a@b.test>", kUser}}) {
        SCOPED_TRACE(to + " / " + from);
        // Unlike the subject, an address is not repaired: a changed address could be someone
        // else's. The third pair has no line break at all and shows that a display name is not
        // accepted in -to either. Exit code 2 marks a request turned down for what it contains.
        Outcome refused = Send({.port = server.Port(), .to = to, .from = from});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(LastLine(refused.log).find("Result: message NOT sent: invalid"),
                  std::string::npos)
            << refused.log;
    }
    EXPECT_EQ(server.MessageCount(), 1);
}

TEST_F(MailsendTest, UsesStartTlsAndReadsCapabilitiesAgainAfterIt) {
    // AUTH is offered only after the upgrade, as real servers do.
    SmtpServer server({.mechanisms = "CRAM-MD5,LOGIN,PLAIN", .starttls = true});
    // The same server and certificate with and without -starttls. When TLS is offered both must
    // end in the same way; the difference appears where it is missing, which the table of failures
    // covers.
    for (bool required : {false, true}) {
        SCOPED_TRACE(required ? "TLS required" : "opportunistic");
        SendRequest request{.port = server.Port()};
        // The test certificate has to be named as trusted. Without it the send fails, as the
        // "untrusted certificate" case shows.
        request.extra = {"-cafile", TestCertificate().cert.string()};
        if (required) request.extra.push_back("-starttls");
        Outcome outcome = Send(request);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        EXPECT_NE(outcome.log.find("TLS established"), std::string::npos) << outcome.log;
        EXPECT_NE(outcome.log.find("Server offers over TLS: "), std::string::npos) << outcome.log;
    }
    ASSERT_EQ(server.MessageCount(), 2);
    auto m = server.Message(2);
    EXPECT_EQ(m["tls"], "yes");
    EXPECT_EQ(m["auth_mechanism"], "CRAM-MD5");
    std::string commands = server.Commands();
    // These are the first places of each command. With the login before STARTTLS the credentials
    // would cross the network in the open.
    EXPECT_LT(commands.find("STARTTLS"), commands.find("AUTH")) << commands;
}

TEST_F(MailsendTest, ImplicitTls) {
    SmtpServer server({.mechanisms = "LOGIN", .implicitTls = true});
    SendRequest request{.port = server.Port()};
    // With -ssl the TLS handshake comes first, before the server's greeting, so there is no
    // STARTTLS step. The certificate still has to be trusted, hence -cafile.
    request.extra = {"-ssl", "-cafile", TestCertificate().cert.string()};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    EXPECT_EQ(m["tls"], "yes");
    EXPECT_EQ(m["auth_mechanism"], "LOGIN");
}

// A table of one failure each, run through the same loop: start the server if there is one, adjust
// a good request, send, then compare exit code, log and the commands the server saw. A new case
// should have one cause of failure, or the order of the sender's checks decides which text
// appears.
TEST_F(MailsendTest, FailuresLeaveALogThatOpensWithTheOutcomeAndItsKind) {
    struct Case {
        const char* name;
        std::optional<ServerConfig> server;  // none: nothing listens
        // Runs after the port has been filled in and just before the send, so it may also create
        // files in the work directory.
        std::function<void(SendRequest&)> adjust;
        // In this table 2 stands for a request that is wrong in itself, such as an unknown option
        // or a missing file, and 1 for a send that failed on the connection or at the server.
        int exitCode;
        const char* kind;      // worth another try later, or not as it stands
        std::string expected;  // the start of the detail
        // Commands that must not appear anywhere in what the server received. They show how early
        // the sender stopped: without AUTH no credentials left, without MAIL no message was begun.
        std::vector<std::string> neverSent;
    };
    const std::string caFile = TestCertificate().cert.string();
    const Case cases[] = {
        {"server not listening",
         std::nullopt,
         [](SendRequest&) {},
         1,
         "temporary",
         "cannot connect to 127.0.0.1 port ",
         {}},
        {"session refused at the greeting",
         ServerConfig{.mechanisms = "PLAIN", .greeting = "554 5.3.2 nope"},
         [](SendRequest&) {},
         1,
         "permanent",
         "the server refused the session at its greeting: 554 5.3.2 nope",
         {"AUTH", "MAIL"}},
        {"busy at the greeting",
         ServerConfig{.mechanisms = "PLAIN", .greeting = "421 4.3.2 try later"},
         [](SendRequest&) {},
         1,
         "temporary",
         "the server refused the session at its greeting: 421 4.3.2 try later",
         {"AUTH", "MAIL"}},
        {"wrong password",
         ServerConfig{.mechanisms = "CRAM-MD5,LOGIN,PLAIN"},
         [](SendRequest& s) { s.password = "wrong"; },
         1,
         "permanent",
         "authentication refused: 535 ",
         {"MAIL"}},
        {"recipient refused",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.to = "reject-me@example.test"; },
         1,
         "permanent",
         "RCPT TO <reject-me@example.test> refused: 550 5.1.1 <reject-me@example.test>: mailbox "
         "unavailable",
         {"DATA"}},
        {"connection dropped after the data",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.to = "drop@example.test"; },
         1,
         "unknown",
         "connection lost waiting for the reply to the message: ",
         {}},
        {"connection dropped inside the data",
         ServerConfig{.mechanisms = "PLAIN", .dropInData = true},
         [&](SendRequest& s) {
             // Large enough that the message is still being sent when the server drops the
             // connection. The final dot has not gone out, so the server cannot have accepted the
             // message and the kind is temporary, unlike the drop after the data.
             s.attachments = {File("big.bin", std::string(300000, 'x')).string()};
         },
         1,
         "temporary",
         "connection lost ",
         {}},
        {"message larger than the server's SIZE",
         ServerConfig{.mechanisms = "PLAIN", .sizeLimit = 100000},
         [&](SendRequest& s) {
             // 300000 bytes against a limit of 100000, and base64 adds a third to that. The server
             // announces the limit in its reply to EHLO, so the sender can give up before it logs
             // in.
             s.attachments = {File("big.bin", std::string(300000, 'x')).string()};
         },
         1,
         "permanent",
         "message too large: ",
         {"AUTH", "MAIL", "DATA"}},
        {"untrusted certificate",
         ServerConfig{.mechanisms = "PLAIN", .starttls = true},
         [](SendRequest&) {},
         1,
         "permanent",
         "TLS: the server's certificate is not trusted",
         {"AUTH", "MAIL"}},
        {"no AUTH offered",
         ServerConfig{},
         [](SendRequest&) {},
         1,
         "permanent",
         "authentication is required (-auth) but the server offers none",
         {"AUTH", "MAIL"}},
        {"TLS required but not offered",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.extra = {"-starttls"}; },
         1,
         "permanent",
         "the server offers no STARTTLS and TLS is required",
         {"AUTH", "MAIL"}},
        {"TLS required, no authentication",
         ServerConfig{},
         [&](SendRequest& s) {
             // This server offers neither AUTH nor STARTTLS. With authentication left on, the
             // missing AUTH would be a second reason to fail and could hide whether -starttls
             // alone is enough to stop the send.
             s.auth = false;
             s.extra = {"-starttls"};
         },
         1,
         "permanent",
         "the server offers no STARTTLS and TLS is required",
         {"MAIL"}},
        {"STARTTLS offered, then refused",
         ServerConfig{.mechanisms = "PLAIN", .refuseStarttls = true},
         [&](SendRequest& s) {
             // With the certificate trusted, the refusal of STARTTLS is the one thing left that
             // can fail. The send must not go on in plain text, although TLS was not demanded with
             // -starttls.
             s.extra = {"-cafile", caFile};
         },
         1,
         "permanent",
         "the server offered STARTTLS but refused it",
         {"AUTH", "MAIL"}},
        {"no password",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.password.reset(); },
         2,
         "permanent",
         "-auth given without a password",
         {"MAIL"}},
        {"missing attachment",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.attachments = {"Files/missing.pdf"}; },
         2,
         "permanent",
         "attachment cannot open \"Files/missing.pdf\": No such file or directory",
         {"MAIL"}},
        {"unknown option",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.extra = {"-bogus"}; },
         2,
         "permanent",
         "unknown option: -bogus",
         {"MAIL"}},
        {"login refused",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.password = "not the password"; },
         1,
         "permanent",
         "authentication refused: 535 ",
         {"MAIL"}},
        {"bad time-out",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) {
             // Zero lies just below the allowed range of 1 to 3600.
             s.extra = {"-timeout", "0"};
         },
         2,
         "permanent",
         "invalid time-out (1 to 3600 seconds): \"0\"",
         {"MAIL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SmtpServer> server;
        // The server lives for one turn of the loop, so the message count and the commands belong
        // to this case alone. A case without one uses a port on which nobody listens.
        if (c.server) server.emplace(*c.server);
        SendRequest request{.port = server ? server->Port() : ClosedPort()};
        c.adjust(request);
        Outcome outcome = Send(request);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.log;
        // Compares the start of the detail, since its rest may hold a port number or a system
        // message. It also fails when the first and last log line disagree, because FailureDetail
        // then returns a text that matches no case.
        EXPECT_EQ(FailureDetail(outcome.log, c.kind).rfind(c.expected, 0), 0u) << outcome.log;
        EXPECT_EQ(outcome.log.find(kPassword), std::string::npos);
        EXPECT_EQ(outcome.log.find(" : "), std::string::npos) << "a step without a name";
        if (server) {
            EXPECT_EQ(server->MessageCount(), 0);
            std::string commands = server->Commands();
            for (const auto& verb : c.neverSent)
                EXPECT_EQ(commands.find(verb), std::string::npos) << verb << " in " << commands;
        }
    }
}

// A server that accepts the connection and then goes silent costs one reply wait, not
// two: QUIT after a reply that never came is sent but not waited for.
TEST_F(MailsendTest, ASilentServerCostsOneReplyWait) {
    // Each case names the step at which the server stops answering. The kind of the result depends
    // on whether the whole message had gone by then: before that it is temporary, after the dot
    // unknown, and at QUIT the message has already been accepted.
    struct Case {
        const char* stallAt;
        int exitCode;
        std::string firstLine;
    };
    const Case cases[] = {
        {"greeting", 1,
         "Error: temporary: timed out waiting for the server's greeting: no reply within 3 s"},
        {"mail", 1,
         "Error: temporary: timed out at MAIL FROM <" + kUser + ">: no reply within 3 s"},
        // The whole message went: it may have been delivered.
        {"dot", 1,
         "Unknown: the server may have accepted the message: timed out waiting for the reply to "
         "the message: no reply within 3 s"},
        // The message is in; a reply to QUIT is not worth more than the reply wait.
        {"quit", 0, "Ok: 250 2.0.0 OK queued as 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stallAt);
        SmtpServer server({.mechanisms = "PLAIN", .stallAt = c.stallAt});
        SendRequest request{.port = server.Port()};
        request.extra = {"-timeout", "3"};
        Outcome outcome = Send(request);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.log;
        EXPECT_EQ(FirstLine(outcome.log), c.firstLine) << outcome.log;
        // The server's own mark that it did stall at this step, so the time measured below is that
        // of the intended wait.
        EXPECT_NE(server.Commands().find(std::string("STALLED ") + c.stallAt), std::string::npos);
        // The lower bound shows that the reply was waited for in full, the upper one that it
        // happened once: two waits would take at least 6 s. The room between 3 and 5.5 s is for
        // starting the process and the session before the stall.
        EXPECT_GE(outcome.seconds, 2.9);
        EXPECT_LT(outcome.seconds, 5.5) << "a second wait of 3 s";
    }
}

// A port whose connections are never accepted: the backlog is full, so new SYNs are dropped.
class UnansweredPort {
public:
    // Binds to port 0 on the loopback address, so the kernel picks a free port, then fills the
    // queue of waiting connections. The object must live until the send has ended, since closing
    // the listener would turn the silence into a refusal.
    UnansweredPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The smallest backlog. Linux still queues a connection with it, so the fillers are needed
        // to use up the room.
        listen(listener_, 0);
        socklen_t length = sizeof addr;
        // Writes the port that was chosen back into addr. This has to come before the fillers,
        // which connect to that same addr.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        for (int& filler : fillers_) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor. Their results do not matter: some get into the queue, the rest are
            // left trying.
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        // Gives the handshakes of the fillers time to finish. Without the pause the sender's own
        // connection could still find a place in the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~UnansweredPort() {
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    int port_ = 0;
};

// The counterpart of "server not listening": there the refusal comes at once, here nothing comes
// back at all. The detail is compared whole, so the wait named in the log has to be the one given
// with -timeout.
TEST_F(MailsendTest, AConnectionNeverAcceptedCostsOneReplyWait) {
    UnansweredPort unanswered;
    SendRequest request{.port = unanswered.Port()};
    request.extra = {"-timeout", "3"};
    Outcome outcome = Send(request);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(FailureDetail(outcome.log, "temporary"), "cannot connect to 127.0.0.1 port " +
                                                           std::to_string(unanswered.Port()) +
                                                           ": no connection within 3 s")
        << outcome.log;
    EXPECT_LT(outcome.seconds, 5.5);
}

// Replies that each come in time cannot stretch a session past its bound either.
TEST_F(MailsendTest, ASlowServerMeetsTheBoundOfTheWholeSession) {
    // Each reply takes 1 s and so stays within the reply wait of 2 s; no single wait can end this
    // session. What ends it is the bound on the whole, 6 s here according to the log.
    SmtpServer server({.mechanisms = "PLAIN", .slowSeconds = 1.0});
    SendRequest request{.port = server.Port()};
    request.extra = {"-timeout", "2"};
    Outcome outcome = Send(request);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.log;
    EXPECT_NE(FailureDetail(outcome.log, "temporary")
                  .find(": the whole session is allowed 6 s for a message of "),
              std::string::npos)
        << outcome.log;
    // Two seconds above the bound, for the start of the process and the step in which it is
    // noticed.
    EXPECT_LT(outcome.seconds, 8.0);
    EXPECT_EQ(server.MessageCount(), 0);
}

// The sending run's Stop: SIGTERM ends a send at once, whatever it is waiting for.
TEST_F(MailsendTest, EndsAtOnceOnSigterm) {
    struct Case {
        const char* stallAt;
        const char* kind;
        std::string detail;
    };
    const Case cases[] = {
        {"mail", "temporary", "stopped by SIGTERM at MAIL FROM <" + kUser + ">"},
        // The whole message went: the server may have taken it.
        {"dot", "unknown", "stopped by SIGTERM waiting for the reply to the message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stallAt);
        SmtpServer server({.mechanisms = "PLAIN", .stallAt = c.stallAt});
        SendRequest request{.port = server.Port()};
        // WaitFor looks at the server and not at the log, but the log read at the end must belong
        // to this case and not to the one before.
        fs::remove(work_.Path() / "Varnolt.log");
        BackgroundProcess sender(Arguments(request), Environment(request), work_.Path());
        // The signal may go out only once the server has stalled. An earlier one would meet the
        // sender at another step, and the detail, which names the step, would differ.
        ASSERT_TRUE(WaitFor([&] { return server.Commands().find("STALLED") != std::string::npos; },
                            std::chrono::seconds(30)));
        kill(sender.Pid(), SIGTERM);
        // Well below a usual reply wait: the signal has to interrupt the waiting itself and not be
        // noticed after it. The sender still has to write its log before it ends.
        ASSERT_TRUE(sender.Wait(std::chrono::milliseconds(1500))) << "still running after SIGTERM";
        EXPECT_EQ(sender.Result().exitCode, 1);
        std::string log = ReadWholeFile(work_.Path() / "Varnolt.log");
        EXPECT_EQ(FailureDetail(log, c.kind), c.detail) << log;
    }
}

TEST_F(MailsendTest, FileNamesKeepSeparatorsQuotesAndBackslashes) {
    SmtpServer server({.mechanisms = "PLAIN"});
    File("Svodka;itog.txt", "one");
    File("x;y.pdf", "two");
    File("c;i", "three");
    File("d", "four");
    // A folder whose name ends so that the path reads like a type: "e;text/plain;a.txt" holds
    // ";text/plain;" in its middle, yet all of it is path.
    fs::create_directories(work_.Path() / "Files" / "e;text");
    WriteFile(work_.Path() / "Files" / "e;text" / "plain;a.txt", "five");
    File("qu\"ote\\back.txt", "six");
    SendRequest request{.port = server.Port()};
    // Read from the right: type and disposition only where they look like one.
    request.attachments = {"Files/Svodka;itog.txt",
                           "Files/x;y.pdf;application/octet-stream;i",
                           "Files/c;i",
                           "Files/d;image/png",
                           "Files/e;text/plain;a.txt",
                           "Files/qu\"ote\\back.txt"};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    ASSERT_EQ(m["attachments"], "6") << m["error"];
    struct Expected {
        const char* name;
        const char* type;
        const char* disposition;
        const char* data;
    };
    // In "x;y.pdf;application/octet-stream;i" the last two pieces are split off and "x;y.pdf" is
    // left as the name. In "c;i" the "i" follows no type, so it belongs to the name. In
    // "e;text/plain;a.txt" the last piece is neither a type nor a disposition, so nothing is split
    // off and the type follows from the extension .txt.
    const Expected expected[] = {
        {"Svodka;itog.txt", "text/plain", "attachment", "one"},
        {"x;y.pdf", "application/octet-stream", "inline", "two"},
        {"c;i", "application/octet-stream", "attachment", "three"},
        {"d", "image/png", "attachment", "four"},
        {"plain;a.txt", "text/plain", "attachment", "five"},
        {"qu\"ote\\back.txt", "text/plain", "attachment", "six"},
    };
    // The table is in the order of the -attach options, and the parts must arrive in that order.
    // The count has been asserted above, so the index stays within both.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        std::string n = "att" + std::to_string(i);
        EXPECT_EQ(m[n + "_filename"], expected[i].name);
        EXPECT_EQ(m[n + "_name"], expected[i].name);
        EXPECT_EQ(m[n + "_type"], expected[i].type);
        EXPECT_EQ(m[n + "_disposition"], expected[i].disposition);
        EXPECT_EQ(m[n + "_data"], expected[i].data);
    }
}

TEST_F(MailsendTest, NonAsciiAddressesGoAsTheServerCanTakeThem) {
    struct Case {
        const char* name;
        bool smtputf8;
        std::string to;
        std::string sentAs;  // empty: nothing may be sent
        std::string firstLine;
    };
    // A domain has an ASCII form under IDNA, so without SMTPUTF8 it can still be sent that way.
    // The part before the @ has none, and the server that cannot take it must get no message at
    // all.
    const Case cases[] = {
        {"SMTPUTF8 offered", true, "пользователь@пример.рф", "пользователь@пример.рф",
         "Ok: 250 2.0.0 OK queued as 1"},
        {"no SMTPUTF8, non-ASCII local part", false, "пользователь@example.com", "",
         "Error: permanent: the server cannot take this address (no SMTPUTF8)"},
        {"no SMTPUTF8, non-ASCII domain", false, "user@пример.рф", "user@xn--e1afmkfd.xn--p1ai",
         "Ok: 250 2.0.0 OK queued as 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server({.mechanisms = "PLAIN", .smtputf8 = c.smtputf8});
        Outcome outcome = Send({.port = server.Port(), .to = c.to});
        EXPECT_EQ(FirstLine(outcome.log), c.firstLine) << outcome.log;
        if (c.sentAs.empty()) {
            EXPECT_EQ(outcome.exitCode, 1);
            // The sender knows after the reply to EHLO that the address cannot go, so the envelope
            // is not even begun.
            EXPECT_EQ(server.Commands().find("MAIL"), std::string::npos) << server.Commands();
            continue;
        }
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        auto m = server.Message(1);
        EXPECT_EQ(m["rcpt_tos"], c.sentAs);
        EXPECT_EQ(m["to"], c.sentAs);
        // The option belongs on MAIL FROM exactly when the server offers it in these cases: it is
        // required for the first address and would be refused as unknown by a server like that of
        // the last.
        EXPECT_EQ(m["mail_options"].find("SMTPUTF8") != std::string::npos, c.smtputf8)
            << m["mail_options"];
    }

    // Text that is not UTF-8 is refused before anything is sent.
    SmtpServer server({.mechanisms = "PLAIN", .smtputf8 = true});
    // 0xFF occurs nowhere in UTF-8. The server would take SMTPUTF8, so the refusal can come from
    // the text alone, and the log shows the byte as \xFF to stay readable.
    Outcome address = Send({.port = server.Port(), .to = "a\xff@example.test"});
    EXPECT_EQ(address.exitCode, 2);
    EXPECT_EQ(FailureDetail(address.log, "permanent"),
              "invalid recipient address (not UTF-8 text): \"a\\xFF@example.test\"");
    // 0xD0 opens a two-byte letter, but "(" cannot continue it. This is the cut-off letter that a
    // subject shortened by bytes would contain.
    Outcome subject = Send({.port = server.Port(), .subject = "Hi \xd0("});
    EXPECT_EQ(subject.exitCode, 2);
    EXPECT_EQ(FailureDetail(subject.log, "permanent"),
              "the subject is not UTF-8 text: \"Hi \\xD0(\"");
    // Neither request got as far as a first command: the texts are checked before the session
    // starts.
    EXPECT_EQ(server.Commands(), "");
}

TEST_F(MailsendTest, ServerBytesReachTheLogAsPrintableText) {
    // A mixture of what must be escaped and what must not. NUL, 0xFF, ESC and the tab are written
    // as \x and two digits, and so is U+009B (C2 9B), a control character although it is valid
    // UTF-8. The word in Cyrillic letters stays readable.
    SmtpServer server({.mechanisms = "PLAIN",
                       .greeting = "220 test \\x00\\xff\\x1b[2J Привет \\xc2\\x9b\\x09end"});
    Outcome outcome = Send({.port = server.Port()});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    EXPECT_NE(outcome.log.find("greeting: 220 test \\x00\\xFF\\x1B[2J Привет \\xC2\\x9B\\x09end\n"),
              std::string::npos)
        << outcome.log;
    // The loop variable is unsigned so that the bytes of Cyrillic letters count as 128 and above.
    // As signed values they would be negative and fail the comparison with the blank.
    for (unsigned char c : outcome.log) EXPECT_TRUE(c >= ' ' || c == '\n') << int(c);
}

// The message is read from the files while it is sent: a large attachment goes through
// whole, and one larger than the server takes is refused before anything is sent (above).
TEST_F(MailsendTest, SendsALargeAttachmentWhole) {
    // With the limit at 0 the server accepts a message of this size, which is about 70 MB once it
    // is in base64.
    SmtpServer server({.mechanisms = "PLAIN", .sizeLimit = 0});
    std::string block(1 << 20, '\0');
    {
        std::ofstream out(work_.Path() / "Files" / "large.bin", std::ios::binary);
        for (int mb = 0; mb < 50; ++mb) {
            // The number of the block goes into its bytes, so no two of the 50 blocks are alike. A
            // block sent twice, left out or out of order changes the checksum even though the size
            // may stay right.
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(mb) * 7) >> 3);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // The file is closed by the end of the scope above, so all of it is on disk. The checksum
    // comes from a separate tool, and its first 64 characters are the digest, followed by the file
    // name.
    ProcessResult sum = RunProcess({"/usr/bin/sha256sum", "Files/large.bin"}, {}, work_.Path());
    ASSERT_EQ(sum.exitCode, 0) << sum.err;
    SendRequest request{.port = server.Port()};
    request.attachments = {"Files/large.bin"};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    EXPECT_EQ(m["att0_size"], std::to_string(50 << 20));
    EXPECT_EQ(m["att0_sha256"], sum.out.substr(0, 64));
}

// The converter's page shows its pictures from the folder beside it, which the recipient
// never sees. With -related they travel inside the message, named by Content-ID; links
// that leave the page's folder, and files that are not there, stay as they were written.
TEST_F(MailsendTest, RelatedSendsThePagesOwnPicturesInsideTheMessage) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // The page gets a folder of its own, so that "../secret.png" names a file that really exists
    // outside it. The refusals below are then due to the place of the file and not to its absence.
    const fs::path folder = work_.Path() / "page";
    fs::create_directories(folder / "Text.files");
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 5000; ++i) png += static_cast<char>((i * 131) >> 2);
    const std::string jpeg = "\xff\xd8\xff\xe0 a photo \x00\xff\xd9";
    WriteFile(folder / "Text.files" / "image001.png", png);
    WriteFile(folder / "Text.files" / "Фото 1.jpg", jpeg);
    // An ampersand in the name: the page has to write it as &amp;, so the link must be decoded as
    // HTML before the file is looked up.
    WriteFile(folder / "Text.files" / "a&b.gif", "GIF89a");
    WriteFile(work_.Path() / "secret.png", "SECRET");
    // The link's target counts from the link's own folder, so it leads two levels up to the secret
    // file. Its path looks as if it lay inside the page's folder; the check has to follow the link
    // to see that it does not.
    fs::create_symlink("../../secret.png", folder / "Text.files" / "link.png");
    const std::string page =
        "<html><head><meta charset=\"utf-8\"></head><body>\r\n"
        "<p class=MsoNormal><span style='font-size:33.0pt;color:red'>Здравствуйте!</span></p>\r\n"
        "<p><img width=64 height=48 src=\"Text.files/image001.png\" alt=\"Логотип\"></p>\r\n"
        "<p><img src=\"Text.files/%D0%A4%D0%BE%D1%82%D0%BE%201.jpg\"></p>\r\n"
        // The same picture once more, one part for both; a second src counts for nothing.
        "<p><IMG SRC='./Text.files/image001.png?v=2' src=\"Text.files/missing.png\"></p>\r\n"
        "<p><img src=Text.files/a&amp;b.gif></p>\r\n"
        "<p><img src=\"../secret.png\"><img src=\"/etc/passwd\">"
        "<img src=\"Text.files/%2e%2e/../secret.png\"><img src=\"Text.files/link.png\">"
        "<img src=\"Text.files/missing.png\"></p>\r\n"
        "<p><img src=\"http://example.test/remote.png\"><img src=\"//example.test/x.png\">"
        "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\"></p>\r\n"
        "<!-- <img src=\"Text.files/image001.png\"> -->\r\n"
        "<script>document.write('<img src=\"Text.files/image001.png\">');</script>\r\n"
        "</body></html>\r\n";
    WriteFile(folder / "Text.htm", page);
    // In the order of the page, since the links are compared as one sequence. The first five are
    // refused with a line in the log; the last three, two remote links and a data: link, are no
    // files of the page and pass without one.
    const std::vector<std::string> untouched = {"../secret.png",
                                                "/etc/passwd",
                                                "Text.files/%2e%2e/../secret.png",
                                                "Text.files/link.png",
                                                "Text.files/missing.png",
                                                "http://example.test/remote.png",
                                                "//example.test/x.png",
                                                "data:image/gif;base64,R0lGODlhAQABAAAAACw="};
    SendRequest request{.port = server.Port(), .page = "page/Text.htm"};
    request.attachments = {File("report.pdf", "%PDF-1.4 report").string()};

    request.extra = {"-related"};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    ASSERT_EQ(m.count("error"), 0u) << m["error"];
    // The page and its pictures form a group of their own inside the message, with the attachment
    // beside it and not in it, so the PDF is not taken for something the page shows.
    EXPECT_EQ(m["structure"],
              "multipart/mixed[multipart/related[text/html,image/png,image/jpeg,image/gif],"
              "application/pdf]");
    EXPECT_EQ(m["related_type"], "text/html");
    // Four links lead to three parts, because "./Text.files/image001.png?v=2" names the same file
    // as "Text.files/image001.png" once the "./" and the query are gone.
    ASSERT_EQ(m["rels"], "3");
    struct Expected {
        const char* type;
        std::string name, data;
    };
    const Expected pictures[] = {{"image/png", "image001.png", png},
                                 {"image/jpeg", "Фото 1.jpg", jpeg},
                                 {"image/gif", "a&b.gif", "GIF89a"}};
    std::vector<std::string> cids;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(pictures[i].name);
        const std::string n = "rel" + std::to_string(i);
        EXPECT_EQ(m[n + "_type"], pictures[i].type);
        EXPECT_EQ(m[n + "_disposition"], "inline");
        EXPECT_EQ(m[n + "_filename"], pictures[i].name);
        EXPECT_EQ(m[n + "_data"], pictures[i].data);
        EXPECT_NE(m[n + "_cid"].find("@example.test"), std::string::npos) << m[n + "_cid"];
        cids.push_back("cid:" + m[n + "_cid"]);
    }
    EXPECT_NE(cids[0], cids[1]);
    EXPECT_NE(cids[1], cids[2]);
    // The first picture's identifier appears twice, at the first and third link. All other links
    // follow with their text unchanged.
    std::string expectedSources = cids[0] + "\n" + cids[1] + "\n" + cids[0] + "\n" + cids[2];
    for (const auto& source : untouched) expectedSources += "\n" + source;
    EXPECT_EQ(m["img_srcs"], expectedSources);
    // Nothing else in the page changed: not the comment, not the script.
    std::string expectedPage = page;
    // Each text is chosen to match one place. The first includes " alt" because the same src also
    // stands in the comment and in the script, which must not be rewritten. The quoting of each
    // link, double, single or none, is kept.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"src=\"Text.files/image001.png\" alt", "src=\"" + cids[0] + "\" alt"},
             {"src=\"Text.files/%D0%A4%D0%BE%D1%82%D0%BE%201.jpg\"", "src=\"" + cids[1] + "\""},
             {"SRC='./Text.files/image001.png?v=2'", "SRC='" + cids[0] + "'"},
             {"src=Text.files/a&amp;b.gif>", "src=" + cids[2] + ">"}})
        expectedPage = ReplaceAll(expectedPage, from, to);
    EXPECT_EQ(WithoutCr(m["html"]), WithoutCr(expectedPage));
    EXPECT_EQ(m["attachments"], "1");
    EXPECT_EQ(m["att0_data"], "%PDF-1.4 report");
    EXPECT_LE(std::stoi(m["longest_header_line"]), 78);
    EXPECT_EQ(
        LinksLeft(outcome.log),
        (std::vector<std::string>{"\"../secret.png\": outside the page's folder",
                                  "\"/etc/passwd\": outside the page's folder",
                                  "\"Text.files/%2e%2e/../secret.png\": outside the page's folder",
                                  "\"Text.files/link.png\": outside the page's folder",
                                  "\"Text.files/missing.png\": No such file or directory"}))
        << outcome.log;
    // The two parts are the page and the PDF; pictures are counted apart.
    EXPECT_NE(outcome.log.find("Message composed: 2 part(s) and 3 picture(s) of the page, "),
              std::string::npos)
        << outcome.log;
    // The size announced for SIZE is the size that went out.
    EXPECT_EQ(ComposedSize(outcome.log), fs::file_size(server.Outdir() / "1.eml"));

    // Without the option the page goes as it always did.
    request.extra = {};
    // The same request with the same page and pictures, so the option alone accounts for the
    // difference. The links stay as written and none is mentioned in the log.
    outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    m = server.Message(2);
    EXPECT_EQ(m["structure"], "multipart/mixed[text/html,application/pdf]");
    EXPECT_EQ(WithoutCr(m["html"]), WithoutCr(page));
    EXPECT_EQ(LinksLeft(outcome.log).size(), 0u) << outcome.log;
    EXPECT_EQ(ComposedSize(outcome.log), fs::file_size(server.Outdir() / "2.eml"));

    // A page without pictures of its own is not wrapped.
    request = SendRequest{.port = server.Port(), .extra = {"-related"}};
    outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    // This request goes back to the plain Text.htm, which holds no img tag, so -related must not
    // add an empty group around it.
    EXPECT_EQ(server.Message(3)["structure"], "multipart/mixed[text/html]");
}

// The page is rewritten while it streams from the file. Links cut by the read steps
// (64 KB) come out whole, both in a mostly Latin page (quoted-printable) and in a
// Cyrillic one (base64, whose lines no longer fall on the steps).
TEST_F(MailsendTest, RelatedRewritesLinksCutByTheReadSteps) {
    SmtpServer server({.mechanisms = "PLAIN", .sizeLimit = 0});
    fs::create_directories(work_.Path() / "Text.files");
    std::string picture;
    // A multiplication that wraps around as unsigned arithmetic gives bytes without a short
    // pattern. The picture spans several read steps as well, so steps mixed up in it would be
    // noticed.
    for (int i = 0; i < 300000; ++i) picture += static_cast<char>((i * 2654435761u) >> 11);
    WriteFile(work_.Path() / "Text.files" / "p.png", picture);
    const std::string tag = "<img src=\"Text.files/p.png\">";
    constexpr std::size_t kStep = 64 * 1024;
    // The tag opens with <img src=" and these are 10 characters. The value Text.files/p.png has
    // 16, which is the 16 in the third position below. Both numbers must follow if the tag is
    // changed.
    constexpr std::size_t kValueAt = 10;  // where the value starts inside the tag
    struct Case {
        const char* name;
        std::string line;
        const char* encoding;
    };
    const Case cases[] = {
        {"Latin", "<p class=MsoNormal>A line of the letter, plain Latin text.</p>\r\n",
         "quoted-printable"},
        {"Cyrillic", "<p class=MsoNormal>Строка письма, русский текст.</p>\r\n", "base64"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\r\n";
        // Where each tag starts: its value across a step, starting on one, ending on one;
        // and the tag itself cut before its value.
        const std::size_t tagStarts[] = {kStep - kValueAt - 5, 2 * kStep - kValueAt,
                                         3 * kStep - kValueAt - 16, 4 * kStep - 4};
        // With steps of 65536 bytes the first tag starts at 65521, so 5 bytes of its value lie
        // before the step. The second value starts exactly at 131072, the third ends exactly at
        // 196608, and the fourth tag starts at 262140, which leaves "<img" on one side and " src"
        // on the other.
        for (std::size_t start : tagStarts) {
            while (page.size() + c.line.size() <= start) page += c.line;
            // Whole lines are added while they fit, then blanks fill the rest, so the tag stands
            // at exactly the wanted byte. The starts lie far enough apart that the difference
            // cannot fall below zero.
            page.append(start - page.size(), ' ');
            page += tag;
        }
        for (int i = 0; i < 50; ++i) page += c.line;
        page += "</body></html>\r\n";
        WriteFile(work_.Path() / "Text.htm", page);

        Outcome outcome = Send({.port = server.Port(), .extra = {"-related"}});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        ++sent;
        auto m = server.Message(sent);
        EXPECT_EQ(m["structure"], "multipart/mixed[multipart/related[text/html,image/png]]");
        // Confirms that the text of the case led to the encoding it is meant to test; otherwise
        // both cases could run through the same encoder unnoticed.
        EXPECT_EQ(m["html_encoding"], c.encoding);
        ASSERT_EQ(m["rels"], "1");
        // A plain truth check, as EXPECT_EQ would print 300000 bytes of binary data twice on a
        // failure.
        EXPECT_TRUE(m["rel0_data"] == picture) << m["rel0_size"] << " bytes";
        const std::string expectedPage =
            ReplaceAll(page, "src=\"Text.files/p.png\"", "src=\"cid:" + m["rel0_cid"] + "\"");
        EXPECT_EQ(FirstDifference(WithoutCr(m["html"]), WithoutCr(expectedPage)), "");
        // The size is announced before the page is rewritten in the stream, so it has to count the
        // new links, which differ in length from the old ones.
        EXPECT_EQ(ComposedSize(outcome.log),
                  fs::file_size(server.Outdir() / (std::to_string(sent) + ".eml")));
    }
}

// What large mailbox providers ask of bulk senders: an unsubscribe target in
// List-Unsubscribe (one click for a link), a Message-ID on the sender's own domain.
TEST_F(MailsendTest, UnsubscribeHeadersAndMessageIdOnTheSendersDomain) {
    // SMTPUTF8 is offered for the sake of the last sender below, whose address is not ASCII before
    // the @. The unsubscribe targets do not need it.
    SmtpServer server({.mechanisms = "PLAIN", .smtputf8 = true});
    struct Case {
        std::string target;
        std::string header;  // empty: refused, nothing sent
        bool oneClick;
    };
    // An address becomes a mailto link: % turns into %25 and ? into %3F, since both have a meaning
    // in a URL, and the domain takes its IDNA form. An https link is kept as written, its scheme
    // in either case. Refused are a link with a line break, a blank or a ">", which would end the
    // bracketed link early, one without a host, and plain http.
    const Case cases[] = {
        {"unsub+list@example.test", "<mailto:unsub+list@example.test?subject=unsubscribe>", false},
        {"mailto:a%b?c@пример.рф", "<mailto:a%25b%3Fc@xn--e1afmkfd.xn--p1ai?subject=unsubscribe>",
         false},
        {"https://example.test/u?id=1&list=2", "<https://example.test/u?id=1&list=2>", true},
        {"HTTPS://example.test/u", "<HTTPS://example.test/u>", true},
        {"https://example.test/u>\r\nBcc: victim@example.test", "", false},
        {"https://example.test/a>b", "", false},
        {"https://example.test/a b", "", false},
        {"https://", "", false},
        {"http://example.test/u", "", false},
        {"not an address", "", false},
        {"unsub@example.test\n", "", false},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Outcome outcome = Send({.port = server.Port(), .extra = {"-unsubscribe", c.target}});
        if (c.header.empty()) {
            EXPECT_EQ(outcome.exitCode, 2) << outcome.log;
            EXPECT_EQ(FailureDetail(outcome.log, "permanent").rfind("invalid unsubscribe", 0), 0u)
                << outcome.log;
            continue;
        }
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        // sent counts accepted targets and is at the same time the number of the message on the
        // server, so it may go up only in this branch.
        auto m = server.Message(++sent);
        EXPECT_EQ(m["list-unsubscribe"], c.header);
        // One click means that the mail service sends a POST request to the link, which a mailto
        // target cannot take. The header must then be missing, read here as an empty text.
        EXPECT_EQ(m["list-unsubscribe-post"], c.oneClick ? "List-Unsubscribe=One-Click" : "");
        EXPECT_EQ(m["bare_newlines"], "no");
    }
    EXPECT_EQ(server.MessageCount(), sent);

    // The Message-ID's right side is the sender's domain, in its IDNA form.
    for (const auto& [from, domain] : {std::pair<std::string, std::string>{kUser, "@example.test>"},
                                       {"отправитель@пример.рф", "@xn--e1afmkfd.xn--p1ai>"}}) {
        SCOPED_TRACE(from);
        Outcome outcome = Send({.port = server.Port(), .from = from});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        std::string id = server.Message(++sent)["message-id"];
        // Keeps the subtraction below from wrapping around, and demands that something stands
        // before the domain.
        ASSERT_GT(id.size(), domain.size());
        // The expected text includes the "@" and the closing ">", so a longer domain that merely
        // ends in the same letters does not pass.
        EXPECT_EQ(id.substr(id.size() - domain.size()), domain) << id;
        EXPECT_EQ(id.find(' '), std::string::npos) << id;
    }
}

// Small slips a reader of the message would meet: an encoded subject cut inside a letter
// (a reader may decode each word alone), an .html file attached as a file taken for the
// page, a quoted-printable line longer than SMTP allows.
TEST_F(MailsendTest, SubjectWordsHtmlAttachmentsAndQuotedPrintableLines) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // "Ab" puts every Cyrillic letter on an even byte: the first word's 39 bytes and the
    // next words' 45 end inside a letter unless the cut moves back.
    std::string subject = "Ab";
    // Three letters in turn, so that a lost or doubled one changes the sequence. With two bytes
    // each the subject comes to 122 bytes.
    for (int i = 0; i < 60; ++i) subject += (i % 3 == 0 ? "Ж" : i % 3 == 1 ? "ы" : "ё");
    const std::string attachedPage = "<html><body><p>The attached page</p></body></html>";
    File("page.html", attachedPage);
    // Named with its type and "a" for attachment, while page.html has to get both without help.
    // The page of the message is told apart by its "i" and not by being HTML.
    File("other.htm", "<html>other</html>");
    // A mostly Latin page of long lines: quoted-printable, with escapes falling on the
    // soft line ends and blanks before the line ends.
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\r\n";
    // Each line is one word longer than the last and the accented word moves along, so escapes
    // meet the soft line ends at many positions. The "=" after it has to be escaped too, since it
    // introduces escapes in quoted-printable.
    for (int line = 0; line < 40; ++line) {
        for (int i = 0; i < 30 + line; ++i)
            page += (i + line) % 9 == 0 ? "caf\xc3\xa9=x " : "word\tword ";
        page += " \r\n";
    }
    page += "</body></html>\r\n";
    WriteFile(work_.Path() / "Text.htm", page);

    SendRequest request{.port = server.Port(), .subject = subject};
    request.attachments = {"Files/page.html", "Files/other.htm;text/html;a"};
    Outcome outcome = Send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);

    EXPECT_EQ(m["subject"], subject);
    std::string joined, word;
    int words = 0;
    // Each encoded word of the subject on a line of its own, decoded without its neighbours.
    // Joined and decoded together the bytes would look right even if a letter had been cut in two.
    std::istringstream lines(m["subject_words"]);
    while (std::getline(lines, word)) {
        ++words;
        EXPECT_NE(word, "<not UTF-8>") << "word " << words;
        joined += word;
    }
    // Two words hold at most 39 + 45 = 84 of the 122 bytes, so a third is needed and the cuts are
    // really tested.
    EXPECT_GE(words, 3);
    EXPECT_EQ(joined, subject);

    EXPECT_EQ(m["html_encoding"], "quoted-printable");
    EXPECT_EQ(WithoutCr(m["html"]), WithoutCr(page));
    EXPECT_LE(std::stoi(m["longest_qp_line"]), 76);
    EXPECT_GE(std::stoi(m["longest_qp_line"]), 74) << "the lines are used, not cut short";

    // If page.html had been taken for the page of the message, one attachment would be missing
    // here.
    ASSERT_EQ(m["attachments"], "2");
    EXPECT_EQ(m["att0_type"], "text/html");
    EXPECT_EQ(m["att0_disposition"], "attachment");
    EXPECT_EQ(m["att0_filename"], "page.html");
    EXPECT_EQ(m["att0_data"], attachedPage);
    EXPECT_EQ(m["att1_disposition"], "attachment");
    EXPECT_EQ(m["att1_filename"], "other.htm");
}

// A blank or a tab that ends a line of a quoted-printable page travels as =20 or =09:
// a mail server or reader may drop the white space at the end of a line, and the page
// would lose it. Inside a line both stay as they are.
TEST_F(MailsendTest, QuotedPrintableEncodesWhiteSpaceBeforeALineBreak) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // Blank and tab each stand before CRLF and before a bare LF, one line is made of blanks alone,
    // and the last blank ends the page with no line break behind it. The blank and tab inside a
    // line are there to show that they are left alone.
    const std::string page =
        "<html><body>\r\nend blank \r\nend tab\t\r\nbare lf blank \nbare lf tab\t\n  \r\n"
        "inner blank\tand tab stay\r\n</body></html> ";
    WriteFile(work_.Path() / "Text.htm", page);
    Outcome outcome = Send({.port = server.Port()});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.Message(1);
    ASSERT_EQ(m["html_encoding"], "quoted-printable");
    EXPECT_EQ(WithoutCr(m["html"]), WithoutCr(page));

    std::vector<std::string> lines;
    // The page as it travelled, before decoding. The comparison above would also pass with bare
    // white space at the line ends, because nothing on this short way drops it.
    std::istringstream raw(WithoutCr(m["html_raw"]));
    for (std::string line; std::getline(raw, line);) {
        lines.push_back(line);
        EXPECT_FALSE(!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            << "[" << line << "]";
    }
    // Whole lines are compared, which works because each is short enough not to be folded. The
    // line of two blanks becomes " =20": just the last blank touches the line end, and once that
    // one is encoded the first is protected.
    for (const char* expected : {"end blank=20", "end tab=09", "bare lf blank=20", "bare lf tab=09",
                                 " =20", "inner blank\tand tab stay", "</body></html>=20"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

}  // namespace
}  // namespace varnolt::sender_test
