#include "platform/registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/user_paths.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";

std::string Fold(std::string_view text) {
    return UpperText(text);
}

bool SameName(std::string_view a, std::string_view b) {
    // ASCII names (nearly all of them) compare without building folded copies; bytes up
    // to the first non-ASCII one fold alike in both, so a mismatch there is final.
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80) return Fold(a) == Fold(b);
        const auto lx = (x >= 'A' && x <= 'Z') ? x + 32 : x;
        const auto ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
        if (lx != ly) return false;
    }
    if (a.size() == b.size()) return true;
    const std::string_view rest = a.size() > b.size() ? a.substr(common) : b.substr(common);
    for (const char c : rest)
        if (static_cast<unsigned char>(c) >= 0x80) return Fold(a) == Fold(b);
    return false;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// --- parsing helpers ---

// Reads a quoted text starting at text[pos] == '"'; escapes are \\ and \". Returns the
// position after the closing quote, or npos.
std::size_t ParseQuoted(std::string_view text, std::size_t pos, std::string& out) {
    out.clear();
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            out.push_back(text[++i]);
        } else if (c == '"') {
            return i + 1;
        } else {
            out.push_back(c);
        }
    }
    return std::string_view::npos;
}

bool OnlyBlanks(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexList(std::string_view text, std::string& out) {
    out.clear();
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i == text.size()) return true;
    for (;;) {
        skipBlanks();
        if (i + 1 >= text.size()) return false;
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        skipBlanks();
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
        skipBlanks();
        if (i == text.size()) return true;  // a trailing comma is tolerated
    }
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char32_t unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        i += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        utf8::Append(out, unit);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    auto put = [&](char32_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::DecodeAt(text, i);
        i += d.length == 0 ? 1 : d.length;
        char32_t cp = d.invalid ? 0xFFFD : d.codePoint;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    put(0);
    return out;
}

void AppendHex(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// Parses the data part of a value line; false when it is not a stored value.
bool ParseData(std::string_view data, RegistryValue& value) {
    if (!data.empty() && data.front() == '"') {
        const std::size_t end = ParseQuoted(data, 0, value.data);
        if (end == std::string_view::npos || !OnlyBlanks(data.substr(end))) return false;
        value.type = kRegString;
        return true;
    }
    if (data.starts_with("dword:")) {
        std::string_view digits = data.substr(6);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t number = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            number = number * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = kRegNumber;
        value.data.assign(4, '\0');
        for (int i = 0; i < 4; ++i) value.data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
        return true;
    }
    if (data.starts_with("hex")) {
        std::uint32_t type = kRegBinary;
        std::size_t pos = 3;
        if (pos < data.size() && data[pos] == '(') {
            const std::size_t close = data.find(')', pos);
            if (close == std::string_view::npos || close == pos + 1 || close > pos + 9)
                return false;
            type = 0;
            for (std::size_t i = pos + 1; i < close; ++i) {
                const int d = HexDigit(data[i]);
                if (d < 0) return false;
                type = type * 16 + static_cast<std::uint32_t>(d);
            }
            pos = close + 1;
        }
        if (pos >= data.size() || data[pos] != ':') return false;
        std::string bytes;
        if (!ParseHexList(data.substr(pos + 1), bytes)) return false;
        value.type = type;
        value.data = (type == kRegString || type == kRegExpandString) ? Utf16LeToUtf8(bytes)
                                                                      : std::move(bytes);
        return true;
    }
    return false;
}

std::vector<std::string> SplitKey(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string JoinKey(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) out.push_back('\\');
        out += parts[i];
    }
    return out;
}

std::string NormaliseKey(std::string_view path) {
    const auto parts = SplitKey(path);
    return JoinKey(parts, parts.size());
}

bool KeyBelow(std::string_view child, std::string_view parent) {
    return child.size() > parent.size() + 1 && child[parent.size()] == '\\' &&
           SameName(child.substr(0, parent.size()), parent);
}

}  // namespace

// --- HiveDocument ---

