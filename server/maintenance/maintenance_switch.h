#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "server/storage/cached_state.h"
#include "server/storage/database.h"

namespace game_server {

// Which game endpoints are under maintenance: all of them, or chosen ones
// (paths relative to "/tq_mirlo/"). Kept in the database, so the admin
// command of another process switches a running server too.
class MaintenanceSwitch {
public:
    static constexpr const char* kEverything = "*";

    // Covers reads the database every time (the admin commands).
    explicit MaintenanceSwitch(Database& database) : database_(database) {}
    // Covers answers from what it read within the last `freshSeconds` on
    // `clock` (a serving process: every request asks; see CachedState). A
    // change through this object shows at once, one by another process
    // within `freshSeconds`.
    MaintenanceSwitch(Database& database, const platform::Clock& clock, double freshSeconds);

    void SwitchOnEverything();
    void SwitchOn(std::string_view relativePath);
    void SwitchOff();

    bool Covers(std::string_view relativePath);
    // "*" for everything, else the chosen paths; empty when off.
    std::vector<std::string> Scopes();

private:
    Database& database_;
    std::unique_ptr<CachedState<std::vector<std::string>>> kept_;
};

}  // namespace game_server
