#include "server/admin/admin_commands.h"

#include "server/auth/token_table.h"
#include "server/maintenance/maintenance_switch.h"
#include "server/payment/coin_ledger.h"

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

}  // namespace game_server
