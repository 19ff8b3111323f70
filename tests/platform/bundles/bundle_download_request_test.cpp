/*
 * Drives bundle downloads through a real HTTP client against loopback servers and checks both what
 * the caller sees and what is left in the cache directory. A request first looks for its pair of
 * URL and version hash in the cache; otherwise it transfers the bytes, checks their CRC and opens
 * the archive before the pair becomes an entry. A cut transfer leaves a kept part with its
 * validator beside it, and the tests play the next run by fetching the same pair again. Within a
 * test the fixture shares one cache, worker pool and server, so what one request leaves is what
 * the next one finds.
 */
#include "platform/bundles/bundle_download_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bundles/detail/cache_index.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/ranged_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::BundleDownloadRequest;
using platform::BundleStorageCache;
using testing_support::RangedFile;
using testing_support::ReceivedRequest;
using testing_support::TestResponse;

// Member order matters: the cache uses `dir`, `workers` and `freeSpace`, so it is declared after
// them and destroyed before them, and `crc` is computed from `archive`.
class BundleDownloadRequestTest : public testing::Test {
protected:
    BundleDownloadRequestTest() { cache->WaitUntilReady(); }

    // Serves `file` (a pointer the test may change between requests) at /b.
    void Serve(std::shared_ptr<RangedFile> file) {
        // The handler holds the shared pointer, so the file lives as long as it is served, and a
        // change made through the test's copy shows in the next answer.
        server.On("GET", "/b", [file](const ReceivedRequest& request) { return file->Answer(request); });
    }

    // Runs one request to its end, whether that is a bundle or a failure, and hands it back for
    // inspection. An empty `url` means /b; `version` is the character from which the test hash is
    // made, so another one names another cache entry.
    std::unique_ptr<BundleDownloadRequest> Fetch(std::uint32_t expectedCrc, char version = '1',
                                                 std::optional<std::uint64_t> listedSize = std::nullopt,
                                                 std::string url = {}) {
        auto request = std::make_unique<BundleDownloadRequest>(*cache, client, url.empty() ? server.Url("/b") : url,
                                                               bundle_test::Hash(version), expectedCrc);
        if (listedSize) request->SetListedSize(*listedSize);
        request->Send();
        EXPECT_TRUE(bundle_test::WaitDone(*request));
        return request;
    }

    bool Cached(char version = '1') const { return cache->IsCached(server.Url("/b"), bundle_test::Hash(version)); }

    // Leaves `bytes` with `validator` beside them as the kept part of /b, as an earlier run would.
    void Keep(const std::vector<std::uint8_t>& bytes, const std::string& validator, char version = '1') {
        // Claimed and released as a request would do it, so the cache knows the part and a later
        // request can claim it.
        const auto paths = cache->ClaimPartial(server.Url("/b"), bundle_test::Hash(version));
        ASSERT_TRUE(platform::WriteFileAtomically(paths.part, bytes));
        ASSERT_TRUE(platform::WriteFileAtomically(paths.meta, std::vector<std::uint8_t>(validator.begin(), validator.end())));
        cache->ReleasePartial(server.Url("/b"), bundle_test::Hash(version));
    }
    std::filesystem::path PartialFile(const char* extension, char version = '1') const {
        return dir / "cache" / "partial" /
               (platform::detail::CacheEntryName(server.Url("/b"), bundle_test::Hash(version)) + extension);
    }

    testing_support::ScratchDir dir;
    platform::WorkerPool workers{2};
    // The cache asks through a callback that reads this member, so a test can change the free
    // space between requests without building a new cache.
    std::optional<std::uint64_t> freeSpace;
    std::unique_ptr<BundleStorageCache> cache = std::make_unique<BundleStorageCache>(
        dir / "cache", workers, BundleStorageCache::Options{1ull << 30, [this] { return freeSpace; }});
    platform::HttpClient client;
    testing_support::TestHttpServer server;
    const std::vector<std::uint8_t> archive = bundle_test::SampleArchive(200000);
    const std::uint32_t crc = platform::BundleCrc::Of(archive);
};

TEST_F(BundleDownloadRequestTest, DownloadsChecksAndCachesThenOpensFromTheCacheWithoutNetwork) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    auto first = Fetch(crc);
    EXPECT_EQ(first->StatusCode(), 200);
    EXPECT_FALSE(first->IsNetworkError());
    ASSERT_TRUE(first->OpenedBundle());
    EXPECT_FALSE(first->WasTakenFromCache());
    EXPECT_EQ(first->ResponseHeaders()->at("ETag"), "\"v1\"");
    EXPECT_TRUE(first->OpenedBundle()->LoadAsset("greeting", std::nullopt));
    EXPECT_TRUE(Cached());

    auto second = Fetch(crc);
    // Still one request: the second fetch was answered from the cache, which reports 200 but has
    // no headers to show.
    EXPECT_EQ(server.ReceivedCount(), 1u);
    EXPECT_TRUE(second->WasTakenFromCache());
    EXPECT_EQ(second->StatusCode(), 200);
    EXPECT_TRUE(second->ResponseHeaders()->empty());
    ASSERT_TRUE(second->OpenedBundle());

    // Another version of the same URL is another entry.
    auto other = Fetch(crc, '2');
    EXPECT_EQ(server.ReceivedCount(), 2u);
    EXPECT_TRUE(Cached('2'));
}

// Counts progress notices from any thread, so a test can wait for the next.
class NoticeCounter {
public:
    // The callable keeps a pointer to the counter, so the counter must be declared before the
    // request that calls it and so outlive it.
    std::function<void()> Notice() {
        return [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            // Notified under the lock: a waiter cannot return from WaitFor, and its test destroy
            // the counter, while this call is still running.
            changed_.notify_all();
        };
    }
    // False when the n-th notice did not come within a few seconds.
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Compares a count instead of waiting for an event, so a notice that came before the wait
        // is not missed.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
    }
    int Count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A caller that sleeps between steps: IsDone() only after each notice, and
// it must then be able to go on, whatever the outcome. A caller that does not
// look at all still gets every step: the check follows the transfer by itself.
TEST_F(BundleDownloadRequestTest, EachStepEndsWithOneNoticeAfterWhichIsDoneGoesOn) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        char version;
        int steps;  // transfer and check, or the cached copy's opening alone
        bool bundle;
    };
    // The order counts: the first case leaves the entry that the second one finds under version
    // '1', and the cut case takes '2' so that it has to go to the network.
    const std::vector<Case> cases{
        {"fetched", [] {}, '1', 2, true},
        {"from the cache", [] {}, '1', 1, true},
        {"cut off", [&] { server.Respond("GET", "/b", TestResponse::CloseWithoutAnswer()); }, '2', 2, false},
    };
    for (const bool looks : {true, false}) {
        // Emptied and served anew, since the first round leaves a cached '1' and a handler that
        // closes the connection.
        cache->ClearAll();
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (looks ? ", looked at after each notice" : ", not looked at"));
            c.arrange();
            NoticeCounter notices;
            BundleDownloadRequest request(*cache, client, server.Url("/b"), bundle_test::Hash(c.version), crc);
            request.SetProgressNotice(notices.Notice());
            EXPECT_FALSE(request.AwaitsProgressNotice()) << "nothing to wait for before Send";
            request.Send();
            // With `looks` false, IsDone is not called until all the notices have come, so the
            // check has to start without being prompted.
            for (int step = 1; step <= c.steps; ++step) {
                ASSERT_TRUE(notices.WaitFor(step)) << "step " << step;
                // The check may have ended before the caller looks after the transfer's notice.
                if (!looks || request.IsDone()) continue;
                // A request that is not done after a notice has a step left, so this cannot be the
                // last one, and another notice must be on its way.
                ASSERT_LT(step, c.steps);
                ASSERT_TRUE(request.AwaitsProgressNotice());
            }
            EXPECT_TRUE(request.IsDone());
            EXPECT_FALSE(request.AwaitsProgressNotice());
            EXPECT_EQ(notices.Count(), c.steps) << "one notice a step";
            EXPECT_EQ(static_cast<bool>(request.OpenedBundle()), c.bundle);
        }
    }
}

