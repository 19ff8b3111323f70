/*
 * Runs the bundle loader from start to end against a loopback HTTP server and a real storage
 * cache, with a clock that only the tests move. A test publishes archives on the server, hands
 * their entries to the loader as the list "main", starts load tasks on the frame runner and steps
 * frames until no task is left. Callbacks collect texts and failures in the fixture, and the
 * server's request count tells a download from a bundle taken from memory or storage. Publish or
 * Hold must come before the load that needs the answer, and Use before any load by name.
 */
#include "framework/asset_bundles/loader/asset_bundle_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
using VelderFramework::VelderStatus;
using testing_support::TestResponse;

// The greeting is the part that varies, so two greetings give archives with different bytes. The
// 64 data bytes and the scene serve the tests that load another asset type or a scene.
std::vector<std::uint8_t> Archive(const std::string& greeting) {
    platform::BundleArchiveWriter writer;
    writer.AddText("greeting", greeting);
    writer.AddBytes("data", std::vector<std::uint8_t>(64, 3));
    writer.AddScene("Stage", platform::SceneDescription{{"Ground", "Player"}});
    return writer.Build();
}

// One call of the failure callback, kept whole. The default error is Undefined, so a Failure that
// was never filled in does not pass for one of the expected errors.
struct Failure {
    std::string name;
    AssetBundleLoadError error = AssetBundleLoadError::Undefined;
    std::string reason;
    VelderStatus status;
};

// A loader on the manual clock, the real storage cache in a scratch
// directory and real downloads from the loopback server, where the list
// "main" publishes its bundles under /main/.
class LoaderTest : public testing::Test {
protected:
    // The cache gets ready on its own time, so the tests wait here before the first load touches
    // it.
    LoaderTest() { cache.WaitUntilReady(); }

    // Publishes bundle `name` holding `assets` with the archive of `greeting`,
    // and answers its entry for the list.
    AssetBundleInfo Publish(const std::string& name, std::vector<std::string> assets, const std::string& greeting,
                            char hashDigit = 'a', std::vector<std::string> depends = {}) {
        // CRC and size are taken from the very bytes the server will send, so the entry fits its
        // download. Tests of a mismatch alter the returned entry afterwards. The hash is one digit
        // repeated 32 times and independent of the content: a test that publishes a new version
        // has to pass another digit itself.
        const auto bytes = Archive(greeting);
        server.Respond("GET", "/main/" + name, TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
        return AssetBundleInfo{name,
                               std::move(assets),
                               std::move(depends),
                               platform::BundleCrc::Of(bytes),
                               std::string(32, hashDigit),
                               static_cast<std::int64_t>(bytes.size())};
    }
    // Sets the server's answer for a bundle without building an archive, for errors, delays and
    // requests left hanging.
    void Hold(const std::string& name, TestResponse response) { server.Respond("GET", "/main/" + name, response); }
    // The identity is the same each time, so a second call replaces the earlier list instead of
    // adding one.
    void Use(std::vector<AssetBundleInfo> bundles) {
        loader.UpdateAssetBundleList(AssetBundleList("main", "android", "1", std::move(bundles)));
    }
    // Counts what reached the server, so a load answered from memory or from the storage cache
    // leaves the number unchanged.
    std::size_t Requests(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : server.Received()) count += request.path == "/main/" + name ? 1 : 0;
        return count;
    }

    // Failures are appended in the order they are reported, which the dependency test relies on.
    // The callback holds `this`, as the one from Text() does.
    AssetBundleLoader::LoadFailed Record() {
        return [this](const std::string& name, AssetBundleLoadError error, const std::string& reason,
                      VelderStatus status) { failures.push_back({name, error, reason, status}); };
    }
    AssetBundleLoader::LoadSucceededWith<platform::TextAsset> Text() {
        return [this](const std::string&, std::shared_ptr<platform::TextAsset> asset) {
            texts.push_back(asset->Text());
        };
    }

    // One frame of the program: the load tasks advance first, then the engine. Tests that step by
    // hand must go through here so that both move.
    void Frame() {
        runner.RunFrame();
        engine.RunFrame();
    }
    bool RunUntil(const std::function<bool()>& done) {
        return testing_support::RunFramesUntil([this] { Frame(); }, done);
    }
    // True once every started task has ended, with success or failure, so afterwards both vectors
    // are final.
    bool Settled() const { return runner.RunningCount() == 0; }

