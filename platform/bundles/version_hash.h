#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// The 128-bit version of a bundle. Lists write it as 32 lowercase hex digits.
class VELDER_PLATFORM_EXPORT VersionHash {
public:
    VersionHash() = default;
    explicit VersionHash(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Absent unless `text` is exactly 32 lowercase hex digits.
    static std::optional<VersionHash> Parse(std::string_view text);

    std::string ToString() const;
    const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }

    friend auto operator<=>(const VersionHash&, const VersionHash&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform
