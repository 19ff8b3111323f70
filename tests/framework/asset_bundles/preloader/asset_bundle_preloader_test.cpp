#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task_runner.h"
#include "platform/worker/worker_pool.h"
#include "tests/support/frame_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundleLoadError;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::PreloadList;
using VelderFramework::VelderStatus;
using testing_support::TestResponse;

// Asset name and text both come from the greeting, so bundles of different names have different
// contents. The test with held downloads builds the same name a second time and relies on getting
// bytes that match the CRC Publish recorded.
std::vector<std::uint8_t> Archive(const std::string& greeting) {
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting-" + greeting, greeting);
    return writer.Build();
}

// A preloader and a loader on the manual clock, the real storage cache (free
// space through its seam) in a scratch directory, real downloads from the
// loopback server, where the list "main" publishes its bundles under /main/.
class PreloaderTest : public testing::Test {
protected:
    // The members below are already constructed when this body runs. Waiting here keeps the
    // cache's start-up out of the tests that count frames.
    PreloaderTest() { cache.WaitUntilReady(); }

    // Registers the archive on the server and returns the list entry for the same bytes, so CRC
    // and size match what a download delivers. The loader knows nothing of the bundle until the
    // entry goes through Use. A test can call Respond again for the same path to change the answer
    // while the entry stays as it is.
    AssetBundleInfo Publish(const std::string& name, std::vector<std::string> depends = {}) {
        const auto bytes = Archive(name);
        server.Respond("GET", "/main/" + name, TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
        return AssetBundleInfo{name,     {"greeting-" + name}, std::move(depends), platform::BundleCrc::Of(bytes),
                               std::string(32, 'a'), static_cast<std::int64_t>(bytes.size())};
    }
    // The identity "main" has to stay the folder that Publish and Requests write into their paths,
    // because the loader builds its download URLs from it.
    void Use(std::vector<AssetBundleInfo> bundles) {
        loader.UpdateAssetBundleList(AssetBundleList("main", "Android", "1", std::move(bundles)));
    }
    // Compares the whole path, so a retry of the same bundle would raise the count, and the tests
    // that expect 1 would notice.
    std::size_t Requests(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : server.Received()) count += request.path == "/main/" + name ? 1 : 0;
        return count;
    }

    // Callbacks that record what they hear; onBeforePreloading answers `answer`
    // at once (proceed when absent: stores the callbacks for later).
    platform::FrameTask Run(PreloadList list, int maxParallel = 1) {
        // Passes the byte callback, which the tests that call Preload themselves leave out, so
        // byteReports fills only through here. With the default of one download at a time, bundles
        // finish one after another.
        return preloader.Preload(&loader, std::optional(std::move(list)), Before(), Progress(), Done(), Failed(),
                                 BundleFailed(), maxParallel, Bytes());
    }
    AssetBundlePreloader::OnBeforePreloading Before() {
        return [this](const std::vector<std::string>& names, std::function<void()> proceed, std::function<void()> cancel) {
            asked.push_back(names);
            // Proceed and Cancel answer from inside the callback, before it has returned to the
            // preloader. Later stores copies of both functions, so they can still be called once
            // this call is over.
            if (answer == Answer::Proceed) proceed();
            else if (answer == Answer::Cancel) cancel();
            else later = {proceed, cancel};
        };
    }
    AssetBundlePreloader::Progress Progress() {
        return [this](double fraction) { fractions.push_back(fraction); };
    }
    AssetBundlePreloader::BytesProgress Bytes() {
        return [this](std::int64_t done, std::int64_t total) { byteReports.emplace_back(done, total); };
    }
    AssetBundlePreloader::Done Done() {
        // Counts instead of setting a flag, so that a second call within one run would show.
        return [this] { ++doneCount; };
    }
    AssetBundlePreloader::PreloadFailed Failed() {
        return [this](int code, const std::string& reason, VelderStatus) { runFailures.emplace_back(code, reason); };
    }
    AssetBundlePreloader::BundlePreloadFailed BundleFailed() {
        return [this](const std::string& name, AssetBundleLoadError error, const std::string&, VelderStatus) {
            bundleFailures.emplace_back(name, error);
        };
    }