HiveDocument HiveDocument::Parse(std::string_view text) {
    HiveDocument doc;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    // Logical lines: a hex list may go on after a trailing backslash.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    bool continued = false;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (continued) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            lines.back().append(line);
        } else {
            lines.emplace_back(line);
        }
        const std::string& last = lines.back();
        continued = !last.empty() && last.back() == '\\' && last.front() != '[' &&
                    last.find("=hex") != std::string::npos;
        if (continued) lines.back().pop_back();
    }

    std::size_t first = 0;
    while (first < lines.size() && OnlyBlanks(lines[first])) ++first;
    if (first == lines.size()) return doc;  // an empty file is an empty hive
    std::string_view header = lines[first];
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
        header.remove_suffix(1);
    if (header != kHeader && header != kOldHeader) {
        doc.health_ = Health::Unreadable;
        return doc;
    }

    RegistryKey* current = nullptr;
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (OnlyBlanks(line) || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            std::string path;
            if (close != std::string_view::npos && OnlyBlanks(line.substr(close + 1)))
                path = NormaliseKey(line.substr(1, close - 1));
            if (path.empty() || path.front() == '-') {
                doc.health_ = Health::Damaged;
                current = nullptr;
                continue;
            }
            current = doc.FindKey(path);
            if (current == nullptr) {
                doc.keys_.push_back(RegistryKey{path, {}});
                current = &doc.keys_.back();
            }
            continue;
        }
        RegistryValue value;
        std::size_t after = std::string_view::npos;
        if (line.front() == '@') {
            after = 1;
        } else if (line.front() == '"') {
            after = ParseQuoted(line, 0, value.name);
        }
        if (current == nullptr || after == std::string_view::npos || after >= line.size() ||
            line[after] != '=' || !ParseData(line.substr(after + 1), value)) {
            doc.health_ = Health::Damaged;
            continue;
        }
        auto& values = current->values;
        bool replaced = false;
        for (auto& existing : values) {
            if (SameName(existing.name, value.name)) {
                existing = std::move(value);
                replaced = true;
                break;
            }
        }
        if (!replaced) values.push_back(std::move(value));
    }
    return doc;
}

std::string HiveDocument::Serialize() const {
    std::string out;
    out.reserve(4096);
    out.append(kHeader).append("\n");
    for (const auto& key : keys_) {
        out.append("\n[").append(key.path).append("]\n");
        for (const auto& value : key.values) {
            if (value.name.empty()) {
                out.push_back('@');
            } else {
                AppendQuoted(out, value.name);
            }
            out.push_back('=');
            if (value.type == kRegString && !HasLineBreak(value.data)) {
                AppendQuoted(out, value.data);
            } else if (value.type == kRegNumber && value.data.size() == 4) {
                std::uint32_t number = 0;
                for (int i = 3; i >= 0; --i)
                    number = (number << 8) | static_cast<unsigned char>(value.data[i]);
                char digits[16];
                std::snprintf(digits, sizeof digits, "dword:%08x", number);
                out.append(digits);
            } else if (value.type == kRegBinary) {
                out.append("hex:");
                AppendHex(out, value.data);
            } else {
                char prefix[24];
                std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
                out.append(prefix);
                if (value.type == kRegString || value.type == kRegExpandString) {
                    AppendHex(out, Utf8ToUtf16Le(value.data));
                } else {
                    AppendHex(out, value.data);
                }
            }
            out.push_back('\n');
        }
    }
    return out;
}

RegistryKey* HiveDocument::FindKey(std::string_view fullPath) {
    for (auto& key : keys_)
        if (SameName(key.path, fullPath)) return &key;
    return nullptr;
}

const RegistryKey* HiveDocument::FindKey(std::string_view fullPath) const {
    for (const auto& key : keys_)
        if (SameName(key.path, fullPath)) return &key;
    return nullptr;
}

bool HiveDocument::KeyExists(std::string_view fullPath) const {
    const std::string path = NormaliseKey(fullPath);
    if (path.empty()) return false;
    for (const auto& key : keys_)
        if (SameName(key.path, path) || KeyBelow(key.path, path)) return true;
    return false;
}

