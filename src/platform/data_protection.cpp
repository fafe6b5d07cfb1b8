#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/user_paths.h"

namespace varnolt {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool EnsureSodium() {
    return sodium_init() >= 0;
}

// Reads the key; nullopt when the file is missing, unreadable or not a key.
std::optional<Key> ReadKey(const std::string& path, bool* present) {
    *present = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    *present = true;
    Key key{};
    std::size_t got = 0;
    char extra = 0;
    for (;;) {
        const ssize_t n = read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == key.size()) break;
    }
    const bool longer = got == key.size() && read(fd, &extra, 1) > 0;
    close(fd);
    if (got != key.size() || longer) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

[[noreturn]] void Refuse(const std::string& path, int error) {
    throw RegistryError("Не удалось получить ключ защиты пароля (" + path +
                        "): " + std::strerror(error));
}

// Creates or replaces the key under a lock, so two processes agree on one key.
Key CreateKey(const std::string& path) {
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (!MakeFolders(folder, 0700)) Refuse(folder, errno ? errno : ENOTDIR);
    const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) Refuse(path, errno);
    while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lockFd};

    bool present = false;
    if (auto key = ReadKey(path, &present)) return *key;  // another process made it

    Key key{};
    randombytes_buf(key.data(), key.size());
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Refuse(temp, errno);
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        Refuse(temp, saved);
    }
    if (present) {
        // A key file of the wrong size (for example empty after a crash) holds no key;
        // a non-empty one is kept for inspection.
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
            (void)rename(path.c_str(), (path + ".bad").c_str());
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        Refuse(path, error);
    }
    return key;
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
    bool present = false;
    std::optional<Key> key = ReadKey(path, &present);
    if (!key) key = CreateKey(path);

    Bytes blob;
    const std::size_t header = kProtectedMagic.size() + crypto_secretbox_NONCEBYTES;
    blob.data.resize(header + crypto_secretbox_MACBYTES + password.size());
    std::memcpy(blob.data.data(), kProtectedMagic.data(), kProtectedMagic.size());
    auto* out = reinterpret_cast<unsigned char*>(blob.data.data());
    unsigned char* nonce = out + kProtectedMagic.size();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + header, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), nonce, key->data());
    sodium_memzero(key->data(), key->size());
    return blob;
}

std::string UnprotectPassword(const Bytes& blob) {
    const std::size_t header = kProtectedMagic.size() + crypto_secretbox_NONCEBYTES;
    if (blob.data.size() < header + crypto_secretbox_MACBYTES ||
        std::string_view(blob.data).substr(0, kProtectedMagic.size()) != kProtectedMagic)
        return {};
    if (!EnsureSodium()) return {};
    const std::string path = ProtectionKeyPath();
    bool present = false;
    std::optional<Key> key = ReadKey(path, &present);
    if (!key) return {};
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data.data());
    std::string password(blob.data.size() - header - crypto_secretbox_MACBYTES, '\0');
    const int result = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                                  in + header, blob.data.size() - header,
                                                  in + kProtectedMagic.size(), key->data());
    sodium_memzero(key->data(), key->size());
    if (result != 0) {
        sodium_memzero(password.data(), password.size());
        return {};
    }
    return password;
}

std::string PasswordFromRegistryValue(const Variant& value) {
    if (const auto* bytes = std::get_if<Bytes>(&value)) return UnprotectPassword(*bytes);
    return VariantToText(value);
}

}  // namespace varnolt
