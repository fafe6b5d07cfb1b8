// The log the program keeps for each recipient. Each step is written and flushed as it
// happens, so a sender that dies still leaves what it did; when the attempt is over the
// file is replaced by the same transcript with the outcome on its first line, because
// the first line is what the recipient list shows and filters on.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

// Text as it may go into the log: printable UTF-8 stays, every other byte (controls,
// escape sequences, bytes that are not UTF-8) becomes \xNN.
std::string PrintableText(std::string_view text);

// A whole string of well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

class SendLog {
public:
    SendLog() = default;
    ~SendLog();
    SendLog(const SendLog&) = delete;
    SendLog& operator=(const SendLog&) = delete;

    // Opens (truncates) the log file; an empty path keeps the log on standard output only.
    bool Open(const std::string& path, bool echoToStdout);
    // One time-stamped transcript line.
    void Line(std::string_view text);
    // Puts `outcome` (no time stamp) before the transcript and `result` (time-stamped)
    // after it; the file is replaced in one step.
    void Finish(std::string_view outcome, std::string_view result);
    // The whole log as Finish() left it.
    const std::string& Text() const { return text_; }

private:
    std::string Stamped(std::string_view text) const;
    void Echo(const std::string& text);

    std::string path_;
    std::FILE* file_ = nullptr;
    bool echo_ = true;
    std::vector<std::string> transcript_;
    std::string text_;
};

}  // namespace varnolt::sender