const RegistryValue* HiveDocument::FindValue(std::string_view fullPath,
                                             std::string_view name) const {
    const RegistryKey* key = FindKey(NormaliseKey(fullPath));
    if (key == nullptr) return nullptr;
    for (const auto& value : key->values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

void HiveDocument::SetValue(std::string_view fullPath, RegistryValue value) {
    const auto parts = SplitKey(fullPath);
    RegistryKey* key = nullptr;
    // Parents first, as an export lists them; the root alone is never a key of its own.
    for (std::size_t n = 2; n <= parts.size(); ++n) {
        const std::string path = JoinKey(parts, n);
        key = FindKey(path);
        if (key == nullptr) {
            keys_.push_back(RegistryKey{path, {}});
            key = &keys_.back();
        }
    }
    if (key == nullptr) {
        const std::string path = JoinKey(parts, parts.size());
        key = FindKey(path);
        if (key == nullptr) {
            keys_.push_back(RegistryKey{path, {}});
            key = &keys_.back();
        }
    }
    for (auto& existing : key->values) {
        if (SameName(existing.name, value.name)) {
            existing.type = value.type;
            existing.data = std::move(value.data);
            return;
        }
    }
    key->values.push_back(std::move(value));
}

bool HiveDocument::HasSubKeys(std::string_view fullPath) const {
    const std::string path = NormaliseKey(fullPath);
    for (const auto& key : keys_)
        if (KeyBelow(key.path, path)) return true;
    return false;
}

bool HiveDocument::RemoveKey(std::string_view fullPath) {
    const std::string path = NormaliseKey(fullPath);
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (SameName(it->path, path)) {
            keys_.erase(it);
            return true;
        }
    }
    return false;
}

// --- RegistryHive ---

namespace {

// Reads a whole file; false with errno when it cannot be read (ENOENT when missing).
bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

[[noreturn]] void Refuse(const std::string& path, const char* what, int error) {
    throw RegistryError("Ошибка записи в реестр (" + path + "): " + what + ": " +
                        std::strerror(error));
}

// Keeps a damaged hive for inspection as <path>.bad-YYYYMMDD-HHMMSS[-n]. A hard link
// leaves the hive in place until the rewrite replaces it, so readers never see it missing.
void PutAside(const std::string& path, const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = path + ".bad-" + stamp;
    struct stat info {};
    for (int n = 1; lstat(target.c_str(), &info) == 0; ++n)
        target = path + ".bad-" + stamp + "-" + std::to_string(n);
    if (link(path.c_str(), target.c_str()) != 0) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) Refuse(target, "keep aside", errno);
        const bool written = WriteAll(fd, text);
        const int saved = errno;
        close(fd);
        if (!written) Refuse(target, "keep aside", saved);
    }
    std::fprintf(stderr, "varnolt: the registry file %s was damaged; a copy is kept as %s\n",
                 path.c_str(), target.c_str());
}

class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) Refuse(path, "lock", errno);
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd_);
            Refuse(path, "lock", saved);
        }
    }
    ~FileLock() { close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

RegistryHive::RegistryHive(std::string path, unsigned newFileMode)
    : path_(std::move(path)), newFileMode_(newFileMode) {}

HiveDocument RegistryHive::Load() const {
    std::string text;
    if (path_.empty() || !ReadWholeFile(path_, text)) return {};
    HiveDocument doc = HiveDocument::Parse(text);
    if (doc.HiveHealth() == HiveDocument::Health::Unreadable) return {};
    return doc;
}

void RegistryHive::Modify(const std::function<void(HiveDocument&)>& change) const {
    if (path_.empty()) throw RegistryError("Ошибка записи в реестр: не найдена папка настроек");
    const std::string folder = ParentFolder(path_);
    if (!MakeFolders(folder, 0700)) Refuse(folder, "mkdir", errno ? errno : ENOTDIR);

    const FileLock lock(path_ + ".lock");
    std::string text;
    HiveDocument doc;
    bool damaged = false;
    mode_t mode = static_cast<mode_t>(newFileMode_);
    if (ReadWholeFile(path_, text)) {
        doc = HiveDocument::Parse(text);
        struct stat info {};
        if (stat(path_.c_str(), &info) == 0) mode = info.st_mode & 07777;
        damaged = doc.HiveHealth() != HiveDocument::Health::Good;
        if (doc.HiveHealth() == HiveDocument::Health::Unreadable) doc = HiveDocument();
    } else if (errno != ENOENT) {
        Refuse(path_, "read", errno);
    }

    change(doc);
    const std::string data = doc.Serialize();
    if (damaged) PutAside(path_, text);

    // Only the lock holder writes the temporary file, so one fixed name is enough, and
    // one left by a killed writer is simply overwritten.
    const std::string temp = path_ + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Refuse(temp, "create", errno);
    // No fdatasync: the rename alone gives old-or-new to every reader and after any
    // crash of the program, and ext4 flushes a file renamed over another before the
    // rename reaches the disk. A sync per write would cost several milliseconds.
    if (fchmod(fd, mode) != 0 || !WriteAll(fd, data)) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        Refuse(temp, "write", saved);
    }
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        Refuse(temp, "write", saved);
    }
    if (rename(temp.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        Refuse(path_, "rename", saved);
    }
}

