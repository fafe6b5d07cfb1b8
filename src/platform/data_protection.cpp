/*
 * Seals the mailbox password into a blob and opens it again, with a key file as the state both
 * directions share. Storing goes through ReadKey and, when the key is missing or damaged,
 * CreateKey, which writes one under a lock; then a fresh nonce and libsodium's secret box produce
 * the blob. Reading takes the same ReadKey path but does not create a key, as a new one could not
 * open an old blob. A refused key ends either direction with a note on stderr and a text for the
 * user.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/user_paths.h"

namespace varnolt {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr std::string_view kUnreadBlob =
    "Сохранённый пароль не прочитан: он сохранён под другим ключом или повреждён.";

// sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so repeated
// calls are fine.
bool EnsureSodium() {
    return sodium_init() >= 0;
}

enum class KeyState {
    Ready,
    Missing,
    Damaged,       // a file of the wrong size: no key, may be replaced
    OpenToOthers,  // readable by the group or others: refused
    SymbolicLink,  // refused, never written through or replaced
    Unreadable,    // refused: cannot be opened or read, or no regular file
};

// The states that stop the work. Missing and Damaged are left out, since a store answers them by
// making a key.
bool Refused(KeyState state) {
    return state == KeyState::OpenToOthers || state == KeyState::SymbolicLink ||
           state == KeyState::Unreadable;
}

// Reads the key into `key` when the state is Ready; error is the errno of Unreadable.
KeyState ReadKey(const std::string& path, Key& key, int& error) {
    error = 0;
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP; O_NONBLOCK keeps the
    // open from hanging on a named pipe.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        if (error == ENOENT) return KeyState::Missing;
        struct stat link {};
        // ELOOP can also come from links in the folders above, so lstat confirms that the key
        // itself is the link.
        if (error == ELOOP && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return KeyState::SymbolicLink;
        return KeyState::Unreadable;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // The open descriptor is asked, not the path, so the answers concern the very file that is
    // read below, even if the path is renamed meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
        return KeyState::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return KeyState::Unreadable;
    }
    // Mode 0640 has the group read bit and is refused; 0600 passes.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) return KeyState::OpenToOthers;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            sodium_memzero(key.data(), key.size());
            return KeyState::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == key.size()) break;
    }
    char extra = 0;
    // One more byte tells a longer file from an exact one: with the 32-byte key, a 33-byte file is
    // Damaged, as is a 31-byte one.
    const bool longer = got == key.size() && read(fd, &extra, 1) > 0;
    if (got != key.size() || longer) {
        sodium_memzero(key.data(), key.size());
        return KeyState::Damaged;
    }
    return KeyState::Ready;
}

// The refusal in the program's words, for the status line and the refused store.
std::string RefusalText(KeyState state, int error) {
    switch (state) {
        case KeyState::OpenToOthers:
            return "Ключ защиты пароля доступен другим пользователям и не используется.";
        case KeyState::SymbolicLink:
            return "Ключ защиты пароля является символической ссылкой и не используется.";
        case KeyState::Unreadable:
            return std::string("Ключ защиты пароля не читается: ") + std::strerror(error) + ".";
        default:
            return {};
    }
}

// Says on stderr why the key is not used and what to do about it.
void NoteRefusal(const std::string& path, KeyState state, int error) {
    switch (state) {
        case KeyState::OpenToOthers:
            std::fprintf(stderr,
                         "varnolt: the password key %s is readable by other users and is not "
                         "used; make it private (chmod 600) or remove it\n",
                         path.c_str());
            break;
        case KeyState::SymbolicLink:
            std::fprintf(stderr,
                         "varnolt: the password key %s is a symbolic link and is not used; "
                         "put the key file itself in its place\n",
                         path.c_str());
            break;
        case KeyState::Unreadable:
            std::fprintf(stderr, "varnolt: the password key %s cannot be read: %s\n", path.c_str(),
                         std::strerror(error));
            break;
        default:
            break;
    }
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw RegistryError("Не удалось получить ключ защиты пароля (" + path + "): " + why);
}

[[noreturn]] void Refuse(const std::string& path, int error) {
    Refuse(path, std::string(std::strerror(error)));
}

// Creates the key under a lock, so two processes agree on one key; a key another
// process made meanwhile is taken as it is. Replaces only a missing or damaged key.
KeyState CreateKey(const std::string& path, Key& key, int& error) {
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (!MakeFolders(folder, 0700)) Refuse(folder, errno ? errno : ENOTDIR);
    // The lock is on a file of its own, because the key file is replaced by rename and a lock on
    // it would stay with the old file.
    const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) Refuse(path, errno);
    while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lockFd};

    // The state is read again under the lock: another process may have made the key since the
    // caller looked, and overwriting it would make passwords sealed with it unreadable.
    const KeyState found = ReadKey(path, key, error);
    if (found != KeyState::Missing && found != KeyState::Damaged) return found;

    randombytes_buf(key.data(), key.size());
    // The key is built beside its final name, so rename puts a complete file in place in one step;
    // a reader without the lock does not meet a half-written key.
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Refuse(temp, errno);
    // fchmod covers a leftover temporary file, whose mode open does not change. fsync comes before
    // the rename, so the content is written out before the final name points to it.
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         fsync(fd) == 0;
    // close and unlink may change errno, so it is kept for the message.
    const int saved = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        Refuse(temp, saved);
    }
    if (found == KeyState::Damaged) {
        // A key file of the wrong size (for example empty after a crash) holds no key;
        // a non-empty one is kept for inspection.
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
            (void)rename(path.c_str(), (path + ".bad").c_str());
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int failed = errno;
        unlink(temp.c_str());
        Refuse(path, failed);
    }
    return KeyState::Ready;
}

}  // namespace

std::string ProtectionKeyPath() {
    const std::string folder = DataFolder();
    return folder.empty() ? std::string() : folder + "/protect.key";
}

Bytes ProtectPassword(std::string_view password) {
    if (!EnsureSodium()) throw RegistryError("Не удалось запустить библиотеку шифрования");
    const std::string path = ProtectionKeyPath();
    if (path.empty()) Refuse("protect.key", ENOENT);
    Key key{};
    int error = 0;
    KeyState state = ReadKey(path, key, error);
    if (state == KeyState::Missing || state == KeyState::Damaged)
        state = CreateKey(path, key, error);
    if (state != KeyState::Ready) {
        NoteRefusal(path, state, error);
        Refuse(path, RefusalText(state, error));
    }

    Bytes blob;
    const std::size_t header = kProtectedMagic.size() + crypto_secretbox_NONCEBYTES;
    // The blob is 4 magic bytes, 24 of nonce, 16 of tag and a ciphertext as long as the password:
    // 8 password bytes give 52.
    blob.data.resize(header + crypto_secretbox_MACBYTES + password.size());
    std::memcpy(blob.data.data(), kProtectedMagic.data(), kProtectedMagic.size());
    auto* out = reinterpret_cast<unsigned char*>(blob.data.data());
    unsigned char* nonce = out + kProtectedMagic.size();
    // A nonce must not repeat under one key; 24 random bytes make that negligibly likely, and the
    // same password gives a different blob each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + header, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), nonce, key.data());
    sodium_memzero(key.data(), key.size());
    return blob;
}

PasswordReading ReadProtectedPassword(const Bytes& blob) {
    PasswordReading reading;
    const std::size_t header = kProtectedMagic.size() + crypto_secretbox_NONCEBYTES;
    // The shortest blob accepted is 44 bytes, an empty password. This check also keeps the length
    // subtraction below from wrapping.
    if (blob.data.size() < header + crypto_secretbox_MACBYTES ||
        std::string_view(blob.data).substr(0, kProtectedMagic.size()) != kProtectedMagic) {
        reading.problem = kUnreadBlob;
        return reading;
    }
    if (!EnsureSodium()) {
        reading.problem = "Сохранённый пароль не прочитан: не запускается библиотека шифрования.";
        return reading;
    }
    const std::string path = ProtectionKeyPath();
    Key key{};
    int error = 0;
    const KeyState state = path.empty() ? KeyState::Missing : ReadKey(path, key, error);
    if (state != KeyState::Ready) {
        if (Refused(state)) {
            NoteRefusal(path, state, error);
            reading.problem = RefusalText(state, error);
        } else if (state == KeyState::Missing) {
            reading.problem = "Сохранённый пароль не прочитан: нет ключа защиты пароля.";
        } else {
            reading.problem = "Сохранённый пароль не прочитан: ключ защиты пароля повреждён.";
        }
        return reading;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data.data());
    std::string password(blob.data.size() - header - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified first; a nonzero result means another key or changed bytes, which cannot
    // be told apart.
    const int result = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                                  in + header, blob.data.size() - header,
                                                  in + kProtectedMagic.size(), key.data());
    sodium_memzero(key.data(), key.size());
    if (result != 0) {
        sodium_memzero(password.data(), password.size());
        reading.problem = kUnreadBlob;
        return reading;
    }
    reading.read = true;
    reading.password = std::move(password);
    return reading;
}

// An empty result may be an empty password or a failure; ReadProtectedPassword tells them apart.
std::string UnprotectPassword(const Bytes& blob) {
    return ReadProtectedPassword(blob).password;
}

// Values other than bytes need no key, so they read successfully even when the key file is missing
// or refused.
PasswordReading ReadStoredPassword(const Variant& value) {
    if (const auto* bytes = std::get_if<Bytes>(&value)) return ReadProtectedPassword(*bytes);
    PasswordReading reading;
    reading.read = true;
    reading.password = VariantToText(value);
    return reading;
}

std::string PasswordFromRegistryValue(const Variant& value) {
    return ReadStoredPassword(value).password;
}

std::string ProtectionKeyProblem() {
    const std::string path = ProtectionKeyPath();
    if (path.empty()) return {};
    Key key{};
    int error = 0;
    // The whole key is read just to learn its state. A damaged one gives no text, since the next
    // store replaces it.
    const KeyState state = ReadKey(path, key, error);
    sodium_memzero(key.data(), key.size());
    return Refused(state) ? RefusalText(state, error) : std::string();
}

}  // namespace varnolt
