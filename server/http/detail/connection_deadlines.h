#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/clock/clock.h"
#include "server/config/connection_limits.h"
#include "server/http/connection_counts.h"

namespace game_server::web::detail {

// What each open connection is doing and since when, on the server's clock,
// and which of them are past their limits. One thread owns it.
class ConnectionDeadlines {
public:
    using Id = std::uint64_t;
    enum class Phase {
        Idle,       // waiting for a request's first byte
        Receiving,  // between a request's first byte and its last
        Handling,   // a handler runs: the server's time, not the client's
        Answering,  // sending the answer
    };

    explicit ConnectionDeadlines(const ConnectionLimits& limits) : limits_(limits) {}

    void Enter(Id id, Phase phase, platform::Ticks now);
    void Forget(Id id);

    // Connections past their deadline: receiving or answering for longer than
    // the request deadline, idle for longer than the keep-alive time.
    std::vector<Id> Overdue(platform::Ticks now) const;
    // Connections whose handler has run for longer than the handling
    // deadline: their answer is the loop's to give.
    std::vector<Id> HandlingOverdue(platform::Ticks now) const;
    // The longest idle connection while more are idle than allowed, or, with
    // `roomForOneMore`, while one more connection would pass the cap on
    // connections; absent when nothing has to go.
    std::optional<Id> IdleToClose(bool roomForOneMore) const;

    std::size_t Count() const { return entries_.size(); }
    std::size_t IdleCount() const { return counts_.idle; }
    const ConnectionCounts& Counts() const { return counts_; }
    std::optional<Phase> PhaseOf(Id id) const;
    // When the connection entered its present phase.
    std::optional<platform::Ticks> Since(Id id) const;

private:
    struct Entry {
        Phase phase;
        platform::Ticks since;
    };

    ConnectionLimits limits_;
    std::unordered_map<Id, Entry> entries_;
    std::size_t& CountOf(Phase phase);

    ConnectionCounts counts_;
};

}  // namespace game_server::web::detail
