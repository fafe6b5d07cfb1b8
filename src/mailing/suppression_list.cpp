/*
 * Holds a list of mail addresses twice in memory, as a vector in list order and as a hash index
 * from MailboxKey to vector position, and on disk as tab-separated text. Lookups go through the
 * index, so whatever changes the vector must bring the index into step. Add, Remove and Import
 * change memory only and need a Save to last. Edit ties the parts together under a file lock:
 * Load, the caller's change, Save. The operations on files clear error_ first and leave a message
 * there when they return false.
 */
#include "mailing/suppression_list.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/user_paths.h"
#include "support/file_descriptor.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {

namespace {

constexpr unsigned kListMode = 0600;  // the addresses of other people

// The result is a view into the argument, which must outlive it. Since '\r' counts as blank, a
// line cut at '\n' from a file with CRLF endings loses its '\r' here.
std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The address without blanks, quotes or angle brackets around it.
std::string_view BareAddress(std::string_view text) {
    text = TrimBlanks(text);
    if (const std::size_t open = text.find('<'); open != std::string_view::npos) {
        const std::size_t close = text.find('>', open);
        if (close != std::string_view::npos)
            text = TrimBlanks(text.substr(open + 1, close - open - 1));
    }
    while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
    return TrimBlanks(text);
}

// A rough shape test: something must stand on both sides of the last '@', so "@example.com" and
// "anna@" fail, and blanks or control characters inside fail too.
bool LooksLikeAddress(std::string_view address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed, and
        // would count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F;
    });
}

// One line of text: tabs and line breaks would split the file's columns and lines.
std::string OneLine(std::string_view text) {
    std::string line(TrimBlanks(text));
    for (char& c : line) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

std::string ReadError(const std::string& path) {
    return "Файл '" + path + "' не удалось прочитать!";
}

std::string WriteError(const std::string& path) {
    return "Файл '" + path + "' не удалось записать!";
}

bool MakeParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A bare file name or a file directly under the root has no folder to make, which counts as
    // success.
    return slash == std::string::npos || slash == 0 || MakeFolders(path.substr(0, slash));
}

}  // namespace

std::string MailboxKey(std::string_view address) {
    const std::string_view bare = BareAddress(address);
    // The last '@' parts the domain, so an '@' within the local part stays with it. Text without
    // any '@' is its own key, case kept.
    const std::size_t at = bare.rfind('@');
    if (at == std::string_view::npos) return std::string(bare);
    return std::string(bare.substr(0, at + 1)) + LowerText(bare.substr(at + 1));
}

bool SameMailbox(std::string_view a, std::string_view b) {
    return MailboxKey(a) == MailboxKey(b);
}

std::string SuppressionList::DefaultPath() {
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/suppression.txt";
}

SuppressionList::SuppressionList(std::string path) : path_(std::move(path)) {}

bool SuppressionList::Load() {
    error_.clear();
    std::error_code ec;
    // Only a certain "not there" gives an empty list; when the check itself fails, ec is set and
    // the read below decides.
    if (!std::filesystem::exists(path_, ec) && !ec) {
        entries_.clear();
        index_.clear();
        return true;
    }
    std::string bytes;
    if (path_.empty() || !ReadFileText(path_, bytes)) {
        error_ = ReadError(path_);
        return false;
    }
    const std::string text = DecodeIncomingText(bytes);
    // Filled apart from the members and moved in at the end, so a failed read leaves the old list
    // usable.
    std::vector<SuppressedAddress> entries;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = TrimBlanks(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        SuppressedAddress entry;
        entry.address = std::string(BareAddress(ExtractTokenView(line, 1, "\t")));
        entry.date = std::string(TrimBlanks(ExtractTokenView(line, 2, "\t")));
        // The reason runs from the third column to the last, so tabs within it become blanks
        // instead of cutting it short.
        entry.reason = OneLine(TokenRange(line, 3, "\t", TokenCount(line, "\t")));
        if (entry.address.empty()) continue;
        // The first line for a mailbox wins: emplace refuses a second one, which is then not
        // stored. The position recorded is the size before the push.
        if (index.emplace(MailboxKey(entry.address), entries.size()).second)
            entries.push_back(std::move(entry));
    }
    entries_ = std::move(entries);
    index_ = std::move(index);
    return true;
}

