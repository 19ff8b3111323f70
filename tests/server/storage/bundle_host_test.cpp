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

}  // namespace
