// Protection of the stored mailbox password: a secret box (XSalsa20-Poly1305) under a
// random key of the user's own, kept in $XDG_DATA_HOME/varnolt/protect.key (mode 0600).
// Only the same user on the same machine can read the password back.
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

// Encrypts the password, creating the key on first use. Throws RegistryError when no key
// can be had (the store of the password is then refused like any other write).
Bytes ProtectPassword(std::string_view password);
// The password, or an empty text when the blob is damaged or was made under another key.
std::string UnprotectPassword(const Bytes& blob);
// A stored password value: bytes are decrypted; a text is the clear password of earlier
// versions and is taken as it stands; a number gives its digits; nothing gives "".
std::string PasswordFromRegistryValue(const Variant& value);

}  // namespace varnolt
