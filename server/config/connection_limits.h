#pragma once

#include <cstddef>

namespace game_server {

// How long and how many connections the server keeps, so slow or idle
// clients cannot hold it. Times are on the server's clock.
struct ConnectionLimits {
    // From a request's first byte to its last (head and body): a client that
    // takes longer is cut off. The same bound holds for sending the answer.
    double requestDeadlineSeconds = 10;
    // From a request's last byte to its handler's answer: past it the
    // connection answers 503 with Retry-After itself and closes; what the
    // handler returns later is dropped. 0: no limit.
    double handlingDeadlineSeconds = 5;
    // A keep-alive connection waiting for its next request is closed after this.
    double keepAliveIdleSeconds = 5;
    // Idle keep-alive connections beyond this are closed, longest idle first.
    std::size_t maxIdleKeepAlive = 64;
    // Open connections at most; a new one beyond it takes an idle one's place
    // or is closed at once.
    std::size_t maxConnections = 1000;
    // Open connections from one client address at most, so one client cannot
    // hold the whole cap; 0: no such limit. Behind a proxy every client has
    // the proxy's address: limit clients there and turn this off here.
    std::size_t maxConnectionsPerAddress = 128;
    // New connections one address may open per second (a burst of one
    // second's worth); those beyond are closed at once. 0: no such limit.
    double newConnectionsPerAddressPerSecond = 500;
    // Places of the cap that only an address holding fewer than
    // `reservedForAddressesBelow` connections may take, so clients with a
    // connection or two still get in while heavier ones fill the rest.
    std::size_t reservedConnections = 100;
    std::size_t reservedForAddressesBelow = 4;
    // Threads that run the route handlers; 0: one per core, at least 4.
    std::size_t handlerThreads = 0;
};

}  // namespace game_server
