#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/clock/system_clock.h"
#include "server/config/server_settings.h"
#include "server/core/game_server.h"

namespace server_bench {

// A game server in this process for a benchmark: system clock, data in a
// temporary directory removed at the end, no demo account unless `adjust`
// puts one back, every receipt refused.
class BenchGameServer {
public:
    explicit BenchGameServer(const std::function<void(game_server::ServerSettings&)>& adjust = {});
    ~BenchGameServer();
    BenchGameServer(const BenchGameServer&) = delete;
    BenchGameServer& operator=(const BenchGameServer&) = delete;

    std::uint16_t Port() const { return server_->Port(); }
    void Stop() { server_->Stop(); }

private:
    std::filesystem::path directory_;
    platform::SystemClock clock_;
    std::unique_ptr<game_server::GameServer> server_;
};

}  // namespace server_bench
