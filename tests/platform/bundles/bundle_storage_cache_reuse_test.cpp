// Reuse of held bytes under a new URL: an unchanged bundle of a new list
// version (same version hash, CRC and size, another URL) costs no download.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/bundles/detail/cache_index.h"
#include "platform/http/http_client.h"
#include "platform/storage/atomic_file.h"
#include "tests/platform/bundles/bundle_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::AssetBundle;
using platform::BundleStorageCache;
using platform::VersionHash;
using testing_support::TestResponse;

// Both URLs serve purely as cache keys: nothing is fetched from them, and the tests that do make
// requests take their URLs from a local server instead. They differ in the version part of the
// path alone, as the same bundle would across two list versions.
const std::string kOld = "http://h/main/1.0.0/music";
const std::string kNew = "http://h/main/1.0.1/music";

// Caches are made as locals of a test or as members of the derived fixture, so they are destroyed
// before the directory and the pool they use.
class BundleReuseTest : public testing::Test {
protected:
    BundleReuseTest() : archive(bundle_test::SampleArchive(4000)), crc(platform::BundleCrc::Of(archive)) {}

    // A second call opens the same directory again, which is how the tests play a restart. Waiting
    // for readiness matters because start-up cleans the directory, and counts taken earlier could
    // still include what it removes.
    std::unique_ptr<BundleStorageCache> MakeCache(BundleStorageCache::Options options = {}) {
        auto made = std::make_unique<BundleStorageCache>(dir / "cache", workers, std::move(options));
        made->WaitUntilReady();
        return made;
    }
    // Puts `bytes` in as a checked download of (url, hash); without `checked`, as an entry of an older index.
    bool Put(BundleStorageCache& into, const std::string& url, VersionHash hash, const std::vector<std::uint8_t>& bytes,
             bool checked = true) {
        // The serial number gives each download its own file name, so one Put cannot overwrite the
        // source file of another.
        const auto file = dir / ("download-" + std::to_string(serial++));
        EXPECT_TRUE(platform::WriteFileAtomically(file, bytes));
        auto opened = into.Insert(url, hash, file,
                                  checked ? std::optional(platform::BundleCrc::Of(bytes)) : std::nullopt);
        // The opened bundle is released on return and only the outcome is passed on, so the test
        // itself keeps no entry open. That matters where eviction is tested.
        return std::holds_alternative<std::shared_ptr<AssetBundle>>(opened);
    }
    // Builds the key as a bundle list would give it, with the CRC and size of the fixture's
    // archive. Rows that need a mismatch write the key out by hand.
    BundleStorageCache::Key Listed(const std::string& url, VersionHash hash) const {
        return {url, hash, crc, archive.size()};
    }
    // Works out the path from the entry name, as the cache offers no call for it here. It has to
    // follow the cache's layout of an entries folder and a .bundle ending.
    std::filesystem::path EntryFile(const std::string& url, VersionHash hash) const {
        return dir / "cache" / "entries" / (platform::detail::CacheEntryName(url, hash) + ".bundle");
    }
    // Gives 0 when the file cannot be examined, so a missing entry fails a comparison with 2
    // instead of passing unnoticed.
    static nlink_t Links(const std::filesystem::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_nlink : 0;
    }

    testing_support::ScratchDir dir;
    platform::WorkerPool workers{2};
    // Must stay declared above crc: members are initialised in declaration order, and the
    // constructor computes the CRC from this archive.
    std::vector<std::uint8_t> archive;
    std::uint32_t crc;
    int serial = 0;
};

