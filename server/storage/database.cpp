#include "server/storage/database.h"

#include "server/storage/database_error.h"
#include "server/storage/detail/store.h"

namespace game_server {

namespace {

bool IsPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<detail::Store> Open(const DatabaseSettings& settings, Database::Start start) {
    if (settings.url.empty()) return detail::OpenSqliteStore(settings.dataDirectory, start);
    // The URL may carry a password: it is never repeated in a message.
    if (!IsPostgresUrl(settings.url)) throw DatabaseError("database: the URL must start with postgresql://");
    return detail::OpenPostgresStore(settings, start);
}

}  // namespace

Database::Database(const std::filesystem::path& dataDirectory, Start start)
    : store_(detail::OpenSqliteStore(dataDirectory, start)) {}

Database::Database(const DatabaseSettings& settings, Start start) : store_(Open(settings, start)) {}

Database::~Database() = default;

Backend Database::Kind() const { return store_->Kind(); }

std::filesystem::path Database::FileIn(const std::filesystem::path& dataDirectory) {
    return dataDirectory / kFileName;
}

void Database::run(const std::function<void(Connection&)>& work) { store_->Run(work); }

}  // namespace game_server
