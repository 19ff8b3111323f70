#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Replaces a file's whole content so that a crash leaves the old or the new
// content, never a mix: the bytes go to a hidden temporary file beside the
// target, are flushed to the disk, and the temporary is renamed over the
// target. Creates missing parent directories. `ownerOnly` creates the file
// with mode 0600. Returns false (leaving the old file) on any failure.
enum class FileMode { Default, OwnerOnly };
VELDER_PLATFORM_EXPORT bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         FileMode mode = FileMode::Default);

// The whole content, or absent when the file cannot be read.
VELDER_PLATFORM_EXPORT std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& file);

}  // namespace platform