    // The order of the members matters: the loader refers to the cache, client, clock and engine,
    // and its URL supplier to the server, so all of them stand above it and are destroyed after
    // it. The workers likewise outlive the cache.
    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    // Time-outs run on this clock and stand still until a test calls Advance(). Delays of the test
    // server are real time and are not affected by it.
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    testing_support::TestHttpServer server;
    platform::BundleStorageCache cache{dir / "cache", workers};
    platform::FrameTaskRunner runner{clock};
    // The supplier's URL ends in "/" because the bundle name is appended to it: "/main/" and "b1"
    // give the path that Publish answers.
    AssetBundleLoader loader{[this](const std::string& identity) { return server.Url("/" + identity + "/"); },
                             nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}};
    std::vector<Failure> failures;
    std::vector<std::string> texts;
};

TEST_F(LoaderTest, LoadsAnAssetOnceFromTheNetworkThenFromMemoryWithoutDownload) {
    Use({Publish("b1", {"greeting", "data"}, "hello")});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(loader.OnMemoryBundleNames(), std::vector<std::string>{"b1"});
    EXPECT_EQ(loader.OnMemoryAssetNames(), (std::vector<std::string>{"data", "greeting"}));
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("b1"));

    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    // The callback ran a second time while the request count stays at 1: the open bundle served
    // the second load.
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(Requests("b1"), 1u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(LoaderTest, TwoLoadsOfOneBundleInTheSameFrameStartOneDownload) {
    Use({Publish("b1", {"greeting", "data"}, "hello")});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    runner.Start(loader.LoadAsset<platform::BytesAsset>(
        "data", [this](const std::string&, std::shared_ptr<platform::BytesAsset> asset) {
            texts.push_back(std::to_string(asset->Bytes().size()));
        },
        Record()));
    // No frame has run yet, so Start() itself has already carried the first load as far as marking
    // b1 as loading. That mark is what the second load finds, and the name is listed once.
    EXPECT_EQ(loader.LoadingAssetBundleNames(), std::vector<std::string>{"b1"});
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "64"}));
    EXPECT_EQ(Requests("b1"), 1u);
    EXPECT_TRUE(loader.LoadingAssetBundleNames().empty());
}

