#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// The platform's secure key storage: named 256-bit keys, each in its own file
// of a key directory that lives outside the data directory, readable by the
// owner only (file 0600, directory 0700). A key is created on its first use
// for sealing from the operating system's random source and never leaves
// this class: no key byte is logged or returned.
//
// Sealed content is AES-256-GCM with a fresh random 12-byte nonce per seal,
// laid out as nonce | ciphertext | 16-byte tag. `associated` bytes are
// authenticated but not stored; opening needs the same ones. Opening fails
// (absent result) when the key is missing or unusable, the input is too
// short, or any byte was changed.
//
// Key names are simple names ([A-Za-z0-9_.-], not beginning with ".");
// anything else is refused, so a name can never reach outside the directory.
// A key file that is not a regular file owned by this user with mode 0600 and
// exactly 32 bytes is refused and logged (by name only).
//
// The store keeps no key in memory between calls and takes no lock: several
// threads may use one store, and two first seals racing on one name settle on
// a single key.
class VELDER_PLATFORM_EXPORT SecureKeyStore {
public:
    explicit SecureKeyStore(std::filesystem::path keyDirectory);

    std::optional<std::vector<std::uint8_t>> Seal(std::string_view keyName, std::span<const std::uint8_t> plaintext,
                                                  std::span<const std::uint8_t> associated = {});
    std::optional<std::vector<std::uint8_t>> Open(std::string_view keyName, std::span<const std::uint8_t> sealed,
                                                  std::span<const std::uint8_t> associated = {}) const;

    // True when a usable key of that name is stored.
    bool HasKey(std::string_view keyName) const;
    const std::filesystem::path& Directory() const;

private:
    std::filesystem::path directory_;
};

}  // namespace platform