// --- paths and roots ---

std::string UserHivePath() {
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/registry.reg";
}

std::string SystemHivePath() {
    if (const char* path = std::getenv("VARNOLT_SYSTEM_HIVE"); path != nullptr && path[0])
        return path;
    return SystemConfigFolder() + "/registry.reg";
}

std::string_view RegistryRootName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegistryRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

std::string RegistryFullPath(RegistryRoot root, std::string_view keyPath) {
    std::string path(RegistryRootName(root));
    const std::string relative = NormaliseKey(keyPath);
    if (!relative.empty()) path.append("\\").append(relative);
    return path;
}

// --- the operations ---

namespace {

RegistryHive HiveOf(RegistryRoot root) {
    if (root == RegistryRoot::CurrentUser) return RegistryHive(UserHivePath(), 0600);
    return RegistryHive(SystemHivePath(), 0644);
}

void CheckStorable(std::string_view keyPath, std::string_view name) {
    if (HasLineBreak(keyPath) || HasLineBreak(name))
        throw RegistryError(
            "Ошибка записи в реестр: имя раздела или параметра содержит перевод строки");
    if (NormaliseKey(keyPath).empty())
        throw RegistryError("Ошибка записи в реестр: не указан раздел");
}

void Write(RegistryRoot root, std::string_view keyPath, std::string_view name, std::uint32_t type,
           std::string data) {
    CheckStorable(keyPath, name);
    const std::string full = RegistryFullPath(root, keyPath);
    RegistryValue value{std::string(name), type, std::move(data)};
    HiveOf(root).Modify([&](HiveDocument& doc) { doc.SetValue(full, std::move(value)); });
}

}  // namespace

Variant ReadRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    const HiveDocument doc = HiveOf(root).Load();
    const RegistryValue* value = doc.FindValue(RegistryFullPath(root, keyPath), name);
    if (value == nullptr) return {};
    switch (value->type) {
        case kRegString:
        case kRegExpandString:
            return value->data;
        case kRegNumber:
            if (value->data.size() == 4) {
                std::uint32_t number = 0;
                for (int i = 3; i >= 0; --i)
                    number = (number << 8) | static_cast<unsigned char>(value->data[i]);
                return number;
            }
            break;
        default:
            break;
    }
    if (value->data.empty()) return {};
    return Bytes{value->data};
}

bool RegistryKeyExists(RegistryRoot root, std::string_view keyPath) {
    if (NormaliseKey(keyPath).empty()) return true;  // the root itself
    return HiveOf(root).Load().KeyExists(RegistryFullPath(root, keyPath));
}

bool RegistryValueExists(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    return HiveOf(root).Load().FindValue(RegistryFullPath(root, keyPath), name) != nullptr;
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::int32_t number) {
    const auto bits = static_cast<std::uint32_t>(number);
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    Write(root, keyPath, name, kRegNumber, std::move(data));
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::string_view text) {
    Write(root, keyPath, name, kRegString, std::string(text));
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        const Bytes& bytes) {
    Write(root, keyPath, name, kRegBinary, bytes.data);
}

bool DeleteRegistryKey(RegistryRoot root, std::string_view keyPath) {
    const std::string full = RegistryFullPath(root, keyPath);
    if (NormaliseKey(keyPath).empty())
        throw RegistryError("Ошибка записи в реестр: корневой раздел удалить нельзя");
    const RegistryHive hive = HiveOf(root);
    if (!hive.Load().KeyExists(full)) return false;
    bool removed = false;
    hive.Modify([&](HiveDocument& doc) {
        if (doc.HasSubKeys(full))
            throw RegistryError("Ошибка записи в реестр: раздел " + full + " содержит подразделы");
        removed = doc.RemoveKey(full);
    });
    return removed;
}

}  // namespace varnolt
