// mirlo_demo_server: runs the demo game server, or changes a data directory's
// state (token expiry, maintenance) for a server that runs on it.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "apps/cli/command_line.h"
#include "platform/clock/system_clock.h"
#include "platform/log/log.h"
#include "server/admin/admin_commands.h"
#include "server/core/game_server.h"
#include "server/maintenance/maintenance_switch.h"
#include "server/payment/store_receipt_check.h"
#include "server/storage/database.h"

namespace {

using game_server::AdminCommands;
using game_server::Database;

// Blocks the calling thread until SIGINT or SIGTERM arrives, and main passes the result on as the
// exit status. The settings come by value because the server takes them over; whatever throws
// here, from building the server to renaming the port file, ends in main's catch block as status
// 1.
int Serve(game_server::ServerSettings settings, const std::vector<std::string>& maintenance,
          const std::string& portFile) {
    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, which is why the order matters. A
    // signal that arrives while the server is still starting stays pending, so sigwait returns at
    // once and the server stops in the usual way.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::SystemClock clock;
    // Has to come before the server is built, since it reads a path out of the settings that the
    // next statement moves away.
    auto verifier = game_server::StoreReceiptCheck(settings.storePublicKeyFile);
    game_server::GameServer server(std::move(settings), clock, std::move(verifier));
    // Applied before Start, so the scopes given on the command line are already switched on when
    // the server starts. The word "all" is taken here as every endpoint; any other text goes on as
    // a path.
    for (const auto& scope : maintenance) {
        if (scope == "all") server.Maintenance().SwitchOnEverything();
        else server.Maintenance().SwitchOn(scope);
    }
    server.Start();
    // Written after Start has returned, so the file's appearance also tells a waiting script that
    // the server is up. With --port 0 this is how the script learns which port was taken.
    if (!portFile.empty()) {
        // Whoever waits for the file must never read it half written.
        const std::string partial = portFile + ".partial";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename. A named stream would still be open, its text possibly
        // unwritten, when the file gets its final name.
        std::ofstream(partial) << server.Port() << "\n";
        // The partial file lies in the same directory as the final one, so this stays a rename
        // within one file system and replaces a port file left by an earlier run in a single step.
        std::filesystem::rename(partial, portFile);
    }
    // The flush of std::endl matters: the process blocks next, and a reader on a pipe would
    // otherwise not see the line until the end.
    std::cout << "serving " << server.BaseUrl() << std::endl;

    int received = 0;
    // Takes the pending signal without running a handler, so the code after it is ordinary code
    // that may log, lock and join threads.
    sigwait(&stopSignals, &received);
    platform::Log::Info("server: stopping");
    server.Stop();
    // As a shell reports a program ended by the signal: 130 for SIGINT, 143 for SIGTERM.
    return 128 + received;
}

}  // namespace

