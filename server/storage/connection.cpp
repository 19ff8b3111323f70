#include "server/storage/connection.h"

namespace game_server {

namespace {
// Apart from the schema's lock (one number); keys are hashed into the second.
constexpr std::int64_t kKeyLockClass = 7263518;
}  // namespace

const char* Connection::ForUpdate() const { return Kind() == Backend::Postgres ? " FOR UPDATE" : ""; }

void Connection::LockKey(std::string_view key) {
    if (Kind() != Backend::Postgres) return;
    // Two 32-bit numbers: another space than the schema lock's one number.
    Prepare("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), hashtext(?))").Bind(1, kKeyLockClass).Bind(2, key).Run();
}

}  // namespace game_server
