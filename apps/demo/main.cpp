// mirlo_demo: the demo game server and the headless mirlo shell, run as two
// processes on loopback through a scripted session, told as a story.
// ./dev demo builds the three programs and runs this one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/demo/story/demo_run.h"
#include "apps/stopping/stop_signals.h"

namespace {

const char* kUsage =
    "usage: mirlo_demo [--purchase|--no-purchase] [--server-backend|--in-memory-backend] [--keep DIR]\n"
    "                  [--fps N] [--verbose] [--window] [--server-program PATH] [--driver-program PATH]\n"
    "                  [--desktop-program PATH] [--bundle-tool PATH] [--scene FILE] [--scale N]\n";

}  // namespace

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
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--purchase") options.purchase = true;
        else if (arg == "--no-purchase") options.purchase = false;
        else if (arg == "--server-backend") options.serverBackend = true;
        else if (arg == "--in-memory-backend") options.serverBackend = false;
        else if (arg == "--verbose") options.verbose = true;
        else if (arg == "--window") options.window = true;
        else if (arg == "--desktop-program" && hasValue) options.desktopProgram = argv[++i];
        else if (arg == "--bundle-tool" && hasValue) options.bundleToolProgram = argv[++i];
        else if (arg == "--keep" && hasValue) options.workDirectory = argv[++i];
        else if (arg == "--fps" && hasValue) options.fps = std::atof(argv[++i]);
        else if (arg == "--server-program" && hasValue) options.serverProgram = argv[++i];
        else if (arg == "--driver-program" && hasValue) options.driverProgram = argv[++i];
        else if (arg == "--scene" && hasValue) options.sceneFile = argv[++i];
        else if (arg == "--scale" && hasValue) options.scale = std::atoi(argv[++i]);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (options.window && !std::getenv("DISPLAY")) {
        std::fputs("mirlo_demo: --window needs a display, and DISPLAY is not set: run it in a desktop session, or on a "
                   "virtual display (xvfb-run -a ./dev demo --window); ./dev demo runs the story headless\n",
                   stderr);
        return 2;
    }
    return mirlo_demo::RunDemo(options, stdout);
}
