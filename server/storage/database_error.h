#pragma once

#include <stdexcept>
#include <string>

namespace game_server {

// A failure of the database itself (disk, lock time-out, broken file). The
// server answers such a request with 500; it is never a client's fault.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace game_server
