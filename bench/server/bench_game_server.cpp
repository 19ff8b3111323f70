#include "bench/server/bench_game_server.h"

#include <stdlib.h>

#include <optional>
#include <string>

namespace server_bench {

BenchGameServer::BenchGameServer(const std::function<void(game_server::ServerSettings&)>& adjust) {
    std::string pattern = (std::filesystem::temp_directory_path() / "server_bench_XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
    game_server::ServerSettings settings;
    settings.dataDirectory = directory_ / "data";
    settings.demoAccount.reset();
    if (adjust) adjust(settings);
    server_ = std::make_unique<game_server::GameServer>(
        settings, clock_, [](std::string_view) { return std::optional<game_server::VerifiedReceipt>(); });
    server_->Start();
}

BenchGameServer::~BenchGameServer() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace server_bench
