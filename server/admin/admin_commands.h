#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/backend/mailbox_table.h"
#include "server/storage/database.h"

namespace game_server {

// What an operator does to a server's data directory, running or not: the
// server reads this state from the database on every request.
class AdminCommands {
public:
    explicit AdminCommands(Database& database) : database_(database) {}

    // Every token expires now; the devices' next request is answered 401 and
    // their refresh still trades the old token for a new one.
    void ExpireTokens();
    void MaintenanceOnEverything();
    void MaintenanceOn(std::string_view relativePath);
    void MaintenanceOff();
    std::vector<std::string> MaintenanceScopes();
    std::vector<OutboxMail> Outbox();
    std::int64_t Coins(std::string_view viewerId);

private:
    Database& database_;
};

}  // namespace game_server
