#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// The sessions table: one row per booted device, with the viewer it last
// asked for products as.
class SessionTable {
public:
    explicit SessionTable(Connection& connection) : connection_(connection) {}

    void Insert(std::string_view sessionId, platform::Ticks createdAt);
    void SetViewer(std::string_view sessionId, std::string_view viewerId);
    // Absent when the session has not named a viewer yet.
    std::optional<std::string> Viewer(std::string_view sessionId);

private:
    Connection& connection_;
};

}  // namespace game_server