// Given up after its transfer ended, before anyone looked: the check that
// started on its own still ends (the request waits for it), the kept bytes
// are released once, and the next request of the pair is served as usual.
TEST_F(BundleDownloadRequestTest, ARequestDroppedAfterItsTransferEndedLeavesTheCacheUsable) {
    server.Respond("GET", "/b", TestResponse::Text(200, bundle_test::AsText(archive)));
    for (const char version : {'1', '2'}) {
        NoticeCounter notices;
        {
            BundleDownloadRequest request(*cache, client, server.Url("/b"), bundle_test::Hash(version), crc);
            request.SetProgressNotice(notices.Notice());
            request.Send();
            // '1' is dropped after the transfer's notice, with the check possibly still running;
            // '2' after both notices, with IsDone not called once.
            ASSERT_TRUE(notices.WaitFor(version == '1' ? 1 : 2));
        }
        EXPECT_TRUE(Cached(version)) << "the check entered it";
        auto again = Fetch(crc, version);
        EXPECT_TRUE(again->OpenedBundle());
    }
    workers.WaitIdle();
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
}

TEST_F(BundleDownloadRequestTest, CrcMismatchAndDamagedArchivesLeaveNothingInTheCache) {
    auto damaged = archive;
    // The CRC of the damaged bytes is passed as the expected one below, so that case gets past the
    // CRC check and fails on opening.
    damaged[0] = 'X';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> served;
        std::uint32_t expected;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"crc mismatch", archive, crc ^ 1u, "CRC"},
        {"damaged archive with its own crc", damaged, platform::BundleCrc::Of(damaged), "does not open"},
    };
    for (const auto& c : cases) {
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(c.served), "\"x\"", "", std::nullopt}));
        auto request = Fetch(c.expected);
        EXPECT_EQ(request->StatusCode(), 200) << c.what;
        EXPECT_FALSE(request->IsNetworkError()) << c.what;
        EXPECT_FALSE(request->OpenedBundle()) << c.what;
        EXPECT_NE(request->OpenFailureReason().find(c.reasonPart), std::string::npos) << request->OpenFailureReason();
        EXPECT_FALSE(Cached()) << c.what;
        EXPECT_EQ(cache->EntryCount(), 0u) << c.what;
        // Bytes that failed the check are not kept either: all of them had arrived, so continuing
        // them could not change the outcome.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial")) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming")) << c.what;
    }
}

TEST_F(BundleDownloadRequestTest, AnswersOtherThanSuccessGiveTheirCodeAndNoBundle) {
    server.Respond("GET", "/b", TestResponse::Text(404, "not here"));
    auto missing = Fetch(crc);
    EXPECT_EQ(missing->StatusCode(), 404);
    EXPECT_FALSE(missing->IsNetworkError());
    EXPECT_FALSE(missing->OpenedBundle());
    EXPECT_FALSE(Cached());

    // No status line arrives, so this is a network error with a text; the 404 above was an answer
    // and is not.
    server.Respond("GET", "/b", TestResponse::CloseWithoutAnswer());
    auto cut = Fetch(crc);
    EXPECT_TRUE(cut->IsNetworkError());
    EXPECT_FALSE(cut->ErrorText().empty());
    EXPECT_FALSE(Cached());
}

TEST_F(BundleDownloadRequestTest, ResumesACutDownloadWithOnlyTheMissingBytes) {
    // The last field, `cutAfter`, cuts the answer after half the bytes; resetting it later lets
    // the same file be served to its end.
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", archive.size() / 2});
    Serve(file);
    auto cut = Fetch(crc);
    EXPECT_TRUE(cut->IsNetworkError());
    EXPECT_FALSE(Cached());

    file->cutAfter.reset();
    auto resumed = Fetch(crc);
    ASSERT_TRUE(resumed->OpenedBundle()) << resumed->ErrorText() << resumed->OpenFailureReason();
    EXPECT_EQ(resumed->StatusCode(), 206);
    EXPECT_EQ(resumed->ResumedFrom(), archive.size() / 2);
    // The kept half counts as received, so the total is the whole archive though the second answer
    // carried just the rest.
    EXPECT_EQ(resumed->BytesReceived(), archive.size());
    const auto requests = server.Received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), nullptr);
    ASSERT_NE(requests[1].Header("Range"), nullptr);
    // With N bytes kept, 0 to N - 1 are there, so the range starts at N and is left open at the
    // end.
    EXPECT_EQ(*requests[1].Header("Range"), "bytes=" + std::to_string(archive.size() / 2) + "-");
    // If-Range makes the host send the range when its tag still matches and the whole file
    // otherwise, so pieces of two files are not joined.
    EXPECT_EQ(*requests[1].Header("If-Range"), "\"v1\"");
    EXPECT_TRUE(Cached());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
}

