// Loads through the cache against a loopback server: downloads, versions,
// serialised loads, failures and what purging forgets.
#include <fstream>

#include "platform/clock/manual_clock.h"
#include "platform/tasks/frame_task_runner.h"
#include "tests/framework/persistence/url_caching/url_cache_fixture.h"

namespace url_caching_tests {
namespace {

using Loads = UrlCacheTest;

// The trailing number passed to ExpectFromMemory and ExpectLoaded is the total of requests the
// server should have seen by then. Staying at 1 after the second load is what proves that no
// download took place.
TEST_F(Loads, FirstLoadDownloadsIntoTheFileStoreAndTheNextComesFromMemory) {
    server.Respond("GET", "/res/a.txt", TestResponse::Text(200, "alpha"));
    Outcome& first = Load(server.Url("/res/a.txt?v=1"));
    ASSERT_TRUE(RunUntilDone(first));
    EXPECT_TRUE(first.LoadedOnce());
    EXPECT_EQ(first.object, "alpha");

    // storePath / folder / folder "_" version, holding the bytes as received.
    const fs::path file = FileOf(Identity("/res/a.txt"), "P3Y9MQ==");
    // Comparing the whole set of names shows two things at once: the file is there, and the
    // download left no temporary beside it.
    EXPECT_EQ(EntriesIn(file.parent_path()), std::set<std::string>{file.filename().string()});
    // Reads the same file through the file store, which takes a folder relative to its root, so
    // the raw path and the store's view must agree on both names.
    EXPECT_EQ(Text(files.LoadAsBytes((fs::path(kStore) / file.parent_path().filename()).string(),
                                     file.filename().string())),
              "alpha");

    ExpectFromMemory(server.Url("/res/a.txt?v=1"), "alpha", 1);
}

TEST_F(Loads, TwoLoadsStartedTogetherMakeOneRequestAndBothGetTheObject) {
    // The held answer keeps the first transfer open while the second load starts. With a plain
    // answer the first might finish early, and the second would then be served from memory without
    // the two ever overlapping.
    server.Respond("GET", "/a", TestResponse::Held(TestResponse::Text(200, "shared")));
    Outcome& first = Load(server.Url("/a"));
    Outcome& second = Load(server.Url("/a"));
    updater.RunFrame();  // both start in this frame
    ASSERT_TRUE(server.WaitForHeld(1));
    // Frames run while the request is known to be open, which gives the second load the chance to
    // finish wrongly or to send a request of its own.
    for (int i = 0; i < 5; ++i) updater.RunFrame();
    EXPECT_FALSE(first.Done());
    EXPECT_FALSE(second.Done());
    // The mark is kept per folder. The folder name comes from the identity and the store path, so
    // only the `url` half of the generated pair is used.
    EXPECT_TRUE(cache.IsCaching(URLCache::GenerateFolderAndFilePath(Identity("/a"), "", kStore).url));

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return first.Done() && second.Done(); }));
    EXPECT_TRUE(first.LoadedOnce());
    EXPECT_TRUE(second.LoadedOnce());
    EXPECT_EQ(second.object, "shared");
    EXPECT_EQ(server.ReceivedCount(), 1u);
    // Both loads have ended, so the mark must be gone, whichever of the two had set it.
    EXPECT_FALSE(cache.IsCaching(URLCache::GenerateFolderAndFilePath(Identity("/a"), "", kStore).url));
}

TEST_F(Loads, ANewVersionReplacesTheFileAndIsThenServedFromMemory) {
    // The body repeats the query, as in "content v=1", so the text of an object tells which
    // version was delivered.
    ServeContentByQuery("/a");
    Outcome& v1 = Load(server.Url("/a?v=1"));
    ASSERT_TRUE(RunUntilDone(v1));
    ExpectLoaded(server.Url("/a?v=2"), "content v=2", 2);
    const fs::path v2File = FileOf(Identity("/a"), "P3Y9Mg==");
    // One name in the set means the v=1 file was removed when v=2 arrived, not merely joined by
    // it.
    EXPECT_EQ(EntriesIn(v2File.parent_path()), std::set<std::string>{v2File.filename().string()});

    ExpectFromMemory(server.Url("/a?v=2"), "content v=2", 2);

    // The old version left memory with its file: asking for it downloads it again.
    ExpectLoaded(server.Url("/a?v=1"), "content v=1", 3);
}

