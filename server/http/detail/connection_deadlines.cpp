/*
 * Tracks each connection id's phase and the tick at which that phase began, with a tally per phase
 * kept beside the map. Enter and Forget change both together, so the tallies add up to the number
 * of entries. The queries change nothing: an overdue id is listed again on the next call until
 * Enter or Forget alters its entry.
 */
#include "server/http/detail/connection_deadlines.h"

namespace game_server::web::detail {

std::size_t& ConnectionDeadlines::CountOf(Phase phase) {
    switch (phase) {
        case Phase::Idle:
            return counts_.idle;
        case Phase::Receiving:
            return counts_.receiving;
        case Phase::Handling:
            return counts_.handling;
        case Phase::Answering:
            break;
    }
    return counts_.answering;
}

void ConnectionDeadlines::Enter(Id id, Phase phase, platform::Ticks now) {
    auto [entry, added] = entries_.try_emplace(id, Entry{phase, now});
    if (!added) {
        // The old phase is known only from the entry, so its tally drops before the overwrite.
        // Entering the same phase again leaves the tally unchanged but restarts the time.
        --CountOf(entry->second.phase);
        entry->second = Entry{phase, now};
    }
    ++CountOf(phase);
}

void ConnectionDeadlines::Forget(Id id) {
    const auto found = entries_.find(id);
    // An unknown id must stop here, as lowering an unsigned tally for it could wrap below zero.
    if (found == entries_.end()) return;
    --CountOf(found->second.phase);
    entries_.erase(found);
}

std::vector<ConnectionDeadlines::Id> ConnectionDeadlines::Overdue(platform::Ticks now) const {
    const platform::Ticks request = platform::SecondsToTicks(limits_.requestDeadlineSeconds);
    const platform::Ticks idle = platform::SecondsToTicks(limits_.keepAliveIdleSeconds);
    std::vector<Id> overdue;
    for (const auto& [id, entry] : entries_) {
        const platform::Ticks spent = now - entry.since;
        switch (entry.phase) {
            case Phase::Idle:
                // The limit itself is still allowed: with 100 ticks, 100 spent stays and 101 is
                // listed.
                if (spent > idle) overdue.push_back(id);
                break;
            case Phase::Receiving:
            case Phase::Answering:
                if (spent > request) overdue.push_back(id);
                break;
            case Phase::Handling:
                break;
        }
    }
    return overdue;
}

std::vector<ConnectionDeadlines::Id> ConnectionDeadlines::HandlingOverdue(platform::Ticks now) const {
    std::vector<Id> overdue;
    // Zero or less turns this deadline off; otherwise a zero limit would list handlers after a
    // single tick.
    if (limits_.handlingDeadlineSeconds <= 0) return overdue;
    const platform::Ticks limit = platform::SecondsToTicks(limits_.handlingDeadlineSeconds);
    for (const auto& [id, entry] : entries_) {
        if (entry.phase == Phase::Handling && now - entry.since > limit) overdue.push_back(id);
    }
    return overdue;
}

std::optional<ConnectionDeadlines::Id> ConnectionDeadlines::IdleToClose(bool roomForOneMore) const {
    const std::size_t idle = counts_.idle;
    const bool tooManyIdle = idle > limits_.maxIdleKeepAlive;
    // With a cap of 8, 8 entries already count as full, since a newcomer would be the ninth.
    const bool full = roomForOneMore && entries_.size() >= limits_.maxConnections;
    if (idle == 0 || !(tooManyIdle || full)) return std::nullopt;
    std::optional<Id> longest;
    platform::Ticks since = 0;
    for (const auto& [id, entry] : entries_) {
        if (entry.phase != Phase::Idle) continue;
        // The lowest id wins a tie, so the result does not depend on the map's unspecified order.
        if (!longest || entry.since < since || (entry.since == since && id < *longest)) {
            longest = id;
            since = entry.since;
        }
    }
    return longest;
}

std::optional<ConnectionDeadlines::Phase> ConnectionDeadlines::PhaseOf(Id id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second.phase;
}

std::optional<platform::Ticks> ConnectionDeadlines::Since(Id id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second.since;
}

}  // namespace game_server::web::detail
