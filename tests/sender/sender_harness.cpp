/*
 * Runs the mail sender as a child process against a Python SMTP server on the loopback address and
 * gathers what both leave behind. `BackgroundProcess` sends a child's output to files in its
 * working directory; `Wait` collects the exit status, the resource use and those files, so the
 * result is complete only after it returns true. `RunProcess` wraps this for callers that just
 * want the result. `SmtpServer` returns from its constructor once its port accepts connections,
 * and its other methods read the files that the server writes into a temporary directory.
 * Destructors stop children that are still running and then remove the files.
 */
#include "sender_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace varnolt::sender_test {

namespace {

const fs::path kSourceDir = VARNOLT_SOURCE_DIR;

// Makes a real connection and drops it at once, so the server sees a client that comes and goes
// without a word.
bool PortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

fs::path MailsendPath() {
    return fs::path(VARNOLT_BINARY_DIR) / "bin" / "mailsend";
}

// "4142" gives "AB". A single digit left at the end is ignored, and empty input gives an empty
// string.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

Frames ReadFrames(const std::string& out) {
    Frames frames;
    sender::BatchResultReader reader;
    reader.Feed(out);
    // All complete results are taken out first, so that `Pending` afterwards holds just the bytes
    // that made no whole result.
    for (sender::BatchResult result; reader.Next(result);) frames.results.push_back(result);
    frames.pending = std::string(reader.Pending());
    frames.error = reader.Error();
    return frames;
}

// The first element is the program itself, as `BackgroundProcess` expects. The attachment is a
// relative name, so the working directory given to the process decides which file it means.
std::vector<std::string> SenderArguments(int port, const std::string& subject) {
    return {MailsendPath().string(),
            "-user",
            kUser,
            "-from",
            kUser,
            "-auth",
            "-smtp",
            "127.0.0.1",
            "-port",
            std::to_string(port),
            "-sub",
            subject,
            "-q",
            "-separate",
            ";",
            "-attach",
            "Text.htm;text/html;i"};
}

// The condition is tried before the clock is read, so it gets at least one try even with a limit
// of 0, and success after a late wake-up still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads the first such line in the log and returns 0 when there is none.
std::uintmax_t ComposedSize(const std::string& log) {
    std::size_t line = log.find("Message composed: ");
    std::size_t end = log.find(" bytes\n", line);
    if (line == std::string::npos || end == std::string::npos) return 0;
    // The search goes back from the last digit, not from the blank before "bytes", which it would
    // otherwise find. In "Message composed: 1234 bytes" it stops at the blank before 1234.
    std::size_t start = log.rfind(' ', end - 1) + 1;
    return std::stoull(log.substr(start, end - start));
}

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Line ends at the close of the text are dropped first, so "a\nb\n\n" gives "b". Text without a
// line end comes back whole.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    std::size_t nl = trimmed.rfind('\n');
    return nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const fs::path& cwd,
                                     const fs::path& stdinFile) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    // "NAME=value" sets or replaces a variable, and "NAME" alone removes it from what the child
    // inherits. The "=" in the comparison keeps a change to HOME from removing a variable such as
    // HOMEPAGE.
    for (const auto& change : env) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(envStrings,
                      [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) envStrings.push_back(change);
    }
    // These hold pointers into the strings, so the string vectors must be complete before the
    // first pointer is taken and must live until the spawn returns. Both lists end in a null
    // pointer, as exec requires.
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    // Keeps the files of several processes in one directory apart. The counter has no lock, so
    // start these processes from one thread.
    static int serial = 0;
    outFile_ = cwd / ("proc" + std::to_string(++serial) + ".out");
    errFile_ = cwd / ("proc" + std::to_string(serial) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order they were added. The opens above come first, so relative paths
    // there refer to the directory of the test and not to `cwd`.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // There is no search along PATH, so `args[0]` has to be a path. The call returns the error
    // number itself instead of setting errno.
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // With no process id `Wait` returns true at once and the destructor has nothing to kill;
        // the reason is left in the error text of the result.
        pid_ = -1;
        result_.err = std::string("spawn failed: ") + std::strerror(rc);
        return;
    }
    // Wait on a process descriptor: exact, so the benchmark can time the child too.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        // Reached only when `Wait` has not collected the child. Waiting after the kill leaves no
        // zombie and makes sure the child has ended before its files are removed.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    // The overloads that take an error code don't throw for a missing file, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove(outFile_, ignored);
    fs::remove(errFile_, ignored);
}

// Works while the child is still running, because its output goes to a file and not a pipe. What
// it returns may stop in the middle of a line.
std::string BackgroundProcess::OutputSoFar() const {
    return ReadWholeFile(outFile_);
}