TEST_F(Loads, TheKeyedFormKnowsTheResourceByItsKeyAndFetchesFromTheDownloadUrl) {
    server.Respond("GET", "/signed/download", TestResponse::Text(200, "keyed bytes"));
    Outcome& keyed = NewOutcome();
    // The key has no scheme and carries the version, while the download URL has a path and query
    // of its own. Only the latter reaches the server, and its signature must not influence the
    // stored names.
    updater.Commit(cache.LoadFromURLAs<std::string>(kStore, "cdn.example.com/res/a.png?v=3",
                                                    server.Url("/signed/download?sig=abc"), AsText(),
                                                    keyed.OnLoaded(), keyed.OnFailed(),
                                                    platform::HttpHeaderList{{"X-Asset-Client", "velder"}}));
    ASSERT_TRUE(RunUntilDone(keyed));
    EXPECT_TRUE(keyed.LoadedOnce());
    EXPECT_EQ(keyed.object, "keyed bytes");
    // A fatal check, because the lines below index the first request. The header pointer is tested
    // for null in the same way before it is dereferenced.
    ASSERT_EQ(server.ReceivedCount(), 1u);
    EXPECT_EQ(server.Received()[0].query, "sig=abc");
    ASSERT_NE(server.Received()[0].Header("X-Asset-Client"), nullptr);
    EXPECT_EQ(*server.Received()[0].Header("X-Asset-Client"), "velder");

    // Stored under the identity of "https://" + key ...
    EXPECT_TRUE(fs::exists(FileOf("cdn.example.com/res/a.png", "P3Y9Mw==")));
    // ... which a plain load of that URL shares.
    ExpectFromMemory("https://cdn.example.com/res/a.png?v=3", "keyed bytes", 1);
}

TEST_F(Loads, AnErrorAnswerLeavesNoFileAndTheNextLoadAsksAgain) {
    server.Respond("GET", "/missing", TestResponse::Text(404, "no"));
    Outcome& failed = Load(server.Url("/missing?v=1"));
    ASSERT_TRUE(RunUntilDone(failed));
    EXPECT_TRUE(failed.FailedOnce());
    EXPECT_EQ(failed.code, 404);
    // The reason is built from the status, 404, and the answer's body "no" does not appear in it.
    EXPECT_EQ(failed.reason, "httpResponseCodeError:404");
    // An error body written to the folder would be converted as if it were the resource on the
    // next load.
    EXPECT_TRUE(EntriesIn(FolderOf(Identity("/missing"))).empty());

    server.Respond("GET", "/missing", TestResponse::Text(200, "found"));
    // The count of 2 shows that the failure itself is not remembered: the same URL and version go
    // to the server again.
    ExpectLoaded(server.Url("/missing?v=1"), "found", 2);
}

TEST_F(Loads, ANetworkFailureReportsCodeZeroAndTheTransfersText) {
    // The connection closes before any status arrives, so there is no code to report and 0 tells
    // this case from an HTTP error. The text comes from the transfer layer, hence the check only
    // that there is one.
    server.Respond("GET", "/gone", TestResponse::CloseWithoutAnswer());
    Outcome& failed = Load(server.Url("/gone"));
    ASSERT_TRUE(RunUntilDone(failed));
    EXPECT_TRUE(failed.FailedOnce());
    EXPECT_EQ(failed.code, 0);
    EXPECT_FALSE(failed.reason.empty());
    EXPECT_TRUE(EntriesIn(FolderOf(Identity("/gone"))).empty());
}

TEST_F(Loads, AFailedDownloadOfANewVersionKeepsTheOldOneLoadable) {
    server.Respond("GET", "/a", TestResponse::Text(200, "version one"));
    Outcome& v1 = Load(server.Url("/a?v=1"));
    ASSERT_TRUE(RunUntilDone(v1));

    // The answer for the path is replaced after v=1 is stored, so only the request for v=2 meets
    // the 503.
    server.Respond("GET", "/a", TestResponse::Text(503, "busy"));
    Outcome& v2 = Load(server.Url("/a?v=2"));
    ASSERT_TRUE(RunUntilDone(v2));
    EXPECT_TRUE(v2.FailedOnce());
    EXPECT_EQ(v2.code, 503);
    // The old file may be removed only once the new version has arrived. Removing it at the start
    // of the download would leave nothing to load after a failure.
    EXPECT_TRUE(fs::exists(FileOf(Identity("/a"), "P3Y9MQ==")));

    // Offline, in a later run: the old version still comes from its file.
    server.Stop();
    // A new cache shares the file store but has none of the objects `cache` holds in memory. With
    // the server stopped as well, the file is the one source left.
    URLCache later(files, http);
    Outcome& offline = NewOutcome();
    updater.Commit(later.LoadFromURLAs<std::string>(kStore, server.Url("/a?v=1"), AsText(), offline.OnLoaded(),
                                                    offline.OnFailed()));
    ASSERT_TRUE(RunUntilDone(offline));
    EXPECT_TRUE(offline.LoadedOnce());
    EXPECT_EQ(offline.object, "version one");
}

