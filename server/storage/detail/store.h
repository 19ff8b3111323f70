#pragma once

#include <functional>
#include <memory>

#include "server/storage/connection.h"
#include "server/storage/database.h"

namespace game_server::detail {

// A back end that runs one piece of work as one transaction (Database's
// promise) and has the schema migrated when it opens.
class Store {
public:
    virtual ~Store() = default;
    virtual void Run(Database::Isolation isolation, const std::function<void(Connection&)>& work) = 0;
    virtual Backend Kind() const = 0;
};

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDirectory, Database::Start start,
                                       double busyTimeoutSeconds);
std::unique_ptr<Store> OpenPostgresStore(const DatabaseSettings& settings, Database::Start start);

}  // namespace game_server::detail