    void Frame() {
        ++frame;
        runner.RunFrame();
        engine.RunFrame();
    }
    bool RunUntil(const std::function<bool()>& done) {
        return testing_support::RunFramesUntil([this] { Frame(); }, done);
    }
    bool Settled() const { return runner.RunningCount() == 0; }

    enum class Answer { Proceed, Cancel, Later };
    Answer answer = Answer::Proceed;
    // First is proceed, second is cancel; both are empty until a run is answered with Later.
    std::pair<std::function<void()>, std::function<void()>> later;
    // One entry for each question. An empty entry means the preloader asked with nothing to
    // download; no entry at all means it never asked.
    std::vector<std::vector<std::string>> asked;
    std::vector<double> fractions;
    // Bytes done, then bytes in total.
    std::vector<std::pair<std::int64_t, std::int64_t>> byteReports;
    int doneCount = 0;
    std::vector<std::pair<int, std::string>> runFailures;
    std::vector<std::pair<std::string, AssetBundleLoadError>> bundleFailures;

    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    testing_support::TestHttpServer server;
    std::optional<std::uint64_t> freeSpace;
    platform::BundleStorageCache cache{dir / "cache", workers,
                                       platform::BundleStorageCache::Options{1ull << 30, [this] { return freeSpace; }}};
    platform::FrameTaskRunner runner{clock};
    // Frames run so far, and what the loader asked for a bundle download's fields.
    int frame = 0;
    std::function<void(const std::string& url)> onBundleHeaders;
    AssetBundleLoader loader{[this](const std::string& identity) { return server.Url("/" + identity + "/"); },
                             [this](const std::string& url, VelderFramework::RequestHeaders headers) {
                                 if (onBundleHeaders) onBundleHeaders(url);
                                 return headers;
                             },
                             nullptr, AssetBundleLoader::Services{cache, http, clock, engine}};
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
};

