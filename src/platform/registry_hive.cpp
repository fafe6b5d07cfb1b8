/*
 * Keeps registry keys and values in text files of the .reg format and offers reads, writes and
 * deletions on them. A read loads the file into a HiveDocument without a lock and looks values up
 * through case-folded indexes. A write goes through RegistryHive::Modify, which takes a lock file,
 * parses the current hive, applies the change in memory, serializes the result and renames a
 * temporary file over the old one. Readers thus find either the old hive or the new one, and
 * writers follow one another. Comments and key order survive the round trip.
 */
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
#include "support/file_utils.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

// Both headers are accepted when reading, but Serialize writes this one, so a hive with the older
// header changes to this form on its first rewrite.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";

// The form under which keys and value names are indexed: Latin and Cyrillic letters in
// upper case. ASCII names (nearly all of them) are folded without decoding.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The first byte outside ASCII drops the partial result and folds the whole text by code
        // points instead. The folded form serves lookups only; the stored spelling is kept beside
        // it.
        if (static_cast<unsigned char>(c) >= 0x80) return UpperText(text);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

// The explicit length 3 is needed so that the zero byte counts as one of the characters searched
// for; a plain literal would end before it.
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

// Accepts pairs of hex digits parted by commas, with blanks around them: "31, 00" gives the bytes
// 0x31 and 0x00. An empty list is a valid empty value; a lone digit or a missing comma fails.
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

// A value's text ends at its first NUL; a whole file is decoded to its end.
std::string Utf16LeToUtf8(std::string_view bytes, bool stopAtNul = true) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    // Takes two bytes at a time, low byte first; an odd byte at the end is left out.
    while (i + 1 < bytes.size()) {
        char32_t unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        i += 2;
        if (unit == 0 && stopAtNul) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high and a low surrogate join into one code point: D83D and DE00 give 0x10000
                // + (0x3D << 10) + 0x200 = 0x1F600. The low half is consumed only when it really
                // is one, so an unrelated unit after a high surrogate is still decoded by itself.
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
        // A decoded length of zero still moves on by one byte, otherwise the loop would never end.
        i += d.length == 0 ? 1 : d.length;
        char32_t cp = d.invalid ? 0xFFFD : d.codePoint;
        if (cp >= 0x10000) {
            // The reverse of the joining above: 0x1F600 becomes 0xF600 and then the units D83D and
            // DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    // Text in hex form carries its terminating zero unit, which the decoder takes as the end and
    // does not store.
    put(0);
    return out;
}

// Writes the whole list on one line, for example "0a,ff", with no continuation lines however long
// the data is.
void AppendHex(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
}

// Escapes just the two characters that ParseQuoted unescapes. The text must hold no line break,
// because the file is read back line by line.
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
        // Anything but blanks after the closing quote makes the line invalid, so a half-understood
        // value is not stored.
        if (end == std::string_view::npos || !OnlyBlanks(data.substr(end))) return false;
        value.type = kRegString;
        return true;
    }
    if (data.starts_with("dword:")) {
        std::string_view digits = data.substr(6);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
        // Eight hex digits fill 32 bits, so a longer number is refused before it could overflow.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t number = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            number = number * 16 + static_cast<std::uint32_t>(d);
        }
        // Numbers are kept as four bytes, lowest first, whatever the machine's byte order:
        // "dword:00000100" is 256 and is stored as 00 01 00 00.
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
            // The type in brackets must have one to eight hex digits, which again fits 32 bits.
            // Plain "hex:" keeps the binary type set above.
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
        // Text types are held in memory as UTF-8, so their UTF-16 bytes are converted here. Data
        // of other types stays byte for byte as it was.
        value.data = (type == kRegString || type == kRegExpandString) ? Utf16LeToUtf8(bytes)
                                                                      : std::move(bytes);
        return true;
    }
    return false;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
// "\A\\B\" gives A and B.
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

