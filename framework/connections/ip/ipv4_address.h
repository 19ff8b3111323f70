#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework::Connections::IP {

// An IPv4 address as four octets in network order. The default value is the
// any-address 0.0.0.0.
class VELDER_FRAMEWORK_EXPORT Ipv4Address {
public:
    constexpr Ipv4Address() = default;
    constexpr Ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
        : octets_{a, b, c, d} {}
    constexpr explicit Ipv4Address(std::array<std::uint8_t, 4> octets) : octets_(octets) {}

    static constexpr Ipv4Address Any() { return {}; }
    static constexpr Ipv4Address Loopback() { return {127, 0, 0, 1}; }

    // Dotted-quad text ("192.168.0.10"); absent when the text is not one.
    static std::optional<Ipv4Address> Parse(std::string_view text);

    constexpr const std::array<std::uint8_t, 4>& Octets() const { return octets_; }
    constexpr bool IsAny() const { return *this == Any(); }
    std::string ToString() const;

    constexpr auto operator<=>(const Ipv4Address&) const = default;

private:
    std::array<std::uint8_t, 4> octets_{};
};

}  // namespace VelderFramework::Connections::IP
