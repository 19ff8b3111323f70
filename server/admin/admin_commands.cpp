/*
 * Carries out operator commands directly on the server's database. Token, mail and coin calls each
 * open one transaction and use a table object on its connection, while maintenance and list calls
 * hand the database to a helper object made for that call. Nothing is cached here between calls.
 */
#include "server/admin/admin_commands.h"

#include "server/auth/token_table.h"
#include "server/maintenance/maintenance_switch.h"
#include "server/payment/coin_ledger.h"
#include "server/publishing/published_lists.h"

#include <stdexcept>

namespace game_server {

void AdminCommands::ExpireTokens() {
    database_.Transaction([](Connection& c) { TokenTable(c).ExpireAll(); });
}

void AdminCommands::MaintenanceOnEverything() { MaintenanceSwitch(database_).SwitchOnEverything(); }

void AdminCommands::MaintenanceOn(std::string_view relativePath) { MaintenanceSwitch(database_).SwitchOn(relativePath); }

void AdminCommands::MaintenanceOff() { MaintenanceSwitch(database_).SwitchOff(); }

std::vector<std::string> AdminCommands::MaintenanceScopes() { return MaintenanceSwitch(database_).Scopes(); }

std::vector<OutboxMail> AdminCommands::Outbox() {
    return database_.Transaction([](Connection& c) { return MailboxTable(c).Outbox(); });
}

std::int64_t AdminCommands::Coins(std::string_view viewerId) {
    return database_.Transaction([&](Connection& c) { return CoinLedger(c).Balance(viewerId); });
}

void AdminCommands::PublishList(std::string_view identity, std::string_view version,
                                const std::filesystem::path& bundleDirectory) {
    // An empty path skips the check. Otherwise a non-empty problem text becomes the exception,
    // thrown before Publish, so a refused version leaves the announced one as it was.
    if (!bundleDirectory.empty()) {
        if (auto problem = PublishedListProblem(bundleDirectory, identity, version); !problem.empty())
            throw std::invalid_argument(problem);
    }
    // The namespace is spelled out because the plain name means this class's own PublishedLists
    // method here.
    game_server::PublishedLists(database_).Publish(identity, version);
}

std::vector<std::string> AdminCommands::PublishedLists() {
    std::vector<std::string> lines;
    for (const auto& [identity, version] : game_server::PublishedLists(database_).All())
        lines.push_back(identity + ":" + version);
    return lines;
}

}  // namespace game_server
