#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/storage/detail/postgres_connection.h"

namespace game_server::detail {

// At most `size` open connections to one PostgreSQL database, opened on
// demand and kept for reuse. A connection that lost the server is dropped when
// it comes back, so the next request opens a fresh one: a database restart
// fails the requests in flight and nothing after them.
class PostgresPool {
public:
    class Lease {
    public:
        Lease(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        ~Lease();
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        PostgresConnection& operator*() { return *connection_; }
        PostgresConnection* operator->() { return connection_.get(); }

    private:
        PostgresPool* pool_;
        std::unique_ptr<PostgresConnection> connection_;
    };

    PostgresPool(std::string url, int size, PostgresTimeouts timeouts);

    // Waits a bounded time for a free connection; throws DatabaseError when
    // none comes free or a new one cannot be opened.
    Lease Acquire();

private:
    void giveBack(std::unique_ptr<PostgresConnection> connection);

    const std::string url_;
    const int size_;
    const PostgresTimeouts timeouts_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    int open_ = 0;
};

}  // namespace game_server::detail
