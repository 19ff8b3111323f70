/*
 * Checks a disk cache of asset bundles both through its calls and through the files it leaves
 * behind. Archives are written to a scratch file, handed to Insert and then looked up by URL and
 * version hash; unfinished downloads go through ClaimPartial and ReleasePartial. A second cache
 * over the same directory plays the next start, which shows what really reached the disk. The
 * index is brought up to date on the worker pool, so tests that read its text wait for the pool to
 * be idle. The eviction tests depend on the order of their calls, since that order decides which
 * item is the oldest.
 */
#include "platform/bundles/bundle_storage_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <limits>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundles/detail/cache_index.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::AssetBundle;
using platform::BundleStorageCache;
using platform::VersionHash;

// The directory is declared before the pool and so outlives it. Caches made by the tests are
// locals and are gone before either.
class BundleStorageCacheTest : public testing::Test {
protected:
    std::unique_ptr<BundleStorageCache> MakeCache(BundleStorageCache::Options options = {}) {
        auto cache = std::make_unique<BundleStorageCache>(dir / "cache", workers, std::move(options));
        cache->WaitUntilReady();
        return cache;
    }

    // Puts an archive of about `bytes` bytes into the cache as (url, hash).
    std::shared_ptr<AssetBundle> Put(BundleStorageCache& cache, const std::string& url, VersionHash hash,
                                     std::size_t bytes = 1000) {
        const auto file = dir / ("download-" + std::to_string(serial++));
        EXPECT_TRUE(platform::WriteFileAtomically(file, bundle_test::SampleArchive(bytes)));
        // No CRC is passed, so these tests cover entries that come in without a checked one.
        auto opened = cache.Insert(url, hash, file);
        auto* bundle = std::get_if<std::shared_ptr<AssetBundle>>(&opened);
        // The caller decides how long the bundle stays open. A Put inside ASSERT_TRUE drops it at
        // the end of the statement, leaving a closed entry that may be evicted; storing the result
        // keeps the entry open and spared. Null means that Insert failed.
        return bundle ? *bundle : nullptr;
    }

    // Leaves `bytes` kept for (url, hash), with a validator beside them when `validator` is not empty.
    void KeepPart(BundleStorageCache& cache, const std::string& url, VersionHash hash, std::size_t bytes,
                  const std::string& validator = "\"tag\"") {
        // The claim gives the paths to write to, and the release at the end lets the cache decide
        // whether the part is kept. The files have to be written between the two calls.
        const auto paths = cache.ClaimPartial(url, hash);
        // A failed ASSERT leaves this helper but not the test that called it, so the test's own
        // checks still run afterwards.
        ASSERT_TRUE(paths.resumable);
        ASSERT_TRUE(platform::WriteFileAtomically(paths.part, std::vector<std::uint8_t>(bytes, 0x5a)));
        // With an empty validator no .meta file is written, and ReleasePartial then discards the
        // part, as it could not be resumed.
        if (!validator.empty()) {
            ASSERT_TRUE(platform::WriteFileAtomically(paths.meta,
                                                      std::vector<std::uint8_t>(validator.begin(), validator.end())));
        }
        cache.ReleasePartial(url, hash);
    }
    std::filesystem::path Part(const std::string& url, VersionHash hash) const {
        return dir / "cache" / "partial" / (platform::detail::CacheEntryName(url, hash) + ".part");
    }

    testing_support::ScratchDir dir;
    platform::WorkerPool workers{2};
    int serial = 0;
};

TEST_F(BundleStorageCacheTest, EntriesAreKeyedByUrlAndVersionHashAndOutliveTheCache) {
    {
        auto cache = MakeCache();
        EXPECT_TRUE(cache->IsReady());
        ASSERT_TRUE(Put(*cache, "http://host/a", bundle_test::Hash('1')));
        EXPECT_TRUE(cache->IsCached("http://host/a", bundle_test::Hash('1')));
        EXPECT_FALSE(cache->IsCached("http://host/a", bundle_test::Hash('2')));
        EXPECT_FALSE(cache->IsCached("http://host/b", bundle_test::Hash('1')));
    }
    // The first cache ended with the block above, so whatever this one knows came from the
    // directory.
    auto again = MakeCache();
    EXPECT_TRUE(again->IsCached("http://host/a", bundle_test::Hash('1')));
    auto opened = again->OpenCached("http://host/a", bundle_test::Hash('1'));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(opened));
    EXPECT_TRUE(std::get<std::shared_ptr<AssetBundle>>(opened)->LoadAsset("greeting", std::nullopt));
}