TEST_F(LoaderTest, AnOpenBundleWhoseListNamesAnotherVersionIsUnloadedAndDownloadedAgain) {
    Use({Publish("b1", {"greeting"}, "old", 'a')});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_TRUE(loader.IsAssetBundleCachedOnMemory("b1"));

    // Same name and URL, but a new hash. The bundle still open in memory belongs to hash 'a' and
    // must not answer for hash 'b'.
    Use({Publish("b1", {"greeting"}, "new", 'b')});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, (std::vector<std::string>{"old", "new"}));
    // The second request shows that the stored copy of the old version was not taken for the new
    // one either.
    EXPECT_EQ(Requests("b1"), 2u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(LoaderTest, FailuresReportTheirErrorAndText) {
    auto good = Publish("good", {"greeting"}, "hi");
    auto badCrc = Publish("badcrc", {"crcAsset"}, "hi");
    // Flipping one bit gives a value that differs from the right CRC whatever the archive
    // contains.
    badCrc.crc ^= 1;
    // Nothing is published for "missing", so the server answers 404. The "empty" entry below has
    // size 0 and is treated as if the list did not name it.
    auto missing = AssetBundleInfo{"missing", {"missingAsset"}, {}, 1, std::string(32, 'c'), 10};
    auto empty = AssetBundleInfo{"empty", {"emptyAsset"}, {}, 1, std::string(32, 'c'), 0};
    Use({good, badCrc, missing, empty});

    runner.Start(loader.LoadAsset<platform::TextAsset>("nowhere", Text(), Record()));
    runner.Start(loader.LoadAsset<platform::TextAsset>("emptyAsset", Text(), Record()));
    runner.Start(loader.LoadAsset<platform::TextAsset>("crcAsset", Text(), Record()));
    runner.Start(loader.LoadAsset<platform::TextAsset>("missingAsset", Text(), Record()));
    // The bundle opens and does contain "greeting", but as a text asset; asking for bytes yields
    // null, which is an error of its own.
    runner.Start(loader.LoadAsset<platform::BytesAsset>(
        "greeting", [](const std::string&, std::shared_ptr<platform::BytesAsset>) { FAIL(); }, Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(failures.size(), 5u);
    // The five loads end in an order that depends on the network, so failures are looked up by
    // name. A name without a failure gives the default record, which fails the comparisons below.
    auto of = [&](const std::string& name) {
        for (const auto& failure : failures)
            if (failure.name == name) return failure;
        return Failure{};
    };
    EXPECT_EQ(of("nowhere").error, AssetBundleLoadError::NotContained);
    EXPECT_EQ(of("nowhere").reason,
              "searching asset name:nowhere is not contained by any AssetBundles in all AssetBundleList.");
    EXPECT_EQ(of("emptyAsset").error, AssetBundleLoadError::NoAssetBundleFoundInList);
    EXPECT_EQ(of("emptyAsset").reason, "no assetBundle found:empty in list.");
    EXPECT_EQ(of("crcAsset").error, AssetBundleLoadError::CrcMismatched);
    EXPECT_EQ(of("crcAsset").reason,
              "failed to load assetBundle. downloaded bundle:badcrc, requested crc was not matched.");
    EXPECT_EQ(of("missingAsset").error, AssetBundleLoadError::DownloadFailed);
    EXPECT_EQ(of("missingAsset").reason,
              "failed to download AssetBundle. code:404 reason:failed to load assetBundle. downloaded "
              "bundle:missing was not downloaded.");
    EXPECT_EQ(of("greeting").error, AssetBundleLoadError::NullAssetFound);
    EXPECT_EQ(of("greeting").reason,
              "loaded assetName:greeting type:platform.BytesAsset is null. maybe type does not matched. from "
              "bundleName:good. please check asset type and that bundle contains this asset.");
    // A wrong asset type is no reason to close the bundle: "good" stays open, and it is the only
    // one that does.
    EXPECT_EQ(loader.OnMemoryBundleNames(), std::vector<std::string>{"good"});
    // A download with the wrong CRC must not be stored, or a later load could find it under the
    // same URL and hash.
    EXPECT_FALSE(cache.IsCached(server.Url("/main/badcrc"), AssetBundleLoader::ParseHash(badCrc.hash)));
}

// A version hash is 32 lowercase hexadecimal digits. The texts break that rule by length, by
// capitals or by letters past f, and all must be turned away alike instead of falling back to one
// shared value.
TEST_F(LoaderTest, ABundleWhoseHashIsNotAVersionHashIsNeverLoadedSoNeverServedForAnother) {
    // Each text once as the hash of the list in use, then replaced by the next
    // text (another bundle behind the same URL): none may take what the other left.
    const char* texts_[] = {"", "not-a-hash", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "gggggggggggggggggggggggggggggggg"};
    const auto good = Publish("good", {"goodAsset"}, "fine", 'b');
    int round = 0;
    for (const char* text : texts_) {
        SCOPED_TRACE(std::string("hash \"") + text + "\"");
        failures.clear();
        log.Clear();
        // The round number changes the archive and its CRC each time, so every text stands for a
        // different bundle behind one URL.
        auto bad = Publish("b1", {"greeting"}, "round " + std::to_string(++round));
        bad.hash = text;
        Use({bad, good});
        EXPECT_TRUE(log.ContainsSubstring("AssetBundleList:main ver:1 bundleName:b1 has a hash that is not a version "
                                          "hash; the bundle cannot be loaded."));
        // The list does contain b1, yet the lookups answer as if it did not, both by bundle and by
        // asset name.
        EXPECT_TRUE(AssetBundleInfo::IsEmpty(loader.AssetBundleInfoFromBundleName("b1")));
        EXPECT_TRUE(AssetBundleInfo::IsEmpty(loader.AssetBundleInfoOfAsset("greeting")));
        EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("b1"));
        runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
        // The second load goes by bundle name and brings its own CRC and hash, so it does not pass
        // through the asset lookup. It has to end in the same error.
        runner.Start(loader.LoadAssetBundleThenNotUse("b1", bad.crc, AssetBundleLoader::ParseHash(bad.hash), false,
                                                      [](const std::string&) { FAIL(); }, Record(), std::nullopt));
        ASSERT_TRUE(RunUntil([&] { return Settled(); }));
        // Two loads, two failures: each reports exactly once.
        ASSERT_EQ(failures.size(), 2u);
        for (const auto& failure : failures) {
            EXPECT_EQ(failure.error, AssetBundleLoadError::NoAssetBundleFoundInList);
            EXPECT_EQ(failure.reason, "no assetBundle found:b1 in list.");
        }
    }
    EXPECT_TRUE(texts.empty());
    // The refusal comes before the network: in all the rounds the server saw no request for b1,
    // and the cache holds no entry.
    EXPECT_EQ(Requests("b1"), 0u);
    EXPECT_TRUE(loader.OnMemoryBundleNames().empty());
    EXPECT_EQ(cache.EntryCount(), 0u);

    // The rest of the list is unharmed.
    bool fetched = false;
    runner.Start(loader.LoadAssetBundleThenNotUse("good", good.crc, AssetBundleLoader::ParseHash(good.hash), false,
                                                  [&](const std::string&) { fetched = true; }, Record(), std::nullopt));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_TRUE(fetched);
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("good"));
}

TEST_F(LoaderTest, ADependencyWhoseHashIsNotAVersionHashIsSkippedLikeAnEmptyOne) {
    auto dependency = Publish("dep", {"depAsset"}, "dep");
    dependency.hash = "zz";
    Use({Publish("top", {"greeting"}, "top", 'a', {"dep"}), dependency});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"top"});
    EXPECT_TRUE(failures.empty());
    // The bundle on top loads without an error although it names "dep", and "dep" is not requested
    // at all.
    EXPECT_EQ(Requests("dep"), 0u);
}