// The exception has to become an ordinary failure: code 0, a fixed prefix followed by the
// exception's text, no object in memory and the folder's mark cleared.
TEST_F(Loads, AThrowingConverterFailsTheLoadAndReleasesTheFolder) {
    server.Respond("GET", "/a", TestResponse::Text(200, "bytes"));
    Outcome& thrown = NewOutcome();
    updater.Commit(cache.LoadFromURLAs<std::string>(
        kStore, server.Url("/a"), [](Bytes) -> std::string { throw std::runtime_error("not an image"); },
        thrown.OnLoaded(), thrown.OnFailed()));
    ASSERT_TRUE(RunUntilDone(thrown));
    EXPECT_TRUE(thrown.FailedOnce());
    EXPECT_EQ(thrown.code, 0);
    EXPECT_EQ(thrown.reason, "converter failed: not an image");
    EXPECT_FALSE(cache.IsCaching(URLCache::GenerateFolderAndFilePath(Identity("/a"), "", kStore).url));
    EXPECT_EQ(cache.CachedObjectCount(), 0u);

    // The file is whole and stays: the next load converts it without a download.
    ExpectLoaded(server.Url("/a"), "bytes", 1);
}

// The first load leaves a std::string in memory, which cannot answer a request for std::size_t.
// The second load therefore runs its own converter on the stored bytes: "abc" gives 3, and the
// request count stays at 1.
TEST_F(Loads, AnObjectOfAnotherTypeIsConvertedAgainFromTheFile) {
    server.Respond("GET", "/a", TestResponse::Text(200, "abc"));
    Outcome& text = Load(server.Url("/a"));
    ASSERT_TRUE(RunUntilDone(text));

    std::optional<std::size_t> size;
    updater.Commit(cache.LoadFromURLAs<std::size_t>(
        kStore, server.Url("/a"), [](Bytes bytes) { return bytes.size(); }, [&](const std::size_t& n) { size = n; },
        [](int, const std::string&) {}));
    ASSERT_TRUE(RunUntil([&] { return size.has_value(); }));
    EXPECT_EQ(*size, 3u);
    EXPECT_EQ(server.ReceivedCount(), 1u);
}

TEST_F(Loads, ALeftoverTemporaryIsRemovedAndNeverServed) {
    const fs::path file = FileOf(Identity("/a"), "");
    // No load has run yet, so the folder must be made by hand before the leftover can be planted
    // in it.
    fs::create_directories(file.parent_path());
    std::ofstream(file.string() + ".part-7", std::ios::binary) << "torn";

    server.Respond("GET", "/a", TestResponse::Text(200, "whole"));
    Outcome& load = Load(server.Url("/a"));
    ASSERT_TRUE(RunUntilDone(load));
    EXPECT_EQ(load.object, "whole");
    // Only the finished file remains, so the load cleared away a temporary that it had not written
    // itself.
    EXPECT_EQ(EntriesIn(file.parent_path()), std::set<std::string>{file.filename().string()});
}

TEST_F(Loads, UnusableInputsFailWithoutARequest) {
    Outcome& noUrl = Load("cdn.example.com/no-scheme.png");
    Outcome& escaping = Load(server.Url("/a"), "../outside");
    // A single frame is enough, since both inputs are refused before any network work begins.
    updater.RunFrame();
    EXPECT_TRUE(noUrl.FailedOnce());
    EXPECT_EQ(noUrl.code, 0);
    // rfind with position 0 tests only the prefix and leaves the rest of the text free to vary.
    EXPECT_EQ(noUrl.reason.rfind("invalid url: ", 0), 0u) << noUrl.reason;
    EXPECT_TRUE(escaping.FailedOnce());
    EXPECT_EQ(server.ReceivedCount(), 0u);
    // The refusal must come before anything is created at the place the store path "../outside"
    // leads to.
    EXPECT_FALSE(fs::exists(scratch / "outside"));
}

