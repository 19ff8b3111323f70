#pragma once

#include <stdexcept>
#include <string>

namespace game_server {

// A failure of the database itself (disk, lock time-out, broken file, lost
// connection). The server answers such a request with 500; it is never a
// client's fault.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& what) : std::runtime_error(what) {}
};

// A transaction that the database refused to commit beside a concurrent one
// (serialization failure, deadlock): nothing of it holds and running it again
// is safe. Database retries these itself, a bounded number of times.
class TransactionConflict : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

}  // namespace game_server
