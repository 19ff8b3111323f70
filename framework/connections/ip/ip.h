#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "framework/connections/ip/ipv4_address.h"
#include "framework/framework_export.h"
#include "platform/worker/worker_pool.h"

namespace VelderFramework::Connections::IP {

// Finds the device's local IPv4 address: the one that outgoing traffic would
// leave from. It asks the system which route a datagram to the probe address
// would take; connecting a datagram socket sends nothing.
class VELDER_FRAMEWORK_EXPORT IP {
public:
    // A public DNS server: reachable wherever the device has a route out.
    static constexpr Ipv4Address ROUTE_PROBE_ADDRESS{8, 8, 8, 8};
    static constexpr std::uint16_t ROUTE_PROBE_PORT = 65530;

    using OnDone = std::function<void(std::optional<Ipv4Address>)>;

    explicit IP(Ipv4Address routeProbeAddress = ROUTE_PROBE_ADDRESS);

    // Throws std::system_error when there is no route (no network).
    Ipv4Address LocalIPAddressSync() const;

    // Runs the lookup on a worker thread and hands the address to onDone
    // there; absent when the lookup failed. Destroying the IP object waits for
    // lookups still queued.
    void LocalIPAddress(OnDone onDone);

private:
    Ipv4Address routeProbeAddress_;
    platform::WorkerPool pool_{1};
};

}  // namespace VelderFramework::Connections::IP
