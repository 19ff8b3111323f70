#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/server/support/server_test.h"

namespace {

using server_testing::ServerTest;

class ServerBundleHostTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        bundles_ = scratch_ / "bundles";
        std::filesystem::create_directories(bundles_ / "android");
        std::ofstream(bundles_ / "android" / "list.json") << R"({"bundles":[]})";
        std::ofstream(bundles_ / "a.txt") << "a text";
        std::ofstream(scratch_ / "secret.txt") << "outside";
        StartServer([this](game_server::ServerSettings& s) { s.bundleDirectory = bundles_; });
    }

    std::filesystem::path bundles_;
};

TEST_F(ServerBundleHostTest, ServesFilesOfTheBundleDirectory) {
    auto list = Http().Get("/bundles/android/list.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, R"({"bundles":[]})");
    auto missing = Http().Get("/bundles/android/none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServerBundleHostTest, PathsThatLeaveTheDirectoryAreRefused) {
    for (const char* path : {"/bundles/../secret.txt", "/bundles/%2e%2e/secret.txt", "/bundles/android/../../secret.txt"}) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_NE(result->status, 200) << path;
        EXPECT_NE(result->body, "outside") << path;
    }
}

TEST_F(ServerBundleHostTest, ANulOrAControlCharacterInThePathIsRefusedInsteadOfCuttingTheNameShort) {
    // "a.txt" exists: a name cut at the NUL would serve it under another name.
    for (const char* path : {"/bundles/a.txt%00.png", "/bundles/a.txt%00", "/bundles/android%00/list.json",
                             "/bundles/a.txt%01", "/bundles/android//list.json", "/bundles/./a.txt", "/bundles/"}) {
        auto result = Http().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_NE(result->status, 200) << path;
        EXPECT_NE(result->body, "a text") << path;
    }
    auto plain = Http().Get("/bundles/a.txt");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "a text");
}

TEST_F(ServerBundleHostTest, ALinkInsideTheDirectoryDoesNotLeadOutOfIt) {
    std::filesystem::create_symlink(scratch_ / "secret.txt", bundles_ / "linked.txt");
    auto result = Http().Get("/bundles/linked.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_NE(result->body, "outside");
}

}  // namespace

namespace {

// Answers as a download host gives them: validators on every file, one byte
// range on request, guarded by "If-Range".
class ServerBundleRangeTest : public ServerBundleHostTest {
protected:
    void SetUp() override {
        ServerBundleHostTest::SetUp();
        std::ofstream(bundles_ / "android" / "b", std::ios::binary) << content_;
        // Older than a second, so its date is a validator too.
        std::filesystem::last_write_time(bundles_ / "android" / "b",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
        auto head = Http().Get("/bundles/android/b");
        ASSERT_TRUE(head);
        etag_ = head->get_header_value("ETag");
        lastModified_ = head->get_header_value("Last-Modified");
    }

    const std::string content_ = "0123456789abcdefghij";
    std::string etag_;
    std::string lastModified_;
};

TEST_F(ServerBundleRangeTest, EveryFileCarriesStrongValidators) {
    auto whole = Http().Get("/bundles/android/b");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content_);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    ASSERT_GE(etag_.size(), 3u);
    EXPECT_EQ(etag_.front(), '"');
    EXPECT_EQ(etag_.back(), '"');
    EXPECT_NE(lastModified_.find(" GMT"), std::string::npos);
}

TEST_F(ServerBundleRangeTest, RangesGuardsAndConditionalRequests) {
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"open range", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
        {"closed range", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/20"},
        {"last past the end", {{"Range", "bytes=18-99"}}, 206, "ij", "bytes 18-19/20"},
        {"suffix", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
        {"nothing missing", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
        {"guard holds (tag)", {{"Range", "bytes=15-"}, {"If-Range", etag_}}, 206, "fghij", "bytes 15-19/20"},
        {"guard holds (date)", {{"Range", "bytes=15-"}, {"If-Range", lastModified_}}, 206, "fghij", "bytes 15-19/20"},
        {"guard of another file", {{"Range", "bytes=15-"}, {"If-Range", "\"other\""}}, 200, content_, ""},
        {"several ranges: the whole file", {{"Range", "bytes=0-1,5-6"}}, 200, content_, ""},
        {"malformed: the whole file", {{"Range", "bytes=x-"}}, 200, content_, ""},
        {"not modified", {{"If-None-Match", etag_}}, 304, "", ""},
        {"modified", {{"If-None-Match", "\"other\""}}, 200, content_, ""},
        {"not modified since", {{"If-Modified-Since", lastModified_}}, 304, "", ""},
    };
    for (const auto& c : cases) {
        auto result = Http().Get("/bundles/android/b", c.headers);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        EXPECT_EQ(result->body, c.body) << c.what;
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange) << c.what;
    }
}

TEST_F(ServerBundleRangeTest, AFileReplacedInBetweenIsSentWholeToAGuardedRange) {
    const std::string changed = "a new file, longer than the first one";
    std::ofstream(bundles_ / "android" / "b.new", std::ios::binary) << changed;
    std::filesystem::rename(bundles_ / "android" / "b.new", bundles_ / "android" / "b");
    auto result = Http().Get("/bundles/android/b", {{"Range", "bytes=15-"}, {"If-Range", etag_}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, changed);
    EXPECT_NE(result->get_header_value("ETag"), etag_);
}

TEST_F(ServerBundleRangeTest, AListHostUrlEndingInASlashStillFindsItsFiles) {
    // The client joins the host URL, "/" and the identity.
    auto result = Http().Get("/bundles//android/b");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, content_);
}

}  // namespace
