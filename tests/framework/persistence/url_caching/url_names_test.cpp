// How the cache names what it stores: the URL parts it derives and the
// keyed folder and file names made of them.
#include <gtest/gtest.h>

#include "framework/persistence/url_caching/detail/download_request.h"
#include "framework/persistence/url_caching/detail/folder_files.h"
#include "framework/persistence/url_caching/detail/url_parts.h"
#include "framework/persistence/url_caching/url_cache.h"

namespace url_caching_tests {
namespace {

using VelderFramework::URLCache;
using VelderFramework::UrlAndHash;
using VelderFramework::detail::url_caching::DeriveUrlParts;

TEST(CacheNames, AreKeyedDigestsWithTheUnsafeBase64CharactersReplaced) {
    // HMAC-SHA-256 keyed with the store path, in standard Base64:
    //   "example.com/a.png" -> 1FogEeXcnsAdgKoDc7ZMRsweQsfKxbTt4M0RL8N45gE=
    //   "P3Y9MQ==" (the query "?v=1") -> A07k+sJxoOUwCSG0MSOFjvFdEqif+R/43oSsIPuWn+g=
    EXPECT_EQ(URLCache::GenerateFolderAndFilePath("example.com/a.png", "P3Y9MQ==", "cache/store"),
              (UrlAndHash{"1FogEeXcnsAdgKoDc7ZMRsweQsfKxbTt4M0RL8N45gE_", "A07k_sJxoOUwCSG0MSOFjvFdEqif_R_43oSsIPuWn_g_"}));
    // No query: the digest of nothing.
    EXPECT_EQ(URLCache::GenerateFolderAndFilePath("example.com/a.png", "", "cache/store").hash,
              "ovHj7JqffunAgTQb1cavXWF3Xxfuei56ZEWYahfg_v0_");
}

TEST(CacheNames, DependOnTheStorePath) {
    EXPECT_NE(URLCache::GenerateFolderAndFilePath("example.com/a", "", "one").url,
              URLCache::GenerateFolderAndFilePath("example.com/a", "", "two").url);
}

TEST(CacheNames, NeverLookLikeADownloadsTemporaryFile) {
    using VelderFramework::detail::url_caching::IsCacheFileName;
    const UrlAndHash names = URLCache::GenerateFolderAndFilePath("example.com/a", "P3Y9MQ==", "s");
    const std::string fileName = names.url + "_" + names.hash;
    EXPECT_TRUE(IsCacheFileName(fileName));
    EXPECT_FALSE(IsCacheFileName(fileName + ".part-3"));
    EXPECT_FALSE(IsCacheFileName(".hidden"));
    EXPECT_FALSE(IsCacheFileName(""));
}

struct PartsCase {
    const char* url;
    const char* urlWithoutHash;
    const char* hashSource;
};

TEST(UrlParts, AuthorityPathAndQuery) {
    const PartsCase cases[] = {
        {"https://cdn.example.com/res/a.png?v=1", "cdn.example.com/res/a.png", "P3Y9MQ=="},
        // Host names are case-blind; paths are not.
        {"HTTPS://CDN.Example.COM/Res/A.png", "cdn.example.com/Res/A.png", ""},
        // The port only when it is not the scheme's default.
        {"http://h:80/a", "h/a", ""},
        {"https://h:443/a", "h/a", ""},
        {"http://h:443/a", "h:443/a", ""},
        {"https://h:8443/a?x", "h:8443/a", "P3g="},
        // No path is "/"; dot segments resolve; percent-encoding stays as written.
        {"https://h", "h/", ""},
        {"https://h/a/../b%2Fc/./d", "h/b%2Fc/d", ""},
        // An empty query is no version; fragment and user information take no part.
        {"https://h/a?", "h/a", ""},
        {"https://user:secret@h/a?v=1#part", "h/a", "P3Y9MQ=="},
        {"http://[::1]:8080/a", "[::1]:8080/a", ""},
    };
    for (const PartsCase& c : cases) {
        const auto result = DeriveUrlParts(c.url);
        ASSERT_TRUE(result.parts) << c.url << ": " << result.error;
        EXPECT_EQ(result.parts->urlWithoutHash, c.urlWithoutHash) << c.url;
        EXPECT_EQ(result.parts->hashSource, c.hashSource) << c.url;
    }
}

TEST(UrlParts, TextThatIsNoAbsoluteUrlIsRefusedWithAReason) {
    for (const char* url : {"", "cdn.example.com/a.png", "https://", "http://h/a b", "http://h:99999/a", " https://h/a"}) {
        const auto result = DeriveUrlParts(url);
        EXPECT_FALSE(result.parts) << url;
        EXPECT_FALSE(result.error.empty()) << url;
    }
}

TEST(DownloadRequest, IsAGetWithTheCallersFieldsAndItsOwnFiveSecondTimeOut) {
    const auto request = VelderFramework::detail::url_caching::MakeDownloadRequest(
        "http://127.0.0.1:1/a", platform::HttpHeaderList{{"X-Asset", "1"}, {"Accept", "image/png"}}, "/tmp/unused");
    EXPECT_EQ(request->Method(), platform::HttpMethod::Get);
    EXPECT_EQ(request->Url(), "http://127.0.0.1:1/a");
    EXPECT_EQ(request->Headers(), (platform::HttpHeaderList{{"X-Asset", "1"}, {"Accept", "image/png"}}));
    EXPECT_EQ(request->Timeout(), std::chrono::seconds(5));
    EXPECT_FALSE(request->HasBody());
}

}  // namespace
}  // namespace url_caching_tests
