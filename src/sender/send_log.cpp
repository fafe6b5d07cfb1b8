#include "sender/send_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace varnolt::sender {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = byte(i + 1);
    if (c == 0xE0 && second < 0xA0) return 0;   // overlong
    if (c == 0xED && second >= 0xA0) return 0;  // surrogate
    if (c == 0xF0 && second < 0x90) return 0;   // overlong
    if (c == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string PrintableText(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = Utf8SequenceAt(text, i);
        // C1 controls (U+0080..U+009F) act as escape sequences on some terminals too.
        bool control = c < 0x20 || c == 0x7F ||
                       (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (n == 0 || control) {
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += std::max<std::size_t>(n, 1);
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

SendLog::~SendLog() {
    if (file_) std::fclose(file_);
}

bool SendLog::Open(const std::string& path, bool echoToStdout) {
    echo_ = echoToStdout;
    path_ = path;
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

std::string SendLog::Stamped(std::string_view text) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    // One line per entry, whatever a server reply held.
    return stamp + PrintableText(text) + "\n";
}

void SendLog::Echo(const std::string& text) {
    if (!echo_) return;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void SendLog::Line(std::string_view text) {
    std::string entry = Stamped(text);
    transcript_.push_back(entry);
    if (file_) {
        std::fputs(entry.c_str(), file_);
        std::fflush(file_);
    }
    Echo(entry);
}

void SendLog::Finish(std::string_view outcome, std::string_view result) {
    std::string first = PrintableText(outcome) + "\n";
    std::string last = Stamped(result);
    Echo(first);
    Echo(last);
    text_ = first;
    for (const auto& entry : transcript_) text_ += entry;
    text_ += last;
    if (!file_) return;
    const std::string& whole = text_;

    // A fresh file renamed over the log: whoever reads it after we end sees either the
    // transcript so far or the whole log, never half of one.
    std::string temporary = path_ + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    bool replaced = false;
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < whole.size()) {
            ssize_t n = write(fd, whole.data() + done, whole.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // mkstemp makes the file private; the log keeps the mode fopen would give it.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        replaced = close(fd) == 0 && done == whole.size() &&
                   std::rename(temporary.c_str(), path_.c_str()) == 0;
        if (!replaced) unlink(temporary.c_str());
    }
    if (replaced) {
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    // Where no file can be made beside the log, the log itself is rewritten.
    std::fflush(file_);
    if (ftruncate(fileno(file_), 0) == 0) {
        std::rewind(file_);
        std::fwrite(whole.data(), 1, whole.size(), file_);
    } else {
        std::fputs(last.c_str(), file_);
    }
    std::fflush(file_);
}

}  // namespace varnolt::sender
