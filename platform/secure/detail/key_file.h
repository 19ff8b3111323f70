#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/secure/detail/secret_key.h"

namespace platform::detail::secure {

enum class KeyFileState { Loaded, Missing, Refused };

struct KeyFileRead {
    KeyFileState state = KeyFileState::Missing;
    SecretKey key;
};

// Reads a key file. Refused (and logged by key name, never by content) when
// it is a symbolic link or not a regular file, belongs to another user, can
// be read or written by group or others, or does not hold exactly 32 bytes.
KeyFileRead ReadKeyFile(const std::filesystem::path& file, std::string_view keyName);

// Creates the key file with 32 bytes from the OS random source, mode 0600,
// inside an owner-only directory. The bytes are complete on disk before the
// name appears, and an existing key is never replaced: when another writer
// got there first, its key is read and returned instead. Absent (logged) on
// failure.
std::optional<SecretKey> CreateKeyFile(const std::filesystem::path& file, std::string_view keyName);

}  // namespace platform::detail::secure
