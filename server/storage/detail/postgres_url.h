#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace game_server::detail {

// What is wrong with a "postgresql://" (or "postgres://") URL, read the way
// the PostgreSQL client library reads it, or absent when the library takes
// it. The text names the part that is malformed ("the database URL's
// password is not valid percent-encoding") and never any value of the URL:
// the library's own parse errors repeat the URL, password and all.
std::optional<std::string> PostgresUrlProblem(std::string_view url);

// `message` with every appearance of the URL's password (as written and
// decoded) masked: for what the client library says about a connection.
std::string WithoutPassword(std::string message, std::string_view url);

}  // namespace game_server::detail
