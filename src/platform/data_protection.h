// Protection of the stored mailbox password: a secret box (XSalsa20-Poly1305) under a
// random key of the user's own, kept in $XDG_DATA_HOME/varnolt/protect.key (mode 0600).
// Only the same user on the same machine can read the password back. A key that others
// can read, or that is a symbolic link, is refused rather than used or replaced: the
// reason goes to stderr and to the settings dialog.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry_hive.h"
#include "support/text.h"

namespace varnolt {

// The blob: the magic "VNP1", the 24-byte nonce, then the ciphertext with its tag.
inline constexpr std::string_view kProtectedMagic = "VNP1";

// $XDG_DATA_HOME/varnolt/protect.key (or ~/.local/share/varnolt/protect.key).
std::string ProtectionKeyPath();

// Encrypts the password, creating the key on first use (or in place of a key file of the
// wrong size). Throws RegistryError when no key can be had or the key is refused; the
// store of the password is then refused like any other write.
Bytes ProtectPassword(std::string_view password);

// A stored password as read back. When it cannot be read, problem says why in the
// program's words (one line for the settings dialog's status line).
struct PasswordReading {
    bool read = false;
    std::string password;
    std::string problem;
};
PasswordReading ReadProtectedPassword(const Bytes& blob);
// The password, or an empty text when the blob cannot be read.
std::string UnprotectPassword(const Bytes& blob);
// A stored password value: bytes are decrypted; a text is the clear password of earlier
// versions and is taken as it stands; a number gives its digits; nothing gives "".
PasswordReading ReadStoredPassword(const Variant& value);
std::string PasswordFromRegistryValue(const Variant& value);

// Why the key file is refused, in the program's words; empty when it can be used or is
// simply not made yet. Says nothing on stderr.
std::string ProtectionKeyProblem();

}  // namespace varnolt
