#include "support/templates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/error_latch.h"
#include "support/file_descriptor.h"
#include "support/file_utils.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

constexpr std::string_view kSyntaxError = "\r\rНеверный синтаксис подстановки...";
constexpr std::string_view kTooManySubstitutions = "\r\rСлишком много подстановок...";
constexpr std::string_view kBadFileName = "Неверное имя файла: ";
constexpr std::string_view kFileNotFound = "Не найден файл ";
constexpr std::string_view kFileError = "Ошибка файла: ";
constexpr std::string_view kCounterError = "Ошибка файла счетчика: ";
// The counter file holds one short line; anything longer is not a counter file.
constexpr std::size_t kCounterLineLimit = 4096;
constexpr int kEnterValueMaxLength = 1024;
// " hh:mm:ss" after the date in CurrentDateTimeCaption.
constexpr std::size_t kTimeSuffixLength = 9;

// O_NONBLOCK: opening a FIFO or a device must not hang; only regular files are read.
int OpenFile(const std::string& path, int flags, mode_t mode = 0) {
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteAllAt(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool HasUtf16Bom(std::string_view bytes) {
    return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
}

// Whole code units and no lone surrogate.
bool IsValidUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return false;
    auto unit = [&](std::size_t i) -> unsigned {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) return false;
            const unsigned low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// Control characters other than the line and page breaks and the tab mark a file that is
// not text.
bool LooksBinary(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r') return true;
    }
    return false;
}

// Text of any encoding as UTF-8; nothing when the byte-order mark promises an encoding
// that the bytes break.
std::optional<std::string> DecodeFileText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        if (!IsValidUtf8(bytes.substr(3))) return std::nullopt;
        return std::string(bytes.substr(3));
    }
    if (HasUtf16Bom(bytes)) {
        if (!IsValidUtf16(bytes.substr(2), bytes[0] == '\xFE')) return std::nullopt;
        return DecodeIncomingText(bytes);
    }
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return DecodeEightBitText(bytes);
}

// Lines split at CR, LF or CR LF; a last line without a break counts when not empty.
TextArray SplitLines(std::string_view text, int maxLines) {
    TextArray lines;
    const auto limit = maxLines > 0 ? static_cast<std::size_t>(maxLines) : SIZE_MAX;
    std::size_t pos = 0;
    while (pos < text.size() && lines.size() < limit) {
        const std::size_t stop = text.find_first_of("\r\n", pos);
        if (stop == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, stop - pos));
        pos = stop + 1;
        if (text[stop] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

// The part of a template file line before its comment.
std::string StripComments(const std::string& line, bool semicolons) {
    std::string_view kept = line;
    if (const int at = FindOutsideQuotes("//", kept, false); at > 0) kept = kept.substr(0, at - 1);
    if (semicolons) {
        if (const int at = FindOutsideQuotes(";", kept, false); at > 0)
            kept = kept.substr(0, at - 1);
    }
    return std::string(kept);
}

std::string ReadFileValue(const std::string& path, std::string_view placeholder, int maxLines,
                          bool semicolons) {
    if (DeviceNameKind(path) != 0) {
        SetError(std::string(kBadFileName) + path);
        return {};
    }
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
        SetError(std::string(kFileNotFound) + path);
        return {};
    }
    const auto lines = ReadLimitedTextLines(path, maxLines);
    if (!lines) {
        SetError(std::string(kFileError) + std::string(placeholder));
        return {};
    }
    std::string value;
    for (const auto& line : *lines) value += StripComments(line, semicolons);
    return value;
}

}  // namespace

std::string DecodeEightBitText(std::string_view bytes) {
    // 866 puts most Cyrillic letters at 0x80..0xAF, where 1251 has only punctuation and a
    // few letters (Ё, «, —). 1251 has letters and ё, », № at 0xB0..0xDF and 0xF0..0xFF,
    // where 866 has box drawing and rare signs. 0xE0..0xEF are letters in both. Any byte of
    // 0x80..0xAF alone would also turn a 1251 text holding Ё or « into nonsense.
    std::size_t oemLetters = 0;
    std::size_t ansiLetters = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0xAF) ++oemLetters;
        if ((b >= 0xB0 && b <= 0xDF) || b >= 0xF0) ++ansiLetters;
    }
    if (LooksLikeOem(bytes) && oemLetters > ansiLetters) return Cp1251ToUtf8(OemToAnsiText(bytes));
    return Cp1251ToUtf8(bytes);
}