TEST_F(BundleReuseTest, ANewUrlIsCachedOnlyWhenTheListedHashCrcAndSizeAllMatchHeldCheckedBytes) {
    struct Case {
        const char* what;
        BundleStorageCache::Key key;
        bool checked;  // the held entry's CRC was checked when it came in
        bool cached;
    };
    const VersionHash v = bundle_test::Hash('1');
    const std::vector<Case> cases{
        {"all three match", Listed(kNew, v), true, true},
        {"another version hash", Listed(kNew, bundle_test::Hash('2')), true, false},
        {"another CRC", {kNew, v, crc ^ 1u, archive.size()}, true, false},
        {"another size", {kNew, v, crc, archive.size() + 1}, true, false},
        {"the list gives no CRC or size", {kNew, v, std::nullopt, std::nullopt}, true, false},
        {"the held entry's CRC is unknown (an older index)", Listed(kNew, v), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round's cache is already destroyed here, so its directory can go. Without
        // this, an entry with a checked CRC left by an earlier row could answer for the last row,
        // whose held entry must have none.
        std::filesystem::remove_all(dir / "cache");
        auto cache = MakeCache();
        ASSERT_TRUE(Put(*cache, kOld, v, archive, c.checked));
        // IsCached is given a URL and a hash but no CRC or size, so it can match held bytes only
        // after the lists have supplied those two values for the new URL.
        EXPECT_FALSE(cache->IsCached(kNew, c.key.hash)) << "not before the lists name the new URL";
        cache->SetProtected({Listed(kOld, v), c.key});
        EXPECT_EQ(cache->IsCached(kNew, c.key.hash), c.cached);
        // Being reported as cached does not make an entry. Even in the matching row the new URL
        // has no entry of its own until OpenFromSameBytes is called.
        EXPECT_FALSE(cache->HoldsEntry(kNew, c.key.hash));
        // Asks the same question with the CRC and size passed directly. A missing CRC goes in as 0
        // because that parameter is a plain number, while a missing size stays empty.
        EXPECT_EQ(cache->HoldsSameBytes(kNew, c.key.hash, c.key.crc.value_or(0), c.key.size), c.cached);
    }
}

TEST_F(BundleReuseTest, TheNewEntryIsALinkToTheHeldBytesCountedOnceAndItsCrcOutlivesTheCache) {
    const VersionHash v = bundle_test::Hash('1');
    {
        auto cache = MakeCache();
        ASSERT_TRUE(Put(*cache, kOld, v, archive));
        // Taken while the old URL's entry is the sole one, so an equal total afterwards shows that
        // the link added nothing.
        const auto before = cache->TotalSize();
        auto opened = cache->OpenFromSameBytes(kNew, v, crc, archive.size());
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(opened));
        EXPECT_TRUE(std::get<std::shared_ptr<AssetBundle>>(opened)->LoadAsset("greeting", std::nullopt));
        EXPECT_TRUE(cache->HoldsEntry(kNew, v));
        EXPECT_EQ(cache->EntryCount(), 2u);
        EXPECT_EQ(Links(EntryFile(kNew, v)), 2u) << "one file, two names";
        EXPECT_EQ(cache->TotalSize(), before) << "shared bytes count once";
    }
    // A link made just before a crash, which the index never named: start-up
    // removes that name only, and the bytes stay under the others.
    std::filesystem::create_hard_link(EntryFile(kOld, v), dir / "cache" / "entries" / "0123.bundle");
    // After a restart the index still knows the CRC: a third URL reuses the bytes too.
    auto cache = MakeCache();
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "entries" / "0123.bundle"));
    // The extra link raised the count to three names; removing 0123.bundle leaves the old and the
    // new URL's entries.
    EXPECT_EQ(Links(EntryFile(kOld, v)), 2u);
    EXPECT_EQ(cache->EntryCount(), 2u);
    // Two entries, yet the total is the size of one archive, so start-up recognises shared bytes
    // as well and does not simply add up the entry sizes.
    EXPECT_EQ(cache->TotalSize(), archive.size());
    const std::string third = "http://h/main/1.0.2/music";
    cache->SetProtected({Listed(third, v)});
    EXPECT_TRUE(cache->IsCached(third, v));
    // The size may be left out: the version hash and CRC are enough to find the bytes.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(cache->OpenFromSameBytes(third, v, crc, std::nullopt)));
    // Removing one name leaves the others readable.
    std::filesystem::remove(EntryFile(kOld, v));
    // The old name was removed behind the cache's back. The new URL's entry is a hard link, so the
    // file system keeps the bytes while that name exists.
    auto again = cache->OpenCached(kNew, v);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(again));
}