TEST_F(LoaderTest, ABundleLargerThanItsListOrWhoseArchiveDoesNotOpenFailsSayingWhy) {
    auto large = Publish("large", {"largeAsset"}, "hi");
    // The list now claims one byte less than the server sends, so the answer is exactly one byte
    // too long, the smallest excess there is.
    large.size -= 1;
    // An archive whose table runs past its end, served with the CRC of exactly those bytes.
    auto broken = Archive("broken");
    // These are the low bytes of a little-endian length: 00 00 10 reads as 0x100000, that is
    // 1048576 bytes, far past the end of this archive.
    broken[16] = 0x00;
    broken[17] = 0x00;
    broken[18] = 0x10;  // a table of 1 MiB in a file of a few hundred bytes
    server.Respond("GET", "/main/broken", TestResponse::Text(200, std::string(broken.begin(), broken.end())));
    // The CRC is computed after the bytes were changed, so the CRC check passes and the failure
    // comes from opening the archive.
    const AssetBundleInfo brokenInfo{"broken", {"brokenAsset"}, {}, platform::BundleCrc::Of(broken), std::string(32, 'b'),
                                     static_cast<std::int64_t>(broken.size())};
    Use({large, brokenInfo});
    struct Case {
        std::string asset;
        AssetBundleLoadError error;
        std::string reason;
    };
    // The oversized answer is reported with code 0 and not with the server's 200. The broken
    // archive shares the error CrcMismatched with a real mismatch, so only the reason tells the
    // two apart.
    const Case cases[] = {
        {"largeAsset", AssetBundleLoadError::DownloadFailed,
         "failed to download AssetBundle. code:0 reason:the bundle's answer of " + std::to_string(large.size + 1) +
             " bytes is larger than its listed size of " + std::to_string(large.size) + " bytes"},
        {"brokenAsset", AssetBundleLoadError::CrcMismatched,
         "failed to load assetBundle. downloaded bundle:broken, the downloaded bundle does not open: the asset table "
         "runs past the end of the archive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset);
        // Cleared for each case, so that the count of one below belongs to this load alone.
        failures.clear();
        runner.Start(loader.LoadAsset<platform::TextAsset>(c.asset, Text(), Record()));
        ASSERT_TRUE(RunUntil([&] { return Settled(); }));
        ASSERT_EQ(failures.size(), 1u) << "one outcome";
        EXPECT_EQ(failures[0].error, c.error);
        EXPECT_EQ(failures[0].reason, c.reason);
    }
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(loader.OnMemoryBundleNames().empty());
    EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("large"));
    EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("broken"));
}

