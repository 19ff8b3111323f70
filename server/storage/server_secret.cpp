/*
 * Makes a named secret on first use and returns the stored value on every later call.
 */
#include "server/storage/server_secret.h"

#include "server/detail/secret_text.h"

namespace game_server {

namespace {
constexpr std::size_t kSecretBytes = 32;
}

std::string ServerSecret(Connection& connection, std::string_view name) {
    // An existing row wins over the fresh random value, so the read below returns the value that
    // was kept.
    connection.Prepare("INSERT INTO secrets (name, value) VALUES (?, ?) ON CONFLICT DO NOTHING")
        .Bind(1, name)
        .Bind(2, detail::RandomHex(kSecretBytes))
        .Run();
    auto query = connection.Prepare("SELECT value FROM secrets WHERE name = ?");
    query.Bind(1, name);
    query.Step();
    return query.Text(0);
}

}  // namespace game_server