TEST_F(BundleReuseTest, HeldBytesThatNoLongerHaveTheirCrcAreRemovedAndBecomeNoEntry) {
    const VersionHash v = bundle_test::Hash('1');
    auto cache = MakeCache();
    ASSERT_TRUE(Put(*cache, kOld, v, archive));
    // The disk damaged the held file in place (same size).
    auto bytes = *platform::ReadWholeFile(EntryFile(kOld, v));
    // Flipping one byte in the middle leaves the size as it was, so comparing sizes cannot reveal
    // the damage.
    bytes[bytes.size() / 2] ^= 0xff;
    ASSERT_TRUE(platform::WriteFileAtomically(EntryFile(kOld, v), bytes));

    // The CRC recorded at Put still equals the listed one, so the lookup finds a match. The damage
    // shows only when the bytes themselves are checked, before the new URL gets an entry.
    const auto opened = cache->OpenFromSameBytes(kNew, v, crc, archive.size());
    ASSERT_TRUE(std::holds_alternative<AssetBundle::OpenFailure>(opened));
    EXPECT_FALSE(cache->HoldsEntry(kNew, v));
    EXPECT_FALSE(cache->HoldsEntry(kOld, v)) << "the damaged bytes are gone";
    EXPECT_EQ(cache->EntryCount(), 0u);
    // The failed attempt must leave no half-made file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "incoming"));
}

TEST_F(BundleReuseTest, BytesTheListsMayReuseAreProtectedAndSharedBytesCountOnceForTheLimit) {
    const VersionHash v = bundle_test::Hash('1');
    const auto other = bundle_test::SampleArchive(4000, 9);
    // Room for two archives: the old URL's entry, its link and one more fit.
    auto cache = MakeCache(BundleStorageCache::Options{archive.size() + other.size() + 10, {}});
    ASSERT_TRUE(Put(*cache, kOld, v, archive));
    // Set before the new URL has an entry, so protection has to reach the old entry through the
    // matching hash, CRC and size.
    cache->SetProtected({Listed(kNew, v)});  // the lists name only the new URL
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssetBundle>>(cache->OpenFromSameBytes(kNew, v, crc, std::nullopt)));
    ASSERT_TRUE(Put(*cache, "http://h/main/1.0.1/other", bundle_test::Hash('3'), other));
    // The three entries hold two archives' worth of bytes, which fits with 10 bytes to spare.
    // Counted by entry they would come to about three archives and something would have been
    // evicted.
    EXPECT_EQ(cache->EntryCount(), 3u) << "the link costs no room";

    // A third archive must push something out: the unprotected one, not the
    // old URL's entry whose bytes the lists' entry shares.
    ASSERT_TRUE(Put(*cache, "http://h/main/1.0.1/third", bundle_test::Hash('4'), bundle_test::SampleArchive(4000, 11)));
    // This entry came in first, so age alone would pick it. Evicting it would free nothing,
    // because the new URL's entry still names the same bytes.
    EXPECT_TRUE(cache->HoldsEntry(kOld, v));
    EXPECT_TRUE(cache->HoldsEntry(kNew, v));
    EXPECT_FALSE(cache->HoldsEntry("http://h/main/1.0.1/other", bundle_test::Hash('3')));
    EXPECT_LE(cache->TotalSize(), cache->SizeLimit());
}

