// A host that does not play fair with the cache: bodies whose end cannot be
// told from a cut, endless error pages, answers past the limit, stalls.
#include <cstdio>

#include "tests/framework/persistence/url_caching/url_cache_fixture.h"
#include "tests/support/resident_peak.h"

namespace url_caching_tests {
namespace {

using Hostile = UrlCacheTest;

// Half of the 18 characters is "whole con". The caller gets that text, but neither storage nor
// memory keeps it, so the server's request count rises with each load: 1, then 2.
TEST_F(Hostile, ABodyThatEndsOnlyWithTheConnectionIsHandedOverButNeverCached) {
    TestResponse halfOfIt = TestResponse::Text(200, "whole content, cut");
    halfOfIt.fault = TestResponse::Fault::CloseDelimited;  // HTTP/1.0, no length, half of the body, close
    server.Respond("GET", "/res/page.txt", halfOfIt);

    ExpectLoaded(server.Url("/res/page.txt?v=1"), "whole con", 1);
    // EntriesIn returns an empty set for a missing folder as well, so this holds whether or not
    // the download created one.
    EXPECT_EQ(EntriesIn(FolderOf(Identity("/res/page.txt"))), std::set<std::string>{}) << "no file, no temporary";
    // Neither the file nor the object: the next load asks the host again.
    ExpectLoaded(server.Url("/res/page.txt?v=1"), "whole con", 2);

    // The same resource with a length is kept as usual, and then served from memory.
    server.Respond("GET", "/res/page.txt", TestResponse::Text(200, "whole content"));
    ExpectLoaded(server.Url("/res/page.txt?v=1"), "whole content", 3);
    EXPECT_TRUE(fs::exists(FileOf(Identity("/res/page.txt"), "P3Y9MQ==")));
    ExpectFromMemory(server.Url("/res/page.txt?v=1"), "whole content", 3);
}

TEST_F(Hostile, AnUnverifiedNewVersionLeavesTheWholeOlderOneInPlace) {
    server.Respond("GET", "/a", TestResponse::Text(200, "version one"));
    ExpectLoaded(server.Url("/a?v=1"), "version one", 1);
    // The folder name comes from the URL without its query, so both versions share it; the file
    // name adds a digest of "?v=1", passed here in Base64.
    const fs::path v1 = FileOf(Identity("/a"), "P3Y9MQ==");
    TestResponse cut = TestResponse::Text(200, "version two!");
    cut.fault = TestResponse::Fault::CloseDelimited;
    server.Respond("GET", "/a", cut);
    // The caller receives 6 of the 12 characters, but they must not displace version one on
    // storage.
    ExpectLoaded(server.Url("/a?v=2"), "versio", 2);
    EXPECT_EQ(EntriesIn(v1.parent_path()), std::set<std::string>{v1.filename().string()});
}

// The code is the HTTP status for the error answer, while an oversized 200 and a stall both report
// 0. reasonStart is compared as a prefix, so a reason may continue after it.
struct FailureCase {
    const char* name;
    TestResponse answer;
    int code;
    std::string reasonStart;
};

TEST_F(Hostile, HostileAnswersFailTheLoadLeavingNothingBehind) {
    TestResponse hugeError = TestResponse::Text(503, "");
    hugeError.fault = TestResponse::Fault::Huge;
    hugeError.hugeBytes = std::size_t{1} << 30;
    TestResponse hugeSuccess = TestResponse::Text(200, "");
    hugeSuccess.fault = TestResponse::Fault::Huge;
    // 64 MiB, four times the 16777216-byte limit named in the expected reason.
    hugeSuccess.hugeBytes = 64u << 20;
    TestResponse stall = TestResponse::Text(200, std::string(1000, 's'));
    stall.fault = TestResponse::Fault::Stall;
    // Far below the download request's five-second time-out, so the stall limit ends the load
    // first and shows in the reason as 0.2 s.
    http.SetStallLimit(std::chrono::milliseconds(200));
    const FailureCase cases[] = {
        {"AGigabyteErrorPageKeepsItsStatus", hugeError, 503, "httpResponseCodeError:503"},
        {"ASuccessPastTheLimit", hugeSuccess, 0, "answer too large: more than 16777216 bytes"},
        {"AStallBeforeTheTimeOut", stall, 0, "stalled: no data for 0.2 s"},
    };
    int n = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own gives each case a separate scripted answer and cache folder, so one
        // case can't affect another's empty-folder check.
        const std::string path = "/hostile" + std::to_string(++n);
        server.Respond("GET", path, c.answer);
        Outcome& outcome = Load(server.Url(path));
        ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }, std::chrono::seconds(20)));
        EXPECT_TRUE(outcome.FailedOnce());
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.reason.substr(0, c.reasonStart.size()), c.reasonStart) << outcome.reason;
        EXPECT_EQ(EntriesIn(FolderOf(Identity(path))), std::set<std::string>{});
    }
}

TEST_F(Hostile, AGigabyteErrorPageCostsFarLessThanItsSizeInMemory) {
    TestResponse hugeError = TestResponse::Text(503, "");
    hugeError.fault = TestResponse::Fault::Huge;  // streamed by the server, never held
    hugeError.hugeBytes = std::size_t{1} << 30;
    server.Respond("GET", "/huge", hugeError);
    const auto idle = testing_support::ResidentBytes();
    if (!idle || !testing_support::ResetResidentPeak()) GTEST_SKIP() << "no resident memory figures here";

    Outcome& outcome = Load(server.Url("/huge"));
    ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }, std::chrono::seconds(20)));
    const auto peak = testing_support::ResidentPeakBytes();
    ASSERT_TRUE(peak);
    EXPECT_TRUE(outcome.FailedOnce());
    EXPECT_EQ(outcome.code, 503);
    // The subtraction is unsigned and would wrap if the peak were below idle, so that case counts
    // as 0.
    const std::uint64_t above = *peak > *idle ? *peak - *idle : 0;
    std::printf("URL cache, 503 with a 1 GiB body: peak %.1f MiB above idle\n", static_cast<double>(above) / (1 << 20));
    EXPECT_LT(above, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace url_caching_tests