TEST_F(BundleStorageCacheTest, AFileThatDoesNotOpenNeverEntersTheCache) {
    auto cache = MakeCache();
    const auto file = dir / "junk";
    ASSERT_TRUE(platform::WriteFileAtomically(file, std::vector<std::uint8_t>(100, 0x41)));
    EXPECT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(cache->Insert("http://h/x", bundle_test::Hash('1'), file)));
    EXPECT_FALSE(cache->IsCached("http://h/x", bundle_test::Hash('1')));
    // Insert takes the file over even when it fails, so a rejected download leaves nothing for the
    // caller to clean up.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(cache->EntryCount(), 0u);
}

TEST_F(BundleStorageCacheTest, AnEntryDamagedLaterIsRemovedWhenOpenedAndReportedAsAFailure) {
    auto cache = MakeCache();
    ASSERT_TRUE(Put(*cache, "http://h/x", bundle_test::Hash('1')));
    for (const auto& file : std::filesystem::directory_iterator(dir / "cache" / "entries")) {
        auto bytes = *platform::ReadWholeFile(file.path());
        // The change is made behind the cache's back, after the entry was accepted. It is noticed
        // when the entry is opened.
        bytes[0] ^= 0xff;
        ASSERT_TRUE(platform::WriteFileAtomically(file.path(), bytes));
    }
    const auto opened = cache->OpenCached("http://h/x", bundle_test::Hash('1'));
    ASSERT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(opened));
    EXPECT_NE(std::get<AssetBundle::OpenFailure>(opened).reason.find("damaged"), std::string::npos);
    EXPECT_FALSE(cache->IsCached("http://h/x", bundle_test::Hash('1')));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "entries"));
}

