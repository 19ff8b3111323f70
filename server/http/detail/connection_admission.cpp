#include "server/http/detail/connection_admission.h"

#include <algorithm>

namespace game_server::web::detail {

namespace {

using Phase = ConnectionDeadlines::Phase;

bool Taken(const std::vector<ConnectionAdmission::GiveWay>& taken, ConnectionAdmission::Id id) {
    return std::any_of(taken.begin(), taken.end(), [id](const auto& g) { return g.id == id; });
}

struct Oldest {
    ConnectionAdmission::Id id = 0;
    platform::Ticks since = 0;
};

// The connection in `phase` that entered it first (the lowest id of a tie).
template <typename Ids>
std::optional<Oldest> OldestIn(const Ids& ids, Phase phase, const ConnectionDeadlines& deadlines,
                               const std::vector<ConnectionAdmission::GiveWay>& taken) {
    std::optional<Oldest> oldest;
    for (const auto& item : ids) {
        const ConnectionAdmission::Id id = [&] {
            if constexpr (requires { item.first; }) return item.first;
            else return item;
        }();
        if (deadlines.PhaseOf(id) != phase || Taken(taken, id)) continue;
        const platform::Ticks since = deadlines.Since(id).value_or(0);
        if (!oldest || since < oldest->since || (since == oldest->since && id < oldest->id)) oldest = Oldest{id, since};
    }
    return oldest;
}

}  // namespace

void ConnectionAdmission::Renew(Address& address, platform::Ticks now) const {
    // A clock set back renews nothing, but must not hold the allowance back
    // until it has caught up again either.
    const double seconds = std::max(0.0, platform::TicksToSeconds(now - address.renewed));
    address.allowance = std::min(Burst(), address.allowance + seconds * limits_.newConnectionsPerAddressPerSecond);
    address.renewed = now;
}

ConnectionAdmission::Verdict ConnectionAdmission::Consider(const std::string& address, platform::Ticks now,
                                                           const ConnectionDeadlines& deadlines) {
    std::size_t count = 0;
    const Address* own = nullptr;
    if (const auto found = addresses_.find(address); found != addresses_.end()) {
        own = &found->second;
        Renew(found->second, now);
        count = own->ids.size();
        if (RateLimited() && own->allowance < 1) return {Outcome::TooFast, {}};
    }

    Verdict verdict;
    const std::size_t perAddress = limits_.maxConnectionsPerAddress;
    if (perAddress > 0 && count >= perAddress) {
        // Its own idle connection gives way first: the address asks for a
        // connection to do something with.
        const auto idle = own ? OldestIn(own->ids, Phase::Idle, deadlines, verdict.close) : std::nullopt;
        if (!idle || count > perAddress) return {Outcome::TooManyFromAddress, {}};
        verdict.close.push_back(GiveWay{idle->id, false, address, count});
        --count;
    }

    const std::size_t total = owners_.size() - verdict.close.size();
    const bool light = count < limits_.reservedForAddressesBelow;
    const std::size_t cap = limits_.maxConnections;
    const std::size_t room = light ? cap : cap - std::min(cap, limits_.reservedConnections);
    if (total < room) return verdict;

    // No room: the newcomer takes the place of one that goes, so the count
    // of connections stays where it is. First from whoever holds the most,
    // as long as it holds more than the newcomer's address would: that moves
    // every client towards an equal share, and a client cannot push out its
    // own requests that way.
    if (auto busiest = Evictable(count + 1, deadlines, verdict.close)) {
        verdict.close.push_back(std::move(*busiest));
        return verdict;
    }
    // Else an idle keep-alive connection, which costs its client least.
    const auto idle = deadlines.IdleCount() > 0 ? OldestIn(owners_, Phase::Idle, deadlines, verdict.close) : std::nullopt;
    if (idle) {
        const std::string& owner = owners_.at(idle->id);
        verdict.close.push_back(GiveWay{idle->id, false, owner, ConnectionsFrom(owner)});
        return verdict;
    }
    return {total < cap ? Outcome::Reserved : Outcome::Full, {}};
}

std::optional<ConnectionAdmission::GiveWay> ConnectionAdmission::Evictable(std::size_t moreThan,
                                                                          const ConnectionDeadlines& deadlines,
                                                                          const std::vector<GiveWay>& taken) const {
    // Addresses from the busiest down, until one has a connection that may go.
    std::vector<const std::pair<const std::string, Address>*> busy;
    for (const auto& entry : addresses_) {
        if (entry.second.ids.size() > moreThan) busy.push_back(&entry);
    }
    std::sort(busy.begin(), busy.end(), [](const auto* a, const auto* b) {
        if (a->second.ids.size() != b->second.ids.size()) return a->second.ids.size() > b->second.ids.size();
        return a->first < b->first;
    });
    for (const auto* entry : busy) {
        const auto& ids = entry->second.ids;
        if (const auto idle = OldestIn(ids, Phase::Idle, deadlines, taken)) {
            return GiveWay{idle->id, false, entry->first, ids.size()};
        }
        if (const auto unfinished = OldestIn(ids, Phase::Receiving, deadlines, taken)) {
            return GiveWay{unfinished->id, true, entry->first, ids.size()};
        }
    }
    return std::nullopt;
}

void ConnectionAdmission::Admit(Id id, const std::string& address, platform::Ticks now) {
    auto [entry, added] = addresses_.try_emplace(address);
    Address& state = entry->second;
    // A new address starts with a whole second's worth.
    if (added) state.allowance = Burst();
    Renew(state, now);
    if (RateLimited()) state.allowance = std::max(0.0, state.allowance - 1);
    state.ids.insert(id);
    owners_[id] = address;
}

void ConnectionAdmission::Forget(Id id) {
    const auto owner = owners_.find(id);
    if (owner == owners_.end()) return;
    const auto address = addresses_.find(owner->second);
    owners_.erase(owner);
    if (address == addresses_.end()) return;
    address->second.ids.erase(id);
    if (address->second.ids.empty() && !RateLimited()) addresses_.erase(address);
}

void ConnectionAdmission::Prune(platform::Ticks now) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        if (!it->second.ids.empty()) {
            ++it;
            continue;
        }
        Renew(it->second, now);
        if (!RateLimited() || it->second.allowance >= Burst()) it = addresses_.erase(it);
        else ++it;
    }
}

std::size_t ConnectionAdmission::ConnectionsFrom(const std::string& address) const {
    const auto found = addresses_.find(address);
    return found == addresses_.end() ? 0 : found->second.ids.size();
}

}  // namespace game_server::web::detail