// Index lookups depend on this form, with single separators and none at the ends. Paths that
// differ only in stray backslashes would otherwise count as different keys.
std::string NormaliseKey(std::string_view path) {
    const auto parts = SplitKey(path);
    return JoinKey(parts, parts.size());
}

}  // namespace

// --- HiveDocument ---

HiveDocument HiveDocument::Parse(std::string_view text) {
    // Parsing goes on after a bad line: the line is dropped, health_ becomes Damaged and the
    // remaining lines are still read. Only a wrong or missing header makes the result Unreadable,
    // and then the document comes back empty.
    HiveDocument doc;
    std::string decoded;
    bool cut = false;
    if (text.starts_with("\xFF\xFE")) {
        // UTF-16 with a byte-order mark, as regedit exports.
        text.remove_prefix(2);
        // UTF-16 text has an even number of bytes; an odd count means the last unit was cut off.
        cut = text.size() % 2 != 0;
        decoded = Utf16LeToUtf8(text, false);
        text = decoded;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // Every file this program writes ends with a line break, and so do exports: a file
    // without any line, or whose last line has none, was cut short.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        doc.health_ = Health::Damaged;
        return doc;
    }
    if (cut || text.back() != '\n') doc.health_ = Health::Damaged;

    bool headerSeen = false;
    std::size_t current = kNoKey;
    // Comment lines go with the header or value that follows them; those that a blank
    // line (or the end of the file) parts from what follows end the key above them.
    std::string pendingComments;
    // False: not a hive at all, stop.
    auto handle = [&](std::string_view line) -> bool {
        if (OnlyBlanks(line)) {
            // The pending comments had a blank line after them, so they close the key above.
            // Before the first key there is nothing to attach them to, and they stay pending.
            if (current != kNoKey && !pendingComments.empty()) {
                doc.layout_[current].footerComments.append(pendingComments);
                pendingComments.clear();
            }
            return true;
        }
        if (!headerSeen) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            // The header must be the first line that is not blank; even a comment ahead of it
            // makes the text unreadable.
            if (line != kHeader && line != kOldHeader) return false;
            headerSeen = true;
            return true;
        }
        if (line.front() == ';') {
            pendingComments.append(line).push_back('\n');
            return true;
        }
        if (line.front() == '[') {
            // The last bracket closes the header, so a key name may itself contain ']'.
            const std::size_t close = line.rfind(']');
            std::string path;
            if (close != std::string_view::npos && OnlyBlanks(line.substr(close + 1)))
                path = NormaliseKey(line.substr(1, close - 1));
            // "[-key]" asks an importer to delete a key, which has no meaning in a stored hive.
            // With current reset, the values below a bad header are rejected too and do not slip
            // into the key above it.
            if (path.empty() || path.front() == '-') {
                doc.health_ = Health::Damaged;
                current = kNoKey;
                return true;
            }
            current = doc.ListKey(path);
            doc.layout_[current].headerComments.append(pendingComments);
            pendingComments.clear();
            return true;
        }
        RegistryValue value;
        std::size_t after = std::string_view::npos;
        if (line.front() == '@') {
            after = 1;
        } else if (line.front() == '"') {
            after = ParseQuoted(line, 0, value.name);
        }
        // Short-circuit order matters here: line[after] is read only once after is known to lie
        // inside the line. A refused line leaves the pending comments for whatever comes next.
        if (current == kNoKey || after == std::string_view::npos || after >= line.size() ||
            line[after] != '=' || !ParseData(line.substr(after + 1), value)) {
            doc.health_ = Health::Damaged;
            return true;
        }
        // An '@' line leaves value.name empty, and the empty name stands for the key's default
        // value throughout.
        doc.PutValue(current, std::move(value), true, std::move(pendingComments));
        // The string was moved from, so it is cleared to bring it back to a known state.
        pendingComments.clear();
        return true;
    };

    // Logical lines: a hex list may go on after a trailing backslash.
    std::string joined;
    bool continued = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (continued) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            joined.append(line);
            line = joined;
        }
        // Asking for "=hex" leaves a backslash at the end of other lines alone. For a continued
        // value the test sees the joined text, so "=hex" from its first line still counts on the
        // third.
        continued = !line.empty() && line.back() == '\\' && line.front() != '[' &&
                    line.find("=hex") != std::string_view::npos;
        if (continued) {
            // On later rounds line already views joined, and assigning it again would be
            // pointless; just the trailing backslash has to go.
            if (line.data() != joined.data()) joined.assign(line);
            joined.pop_back();
            continue;
        }
        if (!handle(line)) {
            doc = HiveDocument();
            doc.health_ = Health::Unreadable;
            return doc;
        }
        joined.clear();
    }
    // The file ended right after a continuation backslash, so the lines gathered so far are
    // handled as one complete line.
    if (continued && !handle(joined)) {
        doc = HiveDocument();
        doc.health_ = Health::Unreadable;
        return doc;
    }
    if (!headerSeen) {
        doc.health_ = Health::Unreadable;
        return doc;
    }
    if (!pendingComments.empty()) {
        // Comments at the end of the file close the current key. After a bad header they go to the
        // last key that was read, and with no keys at all they belong to the document.
        if (current != kNoKey) {
            doc.layout_[current].footerComments.append(pendingComments);
        } else if (!doc.keys_.empty()) {
            doc.layout_.back().footerComments.append(pendingComments);
        } else {
            doc.trailingComments_ = std::move(pendingComments);
        }
    }
    return doc;
}