TEST_F(BundleStorageCacheTest, StartUpDropsFilesWithoutIndexLinesAndLinesWithoutFiles) {
    {
        auto cache = MakeCache();
        ASSERT_TRUE(Put(*cache, "http://h/kept", bundle_test::Hash('1')));
        ASSERT_TRUE(Put(*cache, "http://h/lost", bundle_test::Hash('2')));
    }
    // A crash between moving a file in and writing the index leaves a file
    // the index does not name; an index line may outlive its file.
    const auto entries = dir / "cache" / "entries";
    // This is a complete sample archive, so its removal shows that the missing index line decides,
    // not the content.
    ASSERT_TRUE(platform::WriteFileAtomically(entries / "0123.bundle", bundle_test::SampleArchive()));
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "cache" / "incoming" / "half.bundle", {}));
    // The opposite case: the index still has a line for this entry but its file is gone, so the
    // line must be dropped.
    std::filesystem::remove(entries / (platform::detail::CacheEntryName("http://h/lost", bundle_test::Hash('2')) + ".bundle"));

    auto cache = MakeCache();
    EXPECT_FALSE(std::filesystem::exists(entries / "0123.bundle"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
    EXPECT_EQ(cache->EntryCount(), 1u);
    EXPECT_TRUE(cache->IsCached("http://h/kept", bundle_test::Hash('1')));
    EXPECT_FALSE(cache->IsCached("http://h/lost", bundle_test::Hash('2')));
}

TEST_F(BundleStorageCacheTest, TheIndexNamesAnEntryOnlyOnceItsFileIsSynced) {
    // A pool with a single worker lets the test hold up background work: once that worker is busy,
    // jobs posted later have to wait. Being declared before the cache, the pool also outlives it.
    platform::WorkerPool one(1);
    BundleStorageCache cache(dir / "synced", one);
    cache.WaitUntilReady();
    std::atomic<bool> release{false};
    // This task occupies the only worker until release is set, so the sync of the entry added
    // below cannot run yet.
    one.Post([&] {
        while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(Put(cache, "http://h/fresh", bundle_test::Hash('1')));
    EXPECT_TRUE(cache.IsCached("http://h/fresh", bundle_test::Hash('1')));  // usable at once
    // Reads the file anew on each call, so the two checks see the index before and after the sync.
    const auto indexText = [&] { return bundle_test::AsText(*platform::ReadWholeFile(dir / "synced" / "index")); };
    EXPECT_EQ(indexText().find("http://h/fresh"), std::string::npos);  // a power loss now forgets it
    release = true;
    // Setting the flag merely frees the worker. The index is certain to be written once the pool
    // has run out of work.
    one.WaitIdle();
    EXPECT_NE(indexText().find("http://h/fresh"), std::string::npos);
}

TEST_F(BundleStorageCacheTest, EntriesThatCameInDuringASyncAreSyncedTogetherAndAReplacementOnlyOnce) {
    platform::WorkerPool one(1);
    BundleStorageCache cache(dir / "batched", one);
    cache.WaitUntilReady();
    std::atomic<bool> release{false};
    one.Post([&] {
        while (!release) std::this_thread::yield();
    });
    // The worker is held, so these entries and the replacement below are all waiting by the time
    // syncing can start.
    for (const char* url : {"http://h/a", "http://h/b", "http://h/c"}) ASSERT_TRUE(Put(cache, url, bundle_test::Hash('1')));
    ASSERT_TRUE(Put(cache, "http://h/a", bundle_test::Hash('1'), 3000));  // replaced before it was synced
    release = true;
    one.WaitIdle();
    const auto text = bundle_test::AsText(*platform::ReadWholeFile(dir / "batched" / "index"));
    const auto index = platform::detail::ParseCacheIndex(text);
    ASSERT_TRUE(index);
    // Three URLs were stored with four Puts; the replacement must take over the first line for its
    // URL, not add a fourth.
    ASSERT_EQ(index->size(), 3u);
    for (const auto& [name, entry] : *index) {
        if (entry.url == "http://h/a") {
            // The first archive was built for 1000 bytes and the replacement for 3000, so a size
            // above 3000 can come only from the second one.
            EXPECT_GT(entry.size, 3000u) << "the replacement's size, not the first one's";
        }
    }
    EXPECT_EQ(cache.EntryCount(), 3u);
}

TEST_F(BundleStorageCacheTest, SizeLimitEvictsLeastRecentlyUsedAndSparesNamedAndOpenBundles) {
    // Each sample is a little over 10 KB: three fit under the limit, four do not.
    BundleStorageCache::Options options;
    // Three samples take a little over 30000 bytes and four a little over 40000, so each Put after
    // the third has to evict one.
    options.sizeLimitBytes = 35000;
    auto cache = MakeCache(options);
    const std::string a = "http://h/a", b = "http://h/b", c = "http://h/c", d = "http://h/d", e = "http://h/e";
    const VersionHash v = bundle_test::Hash('1');
    // a is named by the lists; b stays open; c is the least recently used of the rest.
    cache->SetProtected({{a, v}});
    ASSERT_TRUE(Put(*cache, a, v, 10000));
    // Holding this pointer keeps b open, which protects it from eviction without the lists naming
    // it.
    auto bOpen = Put(*cache, b, v, 10000);
    ASSERT_TRUE(bOpen);
    ASSERT_TRUE(Put(*cache, c, v, 10000));
    ASSERT_TRUE(Put(*cache, d, v, 10000));  // over the limit: c goes (a is named, b is open)
    EXPECT_TRUE(cache->IsCached(a, v));
    EXPECT_TRUE(cache->IsCached(b, v));
    EXPECT_FALSE(cache->IsCached(c, v));
    EXPECT_TRUE(cache->IsCached(d, v));
    EXPECT_LE(cache->TotalSize(), options.sizeLimitBytes);

    // The cache now holds a, b, d and e. The first is named, the second open and e has just come
    // in, which leaves d.
    ASSERT_TRUE(Put(*cache, e, v, 10000));  // d is the only closed, unnamed one
    EXPECT_FALSE(cache->IsCached(d, v));
    EXPECT_TRUE(cache->IsCached(a, v));

    // Once everything closed is named, the least recently used named one goes.
    bOpen->Unload();
    // b is closed by now, so naming it is what protects it. With a, b and e all named, being named
    // no longer spares an entry when room is needed.
    cache->SetProtected({{a, v}, {b, v}, {e, v}});
    ASSERT_TRUE(Put(*cache, c, v, 10000));
    // The earlier IsCached(a) calls did not make it recent. It was asked about after both b and e
    // had come in and still goes first, so asking is not a use.
    EXPECT_FALSE(cache->IsCached(a, v));
    EXPECT_TRUE(cache->IsCached(b, v));
    EXPECT_TRUE(cache->IsCached(e, v));
    EXPECT_TRUE(cache->IsCached(c, v));
}

TEST_F(BundleStorageCacheTest, UsingAnEntryMakesItRecent) {
    BundleStorageCache::Options options;
    // Two samples of a little over 10000 bytes fit and three do not, so the third Put evicts
    // exactly one.
    options.sizeLimitBytes = 25000;
    auto cache = MakeCache(options);
    const VersionHash v = bundle_test::Hash('1');
    ASSERT_TRUE(Put(*cache, "http://h/old", v, 10000));
    ASSERT_TRUE(Put(*cache, "http://h/new", v, 10000));
    // By order of arrival "old" would be evicted next; opening it makes "new" the oldest. The
    // bundle is dropped at the end of the statement, so it is recency that saves the entry and not
    // being open.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(cache->OpenCached("http://h/old", v)));
    ASSERT_TRUE(Put(*cache, "http://h/third", v, 10000));
    EXPECT_TRUE(cache->IsCached("http://h/old", v));
    EXPECT_FALSE(cache->IsCached("http://h/new", v));
}

TEST_F(BundleStorageCacheTest, ClearAllRemovesEntriesAndKeptPartsWhileOpenBundlesStayReadable) {
    auto cache = MakeCache();
    auto open = Put(*cache, "http://h/a", bundle_test::Hash('1'));
    ASSERT_TRUE(Put(*cache, "http://h/b", bundle_test::Hash('1')));
    // Written straight into the folder without a claim, so ClearAll has to empty the folder and
    // not just remove the parts it knows about.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "cache" / "partial" / "x.part", std::vector<std::uint8_t>(5)));
    EXPECT_TRUE(cache->ClearAll());
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_FALSE(cache->IsCached("http://h/b", bundle_test::Hash('1')));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "partial"));
    // The bundle was opened before the clearing and must go on reading although its entry is gone.
    EXPECT_TRUE(open->LoadAsset("greeting", std::nullopt));
    // A new cache over the same directory finds nothing either, so the entries are gone on disk
    // and not just in memory.
    EXPECT_EQ(MakeCache()->EntryCount(), 0u);
}

TEST_F(BundleStorageCacheTest, FreeSpaceComesThroughTheSeam) {
    BundleStorageCache::Options options;
    options.freeSpace = [] { return std::optional<std::uint64_t>(1000); };
    auto cache = MakeCache(options);
    EXPECT_EQ(cache->FreeSpace(), 1000u);
    // The limit is inclusive: 400 + 600 uses exactly the 1000 free bytes and fits, while 400 + 601
    // is one byte too many.
    const std::int64_t fit[] = {400, 600};
    const std::int64_t tooMuch[] = {400, 601};
    EXPECT_TRUE(cache->Fits(fit));
    EXPECT_FALSE(cache->Fits(tooMuch));
    EXPECT_TRUE(cache->Fits({}));
    EXPECT_GT(MakeCache()->FreeSpace(), 0u);  // the file system's own figure
}

TEST_F(BundleStorageCacheTest, SizesWhoseTotalPassesSixtyFourBitsNeverFit) {
    constexpr std::int64_t quarter = std::int64_t{1} << 62;
    // This is 2^63 - 1, so two of them make 2^64 - 2. Adding 1 reaches the largest 64-bit value
    // and still fits; adding 2 passes it.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::vector<std::int64_t> sizes;
        bool fits;
    } cases[] = {
        {{quarter, quarter, quarter, quarter}, false},  // 2^64: wraps to 0 when summed unchecked
        {{quarter, quarter, quarter, quarter, 1}, false},
        {{most, most, 2}, false},
        {{most, most, 1}, true},  // 2^64 - 1: the most the free space can be
        {{most, -1, most, -5, 1}, true},  // negative sizes count as nothing
    };
    BundleStorageCache::Options options;
    // With free space at the largest possible value, only a total that passes 64 bits can fail to
    // fit. A negative size turned into an unsigned one would be huge and push the last row over,
    // so that row shows such sizes are skipped.
    options.freeSpace = [] { return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()); };
    auto cache = MakeCache(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        EXPECT_EQ(cache->Fits(c.sizes), c.fits);
    }
}