TEST_F(BundleDownloadRequestTest, AFileThatChangedInBetweenIsFetchedWhole) {
    // No ETag here, so the Last-Modified date serves as the validator.
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "", "Tue, 01 Dec 2026 10:00:00 GMT",
                                                        archive.size() / 3});
    Serve(file);
    EXPECT_TRUE(Fetch(crc)->IsNetworkError());

    const auto changed = bundle_test::SampleArchive(200000, 99);
    *file = RangedFile{bundle_test::AsText(changed), "", "Wed, 02 Dec 2026 10:00:00 GMT", std::nullopt};
    // Same URL and version hash as before, so the kept third is found; the date no longer matches,
    // the host answers 200 with everything, and the kept bytes are given up.
    auto whole = Fetch(platform::BundleCrc::Of(changed));
    ASSERT_TRUE(whole->OpenedBundle()) << whole->ErrorText() << whole->OpenFailureReason();
    EXPECT_EQ(whole->StatusCode(), 200);
    EXPECT_EQ(whole->ResumedFrom(), 0u);
    EXPECT_EQ(*server.Received()[1].Header("If-Range"), "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST_F(BundleDownloadRequestTest, KeptBytesOfOneVersionAreNeverContinuedWithAnother) {
    // Both versions are served under the same tag, so the host would accept a range from either:
    // the separation has to come from the hash in the part's name.
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"same\"", "", archive.size() / 2});
    Serve(file);
    EXPECT_TRUE(Fetch(crc, '1')->IsNetworkError());
    file->cutAfter.reset();
    auto otherVersion = Fetch(crc, '2');
    ASSERT_TRUE(otherVersion->OpenedBundle());
    EXPECT_EQ(server.Received()[1].Header("Range"), nullptr);
    EXPECT_EQ(otherVersion->ResumedFrom(), 0u);
}

TEST_F(BundleDownloadRequestTest, WithoutAValidatorAKeptPartIsStartedOver) {
    // A weak tag promises equivalent content, not equal bytes, so it cannot vouch for joining two
    // pieces.
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "W/\"weak\"", "", archive.size() / 2});
    Serve(file);
    EXPECT_TRUE(Fetch(crc)->IsNetworkError());
    file->cutAfter.reset();
    auto again = Fetch(crc);
    ASSERT_TRUE(again->OpenedBundle());
    EXPECT_EQ(server.Received()[1].Header("Range"), nullptr);  // a weak tag may not guard a range
}

TEST_F(BundleDownloadRequestTest, KeptBytesThatAreAlreadyWholeNeedNoMoreBytes) {
    // A kill after the last byte but before the check: the range asks for nothing.
    const auto& paths = cache->ClaimPartial(server.Url("/b"), bundle_test::Hash('1'));
    ASSERT_TRUE(platform::WriteFileAtomically(paths.part, archive));
    const std::string tag = "\"v1\"";
    ASSERT_TRUE(platform::WriteFileAtomically(paths.meta, std::vector<std::uint8_t>(tag.begin(), tag.end())));
    cache->ReleasePartial(server.Url("/b"), bundle_test::Hash('1'));
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), tag, "", std::nullopt}));
    auto request = Fetch(crc);
    // A range from N on in a file of N bytes selects nothing, yet the caller is told 200 as for
    // any whole download.
    EXPECT_EQ(request->StatusCode(), 200);
    ASSERT_TRUE(request->OpenedBundle());
    EXPECT_TRUE(Cached());
}

