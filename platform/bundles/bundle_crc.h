#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/platform_export.h"

namespace platform {

// The CRC of a bundle: the standard CRC-32 (as zlib computes it) of the
// archive file's bytes, fed in pieces as they arrive.
class VELDER_PLATFORM_EXPORT BundleCrc {
public:
    BundleCrc() = default;
    // Continues a CRC whose earlier bytes gave `value`.
    explicit BundleCrc(std::uint32_t value) : value_(value) {}
    void Add(std::span<const std::uint8_t> bytes);
    std::uint32_t Value() const { return value_; }
    void Reset() { value_ = 0; }

    static std::uint32_t Of(std::span<const std::uint8_t> bytes);
    // The CRC of a file's first `length` bytes (all of it when absent); absent
    // when the file cannot be read or is shorter.
    static std::optional<std::uint32_t> OfFile(const std::filesystem::path& file,
                                               std::optional<std::uint64_t> length = std::nullopt);

private:
    std::uint32_t value_ = 0;
};

}  // namespace platform
