// The registry of the program: hives kept as text files in the regedit export format
// ("Windows Registry Editor Version 5.00", "[key]", "name"="text", dword:, hex:, hex(n):).
// The current user's hive is private to the user and writable; the local-machine and
// classes roots share one hive that an installation provides and that normal users can
// only read. Each write locks the hive, reads it, makes its changes and replaces the file
// atomically and durably (the new file and its folder reach the disk before the write
// returns), so concurrent writers never lose each other's values and a crash or a power
// loss leaves the old or the new file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/text.h"

namespace varnolt {

enum class RegistryRoot { CurrentUser, LocalMachine, ClassesRoot };

// Value types as the export format numbers them.
enum RegistryType : std::uint32_t {
    kRegNone = 0,
    kRegString = 1,
    kRegExpandString = 2,
    kRegBinary = 3,
    kRegNumber = 4,
    kRegMultiString = 7,
};

// A refused write: the hive could not be locked, read or replaced, or the name cannot be
// stored. The text is shown to the operator as it stands.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegistryValue {
    std::string name;  // empty: the key's default value ("@")
    std::uint32_t type = kRegString;
    std::string data;  // UTF-8 text for the string types, raw bytes otherwise
};

struct RegistryKey {
    std::string path;  // full path as written, with the root name first
    std::vector<RegistryValue> values;
};

// A parsed hive held in memory. Keys and value names compare without regard to case.
// Comment lines (";") are kept where they stand and written back.
class HiveDocument {
public:
    enum class Health {
        Good,        // parsed completely (a file that holds only the header, too)
        Damaged,     // some lines could not be read and are left out, or the file is empty
                     // or its last line was cut (what a power loss leaves)
        Unreadable,  // not a hive at all; holds nothing
    };

    static HiveDocument Parse(std::string_view text);
    std::string Serialize() const;

    Health HiveHealth() const { return health_; }
    const std::vector<RegistryKey>& Keys() const { return keys_; }

    // Full paths ("HKEY_CURRENT_USER\Brenlow\Varnolt"). A key exists when it is listed or
    // when a listed key lies below it.
    bool KeyExists(std::string_view fullPath) const;
    const RegistryValue* FindValue(std::string_view fullPath, std::string_view name) const;
    // Creates the key and its missing parents (below the root), then sets the value.
    void SetValue(std::string_view fullPath, RegistryValue value);
    bool HasSubKeys(std::string_view fullPath) const;
    // Removes a listed key with its values; false when it is not listed.
    bool RemoveKey(std::string_view fullPath);
    // Removes one value; its comment lines stay where they stood. False when not there.
    bool RemoveValue(std::string_view fullPath, std::string_view name);

private:
    // What belongs to keys_[i] besides its values: the index of its value names and the
    // comment lines before its header, before each value and after its last value.
    struct KeyLayout {
        std::unordered_map<std::string, std::size_t> valueIndex;  // folded name -> index
        std::string headerComments;
        std::vector<std::string> valueComments;  // parallel to the values
        std::string footerComments;
    };

    static constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
    std::size_t KeyIndex(std::string_view normalisedPath) const;  // kNoKey when not listed
    std::size_t ListKey(const std::string& normalisedPath);       // finds or appends
    // Sets a value of keys_[key]. A value read from the file replaces a former one of the
    // same name whole; a value set later keeps the spelling of the name already stored.
    void PutValue(std::size_t key, RegistryValue value, bool fromFile, std::string comments);

    std::vector<RegistryKey> keys_;
    std::vector<KeyLayout> layout_;
    // Folded full path -> index in keys_. Sorted, so the keys below one follow its path
    // and a backslash.
    std::map<std::string, std::size_t> keyIndex_;
    std::string trailingComments_;  // comments of a file that lists no key
    Health health_ = Health::Good;
};

// One hive file. Reads take no lock: the file is only ever replaced by a rename.
class RegistryHive {
public:
    // newFileMode: the mode of the file when a write creates it.
    explicit RegistryHive(std::string path, unsigned newFileMode = 0600);

    const std::string& Path() const { return path_; }

    // The hive as it is on disk; empty when missing or unreadable.
    HiveDocument Load() const;
    // Locks, reads, applies change, replaces the file. Throws RegistryError when refused.
    // A damaged or unreadable file is first renamed aside with ".bad-<time>".
    void Modify(const std::function<void(HiveDocument&)>& change) const;

private:
    std::string path_;
    unsigned newFileMode_;
};

// $XDG_CONFIG_HOME/varnolt/registry.reg (or ~/.config/varnolt/registry.reg).
std::string UserHivePath();
// $VARNOLT_SYSTEM_HIVE when set, else /etc/varnolt/registry.reg.
std::string SystemHivePath();
// The root's name in the file and the full path of a key below it ("" is the root).
std::string_view RegistryRootName(RegistryRoot root);
std::string RegistryFullPath(RegistryRoot root, std::string_view keyPath);

// The registry operations every part of the program uses. Key paths are relative to the
// root and use backslashes. Reads never fail: a missing hive, key or value gives empty.
// Text values come back as stored (references are not expanded), 32-bit numbers as
// std::uint32_t, anything else as Bytes (empty when it has no bytes).
Variant ReadRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name);
bool RegistryKeyExists(RegistryRoot root, std::string_view keyPath);
bool RegistryValueExists(RegistryRoot root, std::string_view keyPath, std::string_view name);
// The same reads from one load of a root's hive: a caller that reads many values (the
// settings at start) parses the file once, not once per value.
class RegistrySnapshot {
public:
    explicit RegistrySnapshot(RegistryRoot root);
    Variant Read(std::string_view keyPath, std::string_view name) const;
    bool KeyExists(std::string_view keyPath) const;
    bool ValueExists(std::string_view keyPath, std::string_view name) const;

private:
    RegistryRoot root_;
    HiveDocument doc_;
};
// Writes create the key and its parents; a refused write throws RegistryError.
void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::int32_t number);
void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        std::string_view text);
void WriteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                        const Bytes& bytes);
// Several values of one key in one rewrite of the hive: all are written or, when the
// write is refused (RegistryError), none. The values named in `removed` go in the same
// rewrite.
void WriteRegistryValues(RegistryRoot root, std::string_view keyPath,
                         std::vector<RegistryValue> values,
                         const std::vector<std::string>& removed = {});
// Deletes one value: true when deleted, false when it does not exist. Throws
// RegistryError when the hive refuses the write.
bool DeleteRegistryValue(RegistryRoot root, std::string_view keyPath, std::string_view name);
// The values as the single writes above store them.
RegistryValue RegistryNumberValue(std::string_view name, std::int32_t number);
RegistryValue RegistryTextValue(std::string_view name, std::string_view text);
RegistryValue RegistryBinaryValue(std::string_view name, const Bytes& bytes);
// Deletes a key that has no sub-keys: true when deleted, false when it does not exist.
// Throws RegistryError when it has sub-keys or the hive refuses the write.
bool DeleteRegistryKey(RegistryRoot root, std::string_view keyPath);

}  // namespace varnolt
