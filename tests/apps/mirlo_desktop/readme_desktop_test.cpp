// The script the desktop shell's page (docs/desktop-shell.md) shows, taken
// from the page itself and run by mirlo_desktop in a window on a virtual display
// against the demo game server, so the example cannot drift from the shell.
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "apps/demo/session/game_server_process.h"
#include "tests/support/display/virtual_display.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The indented lines that follow the paragraph ending in "a picture:" on the page.
std::string ReadmeScript() {
    // The path is joined at compile time, so VELDER_SOURCE_DIR has to be a string literal. If the
    // page cannot be opened the loop never runs and the result is an empty string, which the
    // caller's assertion on the script turns into a failure.
    std::ifstream in(VELDER_SOURCE_DIR "/docs/desktop-shell.md");
    std::string script;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        // The marker line itself is not taken. Blank or unindented lines between the marker and
        // the block are passed over while the script is still empty; after the first indented
        // line, the next line without four leading spaces ends the block, a blank one included.
        if (line.find("a picture:") != std::string::npos) inBlock = true;
        else if (inBlock && line.rfind("    ", 0) == 0) script += line.substr(4) + "\n";
        else if (inBlock && !script.empty()) break;
    }
    return script;
}

TEST(ReadmeDesktopTest, TheSessionTheReadmeShowsRunsInAWindow) {
    const std::string script = ReadmeScript();
    ASSERT_THAT(script, HasSubstr("snapshot login.png")) << "the example of docs/desktop-shell.md";
    testing_support::ScratchDir scratch;
    std::ofstream(scratch / "session.txt") << script;

    auto display = testing_support::VirtualDisplay::Start();
    if (auto* why = std::get_if<std::string>(&display)) GTEST_FAIL() << "no virtual display: " << *why;
    mirlo_demo::GameServerProcess::Options options;
    options.program = MIRLO_DEMO_SERVER_BINARY;
    options.dataDirectory = scratch / "server";
    options.logFile = scratch / "server.log";
    options.reset = true;
    options.extraArguments = {"--password-rounds", "1000"};
    auto started = mirlo_demo::GameServerProcess::Start(options);
    if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
    // A reference into the variant, not a copy: the server object stays inside started, which has
    // to live until Stop() below.
    auto& server = std::get<mirlo_demo::GameServerProcess>(started);

    // The command changes into the scratch directory first, so the relative names session.txt,
    // shell and login.png all resolve there. If timeout has to end the run after 60 seconds it
    // exits with 124, which the status check below rejects.
    const std::string command =
        "cd " + scratch.Path().string() + " && timeout 60 env DISPLAY=" +
        std::get<std::unique_ptr<testing_support::VirtualDisplay>>(display)->Name() +
        " SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 " + testing_support::WebSandboxSwitchForCommand() + MIRLO_DESKTOP_BINARY + " --server " + server.BaseUrl() +
        " --scene " + MIRLO_DEMO_SCENE_FILE + " --data shell session.txt 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The leading newline ties the match to the start of a line, so the word elsewhere in a line
    // does no harm.
    EXPECT_THAT(output, Not(HasSubstr("\ntimeout "))) << output;
    EXPECT_THAT(output, HasSubstr("\nsnapshot login.png\n"));
    // The size bound asks for more than a created file. A missing picture makes file_size throw,
    // which also fails the test.
    EXPECT_GT(std::filesystem::file_size(scratch / "login.png"), 1000u);
    // 143 is 128 + 15, the usual exit status for an end by SIGTERM.
    EXPECT_EQ(server.Stop(), 143);
}

}  // namespace
