#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Patches between two versions of a bundle archive: one zstd frame of the new
// archive compressed with the old one as its reference (long-distance
// matching on, a window over both, a checksum of the new bytes in the frame).
//
// Both sides bound the window to kMaxBundlePatchWindowLog: a patch is made
// only for archives that fit it together, and one that asks for more is
// refused on applying, so a patch never costs more memory than that window
// and the old archive.
inline constexpr int kMaxBundlePatchWindowLog = 27;  // 128 MiB

// The patch from `oldArchive` to `newArchive`, or absent when the two do not
// fit the window (or compression fails). `level`: zstd's level (1..19; 19 by default).
VELDER_PLATFORM_EXPORT std::optional<std::vector<std::uint8_t>> MakeBundlePatch(std::span<const std::uint8_t> oldArchive,
                                                         std::span<const std::uint8_t> newArchive, int level = 19);

struct VELDER_PLATFORM_EXPORT BundlePatchResult {
    bool applied = false;
    std::uint32_t crc = 0;  // of what was written, when applied
    std::uint64_t size = 0;
    std::string failure;  // why not, when not applied
};

// Applies the patch file `patch` to the archive `oldArchive` into `output`
// (created or replaced), reading the patch and writing the result in
// pieces. Not applied when the patch is no single whole frame, asks for a
// larger window than the old archive and `maxOutput` bytes need, was made for another base (its checksum fails), or would
// write more than `maxOutput` bytes; `output` is then removed. The CRC of the
// result comes back, for the caller to hold against the one it expects.
VELDER_PLATFORM_EXPORT BundlePatchResult ApplyBundlePatch(const std::filesystem::path& oldArchive, const std::filesystem::path& patch,
                                   const std::filesystem::path& output, std::uint64_t maxOutput);

}  // namespace platform
