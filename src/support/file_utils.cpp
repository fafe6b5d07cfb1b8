/*
 * Reads, writes, appends, copies and replaces files through POSIX descriptors and reports failure
 * in the return value. Text loads open through OpenTextFile, read in blocks and hand their
 * position to a ProgressReporter, whose answer can end the load. Copying and whole-file
 * replacement take another path: CreateTempBeside makes a hidden file next to the target, the data
 * is written and synced there, and a rename puts it in place. ReadRetrying and WriteAll repeat
 * calls that a signal interrupted. Date and size queries share FindFirstFile, which resolves
 * wildcards.
 */
#include "support/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "support/file_descriptor.h"

namespace varnolt {

namespace {

// Read size of LoadTextLines and CopyFileOver, and the amount of text SaveTextLines gathers before
// it writes.
constexpr std::size_t kIoBlock = 64 * 1024;
// The progress window is counted in blocks of this size.
constexpr std::int64_t kProgressBlock = 128;
// Progress updates are at most this often: a window update per line would dominate a
// large file.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// Close-on-exec is set by the open itself, so a program started from another thread at that moment
// does not inherit the descriptor. mode counts only with O_CREAT and is still reduced by the
// umask.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new file with a short hidden temporary name beside the target, so the rename stays on
// one file system and a target name near the 255-byte limit still leaves room for it. The
// descriptor, or -1.
int CreateTempBeside(const std::string& target, std::string& temp, mode_t mode) {
    const std::size_t slash = target.find_last_of('/');
    // For "/data/list.txt" a full name is "/data/.copy.tmp812_0"; a bare target name puts the file
    // in the current folder.
    const std::string stem =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".copy";
    // The process id separates processes; the atomic counter separates threads and calls within
    // one process.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        // O_EXCL makes the open fail when the name exists, so a file of someone else is never
        // opened here. Only that failure moves on to the next number; another one ends the search
        // at once. After -1, temp names a file this call did not create, so a caller must not
        // unlink it.
        const int fd = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// stat follows symbolic links, so a link whose target is missing counts as absent, and so does a
// path whose folder may not be searched.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Sends progress commands, limiting position updates to one per interval. The first
// position update is always sent, so Cancel is seen at the first line at the latest.
class ProgressReporter {
public:
    ProgressReporter(Operator& op, bool enabled) : op_(op), enabled_(enabled) {}
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    // Closes the window on whichever path the caller returns, cancelled and failed ones included.
    // A reporter that was disabled or never opened sends nothing.
    ~ProgressReporter() {
        if (opened_) op_.ReportProgress(ProgressStep::Close, 0, {});
    }

    // True when the caller should stop.
    bool Open(std::int64_t maximum, const std::string& caption, const std::string& path) {
        if (!enabled_) return false;
        // Set before the answer is known, so a window that answers true to Open still gets its
        // Close.
        opened_ = true;
        maximum_ = maximum;
        bool stop = op_.ReportProgress(ProgressStep::Open, ClampInt(maximum), caption);
        // The call stands to the left of ||, so the first line is sent even when Open already
        // answered true.
        stop = op_.ReportProgress(ProgressStep::FirstLine, -1, path + "...") || stop;
        return stop;
    }

    // True when the caller should stop.
    bool Position(std::int64_t pos) {
        if (!opened_) return false;
        // steady_clock does not jump when the system time is changed, which keeps the interval
        // even.
        const auto now = std::chrono::steady_clock::now();
        // A skipped update answers false, so a Cancel pressed meanwhile is picked up by the next
        // update that is sent.
        if (sent_ && now - last_ < kProgressInterval) return false;
        sent_ = true;
        last_ = now;
        // The number is clamped to fit an int, while the text shows the full 64-bit position.
        return op_.ReportProgress(ProgressStep::SecondLine, ClampInt(pos),
                                  std::to_string(pos) + " из " + std::to_string(maximum_));
    }

private:
    static int ClampInt(std::int64_t v) {
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
    }

    Operator& op_;
    bool enabled_;
    bool opened_ = false;
    bool sent_ = false;
    std::int64_t maximum_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Windows-style wildcard match: * any run, ? one character (by bytes of UTF-8 sequences
// counted as characters).
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    auto charLen = [](std::string_view s, std::size_t at) {
        // The lead byte gives the length: 0xD0 starts a two-byte character, and a stray
        // continuation byte counts as one. The length is capped at the end of the text, so a
        // cut-off sequence cannot move the position past it.
        const auto b = static_cast<unsigned char>(s[at]);
        std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return std::min(len, s.size() - at);
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += charLen(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // it. With "*.txt" and "a.b.txt" the first dot matches, "t" fails against "b", and the
            // star grows from "a" to "a." and then "a.b", after which ".txt" fits. Earlier stars
            // need no second try, so one remembered position is enough.
            p = starP;
            starN += charLen(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here and leftover stars have matched nothing, so anything still in the
    // pattern means no match.
    return p == pattern.size();
}

// The first ordinary file that matches the path (in byte order of names when the name
// holds wildcards, so the answer does not depend on directory order).
bool FindFirstFile(const std::string& path, struct stat& found) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty pattern means the path ends in a slash. The test for a leading dot here and in the
    // loop also keeps out "." and ".." and the files of CreateTempBeside.
    if (pattern.empty() || pattern.front() == '.') return false;
    if (pattern.find_first_of("*?") == std::string::npos) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        found = st;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    std::string best;
    bool any = false;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.' || !WildcardMatch(pattern, name)) continue;
        // A name that cannot beat the best so far is dropped before the stat call. Bytes decide
        // the order, so "b10" comes before "b2".
        if (any && name >= best) continue;
        struct stat st {};
        const std::string full = (slash == std::string::npos ? "" : dir) + std::string(name);
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The name is copied because the next readdir may overwrite the entry. This happens only
        // after the stat check, so a folder with a smaller name does not displace a file.
        best.assign(name);
        found = st;
        any = true;
    }
    ::closedir(d);
    return any;
}

// Used for message text only; files are opened under the path as given.
std::string UpperPath(const std::string& path) {
    return UpperText(path);
}

}  // namespace

// With an offset, pread leaves the descriptor's own position alone. The count may be less than
// size and 0 means the end of the file, so a caller that needs everything has to loop.
ssize_t ReadRetrying(int fd, char* buffer, std::size_t size, off_t* offset) {
    for (;;) {
        const ssize_t n = offset ? ::pread(fd, buffer, size, *offset) : ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && offset) *offset += n;
        return n;
    }
}

// "C:a.txt" gives "a.txt" and "dir/" gives an empty text. The result is a view into path and must
// not outlive its characters.
std::string_view LastPathComponent(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The extension is part of the compared name, so "nul" matches and "nul.txt" does not. Where
// kDevicesExist is false the answer is 0 before any text is compared, and the callers' device
// branches are not taken.
int DeviceNameKind(std::string_view path) {
#ifdef _WIN32
    constexpr bool kDevicesExist = true;
#else
    // "nul" or "con" is a file like any other here.
    constexpr bool kDevicesExist = false;
#endif
    if (!kDevicesExist) return 0;
    const std::string name = UpperText(LastPathComponent(path));
    if (name.empty()) return 0;
    // Exact names only: a name holding a comma must not match across list entries.
    for (const char* serial : {"AUX", "COM1", "COM2", "COM3", "COM4"}) {
        if (name == serial) return 1;
    }
    for (const char* printer : {"PRN", "LPT1", "LPT2", "LPT3", "LPT4"}) {
        if (name == printer) return 2;
    }
    if (name == "CON") return 3;
    if (name == "NUL") return 4;
    return 0;
}

// Collects into a local string and swaps it in at the very end, which is what keeps text untouched
// on failure.
bool ReadFileText(const std::string& path, std::string& text) {
    FileDescriptor fd(OpenRetry(path.c_str(), O_RDONLY));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    // Another process may still be writing: read exactly the size seen now.
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string data;
    try {
        data.resize(size);
    } catch (...) {
        // A size that memory cannot hold becomes a failed read instead of an exception.
        return false;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ReadRetrying(fd.Get(), data.data() + got, size - got);
        // A count of 0 here means the file became shorter after fstat, and a partial text is not
        // handed out.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    text.swap(data);
    return true;
}

namespace {

// The open text file of a load, or -1 after the error box (with showProgress).
int OpenTextFile(Operator& op, const std::string& path, bool showProgress, struct stat& st) {
    if (DeviceNameKind(path) != 0) {
        if (showProgress) {
            op.ShowMessageBox(MessageKind::Error, " Неверное имя файла '" + UpperPath(path) + "'!");
        }
        return -1;
    }
    if (!PathExists(path)) {
        if (showProgress) {
            op.ShowMessageBox(MessageKind::Error, "Файл '" + UpperPath(path) + "' не найден!");
        }
        return -1;
    }
    const int fd = OpenRetry(path.c_str(), O_RDONLY);
    // A directory can be opened read-only without an error, so it has to be refused here. This
    // case and a failed open return -1 without a box.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::string> LoadTextBytes(Operator& op, const std::string& path, bool showProgress) {
    struct stat st {};
    const FileDescriptor fd(OpenTextFile(op, path, showProgress, st));
    if (!fd.Valid()) return std::nullopt;
    ProgressReporter progress(op, showProgress);
    // The maximum uses the same 128-byte unit as the positions sent below: a file of 1280 bytes
    // gives 10.
    progress.Open(st.st_size / kProgressBlock, "Чтение файла", path);
    std::string bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
    constexpr std::size_t kBlock = 1 << 20;
    for (;;) {
        const std::size_t had = bytes.size();
        // Within the reserved room while the file is as large as it was said to be.
        const std::size_t room = bytes.capacity() - had;
        // The extra byte reserved above leaves room for the read that returns 0, so an unchanged
        // file ends without the buffer growing. A file that outgrows the reserve reaches room == 0
        // and then gets 1 MiB more.
        const std::size_t want = room == 0 ? kBlock : std::min(kBlock, room);
        bytes.resize(had + want);
        const ssize_t n = ReadRetrying(fd.Get(), bytes.data() + had, want);
        if (n < 0) return std::nullopt;
        // A read may deliver less than was asked, so the string is cut back to the bytes that
        // arrived; the next pass continues from there.
        bytes.resize(had + static_cast<std::size_t>(n));
        if (n == 0) break;
        if (progress.Position(static_cast<std::int64_t>(bytes.size()) / kProgressBlock))
            return std::nullopt;
    }
    return bytes;
}

std::optional<TextArray> LoadTextLines(Operator& op, const std::string& path, int maxLines,
                                       bool showProgress) {
    struct stat st {};
    const FileDescriptor fd(OpenTextFile(op, path, showProgress, st));
    if (!fd.Valid()) return std::nullopt;

    TextArray lines;
    ProgressReporter progress(op, showProgress);
    // A window that cannot be opened answers true to the first position update below,
    // which stops the read as Cancel would.
    progress.Open(st.st_size / kProgressBlock, "Чтение файла", path);

    std::vector<char> buffer(kIoBlock);
    std::string line;
    std::int64_t readPos = 0;
    bool lastWasCR = false;  // an LF right after CR belongs to the same break
    const auto limit = maxLines > 0 ? static_cast<std::size_t>(maxLines) : SIZE_MAX;

    auto emit = [&]() -> bool {  // false: stop (cancelled)
        // Asked before the line is stored, with the position in bytes read so far, not in lines.
        if (progress.Position(readPos / kProgressBlock)) return false;
        lines.push_back(std::move(line));
        // A moved-from string holds an unspecified value, so it is cleared before the next line is
        // gathered in it.
        line.clear();
        return true;
    };

    for (;;) {
        if (lines.size() >= limit) return lines;
        const ssize_t n = ReadRetrying(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        readPos += n;
        const char* p = buffer.data();
        const char* end = p + n;
        while (p < end) {
            // The flag outlives the block, so a CR that ends one block and an LF that starts the
            // next still make one break. In "a\r\nb" the CR emits "a", the LF is dropped here, and
            // "b" follows.
            if (lastWasCR && *p == '\n') {
                lastWasCR = false;
                ++p;
                continue;
            }
            lastWasCR = false;
            const char* stop = p;
            while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
            line.append(p, stop);
            // No break in the rest of this block: the part stays in line, and the next block adds
            // to it.
            if (stop == end) break;
            lastWasCR = *stop == '\r';
            p = stop + 1;
            if (!emit()) return std::nullopt;
            if (lines.size() >= limit) return lines;
        }
    }
    // A file that ends in a break gets no extra empty line: "a\r\n" gives one line, and "a\n\n"
    // gives "a" and one empty line.
    if (!line.empty()) {  // the last line has no break
        if (!emit()) return std::nullopt;
    }
    return lines;
}

std::string CurrentDateTimeCaption() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    auto two = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    std::string date = Formats().shortDateFormat;
    std::string out;
    for (std::size_t i = 0; i < date.size();) {
        const char u = static_cast<char>(date[i] >= 'a' && date[i] <= 'z' ? date[i] - 32 : date[i]);
        std::size_t run = 1;
        while (i + run < date.size() &&
               (date[i + run] == date[i] || date[i + run] == u || date[i + run] == u + 32)) {
            ++run;
        }
        // D and M print two digits whatever the length of the run. tm_mon counts from 0 and
        // tm_year from 1900, so a tm_year of 125 is 2025: up to two Y print "25", more print
        // "2025".
        if (u == 'D') {
            out += two(t.tm_mday);
        } else if (u == 'M') {
            out += two(t.tm_mon + 1);
        } else if (u == 'Y') {
            out += run <= 2 ? two((t.tm_year + 1900) % 100) : std::to_string(t.tm_year + 1900);
        } else {
            out.append(date, i, run);
        }
        i += run;
    }
    return out + " " + two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec);
}

bool SaveTextLines(Operator& op, const std::string& path, const TextArray& lines, bool ask,
                   bool showProgress) {
    switch (DeviceNameKind(path)) {
        case 1:
        case 2:
            return false;
        case 3:
            return op.ShowText(CurrentDateTimeCaption(), lines, false);
        case 4:
            return true;
        default:
            break;
    }
    if (!PathExists(path)) {
        // Prove first that the file can be created.
        FileDescriptor probe(OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
        if (!probe.Valid() || !probe.Close()) return false;
    } else if (ask) {
        const int answer = AskQuestionLines(
            op, false, {"Файл '" + UpperPath(path) + "' существует.", "", "Переписать ?"});
        // Anything but Yes leaves the existing file untouched, because the truncating open comes
        // later.
        if (answer != AnswerYes) return false;
    }
    ProgressReporter progress(op, showProgress);
    // Progress is counted in lines here, not in blocks of bytes as in the loads.
    progress.Open(static_cast<std::int64_t>(lines.size()), "Запись файла", path);

    FileDescriptor fd(OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.Valid()) return false;
    std::string buffer;
    buffer.reserve(kIoBlock + 256);
    std::int64_t written = 0;
    for (const auto& line : lines) {
        buffer.append(line);
        buffer.append("\r\n");
        ++written;
        // Lines are gathered so that a write call is made about once per 64 KB and not once per
        // line. The reserve has some slack because the line that crosses the limit is added before
        // the test.
        if (buffer.size() >= kIoBlock) {
            if (WriteAll(fd.Get(), buffer) != 0) return false;
            buffer.clear();
        }
        if (progress.Position(written)) {
            // Cancelled: what was written so far stays in the file.
            WriteAll(fd.Get(), buffer);
            return false;
        }
    }
    if (WriteAll(fd.Get(), buffer) != 0) return false;
    // Some file systems report a failed write only at close, so the result of Close decides
    // success.
    return fd.Close();
}

bool AppendTextToFile(const std::string& path, std::string_view text, bool lineBreak) {
    switch (DeviceNameKind(path)) {
        case 1:
        case 2:
        case 3:  // no console device to write to here
            return false;
        case 4:
            return true;
        default:
            break;
    }
    // No O_TRUNC: existing contents stay, and a missing file is created.
    FileDescriptor fd(OpenRetry(path.c_str(), O_WRONLY | O_CREAT, 0666));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return false;
    const off_t end = ::lseek(fd.Get(), 0, SEEK_END);
    // A target that cannot seek, or whose length changed between the two calls, is refused before
    // anything is written.
    if (end < 0 || end != st.st_size) return false;
    if (WriteAll(fd.Get(), text) != 0) return false;
    if (lineBreak && WriteAll(fd.Get(), "\r\n") != 0) return false;
    return fd.Close();
}

bool RewriteTextFile(const std::string& path, std::string_view text) {
    // The name is removed instead of the file being truncated, so other hard links keep the old
    // contents and the append below creates a new file.
    if (DeviceNameKind(path) == 0 && PathExists(path) && ::unlink(path.c_str()) != 0) {
        return false;
    }
    return AppendTextToFile(path, text, true);
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    FileDescriptor in(OpenRetry(source.c_str(), O_RDONLY));
    if (!in.Valid()) return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The size at this moment fixes how much is copied: bytes added later are left out, and a
    // source that shrinks ends in a read of 0, which fails the copy.
    const std::int64_t size = st.st_size;

    std::string temp;
    const int tempFd = CreateTempBeside(target, temp, 0666);
    if (tempFd < 0) return false;
    FileDescriptor out(tempFd);

    // The temporary file is this call's own from here on, so each failure has to remove it.
    auto fail = [&]() {
        out.Close();
        ::unlink(temp.c_str());
        return false;
    };
    std::vector<char> buffer(kIoBlock);
    std::int64_t copied = 0;
    while (copied < size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - copied));
        const ssize_t n = ReadRetrying(in.Get(), buffer.data(), want);
        if (n <= 0) return fail();
        if (WriteAll(out.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))) !=
            0) {
            return fail();
        }
        copied += n;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file. Close is checked too, as it can report a late write error.
    if (::fsync(out.Get()) != 0 || !out.Close()) {
        ::unlink(temp.c_str());
        return false;
    }
    // rename swaps the folder entry in one step and needs write permission on the folder, not on
    // the old target.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The steps in the condition run left to right and stop at the first failure, so the rename is
// reached only after mode, data, sync and close have succeeded.
bool ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode) {
    std::string temp;
    const int tempFd = CreateTempBeside(path, temp, static_cast<mode_t>(mode));
    if (tempFd < 0) return false;
    FileDescriptor out(tempFd);
    // The mode asked for, whatever the umask took off.
    if (::fchmod(out.Get(), static_cast<mode_t>(mode)) != 0 || WriteAll(out.Get(), data) != 0 ||
        ::fsync(out.Get()) != 0 || !out.Close() || ::rename(temp.c_str(), path.c_str()) != 0) {
        out.Close();
        ::unlink(temp.c_str());
        return false;
    }
    // The folder's entry for the new file must reach the disk too.
    SyncFolder(ParentFolder(path));
    return true;
}

// write may take only part of the data: if it takes 60 of 100 bytes, the view moves on and the
// next pass offers the other 40. Empty data returns 0 without a call.
int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this case a descriptor that keeps taking 0 bytes would hold the loop forever.
        if (n == 0) return errno = EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int SyncFolder(const std::string& folder) {
    const FileDescriptor dir(OpenRetry(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.Valid()) return errno;
    if (::fsync(dir.Get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// "a/b" gives "a" and "/b" gives "/", which the plain substr would turn into an empty text.
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

double FileDateTime(const std::string& path) {
    struct stat st {};
    if (!FindFirstFile(path, st)) return 0;
    const std::time_t when = st.st_mtime;
    std::tm t{};
    if (localtime_r(&when, &t) == nullptr) return 0;
    const double day = EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    // A 0 from EncodeDate is passed on as "no date", without a time of day added to it.
    if (day == 0) return 0;
    // The time becomes a fraction of a day: 18:00:00 is 64800 seconds, and 64800 / 86400 is 0.75.
    return day + (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0;
}

// An empty file and a path without a match both give 0, so the result alone does not show that a
// file exists.
std::int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (!FindFirstFile(path, st)) return 0;
    return st.st_size;
}

}  // namespace varnolt
