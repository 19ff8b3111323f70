#pragma once

namespace VelderFramework {

// Constants of how requests go out on the wire.
class ConnectionSettings {
public:
    // Requests carry their body with a Content-Length, never chunked.
    static constexpr bool useChunkedTransfer = false;
};

}  // namespace VelderFramework
