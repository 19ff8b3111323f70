// mirlo_demo: the demo game server and the headless mirlo shell, run as two
// processes on loopback through a scripted session, told as a story.
// ./dev demo builds the three programs and runs this one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <filesystem>

#include "apps/cli/command_line.h"
#include "apps/demo/story/demo_run.h"
#include "apps/stopping/stop_signals.h"

int main(int argc, char** argv) {
    // First, before any thread or child: both inherit the blocked stop signals otherwise.
    mirlo_apps::StopSignals stop;
    // The story waits on its children: once they are stopped, it unwinds as after a failed step.
    stop.SetNotice([] { mirlo_apps::StopSignals::StopChildren(std::chrono::milliseconds(300)); });
    mirlo_demo::DemoOptions options;
    options.stop = &stop;
    options.serverProgram = MIRLO_DEMO_SERVER_BINARY;
    options.driverProgram = MIRLO_HEADLESS_BINARY;
    options.desktopProgram = MIRLO_DESKTOP_BINARY;
    options.bundleToolProgram = VELDER_BUNDLES_BINARY;
    options.sceneFile = MIRLO_DEMO_SCENE_FILE;
    CLI::App app{"the demo game server and the mirlo shell on loopback, a scripted session told as a story",
                 "mirlo_demo"};
    mirlo_apps::AddVersionFlag(app, "mirlo_demo");
    app.add_flag("--purchase,!--no-purchase", options.purchase, "buy 100 coins through the local store")
        ->capture_default_str();
    app.add_flag("--server-backend,!--in-memory-backend", options.serverBackend,
                 "log in on the game server's mobile backend instead of the in-memory one")
        ->capture_default_str();
    std::string keep;
    app.add_option("--keep", keep, "keep the run's data in DIR (a new or empty folder) instead of a temporary one");
    app.add_option("--fps", options.fps, "the shell's frames per second; 0 runs them back to back")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--verbose", options.verbose, "show every effect line of the shell");
    app.add_flag("--window", options.window, "the shell in a window (mirlo_desktop) instead of headless");
    app.add_option("--scale", options.scale, "N game servers on one PostgreSQL database behind nginx (0: one on SQLite)")
        ->capture_default_str()
        ->check(CLI::Range(0, 16));
    app.add_option("--server-program", options.serverProgram, "the game server program")->capture_default_str();
    app.add_option("--driver-program", options.driverProgram, "the headless shell program")->capture_default_str();
    app.add_option("--desktop-program", options.desktopProgram, "the desktop shell program")->capture_default_str();
    app.add_option("--bundle-tool", options.bundleToolProgram, "the bundle tool program")->capture_default_str();
    app.add_option("--scene", options.sceneFile, "the shell's scene file")->capture_default_str();
    if (auto end = mirlo_apps::ParseCommandLine(app, argc, argv)) return end->Report();
    if (!keep.empty()) {
        // A folder used before holds another run's device and server data: the
        // story would start half-way (a stored token the new server refuses).
        std::error_code ec;
        if (std::filesystem::exists(keep, ec) && !std::filesystem::is_empty(keep, ec)) {
            std::fprintf(stderr, "mirlo_demo: --keep %s: the folder is not empty; name a new or empty folder\n",
                         keep.c_str());
            return 2;
        }
        options.workDirectory = keep;
    }
    if (options.window && !std::getenv("DISPLAY")) {
        std::fputs("mirlo_demo: --window needs a display, and DISPLAY is not set: run it in a desktop session, or on a "
                   "virtual display (xvfb-run -a ./dev demo --window); ./dev demo runs the story headless\n",
                   stderr);
        return 2;
    }
    return mirlo_demo::RunDemo(options, stdout);
}
