#include "server/maintenance/maintenance_switch.h"

namespace game_server {

namespace {

// Storing and looking up both go through this, so "/a.php" and "a.php" are one scope.
std::string_view WithoutLeadingSlash(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

}  // namespace

MaintenanceSwitch::MaintenanceSwitch(Database& database, const platform::Clock& clock, double freshSeconds)
    : database_(database),
      kept_(std::make_unique<CachedState<std::vector<std::string>>>("the maintenance state", clock, freshSeconds,
                                                                     [this] { return Scopes(); })) {}

void MaintenanceSwitch::SwitchOnEverything() { SwitchOn(kEverything); }

void MaintenanceSwitch::SwitchOn(std::string_view relativePath) {
    database_.Transaction([&](Connection& c) {
        c.Prepare("INSERT INTO maintenance (scope) VALUES (?) ON CONFLICT DO NOTHING").Bind(1, WithoutLeadingSlash(relativePath)).Run();
    });
    if (kept_) kept_->Forget();
}

void MaintenanceSwitch::SwitchOff() {
    database_.Transaction([](Connection& c) { c.Exec("DELETE FROM maintenance"); });
    if (kept_) kept_->Forget();
}

bool MaintenanceSwitch::Covers(std::string_view relativePath) {
    if (!kept_) {
        return database_.Transaction([&](Connection& c) {
            auto query = c.Prepare("SELECT 1 FROM maintenance WHERE scope = ? OR scope = ? LIMIT 1");
            query.Bind(1, kEverything).Bind(2, WithoutLeadingSlash(relativePath));
            return query.Step();
        });
    }
    const auto path = WithoutLeadingSlash(relativePath);
    for (const auto& scope : kept_->Get()) {
        if (scope == kEverything || scope == path) return true;
    }
    return false;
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