// Writes the keys in list order with their comments around them, placed so that Parse attaches
// each comment to the same spot again. The estimate only spares reallocations and need not be
// exact.
std::string HiveDocument::Serialize() const {
    std::string out;
    std::size_t estimate = 64 + trailingComments_.size();
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        estimate += keys_[k].path.size() + 8 + layout_[k].headerComments.size() +
                    layout_[k].footerComments.size();
        for (const auto& value : keys_[k].values)
            estimate += value.name.size() + 3 * value.data.size() + 24;
    }
    out.reserve(estimate);
    out.append(kHeader).append("\n");
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        const RegistryKey& key = keys_[k];
        const KeyLayout& layout = layout_[k];
        // The blank line comes before the header comments and parts them from the footer of the
        // previous key. Without it Parse would take that footer as part of this header.
        out.append("\n").append(layout.headerComments);
        out.append("[").append(key.path).append("]\n");
        for (std::size_t v = 0; v < key.values.size(); ++v) {
            const RegistryValue& value = key.values[v];
            out.append(layout.valueComments[v]);
            if (value.name.empty()) {
                out.push_back('@');
            } else {
                AppendQuoted(out, value.name);
            }
            out.push_back('=');
            // Text with a line break or a zero byte cannot stand between quotes on one line, so it
            // falls through to the hex form with its type number.
            if (value.type == kRegString && !HasLineBreak(value.data)) {
                // A number whose data is not four bytes long also takes the general hex form
                // below, which keeps its bytes unchanged.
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
        out.append(layout.footerComments);
    }
    if (!trailingComments_.empty()) {
        // Without keys, a blank line separates the file header from the document's comments.
        if (keys_.empty()) out.push_back('\n');
        out.append(trailingComments_);
    }
    return out;
}

std::size_t HiveDocument::KeyIndex(std::string_view normalisedPath) const {
    const auto found = keyIndex_.find(Fold(normalisedPath));
    return found == keyIndex_.end() ? kNoKey : found->second;
}

// Returns the existing index when the folded path is known, so the first spelling of a key stays.
// keys_ and layout_ grow together and must keep equal length, since one index addresses both.
std::size_t HiveDocument::ListKey(const std::string& normalisedPath) {
    const auto [at, added] = keyIndex_.try_emplace(Fold(normalisedPath), keys_.size());
    if (added) {
        keys_.push_back(RegistryKey{normalisedPath, {}});
        layout_.emplace_back();
    }
    return at->second;
}

