#include "framework/connections/ip/ipv4_address.h"

#include <charconv>

namespace VelderFramework::Connections::IP {

std::optional<Ipv4Address> Ipv4Address::Parse(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    const char* pos = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (pos == end || *pos != '.') return std::nullopt;
            ++pos;
        }
        // Decimal digits only: from_chars takes no sign or space, and a
        // leading zero is refused so that "010" is not read as ten or eight.
        if (pos == end || *pos < '0' || *pos > '9') return std::nullopt;
        if (*pos == '0' && pos + 1 != end && pos[1] >= '0' && pos[1] <= '9') return std::nullopt;
        unsigned value = 0;
        auto [next, ec] = std::from_chars(pos, end, value);
        if (ec != std::errc{} || value > 255) return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(value);
        pos = next;
    }
    if (pos != end) return std::nullopt;
    return Ipv4Address(octets);
}

std::string Ipv4Address::ToString() const {
    std::string text;
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(octets_[i]);
    }
    return text;
}

}  // namespace VelderFramework::Connections::IP
