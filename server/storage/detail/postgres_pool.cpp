/*
 * Lends out a bounded number of PostgreSQL connections. Acquire reuses an idle one or opens a new
 * one, and the returned Lease hands it back through giveBack when destroyed. The mutex guards the
 * idle list and the open count, which covers idle, lent and still-opening connections.
 */
#include "server/storage/detail/postgres_pool.h"

#include <chrono>

#include "server/storage/database_error.h"

namespace game_server::detail {

namespace {
// Longer than any one transaction should take; a request waiting past it fails.
constexpr auto kAcquireWait = std::chrono::seconds(10);
}

PostgresPool::Lease::~Lease() {
    if (connection_) pool_->giveBack(std::move(connection_));
}

PostgresPool::PostgresPool(std::string url, int size, PostgresTimeouts timeouts)
    : url_(std::move(url)), size_(size < 1 ? 1 : size), timeouts_(timeouts) {}

PostgresPool::Lease PostgresPool::Acquire() {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, kAcquireWait, [&] { return !idle_.empty() || open_ < size_; })) {
        throw DatabaseError("database: no PostgreSQL connection came free in time");
    }
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
    }
    // The slot is counted before unlocking, so the slow connect runs without the lock and still
    // cannot push the count past the limit.
    ++open_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<PostgresConnection>(url_, timeouts_));
    } catch (...) {
        lock.lock();
        --open_;
        freed_.notify_one();
        throw;
    }
}

void PostgresPool::giveBack(std::unique_ptr<PostgresConnection> connection) {
    // A connection left inside a transaction is closed as well, before the mutex is taken.
    const bool reusable = connection->Healthy() && !connection->InTransaction();
    if (!reusable) connection.reset();
    std::lock_guard lock(mutex_);
    if (reusable) idle_.push_back(std::move(connection));
    else --open_;
    freed_.notify_one();
}

}  // namespace game_server::detail
