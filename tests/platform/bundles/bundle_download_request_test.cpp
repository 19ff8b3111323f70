/*
 * Runs bundle downloads against a local HTTP server and a real cache in a scratch directory. A
 * request first looks for the URL and version hash in the cache; otherwise it transfers the file,
 * checks its CRC, opens it and stores it. The tests follow that path through success, cut
 * transfers, changed files, lack of space and busy workers, and look at what the caller is told,
 * what the server was asked and what stays on disk. A request moves on when IsDone() is called, so
 * tests poll it or wait for its progress notices.
 */
#include "platform/bundles/bundle_download_request.h"

#include <gtest/gtest.h>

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

// Gives each test its own directory, cache, client and server. The order of the members matters:
// the cache uses the directory, the pool and freeSpace, so these are built before it and destroyed
// after it, and crc is computed from archive. The cache's index is ready before a test body
// starts.
class BundleDownloadRequestTest : public testing::Test {
protected:
    BundleDownloadRequestTest() { cache->WaitUntilReady(); }

    // Serves `file` (a pointer the test may change between requests) at /b.
    void Serve(std::shared_ptr<RangedFile> file) {
        // The handler shares ownership of the file and reads it anew for each request, so a test
        // can change its content or cut point between two fetches.
        server.On("GET", "/b", [file](const ReceivedRequest& request) { return file->Answer(request); });
    }

    std::unique_ptr<BundleDownloadRequest> Fetch(std::uint32_t expectedCrc, char version = '1') {
        // The version character selects the hash, so '1' and '2' are two cache entries of the same
        // URL. The request is returned only after it is done, whether it succeeded or failed.
        auto request = std::make_unique<BundleDownloadRequest>(*cache, client, server.Url("/b"),
                                                               bundle_test::Hash(version), expectedCrc);
        request->Send();
        EXPECT_TRUE(bundle_test::WaitDone(*request));
        return request;
    }

    bool Cached(char version = '1') const { return cache->IsCached(server.Url("/b"), bundle_test::Hash(version)); }

