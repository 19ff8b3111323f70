#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/log/log.h"

namespace game_server {

// A small piece of the database's state that every request reads (the
// maintenance switch, the announced lists), kept in the process for a short
// time on the server's clock, so a request needs no database for it and a
// stalled database does not hold every page.
//
// Get answers the kept value while it is younger than `freshSeconds`;
// otherwise it reads the value again. While one thread reads, the others
// take the kept value instead of waiting; a read that fails keeps the value
// read before (for another `freshSeconds`, logged), and only passes the
// error on when nothing was ever read. So a change made by another process
// shows within `freshSeconds` (or once the database answers again); one made
// through this process is seen at once (Forget). With 0 every Get reads.
// Any thread.
template <class T>
class CachedState {
public:
    CachedState(std::string name, const platform::Clock& clock, double freshSeconds, std::function<T()> read)
        : name_(std::move(name)),
          clock_(clock),
          fresh_(platform::SecondsToTicks(freshSeconds > 0 ? freshSeconds : 0)),
          read_(std::move(read)) {}

    T Get() {
        std::unique_lock lock(mutex_);
        const platform::Ticks now = clock_.UtcNow();
        if (value_ && (isFresh(now) || reading_)) return *value_;
        reading_ = true;
        const auto generation = generation_;
        lock.unlock();
        std::optional<T> read;
        std::exception_ptr failure;
        try {
            read.emplace(read_());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        reading_ = false;
        if (read) {
            value_ = *read;
            // A value read before a Forget may be older than the change.
            readAt_ = generation == generation_ ? now : kNever;
            return std::move(*read);
        }
        if (!value_) std::rethrow_exception(failure);
        readAt_ = now;
        platform::Log::Warning("server: " + name_ + " kept from an earlier read: " + What(failure));
        return *value_;
    }

    // The process changed the state itself: the next Get reads it again.
    void Forget() {
        std::lock_guard lock(mutex_);
        readAt_ = kNever;
        ++generation_;
    }

private:
    static constexpr platform::Ticks kNever = INT64_MIN;

    bool isFresh(platform::Ticks now) const {
        return readAt_ != kNever && now >= readAt_ && now - readAt_ < fresh_;
    }

    static std::string What(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown error";
        }
    }

    const std::string name_;
    const platform::Clock& clock_;
    const platform::Ticks fresh_;
    const std::function<T()> read_;
    std::mutex mutex_;
    std::optional<T> value_;
    platform::Ticks readAt_ = kNever;
    bool reading_ = false;
    unsigned long generation_ = 0;
};

}  // namespace game_server