// values and valueComments run in parallel, and valueIndex maps folded names to their positions;
// the three must change together. For a name already present the value keeps its place and the
// comments are joined.
void HiveDocument::PutValue(std::size_t key, RegistryValue value, bool fromFile,
                            std::string comments) {
    std::vector<RegistryValue>& values = keys_[key].values;
    KeyLayout& layout = layout_[key];
    const auto [at, added] = layout.valueIndex.try_emplace(Fold(value.name), values.size());
    if (added) {
        values.push_back(std::move(value));
        layout.valueComments.push_back(std::move(comments));
        return;
    }
    RegistryValue& existing = values[at->second];
    layout.valueComments[at->second].append(comments);
    if (fromFile) {
        existing = std::move(value);  // the last of the same name wins
    } else {
        // A write by the program replaces type and data but leaves the stored spelling of the
        // name: writing "SIZE" over "Size" keeps "Size".
        existing.type = value.type;
        existing.data = std::move(value.data);
    }
}

// A key counts as present when only its subkeys are listed, so a file with just [R\A\B] also has
// R\A.
bool HiveDocument::KeyExists(std::string_view fullPath) const {
    const std::string path = NormaliseKey(fullPath);
    if (path.empty()) return false;
    return KeyIndex(path) != kNoKey || HasSubKeys(path);
}

const RegistryValue* HiveDocument::FindValue(std::string_view fullPath,
                                             std::string_view name) const {
    const std::size_t key = KeyIndex(NormaliseKey(fullPath));
    if (key == kNoKey) return nullptr;
    const auto& index = layout_[key].valueIndex;
    const auto found = index.find(Fold(name));
    // The pointer leads into the document and is good only until values or keys are next added or
    // removed.
    return found == index.end() ? nullptr : &keys_[key].values[found->second];
}

void HiveDocument::SetValue(std::string_view fullPath, RegistryValue value) {
    const auto parts = SplitKey(fullPath);
    // Parents first, as an export lists them; the root alone is never a key of its own.
    std::size_t key = kNoKey;
    // For R\A\B this lists R\A and then R\A\B, and key ends as the index of the deepest one. A
    // path of one part skips the loop and is listed by the line below.
    for (std::size_t n = 2; n <= parts.size(); ++n) key = ListKey(JoinKey(parts, n));
    if (key == kNoKey) key = ListKey(JoinKey(parts, parts.size()));
    PutValue(key, std::move(value), false, {});
}

bool HiveDocument::HasSubKeys(std::string_view fullPath) const {
    // The closing backslash keeps R\AB from passing as a subkey of R\A. Folded paths with this
    // prefix stand next to each other in the ordered index, so looking at the first entry not
    // below the prefix is enough.
    const std::string prefix = Fold(NormaliseKey(fullPath)) + "\\";
    const auto next = keyIndex_.lower_bound(prefix);
    return next != keyIndex_.end() && next->first.starts_with(prefix);
}

// Removes this one entry with its values and comments. Subkeys stay listed, so a caller that must
// not orphan them checks HasSubKeys first.
bool HiveDocument::RemoveKey(std::string_view fullPath) {
    const auto found = keyIndex_.find(Fold(NormaliseKey(fullPath)));
    if (found == keyIndex_.end()) return false;
    const std::size_t removed = found->second;
    keyIndex_.erase(found);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(removed));
    layout_.erase(layout_.begin() + static_cast<std::ptrdiff_t>(removed));
    // Positions after the gap move down by one; with keys 0, 1 and 2, removing 1 turns index 2
    // into 1.
    for (auto& [path, index] : keyIndex_)
        if (index > removed) --index;
    return true;
}