TEST_F(LoaderTest, ADependencyFailureListsEveryFailedDependencyInTheOrderTheyFailed) {
    auto first = AssetBundleInfo{"dep1", {"d1"}, {}, 1, std::string(32, 'd'), 10};
    auto second = AssetBundleInfo{"dep2", {"d2"}, {}, 1, std::string(32, 'e'), 10};
    Hold("dep1", TestResponse::Text(404, "gone"));
    TestResponse late = TestResponse::Text(500, "later");
    // A real delay of 300 ms lets the 404 for dep1 arrive well before the 500 for dep2, which
    // fixes the order of the failures.
    late.delay = std::chrono::milliseconds(300);
    Hold("dep2", late);
    Use({Publish("top", {"greeting"}, "top", 'a', {"dep2", "dep1", "dep2"}), first, second});
    // dep2 is named first but fails last.
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, AssetBundleLoadError::FailedToLoadDependentBundles);
    // The whole text is compared: the failures follow each other without a separator, so
    // "isAuthFailed:False" runs straight into the next "bundleName:". The top bundle reports one
    // failure for all its dependencies.
    EXPECT_EQ(failures[0].reason,
              "failed to load/download dependent bundle:"
              "bundleName:dep1 error:DownloadFailed reason:failed to download AssetBundle. code:404 reason:failed to "
              "load assetBundle. downloaded bundle:dep1 was not downloaded. velderStatus:  inMaintenance:False  "
              "isAuthFailed:False"
              "bundleName:dep2 error:DownloadFailed reason:failed to download AssetBundle. code:500 reason:failed to "
              "load assetBundle. downloaded bundle:dep2 was not downloaded. velderStatus:  inMaintenance:False  "
              "isAuthFailed:False");
    EXPECT_EQ(Requests("dep2"), 1u);  // named twice, started once
    EXPECT_TRUE(texts.empty());
}

TEST_F(LoaderTest, DependenciesLoadFirstAndStayInMemory) {
    Use({Publish("top", {"greeting"}, "top", 'a', {"base"}), Publish("base", {"baseText"}, "base", 'b')});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"top"});
    // Only an asset of "top" was asked for; "base" was opened because "top" names it, and it is
    // still open after the load has ended.
    EXPECT_EQ(loader.OnMemoryBundleNames(), (std::vector<std::string>{"base", "top"}));
}

TEST_F(LoaderTest, APassedDeadlineWhileSendingAbortsWith408) {
    Hold("slow", TestResponse::Held());
    Use({AssetBundleInfo{"slow", {"slowAsset"}, {}, 1, std::string(32, 'f'), 10}});
    runner.Start(loader.LoadAsset<platform::TextAsset>("slowAsset", Text(), Record(), 5.0));
    // Wait until the request has really reached the server; otherwise the time could run out
    // before anything was being sent.
    ASSERT_TRUE(server.WaitForHeld(1));
    // A frame before the deadline must not fail the load: the manual clock has not moved yet.
    Frame();
    EXPECT_TRUE(failures.empty());
    // Six seconds pass the limit of 5.0 given above, and the single frame that follows is enough
    // to report it.
    clock.Advance(std::chrono::seconds(6));
    Frame();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, AssetBundleLoadError::DownloadFailed);
    EXPECT_EQ(failures[0].reason, "failed to download AssetBundle. code:408 reason:timeout to download bundle:slow");
    // The server sees the connection given up, so the time-out ends the transfer itself and not
    // just the waiting for it.
    EXPECT_TRUE(server.WaitForAbandoned(1));
    EXPECT_TRUE(loader.LoadingAssetBundleNames().empty());
}

TEST_F(LoaderTest, NoTimeOutWaitsWhateverTheClockSays) {
    Hold("slow", TestResponse::Held(TestResponse::Text(404, "")));
    Use({AssetBundleInfo{"slow", {"slowAsset"}, {}, 1, std::string(32, 'f'), 10}});
    // A limit of 0.0 means none at all, not one that has passed at once: a day on the clock
    // changes nothing.
    runner.Start(loader.LoadAsset<platform::TextAsset>("slowAsset", Text(), Record(), 0.0));
    ASSERT_TRUE(server.WaitForHeld(1));
    clock.Advance(std::chrono::hours(24));
    Frame();
    EXPECT_TRUE(failures.empty());
    // Only now does the held 404 go out, and the load ends with the server's answer instead of a
    // time-out.
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].reason.find("code:404"), std::string::npos);
}

