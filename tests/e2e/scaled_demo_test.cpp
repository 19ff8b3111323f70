// `./dev demo --scale 2`: the whole demo story through nginx over two server
// processes on a PostgreSQL cluster of the run's own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/server/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(ScaledDemoTest, TheDemoStoryRunsThroughTheBalancerOverTwoProcesses) {
    testing_support::ScratchDir scratch;
    server_testing::ChildProcess::Options options;
    options.log = scratch / "demo.log";
    server_testing::ChildProcess demo({MIRLO_DEMO_BINARY, "--scale", "2", "--fps", "240"}, options);
    const auto status = demo.Wait(std::chrono::seconds(150));
    std::ifstream in(options.log);
    const std::string story{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(status, 0) << story;
    EXPECT_NE(story.find("through nginx, round robin over 2 server processes on one PostgreSQL database"),
              std::string::npos)
        << story;
    // A list published through the shared database is announced by whichever process answers.
    EXPECT_NE(story.find("\"welcome to mirlo: the winter festival has begun\""), std::string::npos) << story;
    EXPECT_NE(story.find("demo finished."), std::string::npos) << story;
}

}  // namespace
