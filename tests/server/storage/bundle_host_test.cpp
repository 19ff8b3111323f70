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
