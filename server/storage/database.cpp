#include "server/storage/database.h"

#include "server/storage/schema.h"

namespace game_server {

namespace {

std::filesystem::path Prepared(const std::filesystem::path& dataDirectory, Database::Start start) {
    std::filesystem::create_directories(dataDirectory);
    const auto file = Database::FileIn(dataDirectory);
    if (start == Database::Start::Reset) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    }
    return file;
}

}  // namespace

Database::Database(const std::filesystem::path& dataDirectory, Start start)
    : connection_(Prepared(dataDirectory, start)) {
    Transaction([](Connection& c) { CreateSchema(c); });
}

std::filesystem::path Database::FileIn(const std::filesystem::path& dataDirectory) {
    return dataDirectory / kFileName;
}

void Database::rollback() noexcept {
    try {
        connection_.Exec("ROLLBACK");
    } catch (...) {
        // SQLite has rolled back on its own when the failure was fatal.
    }
}

}  // namespace game_server