// Declares every option, parses, then runs the one subcommand that was named. Exit status: 0 for
// an administrative command that worked, 1 for an exception, 2 when no data location is given, 128
// plus the signal for a server that was stopped; a parse that ends the program brings its own.
int main(int argc, char** argv) {
    CLI::App app{"mirlo demo game server", "mirlo_demo_server"};
    mirlo_apps::AddVersionFlag(app, "mirlo_demo_server");
    // Exactly one subcommand must be given, so the parsed() tests at the end never compete and
    // need no final else.
    app.require_subcommand(1);

    // The options write straight into these variables and fields, so they must live until parsing
    // is done. One that is not given leaves its variable as initialised here.
    game_server::ServerSettings settings;
    std::string dataDirectory;
    std::string storeKey;
    std::string bundleDirectory;
    std::string portFile;
    std::vector<std::string> maintenance;
    bool noDemoAccount = false;
    game_server::DemoAccount demo;

    auto* serve = app.add_subcommand("serve", "serve HTTP (HTTPS with --tls-cert) on 127.0.0.1");
    serve->add_option("--data-dir", dataDirectory, "directory of the SQLite file (or give --database)");
    std::string tlsCertificate;
    std::string tlsKey;
    auto* certificateOption = serve->add_option("--tls-cert", tlsCertificate,
                                                "PEM certificate (chain) to serve HTTPS with; needs --tls-key")
                                  ->check(CLI::ExistingFile);
    auto* keyOption = serve->add_option("--tls-key", tlsKey, "PEM private key of --tls-cert")->check(CLI::ExistingFile);
    // needs() works in one direction only, hence both calls: a certificate without a key and a key
    // without a certificate are each a parse error.
    certificateOption->needs(keyOption);
    keyOption->needs(certificateOption);
    // capture_default_str copies the value held at this moment into the help text, so a default
    // changed after this call would not show there.
    serve->add_option("--port", settings.port, "port on 127.0.0.1; 0 takes a free one")->capture_default_str();
    serve->add_flag("--reset", settings.reset, "start with empty data");
    serve->add_option("--port-file", portFile, "write the bound port to this file");
    // The environment variable counts only when the option is absent from the command line. No
    // default is captured, so the help does not print one.
    serve->add_option("--boot-credential", settings.bootCredential, "the 3-byte boot credential")
        ->envname("MIRLO_BOOT_CREDENTIAL");
    serve->add_option("--token-lifetime", settings.tokenLifetimeSeconds, "seconds a token is good for")
        ->capture_default_str();
    serve->add_option("--refresh-grace", settings.refreshGraceSeconds,
                      "seconds a token traded by a refresh may be refreshed again (same answer)")
        ->capture_default_str();
    serve->add_option("--drop-refresh-answers", settings.dropRefreshAnswers,
                      "fault mode: commit the first N refreshes, then drop their connection");
    serve->add_option("--store-public-key", storeKey, "PEM file of the store's receipt-signing public key (read again when it changes)")
        ->envname("MIRLO_STORE_PUBLIC_KEY");
    serve->add_option("--store-name", settings.receiptOrigin.store, "the store that receipts must name")
        ->capture_default_str();
    serve->add_option("--app-id", settings.receiptOrigin.bundleIdentifier, "the app (bundle identifier) that receipts must name")
        ->capture_default_str();
    serve->add_option("--bundle-dir", bundleDirectory, "directory served at /bundles/");
    std::uint64_t stallBundlesAfter = 0;
    // The option itself is kept because 0 is a meaningful value (no body bytes at all) and the
    // number alone could not tell it from an absent option.
    auto* stallOption = serve->add_option("--stall-bundles-after", stallBundlesAfter,
                                          "fault mode: a bundle answer sends this many body bytes, then nothing more");
    serve->add_option("--maintenance", maintenance, "'all' or a path below /tq_mirlo/ to put under maintenance (kept until 'maintenance off')");
    serve->add_option("--password-rounds", settings.passwordIterations, "PBKDF2 rounds of stored passwords")
        ->capture_default_str();
    // PositiveNumber makes 0 a parse error, so the log-in limits cannot be switched off that way,
    // unlike the connection limits further down.
    serve->add_option("--login-failures-per-account", settings.logins.failuresPerAccount,
                      "failed log-ins of one mail address before each further one makes the next wait")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    serve->add_option("--login-failures-per-address", settings.logins.failuresPerAddress,
                      "failed log-ins from one client address before each further one makes the next wait")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    serve->add_option("--login-longest-wait", settings.logins.longestWaitSeconds,
                      "seconds the wait after failed log-ins grows to at most (it starts at 1 and doubles)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    serve->add_option("--demo-mail", demo.mail, "mail address of the demo account")->capture_default_str();
    serve->add_option("--demo-password", demo.password, "password of the demo account")
        ->envname("MIRLO_DEMO_PASSWORD");
    serve->add_flag("--no-demo-account", noDemoAccount, "create no demo account");
    serve->add_option("--mail-link-base", settings.publicBaseUrl,
                      "scheme and host the links in sent mails start with (default: this server)");
    bool noAddressLimits = false;
    serve->add_option("--connections-per-address", settings.connections.maxConnectionsPerAddress,
                      "open connections from one client address at most (0: no limit)")
        ->capture_default_str();
    serve->add_option("--new-connections-per-second", settings.connections.newConnectionsPerAddressPerSecond,
                      "new connections one client address may open per second (0: no limit)")
        ->capture_default_str();
    serve->add_option("--reserved-connections", settings.connections.reservedConnections,
                      "places of the connection cap kept for addresses with few connections")
        ->capture_default_str();
    serve->add_flag("--no-address-limits", noAddressLimits,
                    "no per-address limit, rate or reserve: behind a proxy, every client has its address");

    auto* expire = app.add_subcommand("expire-tokens", "expire every token now");
    auto* maintenanceCommand = app.add_subcommand("maintenance", "switch maintenance");
    std::string state;
    std::string endpoint;
    // IsMember compares exactly, so "ON" is refused while parsing and the code below has just
    // these three words to handle.
    maintenanceCommand->add_option("state", state, "on, off or status")->required()->check(CLI::IsMember({"on", "off", "status"}));
    maintenanceCommand->add_option("--endpoint", endpoint, "a path below /tq_mirlo/; without it, every endpoint");
    auto* outbox = app.add_subcommand("outbox", "print the mails the backend sent");
    auto* coins = app.add_subcommand("coins", "print a viewer's coins");
    std::string viewer;
    coins->add_option("viewer", viewer, "opensocial_viewer_id")->required();
    auto* publish = app.add_subcommand("publish-list", "announce a new version of an asset-bundle list in every game answer");
    std::string listIdentity;
    std::string listVersion;
    std::string publishedRoot;
    publish->add_option("identity", listIdentity, "the list's identity")->required();
    publish->add_option("version", listVersion, "the version to announce")->required();
    publish->add_option("--bundle-dir", publishedRoot,
                        "the directory served at /bundles/: its list file must be there first");
    // serve is left out because it has its own --data-dir above, and CLI11 throws when an option
    // name is added twice to one subcommand. The next loop includes it, as --database is declared
    // nowhere else.
    for (auto* command : {expire, maintenanceCommand, outbox, coins, publish}) {
        command->add_option("--data-dir", dataDirectory, "directory of the SQLite file (or give --database)");
    }
    for (auto* command : {serve, expire, maintenanceCommand, outbox, coins, publish}) {
        command->add_option("--database", settings.databaseUrl,
                            "PostgreSQL URL (postgresql://...) shared by several servers, instead of the SQLite file")
            ->envname("MIRLO_DATABASE_URL");
    }
    serve->add_option("--database-pool", settings.databasePoolSize, "PostgreSQL connections at most")
        ->capture_default_str();
    serve->add_option("--database-statement-timeout", settings.databaseStatementTimeoutSeconds,
                      "seconds one database statement may take (PostgreSQL's statement and lock timeouts, SQLite's busy timeout)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // Both ends of the range are allowed, so 2 and 3600 pass while 1 is a parse error.
    serve->add_option("--database-connect-timeout", settings.databaseConnectTimeoutSeconds,
                      "seconds opening a PostgreSQL connection may take (at least 2)")
        ->capture_default_str()
        ->check(CLI::Range(2, 3600));
    serve->add_option("--state-cache", settings.stateCacheSeconds,
                      "seconds the maintenance switch and the announced lists are kept between reads (0: every request reads)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    serve->add_option("--handling-deadline", settings.connections.handlingDeadlineSeconds,
                      "seconds a request's handler has before the server answers 503 in its place (0: none)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    // A result here means the program is to end now, with the status Report gives; an empty one
    // lets it go on.
    if (auto end = mirlo_apps::ParseCommandLine(app, argc, argv)) return end->Report();
    // No default folder: a server started in the wrong place would make its data there.
    if (dataDirectory.empty() && settings.databaseUrl.empty()) {
        std::cerr << "mirlo_demo_server: where the data lives is not given: name --data-dir DIR (the SQLite file's "
                     "folder) or --database URL\nRun with --help for the options.\n";
        return 2;
    }

    try {
        // Set ahead of the branch because serve and the administrative commands both take their
        // storage from these settings.
        settings.dataDirectory = dataDirectory;
        if (serve->parsed()) {
            // Looking at the certificate is enough, since parsing has already refused one without
            // its key.
            if (!tlsCertificate.empty()) settings.tls = game_server::web::TlsFiles{tlsCertificate, tlsKey};
            settings.storePublicKeyFile = storeKey;
            settings.bundleDirectory = bundleDirectory;
            if (stallOption->count() > 0) settings.stallBundlesAfter = stallBundlesAfter;
            // Runs after parsing, so it wins over the single options: --connections-per-address 50
            // together with --no-address-limits ends as 0.
            if (noAddressLimits) {
                settings.connections.maxConnectionsPerAddress = 0;
                settings.connections.newConnectionsPerAddressPerSecond = 0;
                settings.connections.reservedConnections = 0;
            }
            // The explicit std::optional gives both branches a common type; std::nullopt and a
            // bare DemoAccount have none. With --no-demo-account, a mail address or password given
            // for the account has no effect.
            settings.demoAccount = noDemoAccount ? std::nullopt : std::optional(demo);
            return Serve(std::move(settings), maintenance, portFile);
        }
        // Opened with KeepData because these commands change or read the state a server already
        // has. The database must outlive `admin`, which holds only a reference to it.
        Database database(settings.Storage(), Database::Start::KeepData);
        AdminCommands admin(database);
        if (expire->parsed()) {
            admin.ExpireTokens();
            std::cout << "every token is expired\n";
        } else if (maintenanceCommand->parsed()) {
            // "status" matches no branch and changes nothing. All three states then print the
            // scopes read back from the database, so on and off show their result. --endpoint
            // plays a part only with "on".
            if (state == "on" && endpoint.empty()) admin.MaintenanceOnEverything();
            else if (state == "on") admin.MaintenanceOn(endpoint);
            else if (state == "off") admin.MaintenanceOff();
            const auto scopes = admin.MaintenanceScopes();
            if (scopes.empty()) std::cout << "maintenance: off\n";
            // The stored scope for every endpoint is "*", while serve's --maintenance option
            // spells it "all".
            for (const auto& scope : scopes) std::cout << "maintenance: " << (scope == "*" ? "every endpoint" : scope) << "\n";
        } else if (outbox->parsed()) {
            for (const auto& mail : admin.Outbox()) {
                std::cout << "To: " << mail.recipient << "\nSubject: " << mail.subject << "\n\n" << mail.body << "\n";
            }
        } else if (coins->parsed()) {
            std::cout << admin.Coins(viewer) << "\n";
        } else if (publish->parsed()) {
            // Without --bundle-dir the path is empty and the list is announced without looking for
            // its files. With it, a missing file throws, so nothing is printed as published and
            // the status is 1.
            admin.PublishList(listIdentity, listVersion, publishedRoot);
            for (const auto& line : admin.PublishedLists()) std::cout << "published: " << line << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirlo_demo_server: " << e.what() << "\n";
        return 1;
    }
}
