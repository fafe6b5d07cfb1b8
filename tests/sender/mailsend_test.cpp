// The sender end to end: the real program, a real SMTP server, a real MIME parser.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "sender_harness.h"

namespace varnolt::sender_test {
namespace {

// The page as the document converter leaves it: code page 1251, lines that SMTP would
// take for the end of the data unless they are dot-stuffed.
const std::string kPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
    "</head>\r\n<body><p>\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0!</p>\r\n.\r\n..two dots\r\n"
    "</body></html>\r\n";
const std::string kPageUtf8 =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
    "</head>\n<body><p>Привет, мир!</p>\n.\n..two dots\n</body></html>\n";

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : in) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += table[(value >> bits) & 63];
            bits -= 6;
        }
    }
    if (bits > -6) out += table[((value << 8) >> (bits + 8)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

std::string withoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

struct SendRequest {
    int port = 0;
    std::string to = "rcpt@example.test";
    std::string from = kUser;
    std::string subject = "Test message";
    bool auth = true;
    std::optional<std::string> password = kPassword;
    bool passOnCommandLine = false;
    std::vector<std::string> attachments;
    std::vector<std::string> extra;
};

struct Outcome {
    int exitCode = -1;
    std::string log, out, err;
};

class SenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(work_.path() / "Text.htm", kPage);
        fs::create_directory(work_.path() / "Files");
    }

    Outcome send(const SendRequest& request) {
        // The argument line as the sending run builds it.
        std::vector<std::string> argv = {mailsendPath().string(), "-to", request.to, "-user", kUser};
        if (request.password && request.passOnCommandLine)
            argv.insert(argv.end(), {"-pass", *request.password});
        argv.insert(argv.end(), {"-from", request.from});
        if (request.auth) argv.push_back("-auth");
        argv.insert(argv.end(),
                    {"-smtp", "127.0.0.1", "-port", std::to_string(request.port), "-sub", request.subject,
                     "+cc", "+bc", "-q", "-separate", ";", "-attach", "Text.htm;text/html;i"});
        for (const auto& file : request.attachments) argv.insert(argv.end(), {"-attach", file});
        argv.insert(argv.end(), {"-log", "Varnolt.log"});
        argv.insert(argv.end(), request.extra.begin(), request.extra.end());
        std::vector<std::string> env = {"SMTP_USER_PASS"};
        if (request.password && !request.passOnCommandLine) env = {"SMTP_USER_PASS=" + *request.password};
        fs::remove(work_.path() / "Varnolt.log");
        ProcessResult r = runProcess(argv, env, work_.path());
        return {r.exitCode, readFile(work_.path() / "Varnolt.log"), r.out, r.err};
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        writeFile(work_.path() / "Files" / name, bytes);
        return fs::path("Files") / name;
    }

    TempDir work_;
};

TEST_F(SenderTest, DeliversPageAndAttachmentsAsAMailClientSeesThem) {
    SmtpServer server({.mechanisms = "CRAM-MD5,LOGIN,PLAIN"});
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    const std::string longName =
        "Отчёт за май 2024 года — итоговый вариант с очень длинным именем файла.pdf";
    const std::string subject =
        "Рассылка: новости компании за май, длинная тема с запятыми, «кавычками»";

    SendRequest request{.port = server.port(), .subject = subject};
    request.attachments = {file(longName, binary).string(), file("data.bin", allBytes).string()};
    request.extra = {"-v"};
    Outcome outcome = send(request);

    ASSERT_EQ(outcome.exitCode, 0) << outcome.log << outcome.err;
    EXPECT_EQ(lastLine(outcome.log).find("Result: message accepted: 250"), 24u) << outcome.log;
    EXPECT_EQ(outcome.out, "") << "-q keeps standard output quiet";
    EXPECT_EQ(outcome.log.find(kPassword), std::string::npos);
    EXPECT_EQ(outcome.err.find(kPassword), std::string::npos);
    EXPECT_NE(outcome.err.find("> AUTH CRAM-MD5"), std::string::npos) << outcome.err;

    ASSERT_EQ(server.messageCount(), 1);
    auto m = server.message(1);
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
    EXPECT_EQ(m["html_charset"], "windows-1251");
    EXPECT_EQ(withoutCr(m["html"]), kPageUtf8);
    ASSERT_EQ(m["attachments"], "2");
    EXPECT_EQ(m["att0_filename"], longName);
    EXPECT_EQ(m["att0_name"], longName);
    EXPECT_EQ(m["att0_type"], "application/pdf");
    EXPECT_EQ(m["att0_disposition"], "attachment");
    EXPECT_EQ(m["att0_data"], binary);
    EXPECT_EQ(m["att1_filename"], "data.bin");
    EXPECT_EQ(m["att1_type"], "application/octet-stream");
    EXPECT_EQ(m["att1_data"], allBytes);
}