TEST_F(BundleDownloadRequestTest, TwoDownloadsOfOnePairAtOnceNeverShareTheKeptFile) {
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt});
    std::atomic<int> calls{0};
    server.On("GET", "/b", [file, &calls](const ReceivedRequest& request) {
        // The post-increment makes the first request the held one; later ones get their answer at
        // once.
        return calls++ == 0 ? TestResponse::Held(file->Answer(request)) : file->Answer(request);
    });
    BundleDownloadRequest first(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    first.Send();
    // Waiting until the host holds the first request makes sure that it has claimed the kept file
    // before the second one starts.
    ASSERT_TRUE(server.WaitForHeld(1));
    auto second = Fetch(crc);  // the kept file is the first one's: this one downloads on its own
    ASSERT_TRUE(second->OpenedBundle());
    server.ReleaseHeld();
    ASSERT_TRUE(bundle_test::WaitDone(first));
    ASSERT_TRUE(first.OpenedBundle());
    EXPECT_TRUE(first.OpenedBundle()->LoadAsset("greeting", std::nullopt));
    EXPECT_TRUE(second->OpenedBundle()->LoadAsset("greeting", std::nullopt));
    // Both end with the same URL and version, so the later one meets an existing entry; one entry
    // remains, and the bundles of both requests still load.
    EXPECT_EQ(cache->EntryCount(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
}

TEST_F(BundleDownloadRequestTest, AbortKeepsWhatArrivedForTheNextRequest) {
    server.Respond("GET", "/b", TestResponse::Held());
    BundleDownloadRequest request(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.Send();
    ASSERT_TRUE(server.WaitForHeld(1));
    request.Abort();
    ASSERT_TRUE(bundle_test::WaitDone(request));
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_EQ(request.ErrorText(), "aborted");
    EXPECT_FALSE(request.OpenedBundle());

    BundleDownloadRequest unsent(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    unsent.Abort();
    EXPECT_TRUE(unsent.IsDone());
    EXPECT_TRUE(unsent.IsNetworkError());
}

TEST_F(BundleDownloadRequestTest, ABundleLargerThanTheFreeSpaceFailsClearlyAndLeavesTheCacheAsItWas) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    // Far below the archive's size. The failure counts as a network error, and IsOutOfSpace tells
    // it apart from a broken connection.
    freeSpace = 1000;
    auto refused = Fetch(crc);
    EXPECT_TRUE(refused->IsNetworkError());
    EXPECT_TRUE(refused->IsOutOfSpace());
    EXPECT_NE(refused->ErrorText().find("not enough storage space"), std::string::npos) << refused->ErrorText();
    EXPECT_FALSE(refused->OpenedBundle());
    EXPECT_EQ(cache->EntryCount(), 0u);

    freeSpace.reset();
    EXPECT_TRUE(Fetch(crc)->OpenedBundle());
}

TEST_F(BundleDownloadRequestTest, ATransferWithoutKeptBytesStartsWhileEveryWorkerIsBusy) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    platform::WorkerPool one(1);
    BundleStorageCache busy(dir / "busy", one);
    // Reading the index needs the pool, so it has to finish before the single worker is blocked.
    busy.WaitUntilReady();
    std::atomic<bool> release{false};
    one.Post([&] {
        while (!release) std::this_thread::yield();
    });
    BundleDownloadRequest request(busy, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.Send();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker is blocked, so a request seen by the server proves that sending needed no worker.
    // The deadline ends the loop if it did.
    while (server.ReceivedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(request.IsDone());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server.ReceivedCount(), 1u) << "the transfer waited for the worker (a sync of another bundle)";
    release = true;
    ASSERT_TRUE(bundle_test::WaitDone(request));
    EXPECT_TRUE(request.OpenedBundle());
}

TEST_F(BundleDownloadRequestTest, RequestHeadersAreSentAndRequestsWaitForTheCacheIndex) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    platform::WorkerPool slow(1);
    std::atomic<bool> release{false};
    // The worker is taken before the cache is built, the reverse of the test above: the index
    // cannot be read, and the request sent meanwhile must stay away from the server.
    slow.Post([&] {
        while (!release) std::this_thread::yield();
    });
    BundleStorageCache notReady(dir / "other", slow);
    EXPECT_FALSE(notReady.IsReady());
    BundleDownloadRequest request(notReady, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.AddHeader("X-Game", "mirlo");
    request.Send();
    EXPECT_FALSE(request.IsDone());
    EXPECT_EQ(server.ReceivedCount(), 0u);
    release = true;
    ASSERT_TRUE(bundle_test::WaitDone(request));
    ASSERT_TRUE(request.OpenedBundle());
    EXPECT_EQ(*server.Received()[0].Header("X-Game"), "mirlo");
}

// A host that answers 200 without any length and then sends bytes until the
// client hangs up (or `limit` went out): a body whose end nobody announced.
class EndlessHost {
public:
    // Serves a single connection on a port the kernel picks. `limit` bounds the sending if the
    // client does not hang up.
    explicit EndlessHost(std::size_t limit) : limit_(limit) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveOne(); });
    }
    // Shutdown wakes an accept that no client came for; with a client being served, the join waits
    // until its send fails or the limit is reached.
    ~EndlessHost() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/b"; }
    // Bytes the kernel has taken, some of which may still sit in socket buffers, so this can be
    // more than the client read. Atomic, since the test reads it while the thread may be sending.
    std::size_t Sent() const { return sent_; }

private:
    void serveOne() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string head;
        char chunk[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            head.append(chunk, static_cast<std::size_t>(got));
        }
        // With no Content-Length and no chunking, the body lasts until the connection closes, so
        // the client cannot know its size beforehand.
        const std::string answer = "HTTP/1.1 200 OK\r\nETag: \"endless\"\r\nConnection: close\r\n\r\n";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        const std::string body(16 * 1024, 'x');
        while (sent_ < limit_) {
            // Blocks when the buffers are full and fails once the client has closed; MSG_NOSIGNAL
            // keeps that from raising SIGPIPE.
            const ssize_t out = ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
            if (out <= 0) break;
            sent_ += static_cast<std::size_t>(out);
        }
        ::close(fd);
    }

    std::size_t limit_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

