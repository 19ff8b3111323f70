// A process killed in the middle of a download: what it leaves must never be
// served as the resource.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/framework/persistence/url_caching/url_cache_fixture.h"

extern char** environ;

namespace url_caching_tests {
namespace {

constexpr std::size_t kResourceSize = 1 << 20;

pid_t SpawnChild(std::vector<std::string> args) {
    args.insert(args.begin(), URL_CACHE_DOWNLOAD_CHILD);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The largest file in `dir` (0 when none), as a sign of how far a download got.
std::uintmax_t LargestFileIn(const fs::path& dir) {
    std::uintmax_t largest = 0;
    for (const std::string& name : EntriesIn(dir)) {
        std::error_code ec;
        const auto size = fs::file_size(dir / name, ec);
        if (!ec && size > largest) largest = size;
    }
    return largest;
}

using KilledDownload = UrlCacheTest;

TEST_F(KilledDownload, NeverLeavesAFileThatALaterLoadServes) {
    const std::string whole(kResourceSize, 'w');
    // The first answer promises the whole resource, sends half of it and stalls.
    server.Respond("GET", "/big.bin", TestResponse::Text(200, std::string(kResourceSize / 2, 'h'),
                                                         {{"Content-Length", std::to_string(kResourceSize)}}));
    const pid_t child = SpawnChild({base.string(), kStore, server.Url("/big.bin?v=1")});
    ASSERT_GT(child, 0);

    const fs::path file = FileOf(Identity("/big.bin"), "P3Y9MQ==");
    // Waits for the child's progress: a good part of the half on storage
    // (the rest may sit in the writer's buffer).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (LargestFileIn(file.parent_path()) < kResourceSize / 4 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::uintmax_t progress = LargestFileIn(file.parent_path());
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GE(progress, kResourceSize / 4) << "the child's download never got going";
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the killed download left is not under the cache name ...
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(EntriesIn(file.parent_path()).empty());

    // ... so the next start downloads the resource whole, and the leftover goes.
    server.Respond("GET", "/big.bin", TestResponse::Text(200, whole));
    Outcome& load = Load(server.Url("/big.bin?v=1"));
    ASSERT_TRUE(RunUntilDone(load));
    EXPECT_TRUE(load.LoadedOnce()) << load.reason;
    EXPECT_TRUE(load.object == whole);
    EXPECT_EQ(server.ReceivedCount(), 2u);
    EXPECT_EQ(EntriesIn(file.parent_path()), std::set<std::string>{file.filename().string()});
}

}  // namespace
}  // namespace url_caching_tests
