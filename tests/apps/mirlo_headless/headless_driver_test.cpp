// The headless driver run as its own process on scripts: its output is
// compared with expected transcripts, with the server's address and
// generated identifiers masked. Timing plays no part: scripts count frames
// and wait for lines, each wait bounded.
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/apps/mirlo_headless/driver_process.h"

namespace {

using testing_support::TestResponse;

const std::string kData = MIRLO_HEADLESS_DATA;

using driver_testing::DriverRun;
using driver_testing::ReadFile;

// Runs the driver on a script of the data folder with the scene of the tests and its own data directory.
DriverRun RunDriver(const std::string& serverUrl, const std::string& script, const testing_support::ScratchDir& dir) {
    return driver_testing::RunDriver(
        dir, {"--server", serverUrl, "--scene", kData + "/scene.txt", "--fps", "240"}, ReadFile(kData + "/" + script));
}

// The purchase feature's readying and the boot's failed attempts log when
// the network answers, at no fixed frame; their lines are checked apart
// from the transcript.
bool IsReadyingLine(const std::string& line) {
    for (const char* timed : {"log info _Ready ", "log warning PurchaseRouter ", "log warning AuthRouter: ", "boot-failed "})
        if (line.rfind(timed, 0) == 0) return true;
    return false;
}

// The transcript as the expected files hold it: the server base as
// "{SERVER}/", every GUID as "{GUID}", without the readying's lines.
std::string Masked(std::string output, const std::string& serverBase) {
    for (auto at = output.find(serverBase); at != std::string::npos; at = output.find(serverBase, at))
        output.replace(at, serverBase.size(), "{SERVER}/");
    static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::istringstream lines(std::regex_replace(output, guid, "{GUID}"));
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!IsReadyingLine(line)) kept += line + "\n";
    return kept;
}

TEST(HeadlessDriver, RunsASessionFromTheTopPageThroughLogInToAPurchase) {
    testing_support::TestHttpServer server;
    server.Respond("*", "/tq_mirlo/native_app/na_auth_boot.php", TestResponse::Text(200, "token-boot-1"));
    server.Respond("*", "/tq_mirlo/native_app/na_auth_refresh_token.php", TestResponse::Text(200, "token-refresh-1"));
    testing_support::ScratchDir dir;
    const std::string base = server.Url("/tq_mirlo/");

    const DriverRun run = RunDriver(base, "session.script", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Masked(run.output, base), ReadFile(kData + "/session.expected")) << run.output;
    EXPECT_TRUE(server.WaitForReceived(1)) << "the framework's boot reached the game server";
    EXPECT_EQ(server.Received().at(0).path, "/tq_mirlo/native_app/na_auth_boot.php");
    // The game server here has no purchase desk: readying fails and the purchase waits.
    EXPECT_NE(run.output.find("log warning PurchaseRouter err=FailedToGetProducts"), std::string::npos);
    EXPECT_EQ(run.output.find("pw-Alice-9"), std::string::npos);
    EXPECT_EQ(run.errors.find("pw-Alice-9"), std::string::npos);
}

TEST(HeadlessDriver, RunsEveryScreenCommandWithoutAServer) {
    std::string base;
    {
        testing_support::TestHttpServer gone;  // a loopback port that no longer answers
        base = gone.Url("/tq_mirlo/");
    }
    testing_support::ScratchDir dir;
    const DriverRun run = RunDriver(base, "screens.script", dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Masked(run.output, base), ReadFile(kData + "/screens.expected")) << run.output;
    EXPECT_NE(run.output.find("log warning PurchaseRouter code=0"), std::string::npos);
    EXPECT_EQ(run.output.find("pw-Bob-7"), std::string::npos);
    EXPECT_EQ(run.errors.find("pw-Bob-7"), std::string::npos);
}

TEST(HeadlessDriver, AWaitThatNeverMatchesEndsWithStatusOne) {
    testing_support::ScratchDir dir;
    const DriverRun run = driver_testing::RunDriver(dir, {"--server", "http://127.0.0.1:9/tq_mirlo/", "--fps", "0"},
                                                    "wait 0.2 no such line\nframes 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("timeout no such line\n"), std::string::npos);
}

TEST(HeadlessDriver, RefusesLinesThatAreNoEvent) {
    testing_support::ScratchDir dir;
    const DriverRun run =
        driver_testing::RunDriver(dir, {"--server", "http://127.0.0.1:9/tq_mirlo/", "--fps", "0"}, "frames 1\njump 3\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("script line 2: unknown event jump"), std::string::npos);
}

}  // namespace
