// "./dev demo --window", as the README shows it: the demo's story with the
// shell in a window, on a virtual display of the test's own; and what the
// command says where there is no display.
#include <array>
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/support/display/virtual_display.h"

namespace {

using testing::HasSubstr;

struct CommandRun {
    int status = -1;
    std::string output;
};

// The command through the shell; output and errors together.
CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// ./dev builds into the source tree's build/; from another build tree (the
// sanitizer ones) the test runs the program ./dev demo runs, built there.
// Bounded by timeout(1).
std::string DemoCommand(const std::string& environment) {
    if (std::string(VELDER_BINARY_DIR) == std::string(VELDER_SOURCE_DIR) + "/build")
        return "cd " + std::string(VELDER_SOURCE_DIR) + " && timeout 100 env " + environment + " ./dev demo --window";
    return "timeout 100 env " + environment + " " + std::string(MIRLO_DEMO_BINARY) + " --window";
}

TEST(DevDemoWindowTest, RunsTheDemosStoryWithTheShellInAWindowOnAVirtualDisplay) {
    auto display = testing_support::VirtualDisplay::Start();
    if (auto* why = std::get_if<std::string>(&display)) GTEST_FAIL() << "no virtual display: " << *why;
    const auto& name = std::get<std::unique_ptr<testing_support::VirtualDisplay>>(display)->Name();
    const CommandRun run =
        RunCommand(DemoCommand(testing_support::WebSandboxSwitchForCommand() + "DISPLAY=" + name +
                               " SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 VELDER_JOBS=2"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("the demo game server and the mirlo shell in a window"));
    // Over HTTPS on the run's CA, which the browser engine trusts for the pages' origin.
    EXPECT_THAT(run.output, HasSubstr("serving https://127.0.0.1:"));
    EXPECT_THAT(run.output, HasSubstr("its browser engine too for the pages' origin"));
    EXPECT_THAT(run.output, HasSubstr("posts url_cur footer 2=1 footer 3=1 footer 4=1 bgm bgm_main"))
        << "the finish page, shown in the browser engine";
    // The asset-bundle chapters, on the desktop shell's own framework.
    EXPECT_THAT(run.output, HasSubstr("the asset-bundle lists are on the device (ListDownloaded)"));
    EXPECT_THAT(run.output, HasSubstr("preload [####################] 100%"));
    EXPECT_THAT(run.output, HasSubstr("the shell says proceed"));
    EXPECT_THAT(run.output, HasSubstr("\"welcome to mirlo: the winter festival has begun\""));
    EXPECT_THAT(run.output, HasSubstr("demo finished."));
}

TEST(DevDemoWindowTest, SaysWhatIsMissingWithoutADisplay) {
    const CommandRun run = RunCommand("timeout 20 env -u DISPLAY " + std::string(MIRLO_DEMO_BINARY) + " --window");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("--window needs a display, and DISPLAY is not set"));
    EXPECT_THAT(run.output, HasSubstr("./dev demo runs the story headless"));
}

}  // namespace