bool HiveDocument::RemoveValue(std::string_view fullPath, std::string_view name) {
    const std::size_t key = KeyIndex(NormaliseKey(fullPath));
    if (key == kNoKey) return false;
    KeyLayout& layout = layout_[key];
    const auto found = layout.valueIndex.find(Fold(name));
    if (found == layout.valueIndex.end()) return false;
    const std::size_t removed = found->second;
    layout.valueIndex.erase(found);
    std::vector<RegistryValue>& values = keys_[key].values;
    // The comments before the value now stand before the next one, or close the key.
    std::string comments = std::move(layout.valueComments[removed]);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(removed));
    layout.valueComments.erase(layout.valueComments.begin() + static_cast<std::ptrdiff_t>(removed));
    if (removed < layout.valueComments.size()) {
        // Inserted at the front, because the removed value's comments stood above those of the
        // next value.
        layout.valueComments[removed].insert(0, comments);
    } else {
        layout.footerComments.insert(0, comments);
    }
    for (auto& [folded, index] : layout.valueIndex)
        if (index > removed) --index;
    return true;
}

// --- RegistryHive ---

namespace {

// Reads a whole file; false with errno when it cannot be read (ENOENT when missing).
bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // The size is only a hint for the reservation; the loop reads to the real end, so a wrong or
    // missing size does no harm.
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, and Modify decides by errno whether the hive is missing
            // or unreadable.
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

// Takes the error as a number so that building the message cannot change it on the way.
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
    // lstat also sees a dangling symbolic link, which keeps its name from being chosen. Several
    // damaged files within the same second get -1, -2 and so on.
    for (int n = 1; lstat(target.c_str(), &info) == 0; ++n)
        target = path + ".bad-" + stamp + "-" + std::to_string(n);
    // Where no hard link can be made, the text read earlier is written to a new file. O_EXCL
    // refuses a name that has appeared since the check, so an earlier copy is not overwritten.
    if (link(path.c_str(), target.c_str()) != 0) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) Refuse(target, "keep aside", errno);
        const int error = WriteAll(fd, text);
        close(fd);
        if (error != 0) Refuse(target, "keep aside", error);
    }
    std::fprintf(stderr, "varnolt: the registry file %s was damaged; a copy is kept as %s\n",
                 path.c_str(), target.c_str());
}

// Holds an exclusive flock from construction to destruction and waits as long as another holder
// has it. The lock needs a file of its own: the hive is replaced by rename, and a lock on the old
// file would not keep out a writer that opened the new one.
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
    // Closing the descriptor releases the lock. The lock file stays on disk for the next writer.
    ~FileLock() { close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

RegistryHive::RegistryHive(std::string path, unsigned newFileMode)
    : path_(std::move(path)), newFileMode_(newFileMode) {}

// A missing, unreadable or wrongly headed hive reads as an empty document, so reads report absent
// values and do not throw. A damaged hive still gives what could be parsed. No lock is needed,
// because writers replace the file in one step.
HiveDocument RegistryHive::Load() const {
    std::string text;
    if (path_.empty() || !ReadWholeFile(path_, text)) return {};
    HiveDocument doc = HiveDocument::Parse(text);
    if (doc.HiveHealth() == HiveDocument::Health::Unreadable) return {};
    return doc;
}

// Runs change on the current content under the lock, so no other writer's update is lost between
// reading and renaming. Failures throw RegistryError; up to the rename, the hive in place is still
// the old one. The file is rewritten even when change altered nothing.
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
        // An existing hive keeps its permission bits. newFileMode_ counts only when the file is
        // created.
        if (stat(path_.c_str(), &info) == 0) mode = info.st_mode & 07777;
        damaged = doc.HiveHealth() != HiveDocument::Health::Good;
        // Nothing usable was parsed, so the new hive starts empty; the old text is kept aside
        // before it is replaced.
        if (doc.HiveHealth() == HiveDocument::Health::Unreadable) doc = HiveDocument();
    } else if (errno != ENOENT) {
        // Only a missing file may start an empty hive. Going on after another read error would
        // replace existing settings with nearly nothing.
        Refuse(path_, "read", errno);
    }

    // If change throws, nothing has been written yet: the lock is released on the way out and the
    // hive stays as it was.
    change(doc);
    const std::string data = doc.Serialize();
    // This must come before the rename, while path_ still names the damaged file that the link is
    // to preserve.
    if (damaged) PutAside(path_, text);

    // Only the lock holder writes the temporary file, so one fixed name is enough, and
    // one left by a killed writer is simply overwritten.
    const std::string temp = path_ + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Refuse(temp, "create", errno);
    // The new file reaches the disk before it replaces the old one, and the folder after:
    // only ext4 orders a rename after the data of the file by itself, and without that a
    // power loss can leave an empty hive in place of a good one.
    if (fchmod(fd, mode) != 0 || WriteAll(fd, data) != 0 || fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        Refuse(temp, "write", saved);
    }
    // Some file systems report a write error only at close, so this result is checked before the
    // old hive is given up.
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
    // The rename lasts only once the folder is synced.
    if (const int error = SyncFolder(folder)) Refuse(folder, "sync", error);
}

