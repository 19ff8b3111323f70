// The leaderboard file as found on disk: any bytes; what reads writes back
// to a file that reads the same.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/social/detail/leaderboard_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    const auto file = fuzz_support::ScratchDirectory() / "leaderboard.json";
    fuzz_support::WriteFile(file, data, size);
    const auto boards = platform::detail::ReadLeaderboardFile(file);
    if (!boards) return 0;
    const auto copy = fuzz_support::ScratchDirectory() / "leaderboard_copy.json";
    if (platform::detail::WriteLeaderboardFile(copy, *boards)) FUZZ_CHECK(platform::detail::ReadLeaderboardFile(copy) == boards);
    return 0;
}