TEST_F(BundleStorageCacheTest, KeptPartsCountTowardTheSizeLimitAndAreEvictedOldestFirstLikeEntries) {
    BundleStorageCache::Options options;
    options.sizeLimitBytes = 35000;
    auto cache = MakeCache(options);
    const VersionHash v = bundle_test::Hash('1');
    ASSERT_TRUE(Put(*cache, "http://h/a", v, 10000));
    // The part takes its place in the order of age between a and b, so it should be evicted after
    // a but before b.
    KeepPart(*cache, "http://h/p", v, 10000);
    KeepPart(*cache, "http://h/nothing-to-guard-it", v, 10000, "");
    EXPECT_FALSE(std::filesystem::exists(Part("http://h/nothing-to-guard-it", v))) << "removed at once";
    EXPECT_EQ(cache->PartialCount(), 1u);
    // Only the part's own bytes are counted; the five bytes of its validator file are not.
    EXPECT_EQ(cache->PartialBytes(), 10000u);
    ASSERT_TRUE(Put(*cache, "http://h/b", v, 10000));
    ASSERT_TRUE(Put(*cache, "http://h/c", v, 10000));  // over the limit: a, the oldest, goes
    EXPECT_FALSE(cache->IsCached("http://h/a", v));
    EXPECT_TRUE(std::filesystem::exists(Part("http://h/p", v)));
    // With a gone, the kept part is older than b and c, so it goes next. The three entries left
    // take a little over 30000 bytes.
    ASSERT_TRUE(Put(*cache, "http://h/d", v, 10000));  // then the kept part
    EXPECT_FALSE(std::filesystem::exists(Part("http://h/p", v)));
    EXPECT_EQ(cache->PartialCount(), 0u);
    EXPECT_EQ(cache->EntryCount(), 3u);
    EXPECT_LE(cache->TotalSize(), options.sizeLimitBytes);
}