TEST_F(Loads, ALoadDroppedMidDownloadAbortsItAndReleasesTheFolder) {
    server.Respond("GET", "/slow", TestResponse::Held(TestResponse::Text(200, "late")));
    Outcome& dropped = NewOutcome();
    {
        platform::ManualClock clock;
        // A separate runner lets this one load be dropped while the fixture's updater stays usable
        // for the reload below. No frame is run here, so Start alone brings the load as far as
        // sending its request.
        platform::FrameTaskRunner runner(clock);
        runner.Start(cache.LoadFromURLAs<std::string>(kStore, server.Url("/slow"), AsText(), dropped.OnLoaded(),
                                                      dropped.OnFailed()));
        ASSERT_TRUE(server.WaitForHeld(1));
        runner.StopAll();  // as when the dispatcher's object goes with the loads it runs
    }
    // The server notices the closed connection, so the transfer was really aborted and did not run
    // on unobserved. Neither callback is called for a dropped load.
    EXPECT_TRUE(server.WaitForAbandoned(1));
    EXPECT_FALSE(dropped.Done());
    EXPECT_FALSE(cache.IsCaching(URLCache::GenerateFolderAndFilePath(Identity("/slow"), "", kStore).url));

    server.Respond("GET", "/slow", TestResponse::Text(200, "on time"));
    // The aborted request counts as the first and this one as the second. A folder still marked as
    // busy would get in the way of this load.
    ExpectLoaded(server.Url("/slow"), "on time", 2);
    EXPECT_EQ(EntriesIn(FolderOf(Identity("/slow"))).size(), 1u);
}

using Purging = UrlCacheTest;

TEST_F(Purging, PurgeCacheDeletesTheFolderAndForgetsEveryVersionOfIt) {
    ServeContentByQuery("/a");
    // Two versions of one folder in memory: another cache on the same store
    // replaced the file of the first in between.
    Outcome& v1 = Load(server.Url("/a?v=1"));
    ASSERT_TRUE(RunUntilDone(v1));
    URLCache other(files, http);
    Outcome& otherV2 = NewOutcome();
    updater.Commit(other.LoadFromURLAs<std::string>(kStore, server.Url("/a?v=2"), AsText(), otherV2.OnLoaded(),
                                                    otherV2.OnFailed()));
    ASSERT_TRUE(RunUntilDone(otherV2));
    // The file for v=2 was written by `other`, so this load reads it without a request: two
    // objects are now in memory while the total stays at 2.
    Outcome& v2 = Load(server.Url("/a?v=2"));
    ASSERT_TRUE(RunUntilDone(v2));
    ASSERT_EQ(cache.CachedObjectCount(), 2u);
    ASSERT_EQ(server.ReceivedCount(), 2u);

    // The identity carries no version, so one call has to find both the v=1 and the v=2 object.
    cache.PurgeCache(kStore, Identity("/a"));
    EXPECT_FALSE(fs::exists(FolderOf(Identity("/a"))));
    EXPECT_EQ(cache.CachedObjectCount(), 0u);

    // A third request shows that v=1 was gone from memory as well as from disk.
    ExpectLoaded(server.Url("/a?v=1"), "content v=1", 3);
}

TEST_F(Purging, ClearCachingDeletesOneStorePathAndForgetsTheObjectsOfAll) {
    server.Respond("GET", "/a", TestResponse::Text(200, "a"));
    server.Respond("GET", "/b", TestResponse::Text(200, "b"));
    Outcome& a = Load(server.Url("/a"), "store-a");
    Outcome& b = Load(server.Url("/b"), "store-b");
    ASSERT_TRUE(RunUntil([&] { return a.Done() && b.Done(); }));

    cache.ClearCaching("store-a");
    EXPECT_FALSE(fs::exists(base / "store-a"));
    // Both objects are forgotten, although only store-a was named and only its files were deleted.
    EXPECT_EQ(cache.CachedObjectCount(), 0u);

    // store-b's file stays: its object comes back from it, not from the network.
    Outcome& bAgain = Load(server.Url("/b"), "store-b");
    updater.RunFrame();
    // Still being open after one frame tells a read from the file apart from an answer out of
    // memory. The unchanged total of 2 then rules out the network.
    EXPECT_FALSE(bAgain.Done());
    ASSERT_TRUE(RunUntilDone(bAgain));
    EXPECT_EQ(bAgain.object, "b");
    EXPECT_EQ(server.ReceivedCount(), 2u);
}

}  // namespace
}  // namespace url_caching_tests
