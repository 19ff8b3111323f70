// Downloads in a child process that is killed half way, or that runs out of
// file size: the cache never holds an entry that opens damaged, and the next
// run completes the bundle from the bytes that were kept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/bundles/detail/cache_index.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/ranged_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

extern char** environ;

namespace {

using testing_support::RangedFile;

// A loopback host that serves one ranged file and, when told, stops sending
// once the file's byte `stallAt` would go out, holding the connection open:
// the client has received exactly the bytes before it.
class StallingHost {
public:
    // The port in `address` stays 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    explicit StallingHost(std::string content) : file_{std::move(content), "\"tag-1\"", "", std::nullopt} {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The flag goes up before shutdown wakes the accept, so run() returns either way. Close comes
    // after the join: closed earlier, the descriptor's number could be reused while the thread
    // still passes it to accept.
    ~StallingHost() {
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bundle"; }
    // `at` counts from the start of the file, not of an answer. serve() reads it once per answer,
    // so it has to be set before the child that should stall is spawned.
    void StallAt(std::optional<std::size_t> at) {
        std::lock_guard lock(mutex_);
        stallAt_ = at;
    }

private:
    // One connection at a time: while serve() holds a stalled client, the next one waits in the
    // backlog. A killed child's sockets are closed by the kernel, which ends the hold and lets the
    // next run be served.
    void run() {
        while (!stopping_) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
        }
    }

    // Lets RangedFile answer from the headers and sends that answer whole or up to the stall. The
    // request line is skipped, so each path gets the same file.
    void serve(int fd) {
        std::string head;
        char chunk[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            head.append(chunk, static_cast<std::size_t>(got));
        }
        testing_support::ReceivedRequest request;
        std::size_t at = head.find("\r\n") + 2;
        while (at < head.size()) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const auto colon = line.find(':');
            // The blank line after the last header has no colon and ends the parsing. Before it,
            // "Range: bytes=400-" is split into "Range" and "bytes=400-", without the space.
            if (colon == std::string::npos) break;
            request.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        const auto response = file_.Answer(request);
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n";
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        // The full length is announced even if the body is about to stall, so the client waits for
        // the rest instead of taking the short body for a finished one.
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        // Where this answer's body starts in the file.
        const std::size_t bodyStart = file_.content.size() - response.body.size();
        std::size_t send = response.body.size();
        {
            std::lock_guard lock(mutex_);
            // Turns the file offset into a count of body bytes. With a 1000 byte file and a range
            // from 400, the body starts at 400, so a stall at 700 sends 300 bytes. A stall at 400
            // sends the headers alone; one below 400 lies before this body and has no effect.
            if (stallAt_ && *stallAt_ >= bodyStart) send = std::min(send, *stallAt_ - bodyStart);
        }
        out.append(response.body, 0, send);
        for (std::size_t done = 0; done < out.size();) {
            // MSG_NOSIGNAL turns a write to a killed client into an error; SIGPIPE would end the
            // whole test process.
            const ssize_t sent = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return;
            done += static_cast<std::size_t>(sent);
        }
        if (send == response.body.size()) return;
        // Stalled: hold until the client is gone.
        while (!stopping_) {
            // The 50 ms limit lets the loop look at `stopping_` again when the client stays
            // silent.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
        }
    }

    RangedFile file_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::optional<std::size_t> stallAt_;
    std::thread thread_;
};

// A running process and the read end of its stdout pipe. Copies share both: Finish closes the pipe
// and reaps the process, so each child goes through Finish, directly or by Kill, exactly once.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
    int pipeFds[2];
    // Both ends close on exec, so the child does not inherit them; the copy that dup2 makes on
    // stdout loses the flag and stays open.
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now; while it was open, the read in Finish could not
    // come to an end.
    child.out = pipeFds[0];
    return child;
}

