/*
 * Ties key names, key files and the cipher together. Each operation that takes a name checks it
 * before building a path from it, then reads the key file afresh, and the key is wiped when the
 * local object goes out of scope. Sealing may create a missing key; opening and querying only
 * read.
 */
#include "platform/secure/secure_key_store.h"

#include <string>
#include <utility>

#include "platform/log/log.h"
#include "platform/secure/detail/aes_gcm.h"
#include "platform/secure/detail/key_file.h"
#include "platform/secure/detail/key_name.h"

namespace platform {

namespace secure = detail::secure;

namespace {

constexpr const char* kKeyFileExtension = ".key";

// The name itself is left out: an unchecked name is caller input.
bool checkName(std::string_view keyName) {
    if (secure::IsSimpleKeyName(keyName)) return true;
    Log::Error("secure key name refused: only 1 to 64 of A-Z a-z 0-9 _ . - are allowed, not beginning with \".\"");
    return false;
}

}  // namespace

SecureKeyStore::SecureKeyStore(std::filesystem::path keyDirectory) : directory_(std::move(keyDirectory)) {}

const std::filesystem::path& SecureKeyStore::Directory() const { return directory_; }

std::optional<std::vector<std::uint8_t>> SecureKeyStore::Seal(std::string_view keyName,
                                                              std::span<const std::uint8_t> plaintext,
                                                              std::span<const std::uint8_t> associated) {
    if (!checkName(keyName)) return std::nullopt;
    // The name "save" becomes "save.key" in the key directory.
    const auto file = directory_ / (std::string(keyName) + kKeyFileExtension);
    secure::KeyFileRead read = secure::ReadKeyFile(file, keyName);
    // A refused file ends the call instead of being treated as missing, so creation is tried only
    // when no file exists.
    if (read.state == secure::KeyFileState::Refused) return std::nullopt;
    if (read.state == secure::KeyFileState::Missing) {
        auto created = secure::CreateKeyFile(file, keyName);
        if (!created) return std::nullopt;
        // This may be a key that another writer stored first, and sealing with it keeps the result
        // openable later.
        read.key = std::move(*created);
    }
    return secure::SealAesGcm(read.key, plaintext, associated);
}

std::optional<std::vector<std::uint8_t>> SecureKeyStore::Open(std::string_view keyName,
                                                              std::span<const std::uint8_t> sealed,
                                                              std::span<const std::uint8_t> associated) const {
    if (!checkName(keyName)) return std::nullopt;
    const secure::KeyFileRead read = secure::ReadKeyFile(directory_ / (std::string(keyName) + kKeyFileExtension), keyName);
    // A missing key is not created here, because a new random key could not authenticate content
    // sealed under another one.
    if (read.state != secure::KeyFileState::Loaded) return std::nullopt;
    return secure::OpenAesGcm(read.key, sealed, associated);
}

bool SecureKeyStore::HasKey(std::string_view keyName) const {
    if (!checkName(keyName)) return false;
    // The key is fully read and checked, so a file that exists but is refused gives false and is
    // logged.
    return secure::ReadKeyFile(directory_ / (std::string(keyName) + kKeyFileExtension), keyName).state ==
           secure::KeyFileState::Loaded;
}

}  // namespace platform
