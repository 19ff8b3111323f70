#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock/clock.h"
#include "server/config/connection_limits.h"
#include "server/http/detail/connection_deadlines.h"

namespace game_server::web::detail {

// Who gets one of the server's connections, so that one client address
// cannot crowd the others out: a limit on an address's open connections and
// on its new ones per second, a share of the cap that only addresses with
// few connections may take, and, when the cap is reached, a place freed by
// the address that holds the most (its longest idle connection, else its
// oldest unfinished request) or else by the longest idle connection. Time is the server's clock; the phases of
// the connections are those `ConnectionDeadlines` keeps. One thread owns it.
class ConnectionAdmission {
public:
    using Id = ConnectionDeadlines::Id;

    enum class Outcome {
        Admit,
        TooFast,            // the address opened its new connections' share of this second
        TooManyFromAddress, // the address holds its limit, none of them idle
        Reserved,           // only places kept for addresses with few connections are left
        Full,               // every place is taken by a request under way that may not give way
    };
    // A connection that has to close so that the newcomer gets its place.
    struct GiveWay {
        Id id;
        bool unfinished;  // a request under way, rather than an idle keep-alive connection
        std::string address;
        std::size_t addressConnections;  // what that address held
        bool operator==(const GiveWay&) const = default;
    };
    struct Verdict {
        Outcome outcome = Outcome::Admit;
        // To close before the newcomer is admitted (empty unless admitted).
        std::vector<GiveWay> close;
    };

    explicit ConnectionAdmission(const ConnectionLimits& limits) : limits_(limits) {}

    // What to do with a new connection from `address`; changes nothing but
    // the address's allowance of new connections as time has renewed it.
    Verdict Consider(const std::string& address, platform::Ticks now, const ConnectionDeadlines& deadlines);
    // The newcomer got its place (after the verdict's connections closed):
    // it counts for its address and takes one of its new connections.
    void Admit(Id id, const std::string& address, platform::Ticks now);
    void Forget(Id id);
    // Forgets the addresses that hold no connection and whose allowance has
    // grown whole again, so what is kept stays bounded by recent clients.
    void Prune(platform::Ticks now);

    std::size_t ConnectionsFrom(const std::string& address) const;
    std::size_t AddressesKept() const { return addresses_.size(); }

private:
    struct Address {
        std::set<Id> ids;
        double allowance = 0;
        platform::Ticks renewed = 0;
    };

    double Burst() const { return std::max(1.0, limits_.newConnectionsPerAddressPerSecond); }
    bool RateLimited() const { return limits_.newConnectionsPerAddressPerSecond > 0; }
    void Renew(Address& address, platform::Ticks now) const;
    // The longest idle connection, or else the oldest unfinished request, of
    // the address holding the most connections (more than `moreThan`) that
    // has one of them; none of `taken`.
    std::optional<GiveWay> Evictable(std::size_t moreThan, const ConnectionDeadlines& deadlines,
                                     const std::vector<GiveWay>& taken) const;

    ConnectionLimits limits_;
    std::unordered_map<std::string, Address> addresses_;
    std::unordered_map<Id, std::string> owners_;
};

}  // namespace game_server::web::detail
