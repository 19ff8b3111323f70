#pragma once

#include <cstddef>

namespace game_server::web {

// The server's open connections by what each is doing.
struct ConnectionCounts {
    std::size_t idle = 0;       // waiting for a request
    std::size_t receiving = 0;  // a request's first byte is in, its last not yet
    std::size_t handling = 0;   // a handler runs
    std::size_t answering = 0;  // the answer goes out

    std::size_t Total() const { return idle + receiving + handling + answering; }
    bool operator==(const ConnectionCounts&) const = default;
};

}  // namespace game_server::web
