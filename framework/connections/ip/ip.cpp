/*
 * Learns the local address by connecting a throwaway UDP socket and reading back the source
 * address the system chose for it. The asynchronous variant runs the same lookup on pool_ and
 * turns its exceptions into an absent result.
 */
#include "framework/connections/ip/ip.h"

#include <exception>
#include <utility>

#include "framework/connections/ip/detail/datagram_socket.h"

namespace VelderFramework::Connections::IP {

IP::IP(Ipv4Address routeProbeAddress) : routeProbeAddress_(routeProbeAddress) {}

Ipv4Address IP::LocalIPAddressSync() const {
    detail::DatagramSocket probe;
    probe.Connect({routeProbeAddress_, ROUTE_PROBE_PORT});
    return probe.LocalEndPoint().address;
}

void IP::LocalIPAddress(OnDone onDone) {
    pool_.Post([this, onDone = std::move(onDone)] {
        std::optional<Ipv4Address> address;
        try {
            address = LocalIPAddressSync();
        } catch (const std::exception&) {
            address.reset();
        }
        // Called outside the try block, so an exception from onDone is not taken for a failed
        // lookup.
        if (onDone) onDone(address);
    });
}

}  // namespace VelderFramework::Connections::IP
