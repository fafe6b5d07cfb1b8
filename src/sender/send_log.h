// The log the program keeps for each recipient: one time-stamped line per step, written
// and flushed as it happens, so a sender that dies still leaves what it did.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace varnolt::sender {

class SendLog {
public:
    SendLog() = default;
    ~SendLog();
    SendLog(const SendLog&) = delete;
    SendLog& operator=(const SendLog&) = delete;

    // Opens (truncates) the log file; an empty path keeps the log on standard output only.
    bool open(const std::string& path, bool echoToStdout);
    void line(std::string_view text);

private:
    std::FILE* file_ = nullptr;
    bool echo_ = true;
};

}  // namespace varnolt::sender
