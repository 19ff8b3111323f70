/*
 * Stores the maintenance state as scopes in one table, where a scope is a path or the mark for
 * everything. Each call runs its own transaction and the class caches nothing, so Covers asks the
 * database afresh.
 */
#include "server/maintenance/maintenance_switch.h"

namespace game_server {

namespace {

// Storing and looking up both go through this, so "/a.php" and "a.php" are one scope.
std::string_view WithoutLeadingSlash(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

}  // namespace

void MaintenanceSwitch::SwitchOnEverything() { SwitchOn(kEverything); }

void MaintenanceSwitch::SwitchOn(std::string_view relativePath) {
    database_.Transaction([&](Connection& c) {
        c.Prepare("INSERT INTO maintenance (scope) VALUES (?) ON CONFLICT DO NOTHING").Bind(1, WithoutLeadingSlash(relativePath)).Run();
    });
}

void MaintenanceSwitch::SwitchOff() {
    // Removes the chosen paths along with the mark for everything.
    database_.Transaction([](Connection& c) { c.Exec("DELETE FROM maintenance"); });
}

bool MaintenanceSwitch::Covers(std::string_view relativePath) {
    return database_.Transaction([&](Connection& c) {
        auto query = c.Prepare("SELECT 1 FROM maintenance WHERE scope = ? OR scope = ? LIMIT 1");
        // A path is compared whole: the scope "shop" does not cover "shop/a.php".
        query.Bind(1, kEverything).Bind(2, WithoutLeadingSlash(relativePath));
        return query.Step();
    });
}

std::vector<std::string> MaintenanceSwitch::Scopes() {
    return database_.Transaction([](Connection& c) {
        auto query = c.Prepare("SELECT scope FROM maintenance ORDER BY scope");
        std::vector<std::string> scopes;
        while (query.Step()) scopes.push_back(query.Text(0));
        return scopes;
    });
}

}  // namespace game_server
