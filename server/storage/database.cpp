#include "server/storage/database.h"

#include "server/storage/database_error.h"
#include "server/storage/detail/postgres_url.h"
#include "server/storage/detail/store.h"

namespace game_server {

namespace {

std::unique_ptr<detail::Store> Open(const DatabaseSettings& settings, Database::Start start) {
    if (settings.url.empty()) return detail::OpenSqliteStore(settings.dataDirectory, start, settings.statementTimeoutSeconds);
    // The URL may carry a password: a malformed one is told by its part,
    // never by the client library's parse error, which repeats it.
    if (auto problem = detail::PostgresUrlProblem(settings.url)) throw DatabaseError(*problem);
    return detail::OpenPostgresStore(settings, start);
}

}  // namespace

Database::Database(const std::filesystem::path& dataDirectory, Start start)
    : store_(detail::OpenSqliteStore(dataDirectory, start, DatabaseSettings{}.statementTimeoutSeconds)) {}

Database::Database(const DatabaseSettings& settings, Start start) : store_(Open(settings, start)) {}

Database::~Database() = default;

Backend Database::Kind() const { return store_->Kind(); }

std::filesystem::path Database::FileIn(const std::filesystem::path& dataDirectory) {
    return dataDirectory / kFileName;
}

void Database::run(Isolation isolation, const std::function<void(Connection&)>& work) { store_->Run(isolation, work); }

}  // namespace game_server