TEST_F(BundleStorageCacheTest, KeptPartsOutliveTheCacheAndStartUpKeepsOnlyResumableOnes) {
    const VersionHash v = bundle_test::Hash('1');
    {
        auto cache = MakeCache();
        KeepPart(*cache, "http://h/kept", v, 700);
        KeepPart(*cache, "http://h/other", v, 300);
    }
    const auto partial = dir / "cache" / "partial";
    // What a kill leaves: bytes whose validator never came, a validator
    // whose bytes are gone, a temporary of a validator being replaced.
    const std::string noMeta = platform::detail::CacheEntryName("http://h/unguarded", v);
    // Bytes without a validator cannot be resumed, so start-up should remove them although the
    // file itself is intact.
    ASSERT_TRUE(platform::WriteFileAtomically(partial / (noMeta + ".part"), std::vector<std::uint8_t>(50, 1)));
    const std::string lonely = platform::detail::CacheEntryName("http://h/lonely", v);
    ASSERT_TRUE(platform::WriteFileAtomically(partial / (lonely + ".meta"), std::vector<std::uint8_t>(3, '"')));
    ASSERT_TRUE(platform::WriteFileAtomically(partial / ("." + lonely + ".meta.0123abcd.tmp"), std::vector<std::uint8_t>(3)));
    // Bytes that came after the index line was written.
    std::filesystem::resize_file(Part("http://h/other", v), 900);

    auto cache = MakeCache();
    EXPECT_EQ(cache->PartialCount(), 2u);
    // 700 bytes of the first part and 900 of the second. The second was released at 300 bytes and
    // grew later, so start-up must measure the files and not rely on the sizes in the index.
    EXPECT_EQ(cache->PartialBytes(), 1600u);
    EXPECT_EQ(cache->TotalSize(), 1600u);
    std::vector<std::string> left;
    for (const auto& file : std::filesystem::directory_iterator(partial)) left.push_back(file.path().filename().string());
    // Directory iteration comes in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (const char* url : {"http://h/kept", "http://h/other"}) {
        const std::string name = platform::detail::CacheEntryName(url, v);
        expected.push_back(name + ".meta");
        expected.push_back(name + ".part");
    }
    std::sort(expected.begin(), expected.end());
    // Comparing the whole folder also catches leftovers that the counts would miss, such as the
    // lone validator or the temporary file.
    EXPECT_EQ(left, expected);
}

