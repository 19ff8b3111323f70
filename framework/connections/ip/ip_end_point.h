#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "framework/connections/ip/ipv4_address.h"
#include "framework/framework_export.h"

namespace VelderFramework::Connections::IP {

// An IPv4 address with a port: where a datagram goes to or comes from.
struct VELDER_FRAMEWORK_EXPORT IPEndPoint {
    Ipv4Address address;
    std::uint16_t port = 0;

    // "127.0.0.1:5000"
    std::string ToString() const;

    auto operator<=>(const IPEndPoint&) const = default;
};

}  // namespace VelderFramework::Connections::IP