TEST_F(BundleDownloadRequestTest, AnAnswerLargerThanItsListedSizeFailsAndNothingOfItIsKept) {
    const std::uint64_t size = archive.size();
    struct Case {
        const char* what;
        std::uint64_t listed;
        std::vector<std::uint8_t> kept;  // a part kept by an earlier run, with the served validator
    };
    // Take an archive of 200 bytes. The first answer announces 200 against 199 listed. In the
    // second case 100 bytes are kept and the range brings 100, which fits alone but adds up to
    // 200. In the third, the 100 kept bytes already pass the 50 listed.
    const std::vector<Case> cases{
        {"a length above the listed size", size - 1, {}},
        {"a length above the listed size once the kept bytes are counted", size - 1,
         std::vector<std::uint8_t>(archive.begin(), archive.begin() + size / 2)},
        {"kept bytes beyond the listed size", size / 4,
         std::vector<std::uint8_t>(archive.begin(), archive.begin() + size / 2)},
    };
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.kept.empty()) Keep(c.kept, "\"v1\"");
        auto request = Fetch(crc, '1', c.listed);
        EXPECT_TRUE(request->IsNetworkError());
        EXPECT_TRUE(request->IsLargerThanListed());
        EXPECT_FALSE(request->IsOutOfSpace());
        EXPECT_NE(request->ErrorText().find("larger than its listed size of " + std::to_string(c.listed) + " bytes"),
                  std::string::npos)
            << request->ErrorText();
        EXPECT_FALSE(request->OpenedBundle());
        EXPECT_EQ(request->BytesReceived(), 0u) << "refused before anything was written";
        workers.WaitIdle();
        EXPECT_FALSE(Cached());
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial")) << "bytes of another file are not kept";
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
        EXPECT_EQ(cache->PartialCount(), 0u);
    }

    // The listed size itself is taken.
    auto exact = Fetch(crc, '1', size);
    ASSERT_TRUE(exact->OpenedBundle()) << exact->ErrorText();
    EXPECT_FALSE(exact->IsLargerThanListed());
}

TEST_F(BundleDownloadRequestTest, AnAnswerWithoutALengthIsStoppedAtTheReadThatPassesTheListedSize) {
    const std::uint64_t listed = archive.size();
    EndlessHost host(64u << 20);
    auto request = Fetch(crc, '1', listed, host.Url());
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_TRUE(request->IsLargerThanListed());
    // The read that would pass the listed size is not counted, so the number stays at or below it.
    EXPECT_LE(request->BytesReceived(), listed);
    // Half of the 64 MiB the host would send in all, which leaves ample room for bytes in socket
    // buffers when the client stops.
    EXPECT_LT(host.Sent(), std::size_t{32} << 20) << "the transfer went on";
    workers.WaitIdle();
    EXPECT_FALSE(cache->IsCached(host.Url(), bundle_test::Hash('1')));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
    EXPECT_EQ(cache->TotalSize(), 0u);
}