    testing_support::ScratchDir dir;
    platform::WorkerPool workers{2};
    std::optional<std::uint64_t> freeSpace;
    // The callback reads freeSpace each time it is called, so a test can change the reported space
    // while the cache is in use.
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
    // Still one request after two fetches: the second was answered from the cache. It reports 200
    // all the same, but has no response headers to show.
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
    std::function<void()> Notice() {
        // The function keeps a pointer to this counter, so the counter must outlive the request
        // that calls it.
        return [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // False when the n-th notice did not come within a few seconds.
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate compares the running total, so a notice that came before the wait began is
        // not missed.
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
// it must then be able to go on, whatever the outcome.
TEST_F(BundleDownloadRequestTest, EachStepEndsWithOneNoticeAfterWhichIsDoneGoesOn) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        char version;
        int steps;  // transfer and check, or the cached copy's opening alone
        bool bundle;
    };
    // The order of the cases matters: the second finds the entry the first one stored. The third
    // takes version '2', which is not cached, so it has to go to the server, where the route now
    // closes the connection.
    const std::vector<Case> cases{
        {"fetched", [] {}, '1', 2, true},
        {"from the cache", [] {}, '1', 1, true},
        {"cut off", [&] { server.Respond("GET", "/b", TestResponse::CloseWithoutAnswer()); }, '2', 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Declared before the request, so it is destroyed after it.
        NoticeCounter notices;
        BundleDownloadRequest request(*cache, client, server.Url("/b"), bundle_test::Hash(c.version), crc);
        request.SetProgressNotice(notices.Notice());
        EXPECT_FALSE(request.AwaitsProgressNotice()) << "nothing to wait for before Send";
        request.Send();
        for (int step = 1; step <= c.steps; ++step) {
            ASSERT_TRUE(request.AwaitsProgressNotice());
            ASSERT_TRUE(notices.WaitFor(step)) << "step " << step;
            // For a fetch, the call after the first notice must return false and start the check,
            // whose end gives the second notice. A step that IsDone() did not start would leave
            // the next wait without a notice.
            EXPECT_EQ(request.IsDone(), step == c.steps) << "step " << step;
        }
        EXPECT_FALSE(request.AwaitsProgressNotice());
        // More notices than steps would wake a sleeping caller for nothing.
        EXPECT_EQ(notices.Count(), c.steps) << "one notice a step";
        EXPECT_EQ(static_cast<bool>(request.OpenedBundle()), c.bundle);
    }
}

TEST_F(BundleDownloadRequestTest, CrcMismatchAndDamagedArchivesLeaveNothingInTheCache) {
    auto damaged = archive;
    damaged[0] = 'X';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> served;
        std::uint32_t expected;
        const char* reasonPart;
    };
    // Flipping one bit of the expected CRC makes a good archive fail the comparison. The damaged
    // archive comes with its own matching CRC, so it passes that check and is refused only when it
    // is opened.
    const Case cases[] = {
        {"crc mismatch", archive, crc ^ 1u, "CRC"},
        {"damaged archive with its own crc", damaged, platform::BundleCrc::Of(damaged), "does not open"},
    };
    for (const auto& c : cases) {
        Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(c.served), "\"x\"", "", std::nullopt}));
        auto request = Fetch(c.expected);
        EXPECT_EQ(request->StatusCode(), 200) << c.what;
        // The transfer itself succeeded, so the fault is reported through OpenFailureReason() and
        // not as a network error.
        EXPECT_FALSE(request->IsNetworkError()) << c.what;
        EXPECT_FALSE(request->OpenedBundle()) << c.what;
        EXPECT_NE(request->OpenFailureReason().find(c.reasonPart), std::string::npos) << request->OpenFailureReason();
        EXPECT_FALSE(Cached()) << c.what;
        EXPECT_EQ(cache->EntryCount(), 0u) << c.what;
        // Refused bytes must not be kept as a partial download, or the next request would continue
        // from them.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial")) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming")) << c.what;
    }
}

TEST_F(BundleDownloadRequestTest, AnswersOtherThanSuccessGiveTheirCodeAndNoBundle) {
    server.Respond("GET", "/b", TestResponse::Text(404, "not here"));
    auto missing = Fetch(crc);
    EXPECT_EQ(missing->StatusCode(), 404);
    // An answer with an error status is still an answer. Only the closed connection below, which
    // brings none, counts as a network error.
    EXPECT_FALSE(missing->IsNetworkError());
    EXPECT_FALSE(missing->OpenedBundle());
    EXPECT_FALSE(Cached());

    server.Respond("GET", "/b", TestResponse::CloseWithoutAnswer());
    auto cut = Fetch(crc);
    EXPECT_TRUE(cut->IsNetworkError());
    EXPECT_FALSE(cut->ErrorText().empty());
    EXPECT_FALSE(Cached());
}

TEST_F(BundleDownloadRequestTest, ResumesACutDownloadWithOnlyTheMissingBytes) {
    // The server breaks off after half of the file, and that half stays in the partial directory.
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
    // The count includes the kept half, so progress reaches the full size although the 206 answer
    // carried only the rest.
    EXPECT_EQ(resumed->BytesReceived(), archive.size());
    const auto requests = server.Received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), nullptr);
    ASSERT_NE(requests[1].Header("Range"), nullptr);
    // The range is open-ended and starts at the first missing byte: with 1000 bytes kept it reads
    // "bytes=1000-". If-Range carries the tag of the first answer, so the server sends the rest
    // only if the file is still the same.
    EXPECT_EQ(*requests[1].Header("Range"), "bytes=" + std::to_string(archive.size() / 2) + "-");
    EXPECT_EQ(*requests[1].Header("If-Range"), "\"v1\"");
    EXPECT_TRUE(Cached());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
}