TEST_F(LoaderTest, ABundleInTheStorageCacheIsReportedWith200AndNoHeaders) {
    const auto info = Publish("b1", {"greeting"}, "hello");
    Use({info});
    runner.Start(loader.LoadAssetBundleThenNotUse(
        "b1", info.crc, AssetBundleLoader::ParseHash(info.hash), true, [this](const std::string& name) {
            texts.push_back(name);
        },
        Record(), std::nullopt));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"b1"});
    EXPECT_TRUE(loader.OnMemoryBundleNames().empty());  // loaded then not used
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("b1"));

    std::optional<int> code;
    std::optional<VelderFramework::ResponseHeaders> headers;
    // Calls the download step directly for a bundle that the load above left in storage. No server
    // is asked, so the code and the headers have to be made up by the loader.
    runner.Start(loader.DownloadAssetBundle(
        "b1", "id", std::nullopt, server.Url("/main/b1"), info.crc, AssetBundleLoader::ParseHash(info.hash),
        [&](const std::string&, int c, const VelderFramework::ResponseHeaders& h,
            std::shared_ptr<platform::AssetBundle> bundle) {
            code = c;
            headers = h;
            EXPECT_TRUE(bundle);
        },
        [](const std::string&, int, const std::string&, const VelderFramework::ResponseHeaders&) { FAIL(); },
        std::nullopt));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(code, 200);
    // Two levels are checked before the dereference: the outer optional tells that the callback
    // ran, the inner one that headers were given. They exist but are empty.
    ASSERT_TRUE(headers && *headers);
    EXPECT_TRUE((*headers)->empty());
    EXPECT_EQ(Requests("b1"), 1u);
}

TEST_F(LoaderTest, LoadsAScenePackedInABundle) {
    Use({Publish("scenes", {"Stage"}, "s")});
    std::vector<std::string> loaded;
    runner.Start(loader.LoadScene(
        "Stage", platform::SceneLoadMode::Additive, [&](const std::string& name) { loaded.push_back(name); },
        Record(), true));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(loaded, std::vector<std::string>{"Stage"});
    // The object comes from the scene description in Archive(), so finding it shows that the
    // engine really loaded the scene and not just that the callback ran.
    EXPECT_NE(engine.FindObject("Ground"), nullptr);

    // The same scene once more with the last argument false. Both forms report through the
    // callback, and the request count below stays at 1.
    runner.Start(loader.LoadScene(
        "Stage", platform::SceneLoadMode::Additive, [&](const std::string& name) { loaded.push_back(name); },
        Record(), false));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(Requests("scenes"), 1u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(LoaderTest, UnloadingAndLookups) {
    Use({Publish("b1", {"greeting"}, "hello"), Publish("b2", {"other"}, "x", 'b')});
    runner.Start(loader.LoadAsset<platform::TextAsset>("greeting", Text(), Record()));
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    // An asset that no list contains is ignored: nothing is thrown and b1 stays open.
    loader.UnloadOnMemoryAsset("not-in-any-list");
    EXPECT_EQ(loader.OnMemoryBundleNames(), std::vector<std::string>{"b1"});
    EXPECT_TRUE(loader.IsBundleExists("b2"));
    EXPECT_FALSE(loader.IsBundleExists("b3"));
    EXPECT_EQ(loader.GetContainedAssetBundleName("other"), "b2");
    EXPECT_EQ(loader.GetContainedAssetBundleName("none"), "");
    EXPECT_EQ(loader.AssetBundleInfoOfAsset("other").bundleName, "b2");
    EXPECT_EQ(loader.GetAssetBundleDownloadUrl("b2"), server.Url("/main/b2"));
    // Both bundles of the list count, although b2 was never loaded.
    EXPECT_EQ(loader.HeldBundleKeys().size(), 2u);
    // The asset name leads to the bundle that contains it, and that whole bundle is closed.
    loader.UnloadOnMemoryAsset("greeting");
    EXPECT_TRUE(loader.OnMemoryBundleNames().empty());
    // Unloading cleared the memory only; the stored copy of b1 goes with this call.
    EXPECT_TRUE(loader.CleanCachedAssetBundles());
    EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("b1"));
}

}  // namespace
