#pragma once

#include <cstdint>
#include <filesystem>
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
    // The game's answers announce `version` of the list `identity` from now
    // on ("resversion"). With a bundle directory, its list file and every
    // bundle the list names must be there first (std::invalid_argument
    // otherwise), so no device is sent to a list that is not served whole.
    void PublishList(std::string_view identity, std::string_view version,
                     const std::filesystem::path& bundleDirectory = {});
    // "identity:version" of every announced list, by identity.
    std::vector<std::string> PublishedLists();

private:
    Database& database_;
};

}  // namespace game_server
