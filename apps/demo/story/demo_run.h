#pragma once

#include <cstdio>
#include <filesystem>

#include "apps/demo/session/session_switches.h"
#include "apps/stopping/stop_signals.h"

namespace mirlo_demo {

struct DemoOptions {
    std::filesystem::path serverProgram;  // mirlo_demo_server
    std::filesystem::path driverProgram;  // mirlo_headless
    std::filesystem::path desktopProgram;  // mirlo_desktop
    std::filesystem::path bundleToolProgram;  // velder_bundles
    // The shell in a window (mirlo_desktop, pages in a real browser engine) instead of headless.
    bool window = false;
    std::filesystem::path sceneFile;
    // Where the server's and the shell's data go; empty: a fresh temporary
    // directory, removed at the end.
    std::filesystem::path workDirectory;
    bool purchase = SessionSwitches::kPurchaseThroughStore;
    bool serverBackend = SessionSwitches::kLogInOnServerBackend;
    bool verbose = false;
    double fps = 60;
    // 0: one server on SQLite. N: N servers on one PostgreSQL database (a
    // cluster of the run's own) behind nginx, whose address is all the shell knows.
    int scale = 0;
    // The program's stop signals: a stop ends the story as "stopped", and the
    // run's temporary directory is handed to them. May be absent (tests).
    mirlo_apps::StopSignals* stop = nullptr;
};

// The demo: starts the game server on a free loopback port, runs the headless
// shell against it through a scripted session (the top page and "se", a
// log-in with the demo account, footer buttons, a music change, one purchase
// through the local store, a second start, then asset bundles built by the
// bundle tool: the lists, a preload, an asset and a scene, a new version
// published while the shell runs), tells the story on `out`, stops the server. 0 when every step went as it should.
int RunDemo(const DemoOptions& options, std::FILE* out);

}  // namespace mirlo_demo