std::optional<TextArray> ReadLimitedTextLines(const std::string& path, int maxLines) {
    FileDescriptor fd(OpenFile(path, O_RDONLY));
    if (!fd.Valid() || !IsRegularFile(fd.Get())) return std::nullopt;

    // Reads until the wanted lines are complete, the file ends or the limit is passed.
    // UTF-16 breaks are two bytes wide, so such a file is read whole (within the limit).
    std::string bytes;
    std::size_t scanned = 0;
    int complete = 0;
    bool lastWasCR = false;
    bool done = false;
    char buffer[64 * 1024];
    while (!done) {
        const ssize_t n = ReadRetrying(fd.Get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (maxLines > 0 && !HasUtf16Bom(bytes)) {
            for (; scanned < bytes.size(); ++scanned) {
                const char c = bytes[scanned];
                if (lastWasCR && c == '\n') {
                    lastWasCR = false;
                    continue;
                }
                lastWasCR = c == '\r';
                if (c != '\r' && c != '\n') continue;
                if (++complete == maxLines) {
                    bytes.resize(scanned + 1);
                    done = true;
                    break;
                }
            }
        }
        if (bytes.size() > kTemplateFileLimit) return std::nullopt;
    }
    const std::optional<std::string> text = DecodeFileText(bytes);
    if (!text || LooksBinary(*text)) return std::nullopt;
    return SplitLines(*text, maxLines);
}

std::string ExpandPathWithEnv(std::string_view path, std::string_view variable) {
    if (path.empty()) return {};
    // A drive prefix: one character (of any script) and a colon.
    const std::size_t first = utf8::DecodeAt(path, 0).length;
    if (path.size() > first && path[first] == ':') {
        if (first == 1 && (path[0] == 'T' || path[0] == 't')) return std::string(path.substr(2));
        return std::string(path);
    }
    if (path.front() == '/') return std::string(path);
    const char* value = variable.empty() ? nullptr : std::getenv(std::string(variable).c_str());
    std::string folder = value ? value : "";
    if (folder.empty()) return std::string(path);
    if (folder.back() != '/') folder.push_back('/');
    return folder + std::string(path);
}

std::string NextCounterValue(std::string_view variable) {
    const std::string path = ExpandPathWithEnv(kCounterFileName, variable);
    auto fail = [&] {
        SetError(std::string(kCounterError) + path);
        return std::string();
    };
    FileDescriptor fd(OpenFile(path, O_RDWR | O_CREAT, 0666));
    if (!fd.Valid() || !IsRegularFile(fd.Get())) return fail();
    // The lock lasts until the descriptor is closed, so read, count and write are one step
    // for every process that draws from the same file.
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail();
    }

    std::string bytes;
    off_t offset = 0;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ReadRetrying(fd.Get(), buffer, sizeof buffer, &offset);
        if (n < 0) return fail();
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = bytes.find_first_of("\r\n");
        if (end != std::string::npos) {
            bytes.resize(end);
            break;
        }
        if (bytes.size() > kCounterLineLimit) return fail();
    }
    // A file created just now, or emptied by a crash, starts the count afresh.
    const std::string line =
        bytes.empty() ? std::string(kCounterInitialLine) : DecodeIncomingText(bytes);
    if (LooksBinary(line)) return fail();
    const int last = TextToInt(ExtractToken(line, 1, ";"));
    if (last == INT_MAX) return fail();
    const std::string number = std::to_string(last + 1);
    const std::string newLine = number + ";" + ExtractToken(line, 2, ";") + "\r\n";
    // Written over the old line before the rest is cut off, so the file never holds less
    // than a complete first line.
    if (!WriteAllAt(fd.Get(), newLine, 0)) return fail();
    if (::ftruncate(fd.Get(), static_cast<off_t>(newLine.size())) != 0) return fail();
    if (!fd.Close()) return fail();
    return number;
}

std::string ResolvePlaceholder(Operator& op, std::string_view placeholder, int maxLines,
                               std::string_view variable, bool stripSemicolonComments) {
    SetError("");
    const std::string keyword = UpperText(LastPathComponent(placeholder));
    if (keyword == "TIMER") return CurrentDateTimeCaption();
    if (keyword == "DATER") {
        const std::string now = CurrentDateTimeCaption();
        return now.substr(0, now.size() - kTimeSuffixLength);
    }
    if (keyword == "COUNTER") return NextCounterValue(variable);

    const std::string head =
        UpperText(LastPathComponent(TrimText(ExtractTokenView(placeholder, 1, "|"))));
    if (head == "CON") {
        const std::size_t bar = placeholder.find('|');
        const std::string caption(bar == std::string_view::npos ? std::string_view()
                                                                : placeholder.substr(bar + 1));
        return TrimText(op.EnterValue(caption, kEnterValueMaxLength, ""));
    }
    if (head == "FAT") {
        const std::string mask = ExtractToken(placeholder, 2, "|");
        return op.ChooseFile(ExtractToken(placeholder, 3, "|"), mask + "|" + mask, "", 1);
    }
    return ReadFileValue(ExpandPathWithEnv(placeholder, variable), placeholder, maxLines,
                         stripSemicolonComments);
}

std::string ExpandTemplates(Operator& op, std::string_view text, int maxLines) {
    SetError("");
    std::string work(text);
    for (int substitutions = 0;; ++substitutions) {
        const int open = FindOutsideQuotes("{", work, false);
        if (open == 0) return work;
        const auto start = static_cast<std::size_t>(open);  // just after the "{"
        const int close = FindOutsideQuotes("}", std::string_view(work).substr(start), false);
        if (close <= 1) {
            SetError(std::string(text) + std::string(kSyntaxError));
            return work;
        }
        if (substitutions >= kMaxSubstitutions) {
            SetError(std::string(text) + std::string(kTooManySubstitutions));
            return work;
        }
        const auto length = static_cast<std::size_t>(close - 1);
        const std::string value =
            ResolvePlaceholder(op, std::string_view(work).substr(start, length), maxLines,
                               kTemplateFolderVariable, true);
        if (ErrorLatch().ErrorFlag) return work;
        if (value.size() > length + 2 &&
            work.size() - length - 2 + value.size() > kMaxExpandedText) {
            SetError(std::string(text) + std::string(kTooManySubstitutions));
            return work;
        }
        work.replace(start - 1, length + 2, value);
    }
}

}  // namespace varnolt