TEST_F(BundleDownloadRequestTest, AFileThatChangedInBetweenIsFetchedWhole) {
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "", "Tue, 01 Dec 2026 10:00:00 GMT",
                                                        archive.size() / 3});
    Serve(file);
    EXPECT_TRUE(Fetch(crc)->IsNetworkError());

    // Other content under the same URL. Joining the old third to the new rest would give a file
    // that fails the CRC.
    const auto changed = bundle_test::SampleArchive(200000, 99);
    *file = RangedFile{bundle_test::AsText(changed), "", "Wed, 02 Dec 2026 10:00:00 GMT", std::nullopt};
    auto whole = Fetch(platform::BundleCrc::Of(changed));
    ASSERT_TRUE(whole->OpenedBundle()) << whole->ErrorText() << whole->OpenFailureReason();
    // A 200 in answer to a range request means the whole file follows, so the kept bytes are
    // dropped and counting starts at zero.
    EXPECT_EQ(whole->StatusCode(), 200);
    EXPECT_EQ(whole->ResumedFrom(), 0u);
    EXPECT_EQ(*server.Received()[1].Header("If-Range"), "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST_F(BundleDownloadRequestTest, KeptBytesOfOneVersionAreNeverContinuedWithAnother) {
    // The tag is the same for both versions, so the server would accept the range. Only the
    // version hash in the kept file's key prevents the mix.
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
    // The W/ prefix marks a weak tag, which does not promise identical bytes.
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
    // The meta file holds the validator as plain bytes, here the same tag the server gives, so the
    // kept part counts as current.
    ASSERT_TRUE(platform::WriteFileAtomically(paths.meta, std::vector<std::uint8_t>(tag.begin(), tag.end())));
    // Without the release the request could not claim the kept part and would download on its own.
    // The paths are used only before this call.
    cache->ReleasePartial(server.Url("/b"), bundle_test::Hash('1'));
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), tag, "", std::nullopt}));
    auto request = Fetch(crc);
    EXPECT_EQ(request->StatusCode(), 200);
    ASSERT_TRUE(request->OpenedBundle());
    EXPECT_TRUE(Cached());
}

