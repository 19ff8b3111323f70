// The framework's URL-cache operations: loads committed to the dispatcher,
// purges by URL and by domain, and the refusal without an instance.
#include <list>
#include <optional>
#include <utility>

#include "framework/persistence/url_caching/url_cache.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::URLCache;

using Result = UrlCacheLoad;

class UrlCaching : public VelderFixture {
protected:
    // The entry is returned before the load has run, and the callbacks write to it by reference
    // later. Without a framework the failure callback runs inside this call, so the entry is then
    // already filled in.
    Result& Load(const std::string& domain, const std::string& url) {
        Result& result = results.emplace_back();
        Velder::Persist_URLCaching_Load<std::string>(
            domain, url, UrlCacheText, [&result](const std::string& text) { result.object = text; },
            [&result](int code, const std::string& reason) { result.failure.emplace(code, reason); });
        return result;
    }
    // A missing directory counts as zero files; the check comes first because the iterator throws
    // on a path that does not exist. Subdirectories are searched too, and each regular file adds
    // one.
    std::size_t FilesIn(const std::filesystem::path& dir) const {
        std::size_t count = 0;
        if (std::filesystem::exists(dir)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) count += entry.is_regular_file();
        }
        return count;
    }

    // Callbacks keep references to the elements, and a list does not move them when later loads
    // are added.
    std::list<Result> results;
};

TEST_F(UrlCaching, LoadsRunOnTheDispatcherOverTheFrameworksFileStore) {
    server.Respond("GET", "/img/a.png", TestResponse::Text(200, "png bytes"));
    Start();
    Result& first = Load("images", Url("/img/a.png?v=1"));
    EXPECT_FALSE(first.Done());  // committed, not run
    ASSERT_TRUE(RunUntil([&] { return first.Done(); }));
    EXPECT_EQ(first.object, "png bytes");
    EXPECT_EQ(FilesIn(DataDir() / "images"), 1u);

    // The same URL is answered within one frame and the server still counts a single request, so
    // the second load came from the stored copy.
    Result& second = Load("images", Url("/img/a.png?v=1"));
    Frame();
    EXPECT_EQ(second.object, "png bytes");
    EXPECT_EQ(CountReceived("/img/a.png"), 1u);
}

TEST_F(UrlCaching, TheDeploymentsStallLimitHoldsForEveryTransferOfTheFrameworksClient) {
    // The limit is 30 seconds until Start applies the deployment's settings, so the 200
    // milliseconds seen afterwards come from stallLimitSec.
    EXPECT_EQ(http.StallLimit(), std::chrono::seconds(30));
    settings.stallLimitSec = 0.2;
    TestResponse stall = TestResponse::Text(200, std::string(1000, 's'));
    stall.fault = TestResponse::Fault::Stall;  // 10 bytes, then nothing
    server.Respond("GET", "/img/stalls.png", stall);
    Start();
    EXPECT_EQ(http.StallLimit(), std::chrono::milliseconds(200));
    // The URL cache sets an overall time-out of its own (5 s): the stall ends it first.
    Result& stalled = Load("images", Url("/img/stalls.png"));
    ASSERT_TRUE(RunUntil([&] { return stalled.Done(); }));
    ASSERT_TRUE(stalled.failure);
    EXPECT_EQ(*stalled.failure, std::make_pair(0, std::string("stalled: no data for 0.2 s")));
    // Part of the body had arrived before the stall, and a failed transfer must not leave that
    // part behind as a cached file.
    EXPECT_EQ(FilesIn(DataDir() / "images"), 0u);
}

TEST_F(UrlCaching, TheKeyedFormStoresUnderTheKeyAndDownloadsFromTheUrl) {
    server.Respond("GET", "/download", TestResponse::Text(200, "by key"));
    Start();
    // This form takes the storage key and the download address separately, so it does not go
    // through the Load helper, where one URL serves as both.
    Result& keyed = results.emplace_back();
    Velder::Persist_URLCaching_Load<std::string>(
        "images", "cdn.example.com/a.png?v=1", Url("/download?token=t"), UrlCacheText,
        [&keyed](const std::string& text) { keyed.object = text; },
        [&keyed](int code, const std::string& reason) { keyed.failure.emplace(code, reason); });
    ASSERT_TRUE(RunUntil([&] { return keyed.Done(); }));
    EXPECT_EQ(keyed.object, "by key");

    // The key was given without a scheme, yet the full https URL finds the same entry. One frame
    // is enough and the text is the one served from /download, so nothing was fetched from the
    // address named here.
    Result& plain = Load("images", "https://cdn.example.com/a.png?v=1");
    Frame();
    EXPECT_EQ(plain.object, "by key");
}

TEST_F(UrlCaching, PurgeForgetsOneUrlWhateverItsQueryAndPurgeByDomainTheWholeDomain) {
    server.Respond("GET", "/a", TestResponse::Text(200, "a"));
    server.Respond("GET", "/b", TestResponse::Text(200, "b"));
    Start();
    Result& a = Load("images", Url("/a?v=1"));
    Result& b = Load("images", Url("/b"));
    ASSERT_TRUE(RunUntil([&] { return a.Done() && b.Done(); }));
    ASSERT_EQ(FilesIn(DataDir() / "images"), 2u);

    // The file was stored for "/a?v=1" and is purged through a different query. The count drops
    // from two to one with no frame in between, so a purge acts within the call, unlike a load.
    Velder::Persist_URLCaching_Purge("images", Url("/a?another=query"));
    EXPECT_EQ(FilesIn(DataDir() / "images"), 1u);
    Result& aAgain = Load("images", Url("/a?v=1"));
    ASSERT_TRUE(RunUntil([&] { return aAgain.Done(); }));
    // The second request for /a shows that the purged entry was downloaded again. The paths are
    // counted without their queries.
    EXPECT_EQ(CountReceived("/a"), 2u);

    // By now /a is stored again, so the domain holds two files; the purge removes them together
    // with the directory.
    Velder::Persist_URLCaching_PurgeByDomain("images");
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "images"));
    Result& bAgain = Load("images", Url("/b"));
    ASSERT_TRUE(RunUntil([&] { return bAgain.Done(); }));
    EXPECT_EQ(CountReceived("/b"), 2u);
}

// Start is never called. The result is read straight after Load, without running a frame, because
// no dispatcher exists to deliver it later.
TEST_F(UrlCaching, WithoutAnInstanceALoadFailsAtOnceAndPurgesOnlyWarn) {
    Result& result = Load("images", Url("/a"));
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->first, 10401);
    EXPECT_EQ(result.failure->second, "Velder is null.");
    EXPECT_FALSE(result.object);
    EXPECT_TRUE(log.ContainsSubstring("Persist_URLCaching_Load needs Velder.EntryPoint first."));

    Velder::Persist_URLCaching_Purge("images", Url("/a"));
    Velder::Persist_URLCaching_PurgeByDomain("images");
    EXPECT_TRUE(log.ContainsSubstring("Persist_URLCaching_PurgeByDomain needs Velder.EntryPoint first."));
    // Neither the refused load nor the purges may reach the server.
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

}  // namespace
}  // namespace velder_testing
