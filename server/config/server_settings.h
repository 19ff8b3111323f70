#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/backend/login_throttle.h"
#include "server/config/connection_limits.h"
#include "server/http/tls_files.h"
#include "server/payment/verified_receipt.h"
#include "server/storage/database.h"

namespace game_server {

// A demo account that the server creates when its database has no user of
// that mail address, so a fresh machine has someone to log in with.
struct DemoAccount {
    std::string mail = "demo@mirlo.test";
    std::string password = "mirlo-demo";
    std::string userName = "demo";
};

// Everything the server can be told at start.
struct ServerSettings {
    // Where the SQLite file lives; created when missing.
    std::filesystem::path dataDirectory = "mirlo_server_data";
    // PostgreSQL instead of the SQLite file, when set ("postgresql://...");
    // every server process behind one load balancer names the same database.
    std::string databaseUrl;
    // Open PostgreSQL connections at most (per process).
    int databasePoolSize = 8;
    // One statement's limit and a new PostgreSQL connection's (see DatabaseSettings).
    double databaseStatementTimeoutSeconds = 3;
    int databaseConnectTimeoutSeconds = 3;
    // Port on 127.0.0.1; 0 takes a free one (read it back from the server).
    std::uint16_t port = 0;
    bool reset = false;
    // How long a serving process keeps the maintenance switch and the
    // announced lists it read (every request reads them), so requests need
    // no database for them; a change by an admin command shows within this.
    // 0: read at every request.
    double stateCacheSeconds = 2;
    // When set, the server speaks HTTPS only, proving itself with these files.
    std::optional<web::TlsFiles> tls;
    // Deadlines and counts that keep slow and idle clients from holding the server.
    ConnectionLimits connections;

    // The 3-byte boot credential, as the client is deployed with it.
    std::string bootCredential = "mlo";
    // How long a token from boot or refresh is good for.
    double tokenLifetimeSeconds = 24 * 60 * 60;
    // How long a token traded by a refresh may be refreshed again (answered
    // with the same new token), for a device that lost the answer.
    double refreshGraceSeconds = 24 * 60 * 60;
    // Fault mode for tests: the first this many refreshes are committed and
    // then their connection is dropped before the answer's body.
    int dropRefreshAnswers = 0;

    // The store's Ed25519 public key (PEM file) that receipts are checked
    // with; read at each check, so it may appear after the server started.
    std::filesystem::path storePublicKeyFile;
    // The store and app that receipts must name (the client's store settings).
    ReceiptOrigin receiptOrigin;

    // Served at "/bundles/": asset-bundle lists and bundles. Empty: nothing.
    std::filesystem::path bundleDirectory;
    // Fault mode for tests: a bundle answer longer than this sends this many
    // body bytes and then nothing more (see AddBundleRoutes).
    std::optional<std::uint64_t> stallBundlesAfter;

    // PBKDF2-HMAC-SHA-256 rounds for stored passwords.
    int passwordIterations = 120'000;
    // Failed backend log-ins let through before the waits start, per mail
    // address and per client address, and how long the waits grow.
    LoginThrottleSettings logins;

    std::optional<DemoAccount> demoAccount = DemoAccount{};

    // Scheme and host the links in sent mails start with; this server's own
    // origin when empty.
    std::string publicBaseUrl;

    DatabaseSettings Storage() const {
        return DatabaseSettings{dataDirectory, databaseUrl, databasePoolSize, databaseStatementTimeoutSeconds,
                                databaseConnectTimeoutSeconds};
    }
};

}  // namespace game_server