TEST_F(SenderTest, PageWithoutCharsetGoesAsUtf8AndAsciiSubjectStaysPlain) {
    SmtpServer server({.mechanisms = "PLAIN"});
    const std::string page = "<html><body>Здравствуйте</body></html>";
    writeFile(work_.path() / "Text.htm", page);
    Outcome outcome = send({.port = server.port(), .subject = "Plain subject 100%"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.message(1);
    EXPECT_EQ(m["html_charset"], "utf-8");
    EXPECT_EQ(m["html"], page);
    EXPECT_EQ(m["subject"], "Plain subject 100%");
    EXPECT_EQ(m["attachments"], "0");
}

TEST_F(SenderTest, PrefersCramMd5ThenLoginThenPlainAndHidesCredentials) {
    struct Case {
        const char* offered;
        const char* expected;
        bool passOnCommandLine;
    };
    for (const Case& c : {Case{"CRAM-MD5,LOGIN,PLAIN", "CRAM-MD5", false},
                          Case{"LOGIN,PLAIN", "LOGIN", true}, Case{"PLAIN", "PLAIN", false}}) {
        SCOPED_TRACE(c.offered);
        SmtpServer server({.mechanisms = c.offered});
        SendRequest request{.port = server.port(), .passOnCommandLine = c.passOnCommandLine};
        request.extra = {"-v"};
        Outcome outcome = send(request);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        EXPECT_EQ(server.message(1)["auth_mechanism"], c.expected);
        EXPECT_EQ(server.commands().find("AUTH "), server.commands().rfind("AUTH "))
            << "one attempt only: " << server.commands();
        EXPECT_NE(outcome.log.find(std::string("with ") + c.expected), std::string::npos)
            << outcome.log;
        for (const std::string& secret :
             {kPassword, base64(kPassword),
              base64(std::string("\0", 1) + kUser + '\0' + kPassword)}) {
            EXPECT_EQ(outcome.log.find(secret), std::string::npos);
            EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
        }
        EXPECT_NE(outcome.err.find("[credentials hidden]"), std::string::npos) << outcome.err;
    }
}

TEST_F(SenderTest, LineBreaksCannotAddHeadersOrRecipients) {
    SmtpServer server({.mechanisms = "PLAIN"});
    // Subject and file name: line breaks become blanks and the message still goes.
    SendRequest request{.port = server.port(),
                  .subject = "Hi\r\nBcc: victim@example.test\r\nX-Injected: 1"};
    request.attachments = {file("evil\r\nX-Evil: 1.txt", "abc").string()};
    Outcome outcome = send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.message(1);
    EXPECT_EQ(m["header_names"], "From,To,Subject,Date,Message-ID,MIME-Version,Content-Type");
    EXPECT_EQ(m["rcpt_tos"], "rcpt@example.test");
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
        Outcome refused = send({.port = server.port(), .to = to, .from = from});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(lastLine(refused.log).find("Result: message NOT sent: invalid"),
                  std::string::npos)
            << refused.log;
    }
    EXPECT_EQ(server.messageCount(), 1);
}

TEST_F(SenderTest, UsesStartTlsAndReadsCapabilitiesAgainAfterIt) {
    // AUTH is offered only after the upgrade, as real servers do.
    SmtpServer server({.mechanisms = "CRAM-MD5,LOGIN,PLAIN", .starttls = true});
    for (bool required : {false, true}) {
        SCOPED_TRACE(required ? "TLS required" : "opportunistic");
        SendRequest request{.port = server.port()};
        request.extra = {"-cafile", testCertificate().cert.string()};
        if (required) request.extra.push_back("-starttls");
        Outcome outcome = send(request);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
        EXPECT_NE(outcome.log.find("TLS established"), std::string::npos) << outcome.log;
        EXPECT_NE(outcome.log.find("Server offers over TLS: "), std::string::npos) << outcome.log;
    }
    ASSERT_EQ(server.messageCount(), 2);
    auto m = server.message(2);
    EXPECT_EQ(m["tls"], "yes");
    EXPECT_EQ(m["auth_mechanism"], "CRAM-MD5");
    std::string commands = server.commands();
    EXPECT_LT(commands.find("STARTTLS"), commands.find("AUTH")) << commands;
}

TEST_F(SenderTest, ImplicitTls) {
    SmtpServer server({.mechanisms = "LOGIN", .implicitTls = true});
    SendRequest request{.port = server.port()};
    request.extra = {"-ssl", "-cafile", testCertificate().cert.string()};
    Outcome outcome = send(request);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.log;
    auto m = server.message(1);
    EXPECT_EQ(m["tls"], "yes");
    EXPECT_EQ(m["auth_mechanism"], "LOGIN");
}

TEST_F(SenderTest, FailuresLeaveALogWhoseLastLineSaysWhatFailed) {
    struct Case {
        const char* name;
        std::optional<ServerConfig> server;  // none: nothing listens
        std::function<void(SendRequest&)> adjust;
        int exitCode;
        std::string expected;  // in the last line
        std::vector<std::string> neverSent;
    };
    const std::string caFile = testCertificate().cert.string();
    const Case cases[] = {
        {"server not listening",
         std::nullopt,
         [](SendRequest&) {},
         1,
         "cannot connect to 127.0.0.1",
         {}},
        {"wrong password",
         ServerConfig{.mechanisms = "CRAM-MD5,LOGIN,PLAIN"},
         [](SendRequest& s) { s.password = "wrong"; },
         1,
         "authentication refused: 535",
         {"MAIL"}},
        {"recipient refused",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.to = "reject-me@example.test"; },
         1,
         "RCPT TO <reject-me@example.test>: server replied 550",
         {"DATA"}},
        {"connection dropped in DATA",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.to = "drop@example.test"; },
         1,
         "while sending the message",
         {}},
        {"untrusted certificate",
         ServerConfig{.mechanisms = "PLAIN", .starttls = true},
         [](SendRequest&) {},
         1,
         "certificate is not trusted",
         {"AUTH", "MAIL"}},
        {"no AUTH offered",
         ServerConfig{},
         [](SendRequest&) {},
         1,
         "the server offers none",
         {"AUTH", "MAIL"}},
        {"TLS required but not offered",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.extra = {"-starttls"}; },
         1,
         "TLS is required",
         {"AUTH", "MAIL"}},
        {"TLS required, no authentication",
         ServerConfig{},
         [&](SendRequest& s) {
             s.auth = false;
             s.extra = {"-starttls"};
         },
         1,
         "TLS is required",
         {"MAIL"}},
        {"STARTTLS offered, then refused",
         ServerConfig{.mechanisms = "PLAIN", .refuseStarttls = true},
         [&](SendRequest& s) {
             s.extra = {"-cafile", caFile};
         },
         1,
         "offered STARTTLS but refused it",
         {"AUTH", "MAIL"}},
        {"no password",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.password.reset(); },
         2,
         "without a password",
         {"MAIL"}},
        {"missing attachment",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.attachments = {"Files/missing.pdf"}; },
         2,
         "Files/missing.pdf",
         {"MAIL"}},
        {"unknown option",
         ServerConfig{.mechanisms = "PLAIN"},
         [](SendRequest& s) { s.extra = {"-bogus"}; },
         2,
         "unknown option: -bogus",
         {"MAIL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SmtpServer> server;
        if (c.server) server.emplace(*c.server);
        SendRequest request{.port = server ? server->port() : closedPort()};
        c.adjust(request);
        Outcome outcome = send(request);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.log;
        std::string last = lastLine(outcome.log);
        EXPECT_NE(last.find("Result: message NOT sent: "), std::string::npos) << outcome.log;
        EXPECT_NE(last.find(c.expected), std::string::npos) << outcome.log;
        EXPECT_EQ(outcome.log.find(kPassword), std::string::npos);
        if (server) {
            EXPECT_EQ(server->messageCount(), 0);
            std::string commands = server->commands();
            for (const auto& verb : c.neverSent)
                EXPECT_EQ(commands.find(verb), std::string::npos) << verb << " in " << commands;
        }
    }
}

}  // namespace
}  // namespace varnolt::sender_test