bool SuppressionList::Save() {
    error_.clear();
    if (path_.empty() || !MakeParentFolder(path_) ||
        !ReplaceFileContents(path_, ExportText(), kListMode)) {
        error_ = WriteError(path_);
        return false;
    }
    return true;
}

// The pointer leads into the vector, so it holds only until the next change or Load of the list.
const SuppressedAddress* SuppressionList::Find(std::string_view address) const {
    const auto found = index_.find(MailboxKey(address));
    return found == index_.end() ? nullptr : &entries_[found->second];
}

bool SuppressionList::Contains(std::string_view address) const {
    return Find(address) != nullptr;
}

bool SuppressionList::Add(std::string_view address, std::string_view reason,
                          std::string_view date) {
    const std::string_view bare = BareAddress(address);
    if (!LooksLikeAddress(bare) || Contains(bare)) return false;
    // Must come before the push_back, while the size still equals the new entry's position.
    index_.emplace(MailboxKey(bare), entries_.size());
    entries_.push_back(
        {std::string(bare), date.empty() ? Today() : OneLine(date), OneLine(reason)});
    return true;
}

bool SuppressionList::Remove(std::string_view address) {
    const auto found = index_.find(MailboxKey(address));
    if (found == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
    // Erasing moves each later entry down by one, so their stored positions are stale: with three
    // entries, removing position 0 turns 1 and 2 into 0 and 1.
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(MailboxKey(entries_[i].address), i);
    return true;
}

SuppressionImport SuppressionList::Import(std::string_view text, std::string_view reason) {
    SuppressionImport result;
    // Taken once, so one import carries one date even across midnight.
    const std::string today = Today();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimBlanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte-order mark
        // The first column; a name and its address ("Anna <anna@example.com>") are one.
        const std::size_t cut = line.find_first_of("\t;,");
        const std::string_view address = BareAddress(line.substr(0, cut));
        if (!LooksLikeAddress(address)) {
            ++result.invalid;
        } else if (Contains(address)) {
            ++result.present;
        } else {
            // The result can be ignored, as both reasons for Add to refuse were ruled out above.
            // An address repeated in the text is added once and then counted as present.
            Add(address, reason, today);
            ++result.added;
        }
    }
    return result;
}

bool SuppressionList::ImportFile(const std::string& path, std::string_view reason,
                                 SuppressionImport& result) {
    error_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error_ = "Файл '" + path + "' не найден!";
        return false;
    }
    std::string bytes;
    if (!ReadFileText(path, bytes)) {
        error_ = ReadError(path);
        return false;
    }
    // Replaces the caller's counts instead of adding to them; on failure they stay untouched.
    result = Import(DecodeIncomingText(bytes), reason);
    return true;
}

std::string SuppressionList::ExportText() const {
    std::string text;
    // Writes the columns Load reads, in list order. Lines starting with '#' are not kept by Load
    // and so do not come back here.
    for (const SuppressedAddress& entry : entries_) {
        text += entry.address;
        text += '\t';
        text += entry.date;
        text += '\t';
        text += entry.reason;
        text += '\n';
    }
    return text;
}

bool SuppressionList::ExportFile(const std::string& path) {
    error_.clear();
    if (!ReplaceFileContents(path, ExportText(), 0644)) {
        error_ = WriteError(path);
        return false;
    }
    return true;
}

// The change works on the list as freshly read from disk, so unsaved changes in this object are
// dropped. It must not call Edit for the same path: that would wait forever on the lock held here.
bool SuppressionList::Edit(const std::function<void(SuppressionList&)>& change) {
    error_.clear();
    if (path_.empty() || !MakeParentFolder(path_)) {
        error_ = WriteError(path_);
        return false;
    }
    // The lock is a file of its own: the list file itself is replaced by every save.
    const std::string lockPath = path_ + ".lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
    // lock on.
    const FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kListMode));
    if (!lock.Valid()) {
        error_ = WriteError(lockPath);
        return false;
    }
    int locked;
    // Waits until another holder lets go; a signal may interrupt the wait, which is then simply
    // resumed.
    do {
        locked = ::flock(lock.Get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 || !Load()) {
        // Load sets its own message; error_ is still empty only when the lock failed and Load was
        // not reached.
        if (error_.empty()) error_ = ReadError(path_);
        return false;
    }
    change(*this);
    return Save();  // the lock goes with the descriptor
}

}  // namespace varnolt
