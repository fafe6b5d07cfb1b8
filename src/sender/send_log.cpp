#include "sender/send_log.h"

#include <ctime>

namespace varnolt::sender {

SendLog::~SendLog() {
    if (file_) std::fclose(file_);
}

bool SendLog::open(const std::string& path, bool echoToStdout) {
    echo_ = echoToStdout;
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void SendLog::line(std::string_view text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    // One line per entry, whatever a server reply held.
    std::string clean(text);
    for (char& c : clean) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    for (std::FILE* out : {file_, echo_ ? stdout : nullptr}) {
        if (!out) continue;
        std::fputs(stamp, out);
        std::fwrite(clean.data(), 1, clean.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
}

}  // namespace varnolt::sender