// Waits for the child's end; its exit status and what it printed.
std::pair<int, std::string> Finish(Child child) {
    std::string output;
    char buffer[512];
    // Read to the end before waiting: a child that fills the pipe blocks in its write and would
    // not exit while this side sat in waitpid.
    for (ssize_t got; (got = ::read(child.out, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // -1 stands for a death by signal, which no real exit status (0 to 255) can be mistaken for.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// SIGKILL cannot be caught, so the child gets no chance to flush or tidy up. Finish then waits for
// its end, so nothing writes to the cache directory afterwards.
void Kill(Child child) {
    ::kill(child.pid, SIGKILL);
    Finish(child);
}

bool WaitForFileSize(const std::filesystem::path& file, std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // While the file is missing, file_size sets `ec` and the loop goes on. An exact match
        // works because the host holds back everything after that byte.
        if (std::filesystem::file_size(file, ec) == size && !ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Every entry of the cache in `dir` opens; answers how many there are.
std::size_t EntriesThatOpen(const std::filesystem::path& dir, const std::string& url, const platform::VersionHash& hash) {
    // A cache of its own, built from what is on disk, as the next start of a program would see it.
    // Just the entry of `url` and `hash` is opened, if there is one; the count covers all entries.
    platform::WorkerPool workers(1);
    platform::BundleStorageCache cache(dir, workers);
    cache.WaitUntilReady();
    if (cache.IsCached(url, hash)) {
        const auto opened = cache.OpenCached(url, hash);
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::AssetBundle>>(opened)) << "a damaged entry";
    }
    return cache.EntryCount();
}

TEST(BundleChildProcessTest, AKillAfterAnyNumberOfBytesNeverLeavesADamagedEntryAndTheNextRunCompletes) {
    const auto archive = bundle_test::SampleArchive(300000);
    const std::string crc = std::to_string(platform::BundleCrc::Of(archive));
    const auto hash = bundle_test::Hash('a');
    StallingHost host(bundle_test::AsText(archive));
    const std::string partName = platform::detail::CacheEntryName(host.Url(), hash) + ".part";

    // A failing round replays with VELDER_KILL_TEST_SEED set to the printed seed.
    const char* given = std::getenv("VELDER_KILL_TEST_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("kill test seed: %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // From 1 to size - 1, so each kill falls with at least one byte sent and at least one missing.
    std::uniform_int_distribution<std::size_t> offsets(1, archive.size() - 1);

    for (int round = 0; round < 20; ++round) {
        testing_support::ScratchDir dir;
        const auto cacheDir = dir / "cache";
        const std::vector<std::string> args{BUNDLE_FETCH_CHILD, cacheDir.string(), host.Url(), hash.ToString(), crc};
        // Killed twice, the second time while continuing the first run's bytes.
        std::size_t first = offsets(random), second = offsets(random);
        // The second run asks from byte `first` on, and a stall before that point has no effect in
        // serve(), so the offsets must not go down. If both are equal, the second run gets no new
        // byte and the kept file has the awaited size from the start.
        if (first > second) std::swap(first, second);
        SCOPED_TRACE("killed after " + std::to_string(first) + " and " + std::to_string(second) + " bytes");
        for (const std::size_t at : {first, second}) {
            host.StallAt(at);
            const Child child = Spawn(args);
            const bool reached = WaitForFileSize(cacheDir / "partial" / partName, at);
            // Killed before the assertion, which returns from the test on failure and would leave
            // the child running.
            Kill(child);
            ASSERT_TRUE(reached);
            // Opening the cache here also shows that a start between two runs leaves the kept part
            // alone, since the last run has to continue from it.
            EXPECT_EQ(EntriesThatOpen(cacheDir, host.Url(), hash), 0u);
        }
        host.StallAt(std::nullopt);
        const auto [exitCode, output] = Finish(Spawn(args));
        EXPECT_EQ(exitCode, 0) << output;
        // The trailing space closes the number: without it "resumedFrom=12" would also match a run
        // that resumed from 123.
        EXPECT_NE(output.find("resumedFrom=" + std::to_string(second) + " "), std::string::npos) << output;
        EXPECT_EQ(EntriesThatOpen(cacheDir, host.Url(), hash), 1u);
    }
}

TEST(BundleChildProcessTest, AWriteFailingForLackOfSpaceFailsThatBundleClearlyAndLeavesTheCacheAsItWas) {
    const auto archive = bundle_test::SampleArchive(300000);
    const std::string crc = std::to_string(platform::BundleCrc::Of(archive));
    const auto hash = bundle_test::Hash('b');
    StallingHost host(bundle_test::AsText(archive));
    testing_support::ScratchDir dir;
    const auto cacheDir = dir / "cache";
    const std::vector<std::string> args{BUNDLE_FETCH_CHILD, cacheDir.string(), host.Url(), hash.ToString(), crc};

    auto limited = args;
    limited.insert(limited.end(), {"--fsize-limit", "65536"});
    const auto [failedCode, failedOutput] = Finish(Spawn(limited));
    EXPECT_EQ(failedCode, 1) << failedOutput;  // a failure, not a crash by SIGXFSZ
    EXPECT_NE(failedOutput.find("network=1 outOfSpace=1 opened=0"), std::string::npos) << failedOutput;
    EXPECT_NE(failedOutput.find("not enough storage space"), std::string::npos) << failedOutput;
    EXPECT_EQ(EntriesThatOpen(cacheDir, host.Url(), hash), 0u);

    const auto [code, output] = Finish(Spawn(args));
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(EntriesThatOpen(cacheDir, host.Url(), hash), 1u);
}

// The old version is cached in this process, a child fetching the patch is killed half way,
// leftovers of a cut patching are planted, and a second child has to finish from the kept half.
TEST(BundleChildProcessTest, AKillDuringAPatchLeavesTheOldVersionUsableAndTheNextRunCompletesThePatch) {
    const auto oldArchive = bundle_test::SampleArchive(300000, 1);
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting", "hello again");
    std::vector<std::uint8_t> data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + 1) & 0xff);
    writer.AddBytes("data", data);
    const auto newArchive = writer.Build();
    const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
    const auto oldHash = bundle_test::Hash('1');
    const auto newHash = bundle_test::Hash('2');

    // Before the server, so they outlive its handlers.
    const RangedFile oldFile{bundle_test::AsText(oldArchive), "\"o1\"", "", std::nullopt};
    const RangedFile patchFile{bundle_test::AsText(patch), "\"p1\"", "", std::nullopt};
    testing_support::TestHttpServer server;
    // The patch lies beside the new bundle and is named after the version it starts from.
    const std::string patchPath = "/id/Android/2/" + platform::BundlePatchIndex::PatchFileFor("b", oldHash);
    server.On("GET", "/id/Android/1/b", [&](const testing_support::ReceivedRequest& r) { return oldFile.Answer(r); });
    server.Respond("GET", "/id/Android/2/_patches.txt",
                   testing_support::TestResponse::Text(
                       200, "velder-patches 1\nb " + oldHash.ToString() + " " +
                                platform::BundlePatchIndex::PatchFileFor("b", oldHash) + " " +
                                std::to_string(patch.size()) + " " + std::to_string(platform::BundleCrc::Of(patch)) + "\n"));
    // The patch stops half way and holds its connection: the child is killed there.
    testing_support::TestResponse stalled;
    stalled.headers = {{"ETag", "\"p1\""}};
    stalled.body = bundle_test::AsText(patch);
    stalled.fault = testing_support::TestResponse::Fault::Stall;
    stalled.stallAfterBytes = patch.size() / 2;
    server.Respond("GET", patchPath, stalled);
    // The whole bundle is never there: only the patch can complete the update.
    server.Respond("GET", "/id/Android/2/b", testing_support::TestResponse::Text(503, "busy"));

    testing_support::ScratchDir dir;
    const auto cacheDir = dir / "cache";
    {
        // The scope ends before the child starts, so the two caches do not use the directory at
        // the same time.
        platform::WorkerPool workers(1);
        platform::BundleStorageCache cache(cacheDir, workers);
        platform::HttpClient client;
        platform::BundleDownloadRequest held(cache, client, server.Url("/id/Android/1/b"), oldHash,
                                             platform::BundleCrc::Of(oldArchive));
        held.Send();
        ASSERT_TRUE(bundle_test::WaitDone(held));
        ASSERT_TRUE(held.OpenedBundle());
    }
    const std::string newUrl = server.Url("/id/Android/2/b");
    const std::vector<std::string> args{BUNDLE_FETCH_CHILD, cacheDir.string(), newUrl, newHash.ToString(),
                                        std::to_string(platform::BundleCrc::Of(newArchive)), "--listed-size",
                                        std::to_string(newArchive.size()), "--patch-index",
                                        server.Url("/id/Android/2/_patches.txt")};
    // Kept bytes go by the URL they come from, here the patch's, together with the hash of the
    // version being built.
    const auto part = cacheDir / "partial" / (platform::detail::CacheEntryName(server.Url(patchPath), newHash) + ".part");
    const Child child = Spawn(args);
    const bool reached = WaitForFileSize(part, patch.size() / 2);
    Kill(child);
    ASSERT_TRUE(reached);
    EXPECT_EQ(EntriesThatOpen(cacheDir, server.Url("/id/Android/1/b"), oldHash), 1u);
    EXPECT_EQ(EntriesThatOpen(cacheDir, newUrl, newHash), 1u);  // the old one only

    // What a kill while the patch was being applied leaves: the whole patch
    // and part of the result among the incoming files.
    ASSERT_TRUE(platform::WriteFileAtomically(cacheDir / "incoming" / "cut.bundle", patch));
    ASSERT_TRUE(platform::WriteFileAtomically(cacheDir / "incoming" / "cut.patched",
                                              std::vector<std::uint8_t>(newArchive.begin(), newArchive.begin() + 1000)));

    // Takes the place of the stalling answer with the same ETag, "p1", so the kept half is still
    // valid and the rest can be served as a range.
    server.On("GET", patchPath, [&](const testing_support::ReceivedRequest& r) { return patchFile.Answer(r); });
    const auto [code, output] = Finish(Spawn(args));
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("resumedFrom=" + std::to_string(patch.size() / 2) + " patch=" + std::to_string(patch.size())),
              std::string::npos)
        << output;
    EXPECT_EQ(EntriesThatOpen(cacheDir, newUrl, newHash), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(cacheDir / "incoming"));
}

}  // namespace