TEST_F(BundleStorageCacheTest, APartOfAVersionNoLongerWantedForItsUrlIsDropped) {
    const std::string url = "http://h/b";
    const VersionHash v1 = bundle_test::Hash('1'), v2 = bundle_test::Hash('2');
    // Each row starts with a kept part of v1 and performs one action. A part goes when another
    // version replaces it or when it has come in whole; a list that does not mention the URL is no
    // reason to drop it.
    struct Case {
        const char* what;
        std::function<void(BundleStorageCache&)> act;
        bool dropped;
    };
    const std::vector<Case> cases{
        {"a download of another version of the URL starts",
         [&](BundleStorageCache& cache) {
             // Nothing is written between claim and release, so v2 leaves no part of its own and
             // the expected count is 0, not 1.
             cache.ClaimPartial(url, v2);
             cache.ReleasePartial(url, v2);
         },
         true},
        {"a download of the same version starts",
         [&](BundleStorageCache& cache) {
             cache.ClaimPartial(url, v1);
             cache.ReleasePartial(url, v1);
         },
         false},
        {"the lists name the URL with another version only", [&](BundleStorageCache& cache) { cache.SetProtected({{url, v2}}); },
         true},
        {"the lists name the kept version", [&](BundleStorageCache& cache) { cache.SetProtected({{url, v1}, {url, v2}}); },
         false},
        {"the lists do not name the URL", [&](BundleStorageCache& cache) { cache.SetProtected({{"http://h/x", v2}}); },
         false},
        {"the kept version came in whole", [&](BundleStorageCache& cache) { EXPECT_TRUE(Put(cache, url, v1)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = MakeCache();
        // The rounds share one directory, so entries and parts of the round before are cleared
        // first.
        ASSERT_TRUE(cache->ClearAll());
        cache->SetProtected({});
        KeepPart(*cache, url, v1, 500);
        // Makes sure there is a part to lose; without it, a row that expects a drop could pass
        // with nothing kept.
        ASSERT_EQ(cache->PartialCount(), 1u);
        c.act(*cache);
        // Lets work that the action put on the pool finish before the folder and the counts are
        // looked at.
        workers.WaitIdle();
        EXPECT_EQ(std::filesystem::exists(Part(url, v1)), !c.dropped);
        EXPECT_EQ(cache->PartialCount(), c.dropped ? 0u : 1u);
        // The count above comes from the running cache. Opening the directory again shows that the
        // drop, or the keeping, also holds on disk.
        EXPECT_EQ(MakeCache()->PartialCount(), c.dropped ? 0u : 1u) << "as the next start sees it";
    }
}

}  // namespace
