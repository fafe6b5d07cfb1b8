// Runs the real sender against a real SMTP server (Python's aiosmtpd) on loopback and
// reads back what the server received through Python's own MIME parser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::sender_test {

namespace fs = std::filesystem;

struct ProcessResult {
    int exitCode = -1;  // -1: killed or did not start
    std::string out, err;
};

// Starts argv with the current environment plus `env` ("NAME=value"; "NAME" alone
// removes it), in `cwd`, and waits at most `timeout`.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& cwd,
                         std::chrono::seconds timeout = std::chrono::seconds(120),
                         const fs::path& stdinFile = "/dev/null");

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);
std::string lastLine(const std::string& text);

// A fresh folder under the test's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Self-signed certificate for 127.0.0.1, made with openssl once per test program.
struct TestCertificate {
    fs::path cert, key;
};
const TestCertificate& testCertificate();

struct ServerConfig {
    std::string mechanisms;  // "CRAM-MD5,LOGIN,PLAIN"; empty: no AUTH offered
    bool starttls = false;
    bool implicitTls = false;
    bool refuseStarttls = false;  // offers STARTTLS, answers it with 454
};

class SmtpServer {
public:
    explicit SmtpServer(const ServerConfig& config);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    const fs::path& outdir() const { return dir_.path(); }
    // Command verbs the server received, one per line ("AUTH PLAIN", "MAIL", ...).
    std::string commands() const;
    int messageCount() const;
    // Fields of message n (1-based) as read by the MIME parser; empty on failure.
    std::map<std::string, std::string> message(int n) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port with nothing listening on it.
int closedPort();

inline const std::string kUser = "sender@example.test";
inline const std::string kPassword = "p@ss word;\xd0\xbf";

fs::path mailsendPath();

}  // namespace varnolt::sender_test