TEST_F(BundleReuseTest, TheIndexKeepsCheckedCrcsInLinesAnOlderReaderSkips) {
    platform::detail::CacheIndex index;
    const VersionHash v = bundle_test::Hash('1');
    // One entry with a CRC and one without go through the same text, so the reader has to attach
    // the CRC to the right entry and leave the other empty.
    index[platform::detail::CacheEntryName(kOld, v)] = {kOld, v, 10, 1, 0xdeadbeefu};
    index[platform::detail::CacheEntryName(kNew, v)] = {kNew, v, 10, 2, std::nullopt};
    const std::string text = platform::detail::SerializeCacheIndex(index);
    const auto parsed = platform::detail::ParseCacheIndex(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->at(platform::detail::CacheEntryName(kOld, v)).crc, std::optional<std::uint32_t>(0xdeadbeefu));
    EXPECT_EQ(parsed->at(platform::detail::CacheEntryName(kNew, v)).crc, std::nullopt);
    // Lines that do not parse, and a CRC line of no entry, change nothing.
    const auto damaged = platform::detail::ParseCacheIndex(text + "crc nothing-here 12\ncrc broken\ncrc x 1y\n");
    // The three added lines fail in different ways: a name that is no entry, a line with no
    // number, and a number with a letter after it. The index as a whole must still be accepted.
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->size(), 2u);
    // An index of before the CRC lines still reads, without CRCs.
    const auto older = platform::detail::ParseCacheIndex("velder-bundle-cache 1\n1 10 " + v.ToString() + " " + kOld + "\n");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->begin()->second.crc, std::nullopt);
}

// The download request on a loopback host that counts what it is asked.
class BundleReuseRequestTest : public BundleReuseTest {
protected:
    // The base fixture is fully built before this initialiser runs, so MakeCache can already use
    // its directory and pool.
    std::unique_ptr<BundleStorageCache> cache = MakeCache();
    platform::HttpClient http;
    testing_support::TestHttpServer server;
};

TEST_F(BundleReuseRequestTest, ARequestForHeldBytesUnderANewUrlUsesNoNetwork) {
    const VersionHash v = bundle_test::Hash('1');
    // The server could deliver the bundle, so a successful request alone proves nothing; the count
    // of received requests is what shows that the held bytes were used.
    server.Respond("GET", "/main/1.0.1/music", TestResponse::Text(200, bundle_test::AsText(archive)));
    ASSERT_TRUE(Put(*cache, server.Url("/main/1.0.0/music"), v, archive));
    platform::BundleDownloadRequest request(*cache, http, server.Url("/main/1.0.1/music"), v, crc);
    request.SetListedSize(archive.size());
    request.Send();
    ASSERT_TRUE(bundle_test::WaitDone(request));
    ASSERT_TRUE(request.OpenedBundle());
    EXPECT_TRUE(request.WasTakenFromCache());
    // The caller sees an ordinary 200 although no response was received.
    EXPECT_EQ(request.StatusCode(), 200);
    EXPECT_EQ(server.ReceivedCount(), 0u);
    EXPECT_TRUE(cache->HoldsEntry(server.Url("/main/1.0.1/music"), v));
}

TEST_F(BundleReuseRequestTest, HeldBytesOfTheWrongCrcFallBackToTheDownload) {
    const VersionHash v = bundle_test::Hash('1');
    server.Respond("GET", "/main/1.0.1/music", TestResponse::Text(200, bundle_test::AsText(archive)));
    ASSERT_TRUE(Put(*cache, server.Url("/main/1.0.0/music"), v, archive));
    auto bytes = *platform::ReadWholeFile(EntryFile(server.Url("/main/1.0.0/music"), v));
    bytes[bytes.size() / 2] ^= 0xff;
    ASSERT_TRUE(platform::WriteFileAtomically(EntryFile(server.Url("/main/1.0.0/music"), v), bytes));

    // No listed size is set here, so the hash and CRC alone lead to the held bytes. Their check
    // fails, and the request goes on to the server instead of ending in an error.
    platform::BundleDownloadRequest request(*cache, http, server.Url("/main/1.0.1/music"), v, crc);
    request.Send();
    ASSERT_TRUE(bundle_test::WaitDone(request));
    ASSERT_TRUE(request.OpenedBundle());
    EXPECT_FALSE(request.WasTakenFromCache());
    EXPECT_EQ(server.ReceivedCount(), 1u);
    EXPECT_TRUE(cache->HoldsEntry(server.Url("/main/1.0.1/music"), v));
    // The failed reuse also removed the damaged entry, so what remains under the new URL is the
    // download.
    EXPECT_FALSE(cache->HoldsEntry(server.Url("/main/1.0.0/music"), v));
}

}  // namespace
