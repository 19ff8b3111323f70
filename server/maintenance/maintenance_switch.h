#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/storage/database.h"

namespace game_server {

// Which game endpoints are under maintenance: all of them, or chosen ones
// (paths relative to "/tq_mirlo/"). Kept in the database, so the admin
// command of another process switches a running server at once.
class MaintenanceSwitch {
public:
    static constexpr const char* kEverything = "*";

    explicit MaintenanceSwitch(Database& database) : database_(database) {}

    void SwitchOnEverything();
    void SwitchOn(std::string_view relativePath);
    void SwitchOff();

    bool Covers(std::string_view relativePath);
    // "*" for everything, else the chosen paths; empty when off.
    std::vector<std::string> Scopes();

private:
    Database& database_;
};

}  // namespace game_server