// --- paths and roots ---

std::string UserHivePath() {
    const std::string folder = ConfigFolder();
    // The empty path is passed on as it is: Load then returns an empty document and Modify throws.
    return folder.empty() ? std::string() : folder + "/registry.reg";
}

std::string SystemHivePath() {
    // A variable that is set but empty counts as not set.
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
    // Reached only by a value outside the enumeration.
    return "HKEY_CURRENT_USER";
}

// Puts the root name in front of the cleaned path: "\Software\\App\" under CurrentUser gives
// HKEY_CURRENT_USER\Software\App. An empty path gives the root name alone.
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
    // LocalMachine and ClassesRoot share one file and are told apart by the root name that starts
    // every full path.
    return RegistryHive(SystemHivePath(), 0644);
}

// Refuses names that would break the line format: a line break in a key or value name would split
// its line in the file. A path made only of backslashes counts as no key. Value data is not
// checked, since text with breaks has the hex form.
void CheckStorable(std::string_view keyPath, std::string_view name) {
    if (HasLineBreak(keyPath) || HasLineBreak(name))
        throw RegistryError(
            "Ошибка записи в реестр: имя раздела или параметра содержит перевод строки");
    if (NormaliseKey(keyPath).empty())
        throw RegistryError("Ошибка записи в реестр: не указан раздел");
}

}  // namespace

// The hive is read once, here. Later reads from this object agree with each other but do not see
// writes made afterwards.
RegistrySnapshot::RegistrySnapshot(RegistryRoot root) : root_(root), doc_(HiveOf(root).Load()) {}

Variant RegistrySnapshot::Read(std::string_view keyPath, std::string_view name) const {
    const RegistryValue* value = doc_.FindValue(RegistryFullPath(root_, keyPath), name);
    if (value == nullptr) return {};
    switch (value->type) {
        case kRegString:
        case kRegExpandString:
            return value->data;
        case kRegNumber:
            if (value->data.size() == 4) {
                std::uint32_t number = 0;
                // Goes from the highest byte down: 00 01 00 00 gives 0x100, which is 256.
                for (int i = 3; i >= 0; --i)
                    number = (number << 8) | static_cast<unsigned char>(value->data[i]);
                return number;
            }
            // A number of another length is returned as raw bytes, like binary data.
            break;
        default:
            break;
    }
    // Empty binary data reads the same as a missing value; ValueExists tells the two apart. Empty
    // text was already returned above as text.
    if (value->data.empty()) return {};
    return Bytes{value->data};
}

bool RegistrySnapshot::KeyExists(std::string_view keyPath) const {
    if (NormaliseKey(keyPath).empty()) return true;  // the root itself
    return doc_.KeyExists(RegistryFullPath(root_, keyPath));
}

bool RegistrySnapshot::ValueExists(std::string_view keyPath, std::string_view name) const {
    return doc_.FindValue(RegistryFullPath(root_, keyPath), name) != nullptr;
}

