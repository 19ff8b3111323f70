#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "server/config/server_settings.h"
#include "server/http/connection_counts.h"
#include "server/payment/verified_receipt.h"

namespace game_server {

class AccountDesk;
class MaintenanceSwitch;
class PublishedLists;
class TokenService;

// The demo game server: mirlo's pages and API under "/tq_mirlo/", the mobile
// backend's REST API under "/backend/v1/" and an asset-bundle host under
// "/bundles/", over HTTP on 127.0.0.1 with its state in one SQLite file or a
// PostgreSQL database that several server processes share.
//
// Start binds the port and serves on a thread of its own: one event loop
// reads and writes every connection, and a request goes to the handler pool
// only once it is whole, so slow or idle clients hold no handler (the
// settings' connection limits bound them). Every handler works through the
// database's transactions, so handlers need no other locking. Every endpoint
// under "/tq_mirlo/" answers 599 with the maintenance page while the
// maintenance switch covers it; each carries "resversion" when a list was
// published in a version the request did not name. Request lines are logged by path only: query
// strings and bodies may carry credentials.
class GameServer {
public:
    GameServer(ServerSettings settings, const platform::Clock& clock, ReceiptVerifier verifier);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Throws std::runtime_error when the port cannot be bound.
    void Start();
    // Finishes the requests whose handler runs or whose answer goes out,
    // closing idle and unfinished connections at once; idempotent.
    void Stop();

    std::uint16_t Port() const;
    std::string Origin() const;   // "http://127.0.0.1:<port>" ("https://..." with TLS files)
    std::string BaseUrl() const;  // Origin() + "/tq_mirlo/"

    // The open connections by what they do (waiting, receiving, handled, answered).
    web::ConnectionCounts Connections() const;

    TokenService& Tokens();
    MaintenanceSwitch& Maintenance();
    AccountDesk& Accounts();
    // The asset-bundle list versions the game answers announce ("resversion").
    PublishedLists& Lists();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace game_server