// Returns true when there is nothing to wait for, so calling it again after success does no harm.
// On false the child is still running and may be waited for again or killed.
bool BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return true;
    // The descriptor becomes readable when the process ends, which gives a wait with a timeout
    // that waitpid lacks.
    pollfd waiter{pidfd_, POLLIN, 0};
    int ready = -1;
    if (pidfd_ >= 0) {
        do {
            ready = poll(&waiter, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
    }
    if (ready != 1) return false;
    int status = 0;
    rusage usage{};
    // The child has already ended, so this does not block. Unlike waitpid it also returns the
    // resource use of this one child.
    wait4(pid_, &status, 0, &usage);
    // Once collected, the number may be given to another process, so it must not be used for a
    // kill any more.
    pid_ = -1;
    // A child ended by a signal has no exit code, and the value from before stays.
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    // Linux gives this figure in kilobytes.
    result_.peakMemoryKb = usage.ru_maxrss;
    // User and system time together: 1 s 200000 µs and 0 s 300000 µs make 1.5 seconds.
    result_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result_.out = ReadWholeFile(outFile_);
    result_.err += ReadWholeFile(errFile_);
    return true;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& cwd, std::chrono::seconds timeout,
                         const fs::path& stdinFile) {
    BackgroundProcess process(argv, env, cwd, stdinFile);
    if (!process.Wait(timeout)) {
        // After a timeout the second wait collects the killed child, so the result still has the
        // output written up to then.
        kill(process.Pid(), SIGKILL);
        process.Wait(std::chrono::seconds(10));  // exit code -1: killed
    }
    return process.Result();
}

TempDir::TempDir() {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string pattern =
        (fs::path(base ? base : fs::temp_directory_path().string()) / "varnolt-sender-XXXXXX")
            .string();
    // mkdtemp replaces the six X in place, so it needs a string it can write to, and afterwards
    // `pattern` holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

const CertificateFiles& TestCertificate() {
    // Both statics are made on the first call and shared by later ones, so the key is generated
    // once per run. The directory comes first because making the certificate needs it. If that
    // throws, the next call tries again.
    static TempDir dir;
    static CertificateFiles cert = [] {
        CertificateFiles made{dir.Path() / "cert.pem", dir.Path() / "key.pem"};
        // Clients compare an IP address with the subjectAltName entry, so the common name alone
        // would not do. "-nodes" leaves the key without a passphrase, which nobody could type
        // here.
        ProcessResult r =
            RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.key.string(),
                        "-out", made.cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"},
                       {}, dir.Path());
        if (r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.err);
        return made;
    }();
    return cert;
}

SmtpServer::SmtpServer(const ServerConfig& config) {
    fs::path portFile = dir_.Path() / "port";
    std::vector<std::string> argv = {
        "/usr/bin/python3", (kSourceDir / "tests/sender/smtp_server.py").string(),
        "--outdir",         dir_.Path().string(),
        "--portfile",       portFile.string()};
    if (!config.mechanisms.empty()) argv.insert(argv.end(), {"--auth", config.mechanisms});
    // Making a certificate takes another process, so it is done only for the settings that need
    // one.
    if (config.starttls || config.implicitTls || config.refuseStarttls) {
        const auto& cert = TestCertificate();
        argv.insert(argv.end(), {"--cert", cert.cert.string(), "--key", cert.key.string()});
    }
    if (config.implicitTls) argv.push_back("--implicit-tls");
    if (config.refuseStarttls) argv.push_back("--refuse-starttls");
    if (!config.stallAt.empty()) argv.insert(argv.end(), {"--stall", config.stallAt});
    if (config.dropInData) argv.push_back("--drop-in-data");
    if (config.smtputf8) argv.push_back("--smtputf8");
    // 0 is a value that is passed on here; only a negative limit leaves the option out. For the
    // counts further down 0 means off.
    if (config.sizeLimit >= 0)
        argv.insert(argv.end(), {"--size", std::to_string(config.sizeLimit)});
    if (!config.greeting.empty()) argv.insert(argv.end(), {"--greeting", config.greeting});
    if (config.closeAfter > 0)
        argv.insert(argv.end(), {"--close-after", std::to_string(config.closeAfter)});
    if (config.limit421 > 0)
        argv.insert(argv.end(), {"--limit-421", std::to_string(config.limit421)});
    if (!config.longReply.empty()) argv.insert(argv.end(), {"--long-reply", config.longReply});
    if (config.slowSeconds > 0)
        argv.insert(argv.end(), {"--slow", std::to_string(config.slowSeconds)});

    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    fs::path logFile = dir_.Path() / "server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to follow the open of descriptor 1, so that errors land in the same log as the output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the SMTP server");
    // Python and aiosmtpd can take seconds to import on a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The file tells which port was chosen, but the server counts as ready only when a
        // connection succeeds; until then both are tried again.
        if (fs::exists(portFile)) {
            port_ = std::stoi(ReadWholeFile(portFile));
            if (PortAccepts(port_)) return;
        }
        int status = 0;
        // Checks without blocking whether the server has ended, so a failed start is reported at
        // once with its log instead of after the full minute.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("SMTP server ended: " + ReadWholeFile(logFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("SMTP server did not start: " + ReadWholeFile(logFile));
}

SmtpServer::~SmtpServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Gives the server 500 times 10 ms, about five seconds, to end by itself before it is killed.
    // Members are destroyed after this body, so the process is gone before `dir_` is.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string SmtpServer::Commands() const {
    return ReadWholeFile(dir_.Path() / "commands.log");
}

// Messages are numbered from 1 without gaps, and the count stops at the first number that has no
// file: with 1.json and 2.json it is 2.
int SmtpServer::MessageCount() const {
    int n = 0;
    while (fs::exists(dir_.Path() / (std::to_string(n + 1) + ".json"))) ++n;
    return n;
}

// `n` starts at 1. The script prints one field per line, the name, a tab and the value in hex, so
// values with line ends or tabs come through whole. If the script fails, "error" is the only
// field.
std::map<std::string, std::string> SmtpServer::Message(int n) const {
    std::map<std::string, std::string> fields;
    fs::path base = dir_.Path() / std::to_string(n);
    ProcessResult r =
        RunProcess({"/usr/bin/python3", (kSourceDir / "tests/sender/read_message.py").string(),
                    base.string() + ".eml", base.string() + ".json"},
                   {}, dir_.Path());
    if (r.exitCode != 0) {
        fields["error"] = r.err;
        return fields;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos) fields[line.substr(0, tab)] = FromHex(line.substr(tab + 1));
    }
    return fields;
}

int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then tells which it
    // was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);  // bound but never listening: connections are refused
    return ntohs(addr.sin_port);
}

}  // namespace varnolt::sender_test