// The chain is a to b to c, and d stands apart. Naming a brings in b but not c. The name "unknown"
// is in no list the loader has; it is left out of the question and does not fail the run.
TEST_F(PreloaderTest, ANamedBundleAndItsDirectDependenciesAreFetchedButNotTheirDependencies) {
    Use({Publish("a", {"b"}), Publish("b", {"c"}), Publish("c"), Publish("d")});
    runner.Start(Run(PreloadList("p", {"a", "unknown"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(Requests("a"), 1u);
    EXPECT_EQ(Requests("b"), 1u);
    EXPECT_EQ(Requests("c"), 0u);
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("a"));
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("b"));
    EXPECT_TRUE(loader.OnMemoryBundleNames().empty()) << "preloading fills the storage, not the memory";
    EXPECT_TRUE(runFailures.empty());
}

TEST_F(PreloaderTest, WhenEverythingIsCachedTheAnswerIsAnEmptyListAndDoneComesWithoutDownloads) {
    Use({Publish("a"), Publish("b")});
    runner.Start(Run(PreloadList("p", {"a", "b"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    const auto requests = server.ReceivedCount();

    runner.Start(Run(PreloadList("p", {"a", "b"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].empty());
    EXPECT_EQ(doneCount, 2);
    EXPECT_EQ(server.ReceivedCount(), requests);
    // Nothing to fetch is a complete run too.
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 1.0, 1.0}));
}

TEST_F(PreloaderTest, ACancelEndsTheRunWithDoneAndNothingFetched) {
    Use({Publish("a"), Publish("b")});
    answer = Answer::Cancel;
    runner.Start(Run(PreloadList("p", {"a", "b"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    // A cancelled run ends through done, not through a failure.
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(server.ReceivedCount(), 0u);
    EXPECT_TRUE(fractions.empty());
}

TEST_F(PreloaderTest, TheRunWaitsForALateAnswerAndGoesOnAFrameAfterIt) {
    Use({Publish("a")});
    answer = Answer::Later;
    runner.Start(Run(PreloadList("p", {"a"})));
    // Without an answer the run stays parked, however many frames pass.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(server.ReceivedCount(), 0u);
    ASSERT_TRUE(later.first);
    later.first();
    EXPECT_EQ(server.ReceivedCount(), 0u) << "the answer is taken at the next step";
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(Requests("a"), 1u);
    EXPECT_EQ(doneCount, 1);
}

TEST_F(PreloaderTest, ProgressFollowsEachSuccessAndFailuresDoNotAdvanceIt) {
    auto missing = Publish("missing");
    server.Respond("GET", "/main/missing", TestResponse::Text(404, "no"));
    Use({Publish("a"), missing, Publish("b"), Publish("c")});
    runner.Start(Run(PreloadList("p", {"a", "missing", "b", "c"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    // The failure does not count; the run still ends complete.
    const std::vector<double> expected{1 * 100.0 / 4 * 0.01, 2 * 100.0 / 4 * 0.01, 3 * 100.0 / 4 * 0.01, 1.0};
    EXPECT_EQ(fractions, expected);
    ASSERT_EQ(bundleFailures.size(), 1u);
    EXPECT_EQ(bundleFailures[0].first, "missing");
    EXPECT_EQ(doneCount, 1);
    ASSERT_EQ(byteReports.size(), 3u);
    const std::int64_t total = loader.GetAssetBundlesWeight({"a", "missing", "b", "c"});
    EXPECT_EQ(byteReports.back().second, total);
    EXPECT_EQ(byteReports.back().first, total - missing.size);
}

// Whatever the lists name, a run that was not cancelled offers only what it
// can fetch, ends with every bundle fetched or failed, and its progress at 1.
TEST_F(PreloaderTest, EveryRunEndsCompleteWhateverItsListsName) {
    auto empty = Publish("empty");
    empty.size = 0;
    auto unhashed = Publish("unhashed");
    unhashed.hash = "not-a-version-hash";
    auto gone = Publish("gone");
    server.Respond("GET", "/main/gone", TestResponse::Text(404, "no"));
    Use({Publish("a", {"ghost"}), Publish("b", {"empty", "unhashed", "c"}), Publish("c"), empty, unhashed, gone});
    using Failed = std::pair<std::string, AssetBundleLoadError>;
    const struct {
        std::vector<std::string> named;
        std::vector<std::string> offered;
        std::vector<Failed> failed;  // in name order
    } cases[] = {
        // A dependency no list knows, or whose entry cannot be loaded, is not offered.
        {{"a"}, {"a"}, {}},
        {{"b"}, {"b", "c"}, {}},
        // Named bundles that cannot be loaded or fetched fail, and the run ends.
        {{"unhashed", "gone", "empty"},
         {"unhashed", "gone", "empty"},
         {{"empty", AssetBundleLoadError::NoAssetBundleFoundInList},
          {"gone", AssetBundleLoadError::DownloadFailed},
          {"unhashed", AssetBundleLoadError::NoAssetBundleFoundInList}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.named));
        asked.clear();
        fractions.clear();
        bundleFailures.clear();
        doneCount = 0;
        runner.Start(Run(PreloadList("p", c.named), 2));
        ASSERT_TRUE(RunUntil([&] { return Settled(); }));
        EXPECT_EQ(asked, std::vector<std::vector<std::string>>{c.offered});
        auto failed = bundleFailures;
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, c.failed);
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_EQ(doneCount, 1);
    }
    EXPECT_EQ(Requests("ghost"), 0u);
    EXPECT_EQ(Requests("unhashed"), 0u);
}

// Four bundles listed at 2^62 bytes: 2^64 in all, which wraps to 0 when
// summed unchecked and would fit in any free space.
TEST_F(PreloaderTest, SizesWhoseTotalCannotBeHeldDoNotFitAndNothingIsFetched) {
    std::vector<AssetBundleInfo> bundles;
    for (const char* name : {"a", "b", "c", "d"}) {
        bundles.push_back(Publish(name));
        bundles.back().size = std::int64_t{1} << 62;
    }
    Use(bundles);
    freeSpace = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::string> names{"a", "b", "c", "d"};
    EXPECT_EQ(loader.GetAssetBundlesWeight(names), std::numeric_limits<std::int64_t>::max());
    for (const auto& named : {std::vector<std::string>{"a", "b", "c"}, names}) {
        SCOPED_TRACE(testing::PrintToString(named));
        runFailures.clear();
        runner.Start(Run(PreloadList("p", named)));
        ASSERT_TRUE(RunUntil([&] { return Settled(); }));
        ASSERT_EQ(runFailures.size(), 1u);
        EXPECT_EQ(runFailures[0].first, -1);
        EXPECT_EQ(runFailures[0].second, "not enough storage space to preload " + std::to_string(named.size()) +
                                             " bundles: more than 9223372036854775807 bytes needed, "
                                             "18446744073709551615 bytes free. unable to start preload.");
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(byteReports.empty());
    EXPECT_EQ(doneCount, 0);
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

TEST_F(PreloaderTest, ThreeBundlesReportAThirdTwoThirdsAndOne) {
    Use({Publish("a"), Publish("b"), Publish("c")});
    // All three may download at once. The fractions count finished bundles, so the order in which
    // they finish does not matter.
    runner.Start(Run(PreloadList("p", {"a", "b", "c"}), 3));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(fractions, (std::vector<double>{1 * 100.0 / 3 * 0.01, 2 * 100.0 / 3 * 0.01, 3 * 100.0 / 3 * 0.01}));
    // The last step is 300.0 / 3 * 0.01, which has to come out as exactly 1.0 and not just below
    // it.
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(PreloaderTest, AtMostMaxParallelCountDownloadsAreInFlight) {
    std::vector<AssetBundleInfo> bundles;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        bundles.push_back(Publish(name));
        const auto bytes = Archive(name);
        // A held answer keeps its request open until ReleaseHeld, which makes the downloads in
        // flight countable.
        server.Respond("GET", std::string("/main/") + name,
                       TestResponse::Held(TestResponse::Text(200, std::string(bytes.begin(), bytes.end()))));
    }
    Use(bundles);
    runner.Start(Run(PreloadList("p", {"a", "b", "c", "d", "e"}), 2));
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() >= 2; }));
    // Gives a third request time to turn up, if the limit of two did not hold.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(server.HeldCount(), 2u);
    // Each round lets the held answers go and waits for the next requests or the end. Five bundles
    // take at least three rounds, such as 2, 2 and 1, so the count may be below two but not above
    // it.
    while (!Settled()) {
        server.ReleaseHeld();
        ASSERT_TRUE(RunUntil([&] { return Settled() || server.HeldCount() > 0; }));
        EXPECT_LE(server.HeldCount(), 2u);
    }
    EXPECT_EQ(fractions.size(), 5u);
    EXPECT_EQ(doneCount, 1);
}

// One slot: the next bundle's transfer waits for the current one's (one
// transfer on the network per slot) and starts as soon as it ended, with no
// frame run in between; the callbacks keep the order of the bundles.
TEST_F(PreloaderTest, TheNextTransferStartsAsTheLastEndsWithoutWaitingForAFrame) {
    std::vector<AssetBundleInfo> bundles{Publish("a"), Publish("b"), Publish("c")};
    const auto held = Archive("a");
    server.Respond("GET", "/main/a", TestResponse::Held(TestResponse::Text(200, std::string(held.begin(), held.end()))));
    Use(bundles);
    runner.Start(Run(PreloadList("p", {"a", "b", "c"}), 1));
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(server.ReceivedCount(), 1u) << "b waits for a's transfer";
    const int framesBefore = frame;
    server.ReleaseHeld();
    EXPECT_TRUE(server.WaitForReceived(2)) << "b is asked for without a frame";
    EXPECT_EQ(frame, framesBefore);
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(fractions, (std::vector<double>{1 * 100.0 / 3 * 0.01, 2 * 100.0 / 3 * 0.01, 3 * 100.0 / 3 * 0.01}));
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(Requests("b"), 1u);
    EXPECT_EQ(Requests("c"), 1u);
}

// The routine after the current one runs ahead; what it reports waits for
// the current one's report, so a slot's callbacks come in its bundles' order.
TEST_F(PreloaderTest, ASlotReportsItsBundlesInTheirOrderWhateverEndsFirst) {
    auto empty = Publish("empty");
    empty.size = 0;  // fails in its routine's first step
    const auto held = Archive("a");
    auto a = Publish("a");
    server.Respond("GET", "/main/a", TestResponse::Held(TestResponse::Text(200, std::string(held.begin(), held.end()))));
    Use({a, empty});
    std::vector<std::string> events;
    auto run = preloader.Preload(
        &loader, std::optional(PreloadList("p", {"a", "empty"})), Before(),
        [&](double fraction) { events.push_back("progress " + std::to_string(fraction)); },
        [&] { events.push_back("done"); }, Failed(),
        [&](const std::string& name, AssetBundleLoadError, const std::string&, VelderStatus) {
            events.push_back("failed " + name);
        },
        1);
    runner.Start(std::move(run));
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(events.empty()) << "the failure waits for a";
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"progress " + std::to_string(0.5), "failed empty",
                                                "progress " + std::to_string(1.0), "done"}));
}

// A run stopped while bundles wait behind a held transfer ends at once: the
// waiting ones are never asked for, nothing more is reported, and the next
// run fetches them.
TEST_F(PreloaderTest, ARunStoppedWithTransfersWaitingEndsAtOnceAndTheNextRunFetchesThem) {
    std::vector<AssetBundleInfo> bundles{Publish("a"), Publish("b"), Publish("c")};
    const auto held = Archive("a");
    server.Respond("GET", "/main/a", TestResponse::Held(TestResponse::Text(200, std::string(held.begin(), held.end()))));
    Use(bundles);
    runner.Start(Run(PreloadList("p", {"a", "b", "c"}), 1));
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    for (int i = 0; i < 3; ++i) Frame();
    const auto stopping = std::chrono::steady_clock::now();
    runner.StopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_TRUE(Settled());
    server.ReleaseHeld();
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(fractions.empty());
    EXPECT_EQ(doneCount, 0);
    EXPECT_EQ(Requests("b"), 0u);
    EXPECT_EQ(Requests("c"), 0u);

    server.Respond("GET", "/main/a", TestResponse::Text(200, std::string(held.begin(), held.end())));
    runner.Start(Run(PreloadList("p", {"a", "b", "c"}), 1));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(doneCount, 1);
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("c"));
}

// Neither the next transfer nor the check of a fetched bundle waits for a
// frame: with no frame run after the first, both bundles of a one-slot run
// enter the storage cache, and the next frame reports both and ends the run.
TEST_F(PreloaderTest, FetchedBundlesAreCheckedWithoutAFrameAndReportedInTheNextOne) {
    Use({Publish("a"), Publish("b")});
    runner.Start(Run(PreloadList("p", {"a", "b"}), 1));
    Frame();
    const auto entered = [&] {
        return loader.IsAssetBundleCachedOnStorage("a") && loader.IsAssetBundleCachedOnStorage("b");
    };
    // Bounded in real time: the network and the workers, no frames.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered()) << "fetched and checked without a frame";
    workers.WaitIdle();
    EXPECT_TRUE(fractions.empty());
    Frame();
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(doneCount, 1);
    EXPECT_TRUE(Settled());
}

TEST_F(PreloaderTest, RefusedRunsReportOneFrameAfterTheStartAndNeverCallDone) {
    Use({Publish("a")});
    struct Case {
        const char* what;
        // A function and not a ready task, so that each run is created in its own turn of the
        // loop.
        std::function<platform::FrameTask()> start;
        std::string reason;
    } cases[] = {
        {"no parallel download",
         [&] { return preloader.Preload(&loader, std::optional(PreloadList("p", {"a"})), Before(), Progress(), Done(),
                                        Failed(), BundleFailed(), 0); },
         "maxParallelCount is negative or 0. unable to start preload."},
        {"no loader",
         [&] { return preloader.Preload(nullptr, std::optional(PreloadList("p", {"a"})), Before(), Progress(), Done(),
                                        Failed(), BundleFailed(), 1); },
         "attached AssetBundleLoader is null. unable to start preload."},
        {"no list",
         [&] { return preloader.Preload(&loader, std::optional<PreloadList>(), Before(), Progress(), Done(), Failed(),
                                        BundleFailed(), 1); },
         "preloadList is null. unable to start preload."},
        {"by URL, no parallel download",
         [&] { return preloader.Preload(&loader, server.Url("/p.json"), Before(), Progress(), Done(), Failed(),
                                        BundleFailed(), -2); },
         "maxParallelCount is negative or 0. unable to start preload."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the failure of the case before has to go first.
        runFailures.clear();
        runner.Start(c.start());
        EXPECT_TRUE(runFailures.empty()) << "not in the frame of the start";
        Frame();
        ASSERT_EQ(runFailures.size(), 1u);
        EXPECT_EQ(runFailures[0], (std::pair<int, std::string>{-1, c.reason}));
        EXPECT_TRUE(Settled());
    }
    // Covers all the cases together. The request count also shows that the run by URL was refused
    // before its list was fetched.
    EXPECT_EQ(doneCount, 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

TEST_F(PreloaderTest, ARunThatDoesNotFitInTheFreeSpaceFailsBeforeAnythingIsFetched) {
    Use({Publish("a"), Publish("b")});
    const auto needed = loader.GetAssetBundlesWeight({"a", "b"});
    // One byte short, the smallest shortage there can be.
    freeSpace = static_cast<std::uint64_t>(needed - 1);
    runner.Start(Run(PreloadList("p", {"a", "b"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(runFailures.size(), 1u);
    EXPECT_EQ(runFailures[0].first, -1);
    EXPECT_EQ(runFailures[0].second, "not enough storage space to preload 2 bundles: " + std::to_string(needed) +
                                         " bytes needed, " + std::to_string(needed - 1) +
                                         " bytes free. unable to start preload.");
    // The space check comes before the question, so the user is not asked about a run that cannot
    // start.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(doneCount, 0);
    EXPECT_EQ(server.ReceivedCount(), 0u);

    // The same preloader and loader run again after a refusal, now with room enough.
    freeSpace = static_cast<std::uint64_t>(needed) * 4;
    runner.Start(Run(PreloadList("p", {"a", "b"})));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(doneCount, 1);
}

TEST_F(PreloaderTest, AListFetchedByUrlRunsAndItsFailuresAreReported) {
    Use({Publish("a"), Publish("b")});
    server.Respond("GET", "/p.json", TestResponse::Text(200, R"({"name":"p","bundleNames":["b"]})"));
    server.Respond("GET", "/gone.json", TestResponse::Text(404, "no"));
    server.Respond("GET", "/bad.json", TestResponse::Text(200, "[]"));
    // The clock stands still in this test, and the limit of 0.0 does not end these runs with a
    // timeout.
    auto byUrl = [&](const std::string& path) {
        return preloader.Preload(&loader, server.Url(path), Before(), Progress(), Done(), Failed(), BundleFailed(), 1,
                                 0.0);
    };
    runner.Start(byUrl("/p.json"));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"b"}}));
    EXPECT_EQ(doneCount, 1);

    runner.Start(byUrl("/gone.json"));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    runner.Start(byUrl("/bad.json"));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    // Each run settles before the next starts, so the order is fixed. The code is the HTTP status:
    // 404 for the list that was not there, 200 for one that arrived but could not be read.
    ASSERT_EQ(runFailures.size(), 2u);
    EXPECT_EQ(runFailures[0],
              (std::pair<int, std::string>{404, "failed to download preload list:" + server.Url("/gone.json") +
                                                    " was not downloaded."}));
    EXPECT_EQ(runFailures[1], (std::pair<int, std::string>{200, "not a preload list: the text is not a JSON object"}));
    EXPECT_EQ(doneCount, 1);

    // The loader knows a as well, but the fetched list names only b, so a must not have been
    // requested.
    const auto received = server.Received();
    EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const auto& r) { return r.path == "/main/a"; }));
}

TEST_F(PreloaderTest, APreloadListThatTakesTooLongTimesOutOnTheClock) {
    server.Respond("GET", "/slow.json", TestResponse::Held());
    runner.Start(preloader.Preload(&loader, server.Url("/slow.json"), Before(), Progress(), Done(), Failed(),
                                   BundleFailed(), 1, 2.0));
    // No frame has run since Start, so the request has to leave during Start itself.
    ASSERT_TRUE(server.WaitForHeld(1));
    Frame();
    EXPECT_TRUE(runFailures.empty());
    // 2100 ms is just past the limit of 2.0 seconds, so the next frame reports the timeout. The
    // frame before, with no time passed, must not.
    clock.Advance(std::chrono::milliseconds(2100));
    Frame();
    ASSERT_EQ(runFailures.size(), 1u);
    EXPECT_EQ(runFailures[0],
              (std::pair<int, std::string>{408, "timeout to download preload list:" + server.Url("/slow.json")}));
    // Lets go of the request the server still holds before the fixture is torn down.
    server.ReleaseHeld();
}

}  // namespace