Variant ReadRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    return RegistrySnapshot(root).Read(keyPath, name);
}

bool RegistryKeyExists(RegistryRoot root, std::string_view keyPath) {
    if (NormaliseKey(keyPath).empty()) return true;  // no need to read the hive
    return RegistrySnapshot(root).KeyExists(keyPath);
}

bool RegistryValueExists(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    // Each of these free functions loads the hive anew. Several reads that must agree should share
    // one RegistrySnapshot.
    return RegistrySnapshot(root).ValueExists(keyPath, name);
}

RegistryValue RegistryNumberValue(std::string_view name, std::int32_t number) {
    // The conversion keeps the bit pattern, so -1 is stored as FF FF FF FF.
    const auto bits = static_cast<std::uint32_t>(number);
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return RegistryValue{std::string(name), kRegNumber, std::move(data)};
}

RegistryValue RegistryTextValue(std::string_view name, std::string_view text) {
    return RegistryValue{std::string(name), kRegString, std::string(text)};
}

RegistryValue RegistryBinaryValue(std::string_view name, const Bytes& bytes) {
    return RegistryValue{std::string(name), kRegBinary, bytes.data};
}

// Applies all changes in one Modify, so they appear together or not at all. Every name to be
// stored is checked before the hive is touched, and with nothing to do the file is not even
// opened.
void WriteRegistryValues(RegistryRoot root, std::string_view keyPath,
                         std::vector<RegistryValue> values,
                         const std::vector<std::string>& removed) {
    CheckStorable(keyPath, {});
    for (const RegistryValue& value : values) CheckStorable(keyPath, value.name);
    if (values.empty() && removed.empty()) return;
    const std::string full = RegistryFullPath(root, keyPath);
    HiveOf(root).Modify([&](HiveDocument& doc) {
        // Removals come first, so a name found in both lists ends up with its new value. Moving
        // the values out is sound because Modify calls this function at most once.
        for (const std::string& name : removed) doc.RemoveValue(full, name);
        for (RegistryValue& value : values) doc.SetValue(full, std::move(value));
    });
}

bool DeleteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name) {
    const std::string full = RegistryFullPath(root, keyPath);
    const RegistryHive hive = HiveOf(root);
    // Looking first without the lock avoids creating folders or rewriting the file for a value
    // that is not there. The answer can be outdated by the time the lock is held, so the result
    // comes from the removal itself.
    if (hive.Load().FindValue(full, name) == nullptr) return false;
    bool removed = false;
    hive.Modify([&](HiveDocument& doc) { removed = doc.RemoveValue(full, name); });
    return removed;
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::int32_t number) {
    WriteRegistryValues(root, keyPath, {RegistryNumberValue(name, number)});
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::string_view text) {
    WriteRegistryValues(root, keyPath, {RegistryTextValue(name, text)});
}

void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        const Bytes& bytes) {
    WriteRegistryValues(root, keyPath, {RegistryBinaryValue(name, bytes)});
}

// Deletes a single key that has no subkeys. The root is refused, and false means the key was not
// there.
bool DeleteRegistryKey(RegistryRoot root, std::string_view keyPath) {
    const std::string full = RegistryFullPath(root, keyPath);
    if (NormaliseKey(keyPath).empty())
        throw RegistryError("Ошибка записи в реестр: корневой раздел удалить нельзя");
    const RegistryHive hive = HiveOf(root);
    // A key known only through its subkeys passes this test and is then refused inside Modify.
    if (!hive.Load().KeyExists(full)) return false;
    bool removed = false;
    hive.Modify([&](HiveDocument& doc) {
        // Checked under the lock, because another process may have added a subkey since the load
        // above. The throw leaves Modify before anything is written.
        if (doc.HasSubKeys(full))
            throw RegistryError("Ошибка записи в реестр: раздел " + full + " содержит подразделы");
        removed = doc.RemoveKey(full);
    });
    return removed;
}

}  // namespace varnolt
