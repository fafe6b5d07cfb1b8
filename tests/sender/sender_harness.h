// Runs the real sender against a real SMTP server (Python's aiosmtpd) on loopback and
// reads back what the server received through Python's own MIME parser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sender/batch_protocol.h"
#include "testkit/files.h"

namespace varnolt::sender_test {

namespace fs = std::filesystem;

struct ProcessResult {
    int exitCode = -1;  // -1: killed or did not start
    std::string out, err;
    long peakMemoryKb = 0;  // the child's largest resident set
    double cpuSeconds = 0;  // the child's user and system time
};

// Starts argv with the current environment plus `env` ("NAME=value"; "NAME" alone
// removes it), in `cwd`, and waits at most `timeout`.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& cwd,
                         std::chrono::seconds timeout = std::chrono::seconds(120),
                         const fs::path& stdinFile = "/dev/null");

// The same, started in the background, for tests that signal it while it runs. The
// destructor kills it if it is still running.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const fs::path& cwd, const fs::path& stdinFile = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits at most `timeout`; false when it is still running then.
    bool Wait(std::chrono::milliseconds timeout);
    const ProcessResult& Result() const { return result_; }
    // Standard output so far, while it runs.
    std::string OutputSoFar() const;

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    fs::path outFile_, errFile_;
    ProcessResult result_;
};

// Bytes from their hexadecimal digits, two to a byte.
std::string FromHex(const std::string& hex);

// What a batch sender wrote to its standard output, read as result frames.
struct Frames {
    std::vector<sender::BatchResult> results;
    std::string pending;  // bytes of a frame cut short
    std::string error;    // not frames at all
};
Frames ReadFrames(const std::string& out);

// The sender's argument line as a sending run starts it, up to the page: the login of kUser,
// the server on loopback at `port`, quiet, ";" between recipients, Text.htm as the message.
std::vector<std::string> SenderArguments(int port, const std::string& subject);

// Polls every 20 ms until condition holds; false when `limit` passed first.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit);
// The size the sender announced for the message ("Message composed: ..., N bytes"); 0 when
// the log has none.
std::uintmax_t ComposedSize(const std::string& log);
// How often `what` occurs in text, overlapping ones too.
std::size_t Count(const std::string& text, const std::string& what);

using testkit::ReadWholeFile;
void WriteFile(const fs::path& path, const std::string& bytes);
std::string LastLine(const std::string& text);

// A fresh folder under the test's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Self-signed certificate for 127.0.0.1, made with openssl once per test program.
struct CertificateFiles {
    fs::path cert, key;
};
const CertificateFiles& TestCertificate();

struct ServerConfig {
    std::string mechanisms;  // "CRAM-MD5,LOGIN,PLAIN"; empty: no AUTH offered
    bool starttls = false;
    bool implicitTls = false;
    bool refuseStarttls = false;  // offers STARTTLS, answers it with 454
    // From this step on the server stays silent: "greeting", "ehlo", "starttls", "auth",
    // "mail", "rcpt", "data" (the 354), "dot" (the reply to the message) or "quit".
    std::string stallAt;
    bool dropInData = false;  // closes the connection after the first piece of the message
    bool smtputf8 = false;
    long long sizeLimit = -1;  // SIZE offered and enforced; -1: aiosmtpd's 33554432, 0: none
    std::string greeting;      // replaces the greeting line; \xNN escapes give any byte
    double slowSeconds = 0;    // wait before each reply
    int closeAfter = 0;        // closes a session after its Nth message, without a word
    int limit421 = 0;          // answers MAIL after a session's Nth message with 421, closes
    std::string longReply;     // "ehlo:120": that step's reply gets 120 more lines
};

class SmtpServer {
public:
    explicit SmtpServer(const ServerConfig& config);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int Port() const { return port_; }
    const fs::path& Outdir() const { return dir_.Path(); }
    // Command verbs the server received, one per line ("AUTH PLAIN", "MAIL", ...).
    std::string Commands() const;
    int MessageCount() const;
    // Fields of message n (1-based) as read by the MIME parser; empty on failure.
    std::map<std::string, std::string> Message(int n) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port with nothing listening on it.
int ClosedPort();

inline const std::string kUser = "sender@example.test";
inline const std::string kPassword = "p@ss word;\xd0\xbf";

fs::path MailsendPath();

}  // namespace varnolt::sender_test