TEST_F(BundleDownloadRequestTest, TwoDownloadsOfOnePairAtOnceNeverShareTheKeptFile) {
    auto file = std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt});
    std::atomic<int> calls{0};
    // Only the first request is held, so its download is still open while the second runs from
    // start to end. The counter is atomic because the handler runs outside the test's thread.
    server.On("GET", "/b", [file, &calls](const ReceivedRequest& request) {
        return calls++ == 0 ? TestResponse::Held(file->Answer(request)) : file->Answer(request);
    });
    BundleDownloadRequest first(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    first.Send();
    ASSERT_TRUE(server.WaitForHeld(1));
    auto second = Fetch(crc);  // the kept file is the first one's: this one downloads on its own
    ASSERT_TRUE(second->OpenedBundle());
    server.ReleaseHeld();
    ASSERT_TRUE(bundle_test::WaitDone(first));
    ASSERT_TRUE(first.OpenedBundle());
    EXPECT_TRUE(first.OpenedBundle()->LoadAsset("greeting", std::nullopt));
    EXPECT_TRUE(second->OpenedBundle()->LoadAsset("greeting", std::nullopt));
    // Both downloads finish with the same URL and version, and the later one must neither add a
    // second entry nor disturb the bundle already opened from the first.
    EXPECT_EQ(cache->EntryCount(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
}

TEST_F(BundleDownloadRequestTest, AbortKeepsWhatArrivedForTheNextRequest) {
    server.Respond("GET", "/b", TestResponse::Held());
    BundleDownloadRequest request(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.Send();
    ASSERT_TRUE(server.WaitForHeld(1));
    // The server is still holding the answer, so only the abort can end this request.
    request.Abort();
    ASSERT_TRUE(bundle_test::WaitDone(request));
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_EQ(request.ErrorText(), "aborted");
    EXPECT_FALSE(request.OpenedBundle());

    BundleDownloadRequest unsent(*cache, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    // With no transfer to stop, an abort before Send() must finish the request at once, with no
    // waiting.
    unsent.Abort();
    EXPECT_TRUE(unsent.IsDone());
    EXPECT_TRUE(unsent.IsNetworkError());
}

TEST_F(BundleDownloadRequestTest, ABundleLargerThanTheFreeSpaceFailsClearlyAndLeavesTheCacheAsItWas) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    // The archive holds more than 200000 bytes, far above the 1000 reported as free.
    freeSpace = 1000;
    auto refused = Fetch(crc);
    EXPECT_TRUE(refused->IsNetworkError());
    EXPECT_TRUE(refused->IsOutOfSpace());
    EXPECT_NE(refused->ErrorText().find("not enough storage space"), std::string::npos) << refused->ErrorText();
    EXPECT_FALSE(refused->OpenedBundle());
    EXPECT_EQ(cache->EntryCount(), 0u);

    // The same cache must take the bundle once the limit is gone, so the refusal left nothing
    // behind that stands in the way.
    freeSpace.reset();
    EXPECT_TRUE(Fetch(crc)->OpenedBundle());
}

TEST_F(BundleDownloadRequestTest, ATransferWithoutKeptBytesStartsWhileEveryWorkerIsBusy) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    platform::WorkerPool one(1);
    BundleStorageCache busy(dir / "busy", one);
    // The index is loaded on the pool, so this must come before the blocking job takes the only
    // worker.
    busy.WaitUntilReady();
    std::atomic<bool> release{false};
    one.Post([&] {
        while (!release) std::this_thread::yield();
    });
    BundleDownloadRequest request(busy, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.Send();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.ReceivedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        // Calling IsDone() also drives the request. It cannot be finished here, since the check
        // after the transfer needs the blocked worker.
        EXPECT_FALSE(request.IsDone());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // EXPECT and not ASSERT: the test must go on to set release, or the worker would spin for ever
    // and the pool could not shut down.
    EXPECT_EQ(server.ReceivedCount(), 1u) << "the transfer waited for the worker (a sync of another bundle)";
    release = true;
    ASSERT_TRUE(bundle_test::WaitDone(request));
    EXPECT_TRUE(request.OpenedBundle());
}

TEST_F(BundleDownloadRequestTest, RequestHeadersAreSentAndRequestsWaitForTheCacheIndex) {
    Serve(std::make_shared<RangedFile>(RangedFile{bundle_test::AsText(archive), "\"v1\"", "", std::nullopt}));
    platform::WorkerPool slow(1);
    std::atomic<bool> release{false};
    // Posted before the cache is built, so the loading of the index queues behind it and the cache
    // stays unready until release is set.
    slow.Post([&] {
        while (!release) std::this_thread::yield();
    });
    BundleStorageCache notReady(dir / "other", slow);
    EXPECT_FALSE(notReady.IsReady());
    BundleDownloadRequest request(notReady, client, server.Url("/b"), bundle_test::Hash('1'), crc);
    request.AddHeader("X-Game", "mirlo");
    request.Send();
    // Send() has accepted the request, but without the index it cannot know whether the bundle is
    // cached, so nothing may reach the server yet.
    EXPECT_FALSE(request.IsDone());
    EXPECT_EQ(server.ReceivedCount(), 0u);
    release = true;
    ASSERT_TRUE(bundle_test::WaitDone(request));
    ASSERT_TRUE(request.OpenedBundle());
    // The header was added before the wait, so it must still be there when the delayed request
    // finally goes out.
    EXPECT_EQ(*server.Received()[0].Header("X-Game"), "mirlo");
}

}  // namespace