TEST_F(BundleDownloadRequestTest, AKeptPartWithoutAValidatorIsRemovedWhenItsDownloadEnds) {
    struct Case {
        const char* what;
        std::string etag;
        bool kept;
    };
    // What decides is whether a later run could continue the bytes: without a strong validator it
    // would have to start over, and the kept part would take up space for nothing.
    const Case cases[] = {
        {"a strong tag guards the bytes", "\"v1\"", true},
        {"a weak tag cannot guard a range", "W/\"weak\"", false},
        {"no validator at all", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), c.etag, "", archive.size() / 2}));
        EXPECT_TRUE(Fetch(crc)->IsNetworkError());
        workers.WaitIdle();
        EXPECT_EQ(std::filesystem::exists(PartialFile(".part")), c.kept);
        EXPECT_EQ(std::filesystem::exists(PartialFile(".meta")), c.kept);
        EXPECT_EQ(cache->PartialCount(), c.kept ? 1u : 0u);
        EXPECT_EQ(cache->PartialBytes(), c.kept ? archive.size() / 2 : 0u);
        EXPECT_TRUE(cache->ClearAll());
    }
}

// Every change of one file name in a directory, as inotify reports it.
class FileEvents {
public:
    FileEvents(const std::filesystem::path& directory, std::string name) : name_(std::move(name)) {
        // Non-blocking, so Take returns when the queue is empty instead of waiting for another
        // event.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileEvents() { ::close(fd_); }
    // The masks of the events on the name so far.
    std::vector<std::uint32_t> Take() {
        std::vector<std::uint32_t> masks;
        // Aligned because the events are read in place through a cast. A read fails if the next
        // event does not fit, and 4096 bytes hold even one with the longest name: a 16 byte header
        // and up to 256 bytes of name.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // A length of 0 marks an event without a name, such as one about the directory
                // itself.
                if (event->len > 0 && name_ == event->name) masks.push_back(event->mask);
                // Events vary in size: the name is padded and `len` includes the padding, so the
                // next event starts right after it.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return masks;
    }

private:
    std::string name_;
    int fd_ = -1;
};

// The validator beside kept bytes is never absent, whatever moment a kill
// comes at: a new one is renamed over the old one, and one that did not
// change is not written at all.
TEST_F(BundleDownloadRequestTest, TheKeptValidatorIsReplacedAtomicallyOrNotTouched) {
    struct Case {
        const char* what;
        std::string kept;
        std::string served;
        bool replaced;
    };
    const Case cases[] = {
        {"the host's file changed: its new validator replaces the kept one", "\"old\"", "\"new\"", true},
        {"a resumed transfer: the kept validator stays as it is", "\"same\"", "\"same\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Done before FileEvents exists, so these writes are not among the recorded events.
        Keep(std::vector<std::uint8_t>(archive.begin(), archive.begin() + archive.size() / 2), c.kept);
        // Cut again, so the part and its validator stay for the next run.
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), c.served, "", archive.size() / 8}));
        const std::string metaName = PartialFile(".meta").filename().string();
        FileEvents events(dir / "cache" / "partial", metaName);
        EXPECT_TRUE(Fetch(crc)->IsNetworkError());
        workers.WaitIdle();
        const auto masks = events.Take();
        for (const std::uint32_t mask : masks) {
            // A rename over the name shows as IN_MOVED_TO. A delete followed by a move would be
            // caught here: a kill between the two would leave the bytes without a validator.
            EXPECT_FALSE(mask & (IN_DELETE | IN_MOVED_FROM)) << "the validator was gone for a moment";
            // A temporary file written under another name and then renamed reports its close under
            // that other name, so this mask means the validator itself was opened for writing.
            EXPECT_FALSE(mask & IN_CLOSE_WRITE) << "the validator was written in place";
        }
        const bool movedIn = std::any_of(masks.begin(), masks.end(), [](std::uint32_t m) { return (m & IN_MOVED_TO) != 0; });
        EXPECT_EQ(movedIn, c.replaced);
        EXPECT_EQ(bundle_test::AsText(*platform::ReadWholeFile(PartialFile(".meta"))), c.served);
        EXPECT_TRUE(std::filesystem::exists(PartialFile(".part")));

        // The next run continues what was kept, guarded by the validator that came with it.
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), c.served, "", std::nullopt}));
        auto resumed = Fetch(crc);
        ASSERT_TRUE(resumed->OpenedBundle()) << resumed->ErrorText();
        EXPECT_GT(resumed->ResumedFrom(), 0u);
        EXPECT_EQ(*server.Received().back().Header("If-Range"), c.served);
        EXPECT_TRUE(cache->ClearAll());
    }
}

}  // namespace
